// The one distance of the program and the assignment step of k-means.
#include <cfloat>
#include <cmath>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/paralelo.h"
#include "common/suma.h"

double gendist(const float* a, const float* b)
{
    double suma = 0.0;
    for (int j = 0; j < DIM_VEC; ++j) {
        const float d = a[j] - b[j];
        const double dd = static_cast<double>(d);
        const double p = dd * dd;
        suma = sumar(suma, p);
    }
    return std::sqrt(suma);
}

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

void grupo_cercano(const variante_lote& v, int32_t nvec, const float (*mvec)[DIM_VEC],
                       const float (*cent)[DIM_VEC], int32_t* asig)
{
    if (nvec <= 0) {
        return;
    }
    const int32_t nc = ngrupos;
    const variante_lote& w =
        para_datos(v, todos_finitos(&mvec[0][0], static_cast<size_t>(nvec) * DIM_VEC) &&
                          todos_finitos(&cent[0][0], static_cast<size_t>(nc > 0 ? nc : 0) * DIM_VEC));
    alignas(64) float cent_transpuestos[DIM_VEC * PASO_CENT];
    transponer_centroides(cent, nc, cent_transpuestos);
    EN_PARALELO("omp parallel for schedule(static, 1024)")
    for (int32_t i = 0; i < nvec; ++i) {
        alignas(64) double dist[PASO_CENT];
        w.a_centroides(mvec[i], cent_transpuestos, nc, dist);
        asig[i] = primera_menor(dist, nc);
    }
}

void grupo_cercano(int32_t nvec, const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC], int32_t* asig)
{
#if VECPAL_LITERAL
    grupo_cercano_literal(nvec, mvec, cent, asig);
#else
    grupo_cercano(lote_elegido(true), nvec, mvec, cent, asig);
#endif
}
