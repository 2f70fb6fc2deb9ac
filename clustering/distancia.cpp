// The one distance of the program and the assignment step of k-means.
#include <cfloat>
#include <cmath>

#include "clustering/kmedias.h"

double gendist(const float* a, const float* b)
{
    double suma = 0.0;
    for (int j = 0; j < DIM_VEC; ++j) {
        const float d = a[j] - b[j];
        const double dd = static_cast<double>(d);
        const double p = dd * dd;
        suma = suma + p;
    }
    return std::sqrt(suma);
}

void grupo_cercano(int32_t nvec, const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC],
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
