// The search over group counts as the literal loops run it: every count's
// run from its seeds, every density computed.
#include "clustering/kmedias.h"
#include "evaluation/evaluacion.h"
#include "run/ejecucion.h"

void elegir_ngrupos_literal(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig, float* densidad)
{
    buscar_ngrupos([&] {
        agrupar_literal(nvec, cent, asig);
        construir_listas(nvec, asig);
        return silhouette_simple_literal(mvec, listag, cent, densidad);
    });
}
