// The centroid update's common form (kmedias_literal.cpp, centroides.cpp):
// the member sums and counts formed by one routine or another, then every
// group with members moved to their mean.
#pragma once

#include <cstring>

#include "clustering/kmedias.h"
#include "common/suma.h"

// nuevos_centroides with the member sums and counts formed by sumar_en(acum):
// the literal loop or the batched one.
template <class Sumar>
inline int nuevos_centroides_por(float (*cent)[DIM_VEC], Sumar sumar_en)
{
    // Position DIM_VEC of each row holds the member count.
    double acum[CAP_GRUPOS][DIM_VEC + 1];
    float nuevo[CAP_GRUPOS][DIM_VEC];

    for (int32_t k = 0; k < ngrupos; ++k) {
        for (int j = 0; j <= DIM_VEC; ++j) {
            acum[k][j] = 0.0;
        }
    }
    sumar_en(acum);

    int convergido = 1;
    for (int32_t k = 0; k < ngrupos; ++k) {
        const double cuenta = acum[k][DIM_VEC];
        if (!(cuenta > 0.0)) {
            continue;  // no members: the centroid stays and has no say in convergence
        }
        for (int j = 0; j < DIM_VEC; ++j) {
            nuevo[k][j] = static_cast<float>(acum[k][j] / cuenta);
        }
        const double m = gendist(nuevo[k], cent[k]);
        if (m > UMBRAL_MOV) {
            convergido = 0;
        }
        std::memcpy(cent[k], nuevo[k], sizeof nuevo[k]);
    }
    return convergido;
}

// The literal sums of elements desde to hasta-1 added to acum: each
// component's sum runs over the elements in index order; the components are
// independent of each other.
inline void sumar_elementos(const float (*mvec)[DIM_VEC], const int32_t* asig, int32_t desde, int32_t hasta,
                     double (*acum)[DIM_VEC + 1])
{
    for (int32_t i = desde; i < hasta; ++i) {
        double* a = acum[asig[i]];
        for (int j = 0; j < DIM_VEC; ++j) {
            a[j] = sumar(a[j], static_cast<double>(mvec[i][j]));
        }
        a[DIM_VEC] = sumar(a[DIM_VEC], 1.0);
    }
}
