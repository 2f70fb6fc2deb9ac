// A group too large for one owner: its pairs in pair order are the terms of
// one chain of additions summed by whole numbers of ulps (suma_por_ulps.h),
// their distances computed by every thread of every process, with the bits
// of one thread's sum.
#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/reparto.h"
#include "evaluation/densidades_internas.h"
#include "evaluation/evaluacion.h"
#include "evaluation/suma_por_ulps.h"

namespace {

// Pairs before row p of a group of n members: rows 0 .. p-1, n - 1 - i each.
inline int64_t inicio_de_fila(int64_t p, int64_t n) { return p * (n - 1) - p * (p - 1) / 2; }

// The row of pair t: the last p with inicio_de_fila(p) <= t.
int32_t fila_del_par(int64_t t, int32_t n)
{
    int32_t bajo = 0;
    int32_t alto = n - 2;
    while (bajo < alto) {
        const int32_t medio = bajo + (alto - bajo + 1) / 2;
        if (inicio_de_fila(medio, n) <= t) {
            bajo = medio;
        } else {
            alto = medio - 1;
        }
    }
    return bajo;
}

// The distances of the member at a to members q0 .. q1-1 of the group
// transposed at tabla, in that order, into d: the kernel's whole stretches
// of lanes around them, block by block, each lane one gendist.
double* tramo_de_distancias(const variante_lote& v, const float* a, const float* tabla, int32_t q0, int32_t q1,
                            double* d)
{
    double nada = 0.0;
    for (int32_t b = q0 / LOTE_MIEMBROS; b * LOTE_MIEMBROS < q1; ++b) {
        const int32_t primero = b * LOTE_MIEMBROS;
        const int32_t desde = (q0 > primero ? q0 : primero) - primero;
        const int32_t hasta = (q1 < primero + LOTE_MIEMBROS ? q1 : primero + LOTE_MIEMBROS) - primero;
        const int32_t de = desde / CARRILES_TRAMO * CARRILES_TRAMO;
        const int32_t fin = (hasta + CARRILES_TRAMO - 1) / CARRILES_TRAMO * CARRILES_TRAMO;
        alignas(64) double dist[LOTE_MIEMBROS];
        v.a_miembros(a, tabla + static_cast<size_t>(b) * FLOATS_POR_BLOQUE, LOTE_MIEMBROS, static_cast<size_t>(de),
                     fin - de, dist + de, nullptr, 0, &nada);
        for (int32_t l = desde; l < hasta; ++l) {
            *d++ = dist[l];
        }
    }
    return d;
}

}  // namespace

float densidad_de_todos(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                        cuenta_ulps* cuenta)
{
    // Every component finite (the caller's word): no distance is NaN.
    const int32_t n = lista.nmiembros;
    if (n < 2) {
        return 0.0f;
    }
    const int32_t* m = lista.miembros;
    // Without the memory of the transposed members, the distances by gendist.
    float* tabla = tabla_del_hilo(0, static_cast<size_t>(bloques_de(lista)) * FLOATS_POR_BLOQUE * sizeof(float));
    const variante_lote* w = nullptr;
    if (tabla != nullptr) {
        transponer_grupo(v, mvec, lista, tabla);
        w = &v;
    }
    const int64_t pares = pares_de(lista);
    const double suma = suma_por_ulps(
        pares,
        [&](int64_t desde, int64_t hasta, double* d) {
            int32_t p = fila_del_par(desde, n);
            auto q = static_cast<int32_t>(p + 1 + (desde - inicio_de_fila(p, n)));
            for (int64_t quedan = hasta - desde; quedan > 0; ++p, q = p + 1) {
                const int32_t q1 = n - q < quedan ? n : static_cast<int32_t>(q + quedan);
                if (w != nullptr) {
                    d = tramo_de_distancias(*w, mvec[m[p]], tabla, q, q1, d);
                } else {
                    for (int32_t r = q; r < q1; ++r) {
                        *d++ = gendist(mvec[m[p]], mvec[m[r]]);
                    }
                }
                quedan -= q1 - q;
            }
        },
        true, cuenta);
    return static_cast<float>(suma / static_cast<double>(pares));
}
