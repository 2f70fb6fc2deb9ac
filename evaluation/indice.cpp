// The validity index of the fast paths: the densities by the batched kernels,
// those of groups an earlier count of the search had taken from it.
#include <cmath>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/suma.h"
#include "evaluation/evaluacion.h"

void separaciones(const float (*cent)[DIM_VEC], int32_t k, double* separacion)
{
    // gendist(a, b) and gendist(b, a) have the same bits when every
    // component is finite: each difference b[j] - a[j] is the negation of
    // a[j] - b[j] (rounding to nearest is symmetric about zero, overflow
    // included), and so has the same square; the chain of squares and its
    // root are the same. So each distance is computed once, for i < j, and
    // each group's chain takes its terms from the table in the order of j,
    // as the literal loop adds them. A NaN's sign may depend on the order
    // of the operands: with a component that is not finite, the literal
    // loop.
    for (int32_t i = 0; i < k; ++i) {
        for (int j = 0; j < DIM_VEC; ++j) {
            if (!std::isfinite(cent[i][j])) {
                separaciones_literal(cent, k, separacion);
                return;
            }
        }
    }
    // In this thread: a few thousand distances at the most, less than what
    // a team's meetings can cost on a busy machine (doc/notas/evaluacion.md).
    static double dist[CAP_GRUPOS][CAP_GRUPOS];
    for (int32_t i = 0; i < k; ++i) {
        for (int32_t j = i + 1; j < k; ++j) {
            dist[i][j] = gendist(cent[i], cent[j]);
        }
    }
    for (int32_t i = 0; i < k; ++i) {
        double s = 0.0;
        int32_t c = 0;
        for (int32_t j = 0; j < k; ++j) {
            if (j != i) {
                s = sumar(s, j < i ? dist[j][i] : dist[i][j]);
                c = c + 1;
            }
        }
        separacion[i] = c > 0 ? s / static_cast<double>(c) : 0.0;
    }
}

double silhouette_simple(const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                         const float (*cent)[DIM_VEC], float* densidad)
{
    return silhouette_simple(mvec, listag, cent, densidad, nullptr);
}

double silhouette_simple(const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                         const float (*cent)[DIM_VEC], float* densidad, densidades_vistas* vistas)
{
    densidades(lote_elegido(true), mvec, listag, ngrupos, densidad, vistas);
    return indice_de_la_agrupacion(cent, densidad, separaciones);
}
