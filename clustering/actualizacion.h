// The centroid update's common form (kmedias_literal.cpp, centroides.cpp):
// the member sums and counts formed by one routine or another, then every
// group with members moved to their mean.
#pragma once

#include <cstring>

#include "clustering/kmedias.h"
#include "common/suma.h"

// One centroid c moved to the mean of its members, from their sums and
// count (position DIM_VEC) in fila; returns whether it moved by more than
// UMBRAL_MOV. A group without members keeps its centroid, which has no say
// in convergence. Each group's on its own, so any thread may move any.
inline bool mover_centroide(float* c, const double* fila)
{
    const double cuenta = fila[DIM_VEC];
    if (!(cuenta > 0.0)) {
        return false;
    }
    float nuevo[DIM_VEC];
    for (int j = 0; j < DIM_VEC; ++j) {
        nuevo[j] = static_cast<float>(fila[j] / cuenta);
    }
    const double m = gendist(nuevo, c);
    std::memcpy(c, nuevo, sizeof nuevo);
    return m > UMBRAL_MOV;
}

// nuevos_centroides with the member sums and counts formed by sumar_en(acum):
// the literal loop or the batched one. With hecho, the groups it marks were
// moved before (by mover_centroide), lejos[k] telling whether by more than
// UMBRAL_MOV; sumar_en need not form their rows.
template <class Sumar>
inline int nuevos_centroides_por(float (*cent)[DIM_VEC], Sumar sumar_en, const uint8_t* hecho = nullptr,
                                 const uint8_t* lejos = nullptr)
{
    // Position DIM_VEC of each row holds the member count.
    double acum[CAP_GRUPOS][DIM_VEC + 1];

    for (int32_t k = 0; k < ngrupos; ++k) {
        for (int j = 0; j <= DIM_VEC; ++j) {
            acum[k][j] = 0.0;
        }
    }
    sumar_en(acum);

    int convergido = 1;
    for (int32_t k = 0; k < ngrupos; ++k) {
        const bool movido = hecho != nullptr && hecho[k] != 0 ? lejos[k] != 0 : mover_centroide(cent[k], acum[k]);
        if (movido) {
            convergido = 0;
        }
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
