// The element batches (elementos_a_centroides), which the filtered batches
// (nucleos/filtrados.cpp) also call for the centroids that their float pass
// leaves. Compiled once per instruction set (nucleos/isa.h).
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "clustering/lote.h"
#include "clustering/nucleos/isa.h"

namespace {

// The element batches of the assignment: CARRILES_ELEMENTOS elements as
// lanes, their vectors transposed (component j of lane l at xt[j * 8 + l]),
// against M centroids at once, each broadcast, so that every loaded
// component serves M distances and the M chains of additions are
// independent. Each lane performs gendist(x, c): the float difference
// x - c in this order, widened, squared and added in double, components in
// order, then the square root.
static_assert(CARRILES_ELEMENTOS == 8);
constexpr int NA_ELEMENTOS = CARRILES_ELEMENTOS / isa::ND;  // double vectors of lanes

// The choice of the lanes, in registers while a call lasts: the group index
// is held as a double (exact), so that one kind of vector does every blend.
// Each lane's choice takes in the centroids one by one: (distance, index)
// pairs compared lexicographically give the literal loop's choice whatever
// the order they come in. The distances are finite here (the assignment by
// bounds takes only bounded data), so minpd's d < s ? d : s is the test.
struct eleccion_isa {
    isa::vd mejor[NA_ELEMENTOS];
    isa::vd segunda[NA_ELEMENTOS];
    isa::vd grupo[NA_ELEMENTOS];
};

// The sums of squares of M distances per lane, from M centroids at once,
// before their square roots.
template <int M, bool FUSION>
[[gnu::always_inline]] inline void sumas_m(const float* __restrict xt, const float (*cent)[DIM_VEC], const int32_t* k,
                                           isa::vd (&acum)[M][NA_ELEMENTOS])
{
    const float* c[M];
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        c[m] = cent[k[m]];
    }
    constexpr int NV = CARRILES_ELEMENTOS / isa::NF;  // float vectors of lanes
    constexpr int NA = NA_ELEMENTOS;  // double accumulators per centroid
    constexpr int POR_VF = isa::NF / isa::ND;
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
#pragma GCC unroll 4
        for (int v = 0; v < NA; ++v) {
            acum[m][v] = isa::cero();
        }
    }
    for (int j = 0; j < DIM_VEC; ++j) {
        isa::vf x[NV];
#pragma GCC unroll 2
        for (int v = 0; v < NV; ++v) {
            x[v] = isa::cargar(xt + j * CARRILES_ELEMENTOS + v * isa::NF);
        }
#pragma GCC unroll 8
        for (int m = 0; m < M; ++m) {
            const isa::vf cj = isa::difundir(c[m][j]);
#pragma GCC unroll 2
            for (int v = 0; v < NV; ++v) {
                isa::vd d[POR_VF];
                isa::ensanchar(FUSION && (m + v) % 2 == 1 ? isa::menos_fma(x[v], cj) : isa::menos(x[v], cj), d);
#pragma GCC unroll 2
                for (int h = 0; h < POR_VF; ++h) {
                    if constexpr (FUSION) {
                        acum[m][v * POR_VF + h] = isa::sumar_cuadrado(acum[m][v * POR_VF + h], d[h]);
                    } else {
                        acum[m][v * POR_VF + h] = isa::sumar(acum[m][v * POR_VF + h], isa::cuadrado(d[h]));
                    }
                }
            }
        }
    }
}

template <int M, bool FUSION>
void elementos_m(const float* __restrict xt, const float (*cent)[DIM_VEC], const int32_t* k, eleccion_isa& e)
{
    constexpr int NA = NA_ELEMENTOS;
    isa::vd acum[M][NA];
    sumas_m<M, FUSION>(xt, cent, k, acum);
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        const isa::vd g = isa::difundir_d(static_cast<double>(k[m]));
#pragma GCC unroll 4
        for (int v = 0; v < NA; ++v) {
            isa::elegir(isa::raiz(acum[m][v]), g, e.mejor[v], e.segunda[v], e.grupo[v]);
        }
    }
}

// Centroids per pass: as many as the registers hold (AVX-512: 8 wide
// accumulators; AVX2: 4 pairs; the baseline: 2 quadruples).
constexpr int CENTROIDES_PASADA = isa::ND == 8 ? 8 : isa::ND == 4 ? 4 : 2;

template <bool FUSION, size_t... I>
void elementos_resto(int m, const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, eleccion_isa& e,
                     std::index_sequence<I...>)
{
    ((m == static_cast<int>(I) + 1 ? elementos_m<static_cast<int>(I) + 1, FUSION>(xt, cent, k, e) : void()), ...);
}

#if defined(__AVX512F__)
// With AVX-512 the lanes' choice over a call is made on keys, in two
// integer minima per distance, instead of the square root and the blends of
// the lexicographic choice (which cost a fifth of the kernel's time). The
// key of the distance at position p of the call is the bit pattern of its
// sum of squares s_p with the low 7 bits replaced by p. Sums of squares are
// non-negative, and the bit patterns of non-negative doubles are ordered as
// their values, so for T_p, s_p with those bits cleared (T_p <= s_p), key_p <
// key_q implies T_p <= T_q. The keys are distinct. Let b be the position of
// the smallest key, and t2 the T of the second smallest (+infinity when the
// call has one distance): every other position q has T_q >= t2, so s_q >= t2
// and, the square root being correctly rounded and so monotonic, its
// distance sqrt(s_q) >= sqrt(t2). When sqrt(t2) > sqrt(s_b), b's distance is
// strictly the smallest of the call, and taking the call into a lane's
// choice is taking b alone (its exact distance, from its sum kept for the
// purpose) and a lower bound of sqrt(t2) for the rest: the choice and its
// smallest distance are the literal loop's, and the smallest of the others
// is a lower bound at most 127 units in the last place of its sum of squares
// below it before the root, a relative 2^-45 of the distance (a sum of
// squares is 0 or at least the square of the smallest float, never
// subnormal). When a lane of the call has no such b (distances
// that tie, or come within one rounding of each other), the call is made
// again by the lexicographic choice. Only bounded data come here, whose
// sums are finite (any other lane only ever sends its call to the other way).
static_assert(CAP_GRUPOS <= 128, "a call's positions fit in the key's 7 low bits");
static_assert(CARRILES_ELEMENTOS == isa::ND);

template <int M, bool FUSION>
void claves_m(const float* __restrict xt, const float (*cent)[DIM_VEC], const int32_t* k, int p,
              double (*sumas)[CARRILES_ELEMENTOS], __m512i& menor, __m512i& segunda)
{
    isa::vd acum[M][NA_ELEMENTOS];
    sumas_m<M, FUSION>(xt, cent, k, acum);
    const __m512i alto = _mm512_set1_epi64(~int64_t{127});
#pragma GCC unroll 8
    for (int m = 0; m < M; ++m) {
        _mm512_store_pd(sumas[p + m], acum[m][0]);
        // (s & alto) | (p + m)
        const __m512i clave =
            _mm512_ternarylogic_epi64(_mm512_castpd_si512(acum[m][0]), alto, _mm512_set1_epi64(p + m), 0xEA);
        segunda = _mm512_min_epu64(segunda, _mm512_max_epu64(menor, clave));
        menor = _mm512_min_epu64(menor, clave);
    }
}

template <bool FUSION, size_t... I>
void claves_resto(int m, const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, int p,
                  double (*sumas)[CARRILES_ELEMENTOS], __m512i& menor, __m512i& segunda, std::index_sequence<I...>)
{
    ((m == static_cast<int>(I) + 1
          ? claves_m<static_cast<int>(I) + 1, FUSION>(xt, cent, k + p, p, sumas, menor, segunda)
          : void()),
     ...);
}

// The call by keys; false, with e as it was, when a lane needs the
// lexicographic choice.
template <bool FUSION>
bool elementos_por_claves(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, int m,
                          eleccion_elementos* e)
{
    alignas(64) double sumas[CAP_GRUPOS][CARRILES_ELEMENTOS];
    __m512i menor = _mm512_set1_epi64(-1);
    __m512i segunda = menor;
    int p = 0;
    for (; p + CENTROIDES_PASADA <= m; p += CENTROIDES_PASADA) {
        claves_m<CENTROIDES_PASADA, FUSION>(xt, cent, k + p, p, sumas, menor, segunda);
    }
    if (p < m) {
        claves_resto<FUSION>(m - p, xt, cent, k, p, sumas, menor, segunda,
                             std::make_index_sequence<CENTROIDES_PASADA - 1>{});
    }
    alignas(64) uint64_t c1[CARRILES_ELEMENTOS];
    alignas(64) uint64_t c2[CARRILES_ELEMENTOS];
    _mm512_store_epi64(c1, menor);
    _mm512_store_epi64(c2, segunda);
    alignas(64) double sb[CARRILES_ELEMENTOS];
    alignas(64) double t2[CARRILES_ELEMENTOS];
    alignas(64) double gb[CARRILES_ELEMENTOS];
    for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
        const auto b = static_cast<int>(c1[l] & 127);
        sb[l] = sumas[b][l];
        gb[l] = static_cast<double>(k[b]);
        const uint64_t t = c2[l] & ~uint64_t{127};
        double v;
        std::memcpy(&v, &t, sizeof v);
        t2[l] = c2[l] == ~uint64_t{0} ? std::numeric_limits<double>::infinity() : v;
    }
    const __m512d db = _mm512_sqrt_pd(_mm512_load_pd(sb));
    const __m512d d2 = _mm512_sqrt_pd(_mm512_load_pd(t2));
    if (_mm512_cmp_pd_mask(d2, db, _CMP_GT_OQ) != 0xFF) {
        return false;
    }
    // b taken into each lane's choice (mejor, segunda, grupo); the smallest
    // of the others is then min(segunda, sqrt(t2), the loser of the two).
    const __m512d g = _mm512_load_pd(gb);
    __m512d mejor = _mm512_load_pd(e->mejor);
    __m512d otra = _mm512_load_pd(e->segunda);
    __m512d grupo = _mm512_load_pd(e->grupo);
    const __mmask8 gana = _mm512_cmp_pd_mask(db, mejor, _CMP_LT_OQ) |
                          (_mm512_cmp_pd_mask(db, mejor, _CMP_EQ_OQ) & _mm512_cmp_pd_mask(g, grupo, _CMP_LT_OQ));
    otra = _mm512_min_pd(_mm512_min_pd(otra, d2), _mm512_max_pd(db, mejor));
    mejor = _mm512_mask_blend_pd(gana, mejor, db);
    grupo = _mm512_mask_blend_pd(gana, grupo, g);
    _mm512_store_pd(e->mejor, mejor);
    _mm512_store_pd(e->segunda, otra);
    _mm512_store_pd(e->grupo, grupo);
    return true;
}
#endif

template <bool FUSION>
void elementos(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, int m, eleccion_elementos* e)
{
#if defined(__AVX512F__)
    // (A call takes each centroid at most once, so m <= CAP_GRUPOS, the
    // positions the keys and the kept sums have room for.)
    if (m == 0 || (m <= CAP_GRUPOS && elementos_por_claves<FUSION>(xt, cent, k, m, e))) {
        return;
    }
#endif
    constexpr int NA = NA_ELEMENTOS;
    eleccion_isa r;
#pragma GCC unroll 4
    for (int v = 0; v < NA; ++v) {
        r.mejor[v] = isa::cargar_d(e->mejor + v * isa::ND);
        r.segunda[v] = isa::cargar_d(e->segunda + v * isa::ND);
        r.grupo[v] = isa::cargar_d(e->grupo + v * isa::ND);
    }
    int p = 0;
    for (; p + CENTROIDES_PASADA <= m; p += CENTROIDES_PASADA) {
        elementos_m<CENTROIDES_PASADA, FUSION>(xt, cent, k + p, r);
    }
    if (p < m) {
        elementos_resto<FUSION>(m - p, xt, cent, k + p, r, std::make_index_sequence<CENTROIDES_PASADA - 1>{});
    }
#pragma GCC unroll 4
    for (int v = 0; v < NA; ++v) {
        isa::guardar_d(e->mejor + v * isa::ND, r.mejor[v]);
        isa::guardar_d(e->segunda + v * isa::ND, r.segunda[v]);
        isa::guardar_d(e->grupo + v * isa::ND, r.grupo[v]);
    }
}

}  // namespace

void LOTE_NOMBRE(elementos_a_centroides, LOTE_SUFIJO)(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k,
                                                   int m, eleccion_elementos* e)
{
    elementos<false>(xt, cent, k, m, e);
}

#if LOTE_FMA
void LOTE_NOMBRE(elementos_a_centroides_fma, LOTE_SUFIJO)(const float* xt, const float (*cent)[DIM_VEC],
                                                       const int32_t* k, int m, eleccion_elementos* e)
{
    elementos<true>(xt, cent, k, m, e);
}
#endif
