// vecpal_s (and its siblings vecpal_p, on several threads, and vecpal_m, on
// several processes): k-means grouping of element vectors, choice of the
// group count by a validity index, and per-group field medians.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "clustering/kmedias.h"
#include "common/reparto.h"
#include "evaluation/evaluacion.h"
#include "report/informes.h"
#include "run/ejecucion.h"
#include "run/lector.h"

// The program's name for its results and its run's time, and its banner.
#if VECPAL_PARALELO
const char* const FICHERO_RESULTADOS = "vecpal_p.out";
constexpr const char* ETIQUETA_TEXE = "Texe_p";
#elif VECPAL_DISTRIBUIDO
const char* const FICHERO_RESULTADOS = "vecpal_m.out";
constexpr const char* ETIQUETA_TEXE = "Texe_m";
#else
const char* const FICHERO_RESULTADOS = "vecpal_s.out";
constexpr const char* ETIQUETA_TEXE = "Texe_s";
#endif

namespace {

void imprimir_cabecera()
{
#if VECPAL_PARALELO
    std::printf("\n*** Ejecucion paralela: %d hilos ***\n\n", hilos_del_programa());
#elif VECPAL_DISTRIBUIDO
    std::printf("\n*** Ejecucion distribuida: %d procesos ***\n\n", procesos());
#else
    std::printf("\n*** Ejecucion serie ***\n\n");
#endif
}

timespec lectura_reloj()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

double intervalo(const timespec& s, const timespec& e)
{
    return static_cast<double>(e.tv_nsec - s.tv_nsec) / 1e9 + static_cast<double>(e.tv_sec - s.tv_sec);
}

// The failure line of an input file that cannot be opened; the run ends.
[[noreturn]] void sin_fichero(const char* ruta)
{
    std::printf("[!] Error al abrir el fichero %s\n", ruta);
    std::exit(-1);
}

// Loads both input files into mvec and mcam, with *nvec their element count;
// ends the run, having printed why, when they cannot be loaded.
void cargar_o_terminar(const char* bd_vectores, const char* bd_campos, const char* num_vec, int32_t* nvec)
{
    switch (cargar(bd_vectores, bd_campos, num_vec, CAP_ELEM, &mvec[0][0], &mcam[0][0], nvec, leer_reales)) {
    case carga::completa:
        return;
    case carga::sin_vectores:
        sin_fichero(bd_vectores);
    case carga::sin_cuenta:
        std::printf("[!] ERROR: no se puede leer el numero de vectores de %s\n", bd_vectores);
        std::exit(-1);
    case carga::excesiva:
        std::printf("[!] ERROR: el numero de vectores (%d) supera la capacidad (%d)\n", *nvec, CAP_ELEM);
        std::exit(-1);
    case carga::sin_campos:
        sin_fichero(bd_campos);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    iniciar_hilos(argv);
    // Process 0 reads, reports and writes; every process clusters.
    iniciar_procesos(&argc, &argv);
    const bool raiz = este_proceso() == 0;
    if (argc != 3 && argc != 4) {
        if (raiz) {
            std::printf("[!] ERROR: %s bd_vectores bd_campos [num_vec]\n", argv[0] != nullptr ? argv[0] : "");
        }
        terminar_procesos(255);
    }
    const char* bd_vectores = argv[1];
    const char* bd_campos = argv[2];
    const char* num_vec = argc == 4 ? argv[3] : nullptr;

    float cent[CAP_GRUPOS][DIM_VEC];
    // In main's frame at the default capacity (846 KB); a capacity whose
    // table would take much of the usual 8 MB stack has it in static
    // storage instead.
    constexpr bool ASIG_EN_PILA = sizeof(int32_t) * CAP_ELEM <= (2u << 20);
    static int32_t asig_estatica[ASIG_EN_PILA ? 1 : CAP_ELEM];
    int32_t asig_en_pila[ASIG_EN_PILA ? CAP_ELEM : 1];
    int32_t* const asig = ASIG_EN_PILA ? asig_en_pila : asig_estatica;
    float densidad[CAP_GRUPOS];
    int32_t nvec = 0;

    std::setbuf(stdout, nullptr);
    // Each thread has its own scratch tables, at most MAX_HILOS of them.
    if (hilos_del_programa() > MAX_HILOS) {
        fijar_hilos(MAX_HILOS);
    }
    if (raiz) {
        imprimir_cabecera();
    }
    const timespec t0 = lectura_reloj();
    const timespec t1 = lectura_reloj();

    if (raiz) {
        cargar_o_terminar(bd_vectores, bd_campos, num_vec, &nvec);
    } else {
        esperar_carga();
    }
    compartir_carga(&nvec, mvec);
    const timespec t2 = lectura_reloj();

    elegir_ngrupos(nvec, cent, asig, densidad);
    const timespec t3 = lectura_reloj();
    const timespec t4 = lectura_reloj();

    if (raiz) {
        analisis_campos(listag, mcam, info_cam);
        const timespec t5 = lectura_reloj();

        escribir_resultados(cent, densidad);
        const timespec t6 = lectura_reloj();

        mostrar_resultados(cent, densidad);
        std::printf("t_lec,%f\n", intervalo(t1, t2));
        std::printf("t_clust,%f\n", intervalo(t2, t3));
        std::printf("t_camp,%f\n", intervalo(t4, t5));
        std::printf("%s,%f\n", ETIQUETA_TEXE, intervalo(t0, t6));
    }
    terminar_procesos(0);
}
