// The filtered element batches of the assignment by bounds
// (elementos_filtrados): with the fused multiply-add, a float pass first
// leaves out the centroids that no lane of a batch can take, and the element
// batches of the same object (nucleos/elementos.cpp) take the others;
// without it, every centroid goes through those. Compiled once per
// instruction set (nucleos/isa.h).
#include <bit>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "clustering/lote.h"
#include "clustering/nucleos/isa.h"

// The element batches of this instruction set (nucleos/elementos.cpp), plain
// and fused (the fused ones only where the object has them), called rather
// than compiled here again: one body of the element kernel serves both.
std::remove_pointer_t<decltype(variante_lote::elementos_a_centroides)> LOTE_NOMBRE(elementos_a_centroides, LOTE_SUFIJO);
std::remove_pointer_t<decltype(variante_lote::elementos_a_centroides)> LOTE_NOMBRE(elementos_a_centroides_fma,
                                                                                   LOTE_SUFIJO);

namespace {

#if defined(__AVX2__) && defined(__FMA__)
// The element batches with a float pass first. For every lane and centroid,
// the sum of squares S in float: the differences d = fl(x - c), then S =
// fl(d d + S) by fused multiply-adds, components in order, eight lanes to a
// vector. With u = 2^-24 and bounded data (no overflow: see cota::LIMITE),
// each difference is within a relative u of x - c (exact when subnormal),
// and each step rounds once, within a relative u or, below the normal
// floats, 2^-150: so S <= T^2 (1 + u)^42 + 40 (1 + u)^40 2^-150, and
// T^2 >= (S - 2^-144) (1 - 42 u), T the true distance.
// A lane's own centroid a has the computed distance D (e->mejor, the same
// centroid for every lane of the call); thr = fl(fl(D D) (1 + 8 EPS)) >= D^2
// (1 + 7 EPS), and its float threshold tau, the float at or above t =
// fl(fl(thr (1 + 2^-15)) + 2^-139) >= thr / (1 - 2^-16) + 2^-140 (rounded
// towards +infinity; thr is below 2^107, so tau is finite). S > tau then gives
// T^2 >= (S - 2^-144) (1 - 42 u) > (thr / (1 - 2^-16) + 2^-140 - 2^-144)
// (1 - 42 u) > thr, as 2^-16 > 42 u: T > D (1 + 3 EPS), and the computed
// distance D_k >= T (1 - EPS) > D. That centroid is strictly farther than
// a, and can be neither chosen nor tie. The centroids for which no lane of
// the call has S <= tau are left out; the others go through the exact
// kernel, and each lane's choice over them is the literal loop's.
// A lane's smallest distance to the others is then at least the least of
// its exact ones and, over those left out, of fl(sqrt(max(L2, 0))) (1 -
// 2^-52), L2 = fl(fl(S_min - 2^-140) (1 - 2^-16)) from their least S: L2
// <= (S_min - 2^-144) (1 - 42 u) <= T^2 (each of its two roundings is within
// 2^-53, 2^-16 > 42 u + 2^-52, and a negative difference gives L2 <= 0),
// and the root is correctly rounded, so within 2^-53 of the true one.
static_assert(std::numeric_limits<float>::digits == 24 && std::numeric_limits<float>::min_exponent == -125);
static_assert(DIM_VEC + 2 <= 42, "the float pass's relative error is within 42 roundings");
static_assert(42 * 0x1.0p-24 + 0x1.0p-52 < 0x1.0p-16);
static_assert(1.0 + 0x1.0p-15 > (1.0 + 0x1.0p-51) / (1.0 - 0x1.0p-16), "t is rounded upwards enough");
static_assert(DIM_VEC * (2.0 * cota::LIMITE) * (2.0 * cota::LIMITE) < 0x1.0p-4 * FLT_MAX,
              "a float sum of squares of bounded data does not overflow, nor does its threshold");

constexpr double FLOTANTE_RESTA = 0x1.0p-140;
constexpr double FLOTANTE_FACTOR = 1.0 - 0x1.0p-16;

// tau for each lane of e, from its distance D.
inline void umbral_flotante(const eleccion_elementos& e, float* tau)
{
    for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
        const double d = e.mejor[l];
        const double thr = d * d * (1.0 + 8.0 * cota::EPS);
        const double t = thr * (1.0 + 0x1.0p-15) + 0x1.0p-139;
        // Rounded to nearest, then one float up where that fell below t (t
        // is positive and finite: the next float's bits are one more).
        const auto f = static_cast<float>(t);
        tau[l] = std::bit_cast<float>(std::bit_cast<uint32_t>(f) + (static_cast<double>(f) < t ? 1u : 0u));
    }
}

// What the float pass leaves per batch: the centroids some lane may take,
// and per lane the least S of the others.
struct paso_flotante {
    int32_t quedan[CAP_GRUPOS];
    int nq = 0;
};

// Positions p .. p + M - 1 of k: float sums of M centroids at once.
template <int M>
[[gnu::always_inline]] inline void flotantes_m(const float* __restrict xt, const float (*cent)[DIM_VEC],
                                               const int32_t* k, int p, __m256 tau, __m256& menor, paso_flotante& r)
{
    static_assert(CARRILES_ELEMENTOS == 8);
    const float* c[M];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        c[m] = cent[k[p + m]];
    }
    __m256 suma[M];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        suma[m] = _mm256_setzero_ps();
    }
    for (int j = 0; j < DIM_VEC; ++j) {
        const __m256 x = _mm256_loadu_ps(xt + j * CARRILES_ELEMENTOS);
#pragma GCC unroll 8
        for (int m = 0; m < M; ++m) {
            const __m256 d = _mm256_sub_ps(x, _mm256_broadcast_ss(c[m] + j));
            suma[m] = _mm256_fmadd_ps(d, d, suma[m]);
        }
    }
    int n = r.nq;  // (in a register: the list's stores could alias the count)
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        const int toma = _mm256_movemask_ps(_mm256_cmp_ps(suma[m], tau, _CMP_LE_OQ));
        r.quedan[n] = k[p + m];
        n += toma != 0 ? 1 : 0;
        const __m256 fuera = toma != 0 ? _mm256_set1_ps(std::numeric_limits<float>::infinity()) : suma[m];
        menor = _mm256_min_ps(menor, fuera);
    }
    r.nq = n;
}

template <size_t... I>
void flotantes_resto(int m, const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, int p, __m256 tau,
                     __m256& menor, paso_flotante& r, std::index_sequence<I...>)
{
    ((m == static_cast<int>(I) + 1 ? flotantes_m<static_cast<int>(I) + 1>(xt, cent, k, p, tau, menor, r) : void()),
     ...);
}

// Centroids per step of the float pass.
constexpr int CENTROIDES_FLOTANTE = 8;

#if defined(__AVX512F__)
// Two batches at once, their lanes side by side in one vector of 16 floats
// (the same operations on each lane as in flotantes_m).
template <int M>
[[gnu::always_inline]] inline void flotantes_dobles_m(const float* __restrict xt, const float (*cent)[DIM_VEC],
                                                      const int32_t* k, int p, int m0, __m512 tau, __m512& menor,
                                                      paso_flotante (&r)[2])
{
    const float* c[M];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        c[m] = cent[k[p + m]];
    }
    __m512 suma[M];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        suma[m] = _mm512_setzero_ps();
    }
    constexpr int TABLA = DIM_VEC * CARRILES_ELEMENTOS;
    for (int j = 0; j < DIM_VEC; ++j) {
        const __m512 x = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(xt + j * CARRILES_ELEMENTOS)),
                                            _mm256_loadu_ps(xt + TABLA + j * CARRILES_ELEMENTOS), 1);
#pragma GCC unroll 8
        for (int m = 0; m < M; ++m) {
            const __m512 d = _mm512_sub_ps(x, _mm512_set1_ps(c[m][j]));
            suma[m] = _mm512_fmadd_ps(d, d, suma[m]);
        }
    }
    int n0 = r[0].nq;  // (in registers: the lists' stores could alias the counts)
    int n1 = r[1].nq;
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        const auto toma = static_cast<unsigned>(_mm512_cmp_ps_mask(suma[m], tau, _CMP_LE_OQ));
        // (The first batch takes positions below m0 only.)
        const bool en0 = p + m < m0;
        const unsigned t0 = toma & 0xFFu;
        const unsigned t1 = toma >> 8;
        r[0].quedan[n0] = k[p + m];
        n0 += en0 && t0 != 0 ? 1 : 0;
        r[1].quedan[n1] = k[p + m];
        n1 += t1 != 0 ? 1 : 0;
        // The lanes of a batch that takes none of them.
        const auto fuera = static_cast<__mmask16>((en0 && t0 == 0 ? 0x00FFu : 0u) | (t1 == 0 ? 0xFF00u : 0u));
        menor = _mm512_mask_min_ps(menor, fuera, menor, suma[m]);
    }
    r[0].nq = n0;
    r[1].nq = n1;
}

template <size_t... I>
void flotantes_dobles_resto(int m, const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, int p, int m0,
                            __m512 tau, __m512& menor, paso_flotante (&r)[2], std::index_sequence<I...>)
{
    ((m == static_cast<int>(I) + 1
          ? flotantes_dobles_m<static_cast<int>(I) + 1>(xt, cent, k, p, m0, tau, menor, r)
          : void()),
     ...);
}
#endif

// Batch b (of nlotes, 1 or 2; xt holds their tables one after the other)
// takes the centroids at positions 0 .. m[b] - 1 of k, m non-decreasing.
template <bool FUSION>
void elementos_filtrados(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, const int* m, int nlotes,
                         eleccion_elementos* e)
{
    constexpr int TABLA = DIM_VEC * CARRILES_ELEMENTOS;
    paso_flotante r[2];
    // (Each batch's row after the other's: the two batches' 16 lanes are
    // loaded and stored as one vector.)
    alignas(64) float tau[2][CARRILES_ELEMENTOS];
    alignas(64) float menor[2][CARRILES_ELEMENTOS];
    for (int b = 0; b < nlotes; ++b) {
        umbral_flotante(e[b], tau[b]);
    }
#if defined(__AVX512F__)
    if (nlotes == 2) {
        // Both batches side by side over the second's positions, the first
        // taking those below m[0].
        const __m512 t = _mm512_loadu_ps(tau[0]);
        __m512 mn = _mm512_set1_ps(std::numeric_limits<float>::infinity());
        const int n = m[1];
        int p = 0;
        for (; p + CENTROIDES_FLOTANTE <= n; p += CENTROIDES_FLOTANTE) {
            flotantes_dobles_m<CENTROIDES_FLOTANTE>(xt, cent, k, p, m[0], t, mn, r);
        }
        if (p < n) {
            flotantes_dobles_resto(n - p, xt, cent, k, p, m[0], t, mn, r,
                                   std::make_index_sequence<CENTROIDES_FLOTANTE - 1>{});
        }
        _mm512_storeu_ps(menor[0], mn);
    } else
#endif
    {
        for (int b = 0; b < nlotes; ++b) {
            __m256 mn = _mm256_set1_ps(std::numeric_limits<float>::infinity());
            const __m256 t = _mm256_load_ps(tau[b]);
            int p = 0;
            for (; p + CENTROIDES_FLOTANTE <= m[b]; p += CENTROIDES_FLOTANTE) {
                flotantes_m<CENTROIDES_FLOTANTE>(xt + b * TABLA, cent, k, p, t, mn, r[b]);
            }
            if (p < m[b]) {
                flotantes_resto(m[b] - p, xt + b * TABLA, cent, k, p, t, mn, r[b],
                                std::make_index_sequence<CENTROIDES_FLOTANTE - 1>{});
            }
            _mm256_store_ps(menor[b], mn);
        }
    }
    for (int b = 0; b < nlotes; ++b) {
        if constexpr (FUSION) {
            LOTE_NOMBRE(elementos_a_centroides_fma, LOTE_SUFIJO)(xt + b * TABLA, cent, r[b].quedan, r[b].nq, &e[b]);
        } else {
            LOTE_NOMBRE(elementos_a_centroides, LOTE_SUFIJO)(xt + b * TABLA, cent, r[b].quedan, r[b].nq, &e[b]);
        }
        const __m256d abajo = _mm256_set1_pd(1.0 - 0x1.0p-52);
        const __m256d resta = _mm256_set1_pd(FLOTANTE_RESTA);
        const __m256d factor = _mm256_set1_pd(FLOTANTE_FACTOR);
        for (int h = 0; h < 2; ++h) {
            const __m256d l2 =
                _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm_load_ps(menor[b] + 4 * h)), resta), factor);
            const __m256d raiz = _mm256_mul_pd(_mm256_sqrt_pd(_mm256_max_pd(l2, _mm256_setzero_pd())), abajo);
            _mm256_store_pd(e[b].segunda + 4 * h, _mm256_min_pd(_mm256_load_pd(e[b].segunda + 4 * h), raiz));
        }
    }
}
#endif

}  // namespace

void LOTE_NOMBRE(elementos_filtrados, LOTE_SUFIJO)(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k,
                                                const int* m, int nlotes, eleccion_elementos* e)
{
    // Without the fused multiply-add, every centroid exactly.
    for (int b = 0; b < nlotes; ++b) {
        LOTE_NOMBRE(elementos_a_centroides, LOTE_SUFIJO)(xt + b * DIM_VEC * CARRILES_ELEMENTOS, cent, k, m[b], &e[b]);
    }
}

#if LOTE_FMA
void LOTE_NOMBRE(elementos_filtrados_fma, LOTE_SUFIJO)(const float* xt, const float (*cent)[DIM_VEC],
                                                    const int32_t* k, const int* m, int nlotes,
                                                    eleccion_elementos* e)
{
    elementos_filtrados<true>(xt, cent, k, m, nlotes, e);
}
#endif
