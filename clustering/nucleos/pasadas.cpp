// The passes over transposed vectors: the distances from one vector to
// many, lanes side by side, for the centroids of the assignment
// (a_centroides, the centroids transposed in a table of PASO_CENT) and for
// the members of a group (a_miembros and a_miembros_diferidos, the members
// transposed by transponer_elementos), both by the one pass distancias.
// Compiled once per instruction set (nucleos/isa.h).
#include <cstddef>
#include <cstdint>
#include <utility>

#include "clustering/lote.h"
#include "clustering/nucleos/isa.h"

namespace {

// LANES distances from a to the vectors q .. q+LANES-1 of the transposed t.
// Meanwhile it adds pend[0 .. npend-1], in this order, to the running sum *suma
// (two per component beside the vector work, any past 2 * DIM_VEC after it):
// the caller's sequential sum of the previous batch then runs beside the
// vector work instead of after it, and its chain of dependent additions
// costs no time of its own.
// With DIFERIR the square roots are left out (dist gets the sums of
// squares), and those of an earlier call, raices[0 .. nraices-1], are taken
// in their place, one vector every PASO_RAIZ components: a square root
// waits for its lane's last addition, and at the end of the pass the roots
// would keep the divider busy while the other pipes ran out of work
// (bench/micro.cpp: densidad against sonda).
template <int LANES, bool FUSION, bool DIFERIR = false>
inline void distancias(const float* __restrict a, const float* __restrict t, size_t paso, size_t q,
                       double* __restrict dist, const double* __restrict pend, int npend, double* suma,
                       double* __restrict raices = nullptr, int nraices = 0)
{
    // One vector of roots every PASO_RAIZ components takes a whole call's.
    constexpr int PASO_RAIZ = DIM_VEC * isa::ND / LOTE_MIEMBROS > 0 ? DIM_VEC * isa::ND / LOTE_MIEMBROS : 1;
    static_assert((DIM_VEC + PASO_RAIZ - 1) / PASO_RAIZ * isa::ND >= LOTE_MIEMBROS);
    int r = 0;
    constexpr int NV = LANES / isa::NF;  // float vectors per component
    constexpr int NA = LANES / isa::ND;  // double accumulators
    constexpr int POR_VF = isa::NF / isa::ND;
    isa::vd acum[NA];
#pragma GCC unroll 16
    for (int v = 0; v < NA; ++v) {
        acum[v] = isa::cero();
    }
    double s = *suma;
    int k = 0;
    const auto sumar_pendiente = [&]() __attribute__((always_inline)) {
        s = FUSION ? isa::sumar_fma(s, pend[k++]) : sumar(s, pend[k++]);
    };
    const float* fila = t + q;
    const auto componente = [&](int j) __attribute__((always_inline)) {
        if (DIFERIR && j % PASO_RAIZ == 0 && r < nraices) {
            isa::raiz(raices + r, isa::cargar_d(raices + r));
            r += isa::ND;
        }
        const isa::vf aj = isa::difundir(a[j]);
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) {
            isa::vd d[POR_VF];
            const isa::vf t = isa::cargar(fila + v * isa::NF);
            isa::ensanchar(FUSION && v % 2 == 1 ? isa::menos_fma(aj, t) : isa::menos(aj, t), d);
#pragma GCC unroll 2
            for (int h = 0; h < POR_VF; ++h) {
                if constexpr (FUSION) {
                    acum[v * POR_VF + h] = isa::sumar_cuadrado(acum[v * POR_VF + h], d[h]);
                } else {
                    acum[v * POR_VF + h] = isa::sumar(acum[v * POR_VF + h], isa::cuadrado(d[h]));
                }
            }
        }
        fila += paso;
    };
    // Components 0 .. dobles - 1 take two of the pending distances each,
    // the next one takes an odd one left, the others none: three loops, so
    // that the count is not tested component by component.
    const int dobles = npend / 2 < DIM_VEC ? npend / 2 : DIM_VEC;
    int j = 0;
    for (; j < dobles; ++j) {
        sumar_pendiente();
        sumar_pendiente();
        componente(j);
    }
    if (j < DIM_VEC && k < npend) {
        sumar_pendiente();
        componente(j);
        ++j;
    }
    for (; j < DIM_VEC; ++j) {
        componente(j);
    }
    while (k < npend) {
        sumar_pendiente();
    }
    *suma = s;
#pragma GCC unroll 16
    for (int v = 0; v < NA; ++v) {
        if constexpr (DIFERIR) {
            isa::guardar_d(dist + v * isa::ND, acum[v]);
        } else {
            isa::raiz(dist + v * isa::ND, acum[v]);
        }
    }
}

// Lanes per pass: as many as the registers hold without spilling (AVX-512
// has 32 vector registers, the others 16). The assignment's passes stay at 32
// lanes so that 95 centroids waste one lane, not 33.
constexpr int CARRILES_PASADA_MIEMBROS = isa::ND == 8 ? 64 : isa::ND == 4 ? 32 : 16;
constexpr int CARRILES_PASADA_CENT = isa::ND == 2 ? 16 : 32;
static_assert(LOTE_MIEMBROS % CARRILES_PASADA_MIEMBROS == 0 && PASO_CENT % CARRILES_PASADA_CENT == 0);

// Lanes q .. q + CARRILES_TRAMO M - 1 of the members in one pass.
template <bool FUSION, bool DIFERIR, int M>
void tramo_corto(const float* a, const float* t, size_t paso, size_t q, double* dist, const double* pend, int npend,
                 double* suma, double* raices, int nraices)
{
    distancias<CARRILES_TRAMO * M, FUSION, DIFERIR>(a, t, paso, q, dist, pend, npend, suma, raices, nraices);
}

template <bool FUSION, bool DIFERIR, size_t... I>
void tramo_corto_de(int m, const float* a, const float* t, size_t paso, size_t q, double* dist, const double* pend,
                    int npend, double* suma, double* raices, int nraices, std::index_sequence<I...>)
{
    ((m == static_cast<int>(I) + 1
          ? tramo_corto<FUSION, DIFERIR, static_cast<int>(I) + 1>(a, t, paso, q, dist, pend, npend, suma, raices,
                                                                  nraices)
          : void()),
     ...);
}

// carriles lanes from q (a multiple of CARRILES_TRAMO): whole passes, then
// one pass of the rest; the pending sums and the earlier roots go with the
// first.
template <bool FUSION, bool DIFERIR>
void tramo(const float* a, const float* t, size_t paso, size_t q, int carriles, double* dist, const double* pend,
           int npend, double* suma, double* raices, int nraices)
{
    static_assert(CARRILES_PASADA_MIEMBROS % CARRILES_TRAMO == 0 && CARRILES_TRAMO % isa::NF == 0 &&
                  CARRILES_TRAMO % isa::ND == 0);
    int l = 0;
    for (; l + CARRILES_PASADA_MIEMBROS <= carriles; l += CARRILES_PASADA_MIEMBROS) {
        distancias<CARRILES_PASADA_MIEMBROS, FUSION, DIFERIR>(a, t, paso, q + static_cast<size_t>(l), dist + l,
                                                              pend, l == 0 ? npend : 0, suma, raices,
                                                              l == 0 ? nraices : 0);
    }
    if (l < carriles) {
        tramo_corto_de<FUSION, DIFERIR>((carriles - l) / CARRILES_TRAMO, a, t, paso, q + static_cast<size_t>(l),
                                        dist + l, pend, l == 0 ? npend : 0, suma, raices, l == 0 ? nraices : 0,
                                        std::make_index_sequence<CARRILES_PASADA_MIEMBROS / CARRILES_TRAMO - 1>{});
    }
}

// The last centroids of a row, fewer than a pass: M float vectors of lanes.
template <bool FUSION, int M>
void cola(const float* x, const float* ct, int32_t k, double* dist)
{
    double nada = 0.0;
    distancias<M * isa::NF, FUSION>(x, ct, PASO_CENT, static_cast<size_t>(k), dist + k, nullptr, 0, &nada);
}

template <bool FUSION, size_t... I>
void cola_de(int m, const float* x, const float* ct, int32_t k, double* dist, std::index_sequence<I...>)
{
    ((m == static_cast<int>(I) + 1 ? cola<FUSION, static_cast<int>(I) + 1>(x, ct, k, dist) : void()), ...);
}

template <bool FUSION>
void centroides(const float* x, const float* ct, int32_t nc, double* dist)
{
    double nada = 0.0;
    int32_t k = 0;
    for (; k + CARRILES_PASADA_CENT <= nc; k += CARRILES_PASADA_CENT) {
        distancias<CARRILES_PASADA_CENT, FUSION>(x, ct, PASO_CENT, static_cast<size_t>(k), dist + k, nullptr, 0,
                                                 &nada);
    }
    // The rest in one pass of as many float vectors as it needs (lanes past
    // nc read the zero padding of the table, and their distances are unused):
    // 65 centroids take 64 + 8 lanes on AVX-512, not 96.
    if (k < nc) {
        constexpr int VECTORES = CARRILES_PASADA_CENT / isa::NF;
        static_assert(CARRILES_PASADA_CENT % isa::NF == 0 && isa::NF % isa::ND == 0);
        cola_de<FUSION>((nc - k + isa::NF - 1) / isa::NF, x, ct, k, dist, std::make_index_sequence<VECTORES>{});
    }
}

}  // namespace

void LOTE_NOMBRE(a_centroides, LOTE_SUFIJO)(const float* x, const float* ct, int32_t nc, double* dist)
{
    centroides<false>(x, ct, nc, dist);
}

void LOTE_NOMBRE(a_miembros, LOTE_SUFIJO)(const float* a, const float* t, size_t paso, size_t q, int carriles,
                                       double* dist, const double* pend, int npend, double* suma)
{
    tramo<false, false>(a, t, paso, q, carriles, dist, pend, npend, suma, nullptr, 0);
}

void LOTE_NOMBRE(a_miembros_diferidos, LOTE_SUFIJO)(const float* a, const float* t, size_t paso, size_t q,
                                                 int carriles, double* dist, const double* pend, int npend,
                                                 double* suma, double* raices, int nraices)
{
    tramo<false, true>(a, t, paso, q, carriles, dist, pend, npend, suma, raices, nraices);
}

#if LOTE_FMA
void LOTE_NOMBRE(a_centroides_fma, LOTE_SUFIJO)(const float* x, const float* ct, int32_t nc, double* dist)
{
    centroides<true>(x, ct, nc, dist);
}

void LOTE_NOMBRE(a_miembros_fma, LOTE_SUFIJO)(const float* a, const float* t, size_t paso, size_t q, int carriles,
                                           double* dist, const double* pend, int npend, double* suma)
{
    tramo<true, false>(a, t, paso, q, carriles, dist, pend, npend, suma, nullptr, 0);
}

void LOTE_NOMBRE(a_miembros_diferidos_fma, LOTE_SUFIJO)(const float* a, const float* t, size_t paso, size_t q,
                                                     int carriles, double* dist, const double* pend, int npend,
                                                     double* suma, double* raices, int nraices)
{
    tramo<true, true>(a, t, paso, q, carriles, dist, pend, npend, suma, raices, nraices);
}
#endif
