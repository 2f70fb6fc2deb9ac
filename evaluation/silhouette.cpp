// Group-level silhouette index: density (mean distance between the members of
// a group) against separation (mean distance from its centroid to the others).
#include <cmath>
#include <cstdio>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/distribuido.h"
#include "common/suma.h"
#include "evaluation/evaluacion.h"

namespace {

// The mean over the k groups of (separation - density) / the larger of both.
double indice_de(const float (*cent)[DIM_VEC], const float* densidad, int32_t k)
{
    double separacion[CAP_GRUPOS];
    double sil[CAP_GRUPOS];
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

double silhouette_simple(const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                         const float (*cent)[DIM_VEC], float* densidad)
{
    return silhouette_simple(mvec, listag, cent, densidad, nullptr);
}

double silhouette_simple(const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                         const float (*cent)[DIM_VEC], float* densidad, densidades_vistas* vistas)
{
    const int32_t k = ngrupos;
#if VECPAL_DISTRIBUIDO
    (void)vistas;  // each process computes the groups it takes
    densidades_de_procesos(mvec, listag, k, densidad);
#elif VECPAL_LITERAL
    (void)vistas;
    for (int32_t g = 0; g < k; ++g) {
        densidad[g] = densidad_grupo_literal(mvec, listag[g]);
    }
#else
    densidades(lote_elegido(true), mvec, listag, k, densidad, vistas);
#endif
    // In vecpal_m process 0 takes the index, and the others its value.
    double indice = 0.0;
    if (este_proceso() == 0) {
        indice = indice_de(cent, densidad, k);
        std::printf("CVI/ngrupos: %f \n", indice);
    }
#if VECPAL_DISTRIBUIDO
    difundir_real(&indice);
#endif
    return indice;
}

