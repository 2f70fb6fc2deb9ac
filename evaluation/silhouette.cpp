// Group-level silhouette index: density (mean distance between the members of
// a group) against separation (mean distance from its centroid to the others),
// from the densities that the literal loop or the fast paths computed.
#include <cmath>
#include <cstdio>

#include "clustering/kmedias.h"
#include "common/reparto.h"
#include "common/suma.h"
#include "evaluation/evaluacion.h"

void separaciones_literal(const float (*cent)[DIM_VEC], int32_t k, double* separacion)
{
    for (int32_t i = 0; i < k; ++i) {
        double s = 0.0;
        int32_t c = 0;
        for (int32_t j = 0; j < k; ++j) {
            if (j != i) {
                s = sumar(s, gendist(cent[i], cent[j]));
                c = c + 1;
            }
        }
        // A single group has no other centroid to be separated from.
        separacion[i] = c > 0 ? s / static_cast<double>(c) : 0.0;
    }
}

namespace {

// The mean over the k groups of (separation - density) / the larger of both.
double indice_de(const float (*cent)[DIM_VEC], const float* densidad, int32_t k, forma_separaciones separar)
{
    double separacion[CAP_GRUPOS];
    double sil[CAP_GRUPOS];
    separar(cent, k, separacion);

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
        total = sumar(total, sil[i]);
    }
    return total / static_cast<double>(k);
}

}  // namespace

double indice_de_la_agrupacion(const float (*cent)[DIM_VEC], const float* densidad, forma_separaciones separar)
{
    // Process 0 takes the index and prints its line; the others take its value.
    double indice = 0.0;
    if (este_proceso() == 0) {
        indice = indice_de(cent, densidad, ngrupos, separar);
        std::printf("CVI/ngrupos: %f \n", indice);
    }
    difundir_real(&indice);
    return indice;
}
