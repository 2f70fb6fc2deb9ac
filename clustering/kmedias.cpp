// One k-means run, as the search runs it: seeding, then assignment and
// centroid update until no centroid moves by more than UMBRAL_MOV or
// MAX_ITERACIONES iterations have run. Which assignment and which sums each
// iteration takes depends on the data, the memory at hand and who shares
// the work (common/reparto.h); every choice gives the literal loop's bits.
#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/reparto.h"

namespace {

// Whether datos_acotados holds for every process's elements: each process
// tests its own, and the answers are combined.
bool acotados_en_todos(int32_t n, const float (*mvec)[DIM_VEC])
{
    int64_t fuera = datos_acotados(n, mvec) ? 0 : 1;
    combinar_enteros(&fuera, 1, nullptr, 0);
    return fuera == 0;
}

// What an element of a process's range costs in an assignment, counted in
// distances computed (its bound tests and its part of the update), as the
// processes' ranges are cut by their cost: a range whose elements need many
// distances (a large group's) takes longer than its count says. Fitted from
// runs (doc/notas/escalado.md).
constexpr int64_t PESO_ELEMENTO = 4;

}  // namespace

void agrupar_en_busqueda(estado_asignacion* e, int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig)
{
    // Each process assigns its own range of the elements (all of them in one
    // process), with its own bounds; every process ends with the whole
    // assignment. The ranges are cut by what each cost in the runs before.
    int32_t desde = 0;
    int32_t hasta = 0;
    rango_propio(nvec, &desde, &hasta);
    const int32_t n = hasta - desde;
    const estadisticas_asignacion antes = e->estadisticas;
    // The run's many short teams (a few in each iteration) as one standing
    // team: none is started for each.
    con_equipo([&] {
        inicializar_centroides(cent);
        // The assignment of each iteration with bounds carried from the one
        // before when the data allow them and their memory can be had; every
        // run starts without bounds. Which sums the update takes depends on the
        // data alone, the same in every process: data within the bounds' limit
        // are finite, and so are their means, so the fused kernels and the
        // batched sums apply; the others take the literal sums.
        const bool en_cota = acotados_en_todos(n, mvec + desde);
        const bool acotado = en_cota && iniciar_asignacion(e, n);
        const variante_lote& v = lote_elegido(en_cota);
        // Across processes, and in threads where the (group, component) pairs
        // whose chain may round held few terms in the last run (and, with few
        // threads, their groups few elements: enteros_en_un_proceso), the
        // centroid sums in integers, where the data let them (finite, and within
        // the integers' range: sumas_enteras.cpp) and their memory can be had:
        // each process and thread adds its own elements, and each update takes
        // in only the elements that moved. Otherwise, in one process the sums
        // are formed while the elements are assigned, by whichever thread is
        // free (when several are, in grupo_cercano_hamerly); with one thread,
        // the sums of the groups that an assignment leaves as they were are kept
        // instead, which costs less than the integers in one thread
        // (doc/notas/asignacion.md). Across processes without the integers they
        // go as one chain from process to process.
        const bool en_cadena = procesos() > 1;
        const bool en_enteros =
            (en_cadena || (hilos_del_programa() > 1 && enteros_en_un_proceso(&e->enteras, hilos_a_la_vez()))) &&
            iniciar_sumas_enteras(&e->enteras, nvec, mvec, desde, hasta, e->recordar_semillas);
        e->guardar_sumas = !en_enteros && hilos_del_programa() == 1 && !en_cadena;
        double sumas[CAP_GRUPOS][DIM_VEC + 1];
        for (int iter = 0; iter < MAX_ITERACIONES; ++iter) {
            bool con_sumas = false;
            if (acotado) {
                // After the first assignment, the integer sums follow the
                // elements as the assignment moves them.
                if (en_enteros && iter > 0) {
                    tomar_en_asignacion(&e->enteras, en_cadena ? nullptr : cent);
                }
                con_sumas = grupo_cercano_hamerly(v, e, n, mvec + desde, cent, asig + desde, iter == 0,
                                                  en_cadena || en_enteros ? nullptr : sumas);
            } else {
                grupo_cercano(n, mvec + desde, cent, asig + desde);
                contar_exploracion_completa(&e->estadisticas, n);
            }
            const int convergido =
                en_enteros                  ? nuevos_centroides_en_enteros(v, &e->enteras, mvec, cent, asig)
                : con_sumas                 ? nuevos_centroides_de_sumas(cent, sumas)
                : acotado && e->guardar_sumas ? nuevos_centroides_guardados(v, e, mvec, cent, asig, nvec)
                : nuevos_centroides_en_cadena(en_cota ? &v : nullptr, mvec, cent, asig, desde, hasta);
            if (convergido == 1) {
                break;
            }
        }
    });
    reunir_asignacion(asig, nvec);
    coste_del_rango(PESO_ELEMENTO * n * (e->estadisticas.iteraciones - antes.iteraciones) +
                    (e->estadisticas.evaluaciones - antes.evaluaciones));
}

void agrupar(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig)
{
    // A lone run: its own assignment state, with nothing kept for another.
    estado_asignacion e;
    agrupar_en_busqueda(&e, nvec, cent, asig);
    liberar_asignacion(&e);
}
