// The literal loops of k-means: the assignment, the centroid update and one
// run as they are defined, one gendist call at a time. Every fast path of the
// clustering gives their bits.
#include <cfloat>

#include "clustering/actualizacion.h"
#include "clustering/kmedias.h"

void grupo_cercano_literal(int32_t nvec, const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC],
                           int32_t* asig)
{
    if (nvec <= 0) {
        return;
    }
    for (int32_t i = 0; i < nvec; ++i) {
        double mejor = DBL_MAX;
        // An element whose every distance is infinite or NaN is never chosen by
        // the strict test below; it goes to group 0, which always exists.
        int32_t g = 0;
        for (int32_t k = 0; k < ngrupos; ++k) {
            const double d = gendist(mvec[i], cent[k]);
            if (d < mejor) {
                mejor = d;
                g = k;
            }
        }
        asig[i] = g;
    }
}

int nuevos_centroides_literal(const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC], const int32_t* asig,
                      int32_t nvec)
{
    return nuevos_centroides_por(cent, [&](double (*acum)[DIM_VEC + 1]) { sumar_elementos(mvec, asig, 0, nvec, acum); });
}


int agrupar_literal(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig)
{
    inicializar_centroides(cent);
    int iter = 0;
    while (iter < MAX_ITERACIONES) {
        grupo_cercano_literal(nvec, mvec, cent, asig);
        ++iter;
        if (nuevos_centroides_literal(mvec, cent, asig, nvec) == 1) {
            break;
        }
    }
    return iter;
}
