// The clustering phase of a run, split into its parts:
//   vecpal_poda [--literal] bd_vectores [bd_campos]
// (the fields, /dev/null by default, are loaded as the program loads them and
// not used).
// Prints the time of the reading (both files), of the k-means runs (every assignment and centroid update
// of the search), of the index (densities and separations; the member pairs
// computed, and those of groups that an earlier count had), and the distance
// evaluations of the assignment against the nvec * ngrupos per iteration of
// the literal loop, of building the member lists and of the field analysis
// of the last count (with the fields file given). With --literal the search runs the literal loops
// (agrupar_literal, silhouette_simple_literal), every distance computed.
// vecpal_poda_p is the same with vecpal_p's parallel
// regions (OMP_NUM_THREADS threads), and adds the processor time of each
// part, every thread's together. vecpal_poda_m runs them across MPI
// processes (mpirun -np P), as vecpal_m does: process 0 reads and reports,
// with its own processor time; every process takes part in the search.
#include <cstdio>
#include <string>
#include <ctime>

#include <sys/resource.h>

#include "clustering/kmedias.h"
#include "common/reparto.h"
#include "evaluation/evaluacion.h"
#include "run/ejecucion.h"
#include "run/lector.h"

namespace {

double ahora()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The page faults of this process so far (those that needed no reading).
long faltas_de_pagina()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// What the search's parts took: wall and processor time of the k-means runs
// and of the index, and the member pairs of the densities.
struct partes {
    double t_kmedias = 0.0;
    double t_indice = 0.0;
    double cpu_kmedias = 0.0;
    double cpu_indice = 0.0;
    double t_listas = 0.0;
    double cpu_listas = 0.0;
    int64_t pares = 0;        // member pairs of the densities
    int64_t pares_mayor = 0;  // of the largest group of each count
};

// The search of elegir_ngrupos on the first nvec elements, with a clock
// around each part: by the fast paths with estado and vistas, or by the
// literal loops.
partes buscar_con_reloj(int32_t nvec, bool literal, estado_asignacion& estado, densidades_vistas& vistas)
{
    static float cent[CAP_GRUPOS][DIM_VEC];
    static int32_t asig[CAP_ELEM];
    static float densidad[CAP_GRUPOS];
    partes r;
    buscar_ngrupos([&] {
        const double t0 = ahora();
        const double c0 = cpu();
        if (literal) {
            // Every distance of every iteration.
            for (int iteraciones = agrupar_literal(nvec, cent, asig); iteraciones > 0; --iteraciones) {
                contar_exploracion_completa(&estado.estadisticas, nvec);
            }
        } else {
            agrupar_en_busqueda(&estado, nvec, cent, asig);
        }
        const double t1 = ahora();
        const double c1 = cpu();
        construir_listas(nvec, asig);
        r.t_listas += ahora() - t1;
        r.cpu_listas += cpu() - c1;
        const double t2 = ahora();
        const double c2 = cpu();
        int64_t mayor = 0;
        for (int32_t g = 0; g < ngrupos; ++g) {
            const int64_t p = int64_t{listag[g].nmiembros} * (listag[g].nmiembros - 1) / 2;
            r.pares += p;
            mayor = p > mayor ? p : mayor;
        }
        r.pares_mayor += mayor;
        const double indice = literal ? silhouette_simple_literal(mvec, listag, cent, densidad)
                                      : silhouette_simple(mvec, listag, cent, densidad, &vistas);
        r.t_kmedias += t1 - t0;
        r.t_indice += ahora() - t2;
        r.cpu_kmedias += c1 - c0;
        r.cpu_indice += cpu() - c2;
        return indice;
    });
    return r;
}

// Wall and processor time of one region.
struct region {
    double t = 0.0;
    double c = 0.0;
};

void informar(int32_t nvec, const partes& r, const estadisticas_asignacion& e, const densidades_vistas& vistas,
              const region& lectura, const region& analisis)
{
    // The literal loops compute every density, and count none in vistas.
    const int64_t calculados =
        vistas.pares_calculados + vistas.pares_evitados == r.pares ? vistas.pares_calculados : r.pares;
    std::fprintf(stderr,
                 "elements %d, groups kept %d, k-means iterations %lld, k-means runs %.2f s (%.1f ns per element and "
                 "iteration), index %.2f s "
                 "(%.2f ns per member pair computed; %lld pairs, %lld of them in the largest group of each count, "
                 "%lld computed and %lld taken with the density of an earlier count's group), "
                 "distance evaluations %lld of %lld (%.2f%%)\n",
                 nvec, ngrupos, static_cast<long long>(e.iteraciones), r.t_kmedias,
                 1e9 * r.t_kmedias / (static_cast<double>(nvec > 0 ? nvec : 1) *
                                      static_cast<double>(e.iteraciones > 0 ? e.iteraciones : 1)),
                 r.t_indice, 1e9 * r.t_indice / static_cast<double>(calculados > 0 ? calculados : 1),
                 static_cast<long long>(r.pares), static_cast<long long>(r.pares_mayor),
                 static_cast<long long>(calculados), static_cast<long long>(vistas.pares_evitados),
                 static_cast<long long>(e.evaluaciones), static_cast<long long>(e.posibles),
                 100.0 * static_cast<double>(e.evaluaciones) / static_cast<double>(e.posibles > 0 ? e.posibles : 1));
    std::fprintf(stderr, "shared groups: %lld pairs, %lld of them (%.4f%%) re-added one by one\n",
                 static_cast<long long>(vistas.pares_compartidos), static_cast<long long>(vistas.pares_en_cadena),
                 100.0 * static_cast<double>(vistas.pares_en_cadena) /
                     static_cast<double>(vistas.pares_compartidos > 0 ? vistas.pares_compartidos : 1));
    std::fprintf(stderr, "threads %d: processor time, k-means %.3f s (%.2f of its wall time), index %.3f s (%.2f)\n",
                 hilos_del_programa(), r.cpu_kmedias, r.cpu_kmedias / (r.t_kmedias > 0 ? r.t_kmedias : 1),
                 r.cpu_indice, r.cpu_indice / (r.t_indice > 0 ? r.t_indice : 1));
    std::fprintf(stderr,
                 "threads %d: regions, wall (processor) s: reading %.4f (%.4f), k-means %.4f (%.4f), lists %.4f "
                 "(%.4f), index %.4f (%.4f), analysis %.4f (%.4f)\n",
                 hilos_del_programa(), lectura.t, lectura.c, r.t_kmedias, r.cpu_kmedias, r.t_listas, r.cpu_listas,
                 r.t_indice, r.cpu_indice, analisis.t, analisis.c);
}

}  // namespace

int main(int argc, char** argv)
{
    iniciar_hilos(argv);
    iniciar_procesos(&argc, &argv);
    const bool raiz = este_proceso() == 0;
    const bool literal = argc > 1 && std::string(argv[1]) == "--literal";
    if (literal) {
        --argc;
        ++argv;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "uso: %s [--literal] bd_vectores [bd_campos]\n", argv[0]);
        return 2;
    }
    int32_t nvec = 0;
    region lectura;
    lectura.t = ahora();
    lectura.c = cpu();
    if (!raiz) {
        esperar_carga();
    } else if (cargar(argv[1], argc == 3 ? argv[2] : "/dev/null", nullptr, CAP_ELEM, &mvec[0][0], &mcam[0][0], &nvec,
                      leer_reales) != carga::completa) {
        std::fprintf(stderr, "%s: no se puede cargar %s\n", argv[0], argv[1]);
        terminar_procesos(1);
    }
    compartir_carga(&nvec, mvec);
    lectura.t = ahora() - lectura.t;
    lectura.c = cpu() - lectura.c;
    std::FILE* nulo = std::freopen("/dev/null", "w", stdout);  // the index lines
    (void)nulo;
    static estado_asignacion estado;
    estado.recordar_semillas = true;
    densidades_vistas vistas;
    vistas.nvec = nvec;
    const partes r = buscar_con_reloj(nvec, literal, estado, vistas);
    // The analysis of the last count's groups, as the program takes it.
    liberar_asignacion(&estado);
    olvidar_densidades(&vistas);
    liberar_densidades();
    if (raiz) {
        region analisis;
        const long faltas = faltas_de_pagina();
        analisis.t = ahora();
        analisis.c = cpu();
        if (literal) {
            analisis_campos_literal(listag, mcam, info_cam);
        } else {
            analisis_campos(listag, mcam, info_cam);
        }
        analisis.t = ahora() - analisis.t;
        analisis.c = cpu() - analisis.c;
        informar(nvec, r, estado.estadisticas, vistas, lectura, analisis);
        std::fprintf(stderr, "analysis: %ld page faults\n", faltas_de_pagina() - faltas);
    }
    terminar_procesos(0);
}
