#include "clustering/kmedias.h"
#include "evaluation/evaluacion.h"
#include "run/ejecucion.h"

void elegir_ngrupos(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig, float* densidad)
{
    buscar_ngrupos([&] {
        agrupar(nvec, cent, asig);
        construir_listas(nvec, asig);
        return silhouette_simple(mvec, listag, cent, densidad);
    });
}
