#include "clustering/kmedias.h"
#include "evaluation/evaluacion.h"
#include "run/ejecucion.h"

void elegir_ngrupos(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig, float* densidad)
{
    // The state of the assignment, one for the whole search: the elements
    // stay as they are, so each count's seeds begin with the last count's.
    estado_asignacion estado;
    estado.recordar_semillas = true;
    // The densities of the counts tried, for the groups of a later count
    // that an earlier one already had.
    densidades_vistas vistas;
    vistas.nvec = nvec;
    buscar_ngrupos([&] {
        agrupar_en_busqueda(&estado, nvec, cent, asig);
        construir_listas(nvec, asig);
        return silhouette_simple(mvec, listag, cent, densidad, &vistas);
    });
    // The clustering phase is over: its fast paths give their memory back
    // before the analysis, which allocates in its literal form too.
    liberar_asignacion(&estado);
    olvidar_densidades(&vistas);
    liberar_densidades();
}
