#include "clustering/kmedias.h"
#include "evaluation/evaluacion.h"
#include "run/ejecucion.h"

void elegir_ngrupos(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig, float* densidad)
{
    const semillas_recordadas recuerdo;  // the elements stay as they are for the whole search
    buscar_ngrupos([&] {
        agrupar(nvec, cent, asig);
        construir_listas(nvec, asig);
        return silhouette_simple(mvec, listag, cent, densidad);
    });
}
