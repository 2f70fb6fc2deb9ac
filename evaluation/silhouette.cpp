// Group-level silhouette index: density (mean distance between the members of
// a group) against separation (mean distance from its centroid to the others).
#include <cmath>
#include <cstdio>

#include "clustering/kmedias.h"
#include "evaluation/evaluacion.h"

double silhouette_simple(const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                         const float (*cent)[DIM_VEC], float* densidad)
{
    const int32_t k = ngrupos;
    double separacion[CAP_GRUPOS];
    double sil[CAP_GRUPOS];

    for (int32_t g = 0; g < k; ++g) {
        const int32_t n = listag[g].nmiembros;
        const int32_t* m = listag[g].miembros;
        if (n < 2) {
            densidad[g] = 0.0f;
            continue;
        }
        // The pairs are summed in this order, p major, into one double.
        double suma = 0.0;
        for (int32_t p = 0; p < n - 1; ++p) {
            for (int32_t q = p + 1; q < n; ++q) {
                suma = suma + gendist(mvec[m[p]], mvec[m[q]]);
            }
        }
        const int64_t pares = static_cast<int64_t>(n) * (n - 1) / 2;
        densidad[g] = static_cast<float>(suma / static_cast<double>(pares));
    }

    for (int32_t i = 0; i < k; ++i) {
        double s = 0.0;
        int32_t c = 0;
        for (int32_t j = 0; j < k; ++j) {
            if (j != i) {
                s = s + gendist(cent[i], cent[j]);
                c = c + 1;
            }
        }
        // A single group has no other centroid to be separated from.
        separacion[i] = c > 0 ? s / static_cast<double>(c) : 0.0;
    }

    for (int32_t i = 0; i < k; ++i) {
        // The stored float density, widened: the index uses exactly the
        // densities that are reported.
        const double a = static_cast<double>(densidad[i]);
        if (a == 0.0 && separacion[i] == 0.0) {
            sil[i] = 0.0;  // 0 / 0: the group is neither compact nor separated
        } else {
            sil[i] = (separacion[i] - a) / std::fmax(a, separacion[i]);
        }
    }

    double total = 0.0;
    for (int32_t i = 0; i < k; ++i) {
        total = total + sil[i];
    }
    const double indice = total / static_cast<double>(k);
    std::printf("CVI/ngrupos: %f \n", indice);
    return indice;
}
