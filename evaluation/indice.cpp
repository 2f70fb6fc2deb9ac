// The validity index of the fast paths: the densities by the batched kernels,
// those of groups an earlier count of the search had taken from it.
#include "clustering/lote.h"
#include "evaluation/evaluacion.h"

double silhouette_simple(const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                         const float (*cent)[DIM_VEC], float* densidad)
{
    return silhouette_simple(mvec, listag, cent, densidad, nullptr);
}

double silhouette_simple(const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                         const float (*cent)[DIM_VEC], float* densidad, densidades_vistas* vistas)
{
    densidades(lote_elegido(true), mvec, listag, ngrupos, densidad, vistas);
    return indice_de_la_agrupacion(cent, densidad);
}
