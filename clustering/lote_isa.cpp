// The batched distance kernel, compiled once per instruction set with
// LOTE_SUFIJO naming the variant (the object for "avx512" is built with
// AVX-512, "avx2" with AVX2, "base" with the x86-64 baseline, SSE2).
//
// Lanes are different pairs. Each lane performs gendist's operations in
// gendist's order: the float difference a[j] - b[j], its widening to double,
// the double square, and the addition to the lane's running sum, component by
// component from 0 to 39; then the double square root. The vector
// instructions round each lane exactly as the scalar ones do, so every lane
// equals gendist bit for bit. The square is exact (24-bit by 24-bit
// mantissas), the sum is the only rounding that accumulates, and its operand
// order is fixed as in sumar() so that NaN signs agree too.
//
// The fused variants (AVX-512 and AVX2 with FMA) add the square with one
// fused multiply-add, acc + d * d rounded once. For a finite float d the
// square is exact in double: the significands have 24 bits, so the product
// has at most 48 of the 53, and its exponent stays within double's range
// (from 2^-298 for the smallest subnormal to below 2^256), so rounding
// acc + d * d once is rounding acc + fl(d * d), the separate multiply and
// add, bit for bit. A difference of two finite floats may overflow to
// infinity; then both forms give infinity (all terms are non-negative, so no
// infinity is ever subtracted). Only a NaN, which a non-finite component can
// bring, could come out of the two forms with another sign: the fused
// variants are for vectors with finite components only.
#include <immintrin.h>

#include <limits>
#include <utility>

#include "clustering/lote.h"
#include "common/suma.h"

#define LOTE_NOMBRE2(base, sufijo) base##_##sufijo
#define LOTE_NOMBRE(base, sufijo) LOTE_NOMBRE2(base, sufijo)

namespace {

// Each float vector of differences widens into one double vector (AVX-512:
// 8 floats to 8 doubles; AVX2: 4 to 4), or into two for the baseline (4
// floats, 2 doubles each), so that no shuffle is spent on splitting.
#if defined(__AVX512F__)
struct isa {
    using vf = __m256;
    using vd = __m512d;
    static constexpr int NF = 8;
    static constexpr int ND = 8;
    static vf difundir(float x) { return _mm256_set1_ps(x); }
    static vf restar(vf a, const float* p) { return _mm256_sub_ps(a, _mm256_loadu_ps(p)); }
    static void ensanchar(vf d, vd* out) { out[0] = _mm512_cvtps_pd(d); }
    static vd cuadrado(vd d) { return _mm512_mul_pd(d, d); }
    static constexpr bool FMA = true;
    static vd sumar_cuadrado(vd acc, vd d) { return _mm512_fmadd_pd(d, d, acc); }
    static vd sumar(vd acc, vd p)
    {
        vd r;
        asm("vaddpd %2, %1, %0" : "=v"(r) : "v"(acc), "v"(p));
        return r;
    }
    static vd cero() { return _mm512_setzero_pd(); }
    static void raiz(double* out, vd s) { _mm512_storeu_pd(out, _mm512_sqrt_pd(s)); }
};
#elif defined(__AVX2__)
struct isa {
    using vf = __m128;
    using vd = __m256d;
    static constexpr int NF = 4;
    static constexpr int ND = 4;
    static vf difundir(float x) { return _mm_set1_ps(x); }
    static vf restar(vf a, const float* p) { return _mm_sub_ps(a, _mm_loadu_ps(p)); }
    static void ensanchar(vf d, vd* out) { out[0] = _mm256_cvtps_pd(d); }
    static vd cuadrado(vd d) { return _mm256_mul_pd(d, d); }
#if defined(__FMA__)
    static constexpr bool FMA = true;
    static vd sumar_cuadrado(vd acc, vd d) { return _mm256_fmadd_pd(d, d, acc); }
#else
    static constexpr bool FMA = false;
    static vd sumar_cuadrado(vd acc, vd d) { return sumar(acc, cuadrado(d)); }
#endif
    static vd sumar(vd acc, vd p)
    {
        vd r;
        asm("vaddpd %2, %1, %0" : "=x"(r) : "x"(acc), "x"(p));
        return r;
    }
    static vd cero() { return _mm256_setzero_pd(); }
    static void raiz(double* out, vd s) { _mm256_storeu_pd(out, _mm256_sqrt_pd(s)); }
};
#else
struct isa {
    using vf = __m128;
    using vd = __m128d;
    static constexpr int NF = 4;
    static constexpr int ND = 2;
    static vf difundir(float x) { return _mm_set1_ps(x); }
    static vf restar(vf a, const float* p) { return _mm_sub_ps(a, _mm_loadu_ps(p)); }
    static void ensanchar(vf d, vd* out)
    {
        out[0] = _mm_cvtps_pd(d);
        out[1] = _mm_cvtps_pd(_mm_movehl_ps(d, d));
    }
    static vd cuadrado(vd d) { return _mm_mul_pd(d, d); }
    static constexpr bool FMA = false;
    static vd sumar_cuadrado(vd acc, vd d);  // none without the fused multiply-add
    static vd sumar(vd acc, vd p)
    {
        asm("addpd %1, %0" : "+x"(acc) : "x"(p));
        return acc;
    }
    static vd cero() { return _mm_setzero_pd(); }
    static void raiz(double* out, vd s) { _mm_storeu_pd(out, _mm_sqrt_pd(s)); }
};
#endif

// LANES distances from a to the vectors q .. q+LANES-1 of the transposed t.
// Meanwhile it adds pend[0 .. npend-1], in this order, to the running sum *suma
// (two per component, so at most 2 * DIM_VEC of them): the caller's sequential
// sum of the previous batch then runs beside the vector work instead of
// after it, and its chain of dependent additions costs no time of its own.
template <int LANES, bool FUSION>
inline void distancias(const float* __restrict a, const float* __restrict t, size_t paso, size_t q,
                       double* __restrict dist, const double* __restrict pend, int npend, double* suma)
{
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
    const float* fila = t + q;
    for (int j = 0; j < DIM_VEC; ++j, fila += paso) {
        if (k < npend) {
            s = sumar(s, pend[k++]);
        }
        if (k < npend) {
            s = sumar(s, pend[k++]);
        }
        const isa::vf aj = isa::difundir(a[j]);
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) {
            isa::vd d[POR_VF];
            isa::ensanchar(isa::restar(aj, fila + v * isa::NF), d);
#pragma GCC unroll 2
            for (int h = 0; h < POR_VF; ++h) {
                if constexpr (FUSION) {
                    acum[v * POR_VF + h] = isa::sumar_cuadrado(acum[v * POR_VF + h], d[h]);
                } else {
                    acum[v * POR_VF + h] = isa::sumar(acum[v * POR_VF + h], isa::cuadrado(d[h]));
                }
            }
        }
    }
    while (k < npend) {
        s = sumar(s, pend[k++]);
    }
    *suma = s;
#pragma GCC unroll 16
    for (int v = 0; v < NA; ++v) {
        isa::raiz(dist + v * isa::ND, acum[v]);
    }
}

// Lanes per pass: as many as the registers hold without spilling (AVX-512
// has 32 vector registers, the others 16). The assignment's passes stay at 32
// lanes so that 95 centroids waste one lane, not 33.
constexpr int PASADA_MIEMBROS = isa::ND == 8 ? 64 : isa::ND == 4 ? 32 : 16;
constexpr int PASADA_CENT = isa::ND == 2 ? 16 : 32;
static_assert(LOTE_MIEMBROS % PASADA_MIEMBROS == 0 && PASO_CENT % PASADA_CENT == 0);

}  // namespace

// The exactness of the fused square-and-add: squares of floats are exact
// doubles, never subnormal and never overflowing.
static_assert(2 * std::numeric_limits<float>::digits <= std::numeric_limits<double>::digits);
static_assert(2 * (std::numeric_limits<float>::min_exponent - std::numeric_limits<float>::digits) >=
              std::numeric_limits<double>::min_exponent);
static_assert(2 * std::numeric_limits<float>::max_exponent <= std::numeric_limits<double>::max_exponent);

namespace {

// Lanes q .. q + 8 M - 1 of the members in one pass.
template <bool FUSION, int M>
void tramo_corto(const float* a, const float* t, size_t paso, size_t q, double* dist, const double* pend, int npend,
                 double* suma)
{
    distancias<8 * M, FUSION>(a, t, paso, q, dist, pend, npend, suma);
}

template <bool FUSION, size_t... I>
void tramo_corto_de(int m, const float* a, const float* t, size_t paso, size_t q, double* dist, const double* pend,
                    int npend, double* suma, std::index_sequence<I...>)
{
    ((m == static_cast<int>(I) + 1 ? tramo_corto<FUSION, static_cast<int>(I) + 1>(a, t, paso, q, dist, pend, npend,
                                                                                 suma)
                                   : void()),
     ...);
}

// carriles lanes from q (a multiple of TRAMO_MIEMBROS): whole passes, then
// one pass of the rest; the pending sums go with the first.
template <bool FUSION>
void tramo(const float* a, const float* t, size_t paso, size_t q, int carriles, double* dist, const double* pend,
           int npend, double* suma)
{
    static_assert(PASADA_MIEMBROS % TRAMO_MIEMBROS == 0 && TRAMO_MIEMBROS % isa::NF == 0 &&
                  TRAMO_MIEMBROS % isa::ND == 0);
    int l = 0;
    for (; l + PASADA_MIEMBROS <= carriles; l += PASADA_MIEMBROS) {
        distancias<PASADA_MIEMBROS, FUSION>(a, t, paso, q + static_cast<size_t>(l), dist + l, pend,
                                            l == 0 ? npend : 0, suma);
    }
    if (l < carriles) {
        tramo_corto_de<FUSION>((carriles - l) / TRAMO_MIEMBROS, a, t, paso, q + static_cast<size_t>(l), dist + l,
                               pend, l == 0 ? npend : 0, suma,
                               std::make_index_sequence<PASADA_MIEMBROS / TRAMO_MIEMBROS - 1>{});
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
    for (; k + PASADA_CENT <= nc; k += PASADA_CENT) {
        distancias<PASADA_CENT, FUSION>(x, ct, PASO_CENT, static_cast<size_t>(k), dist + k, nullptr, 0, &nada);
    }
    // The rest in one pass of as many float vectors as it needs (lanes past
    // nc read the zero padding of the table, and their distances are unused):
    // 65 centroids take 64 + 8 lanes on AVX-512, not 96.
    if (k < nc) {
        constexpr int VECTORES = PASADA_CENT / isa::NF;
        static_assert(PASADA_CENT % isa::NF == 0 && isa::NF % isa::ND == 0);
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
    tramo<false>(a, t, paso, q, carriles, dist, pend, npend, suma);
}

void LOTE_NOMBRE(acumular, LOTE_SUFIJO)(const float (*mvec)[DIM_VEC], const int32_t* asig, int32_t nvec,
                                        int32_t desde, int32_t hasta, double (*acum)[DIM_VEC + 1])
{
    // Component j of each accumulator is one chain of additions over the
    // elements in index order; the vector instructions only run the 40
    // chains of a row side by side.
    for (int32_t i = 0; i < nvec; ++i) {
        const int32_t g = asig[i];
        if (g < desde || g >= hasta) {
            continue;
        }
        double* __restrict a = acum[g];
        const float* __restrict x = mvec[i];
#pragma GCC unroll 40
        for (int j = 0; j < DIM_VEC; ++j) {
            a[j] = a[j] + static_cast<double>(x[j]);
        }
        a[DIM_VEC] = a[DIM_VEC] + 1.0;
    }
}

#if LOTE_FMA
static_assert(isa::FMA, "the fused variant needs the fused multiply-add");

void LOTE_NOMBRE(a_centroides_fma, LOTE_SUFIJO)(const float* x, const float* ct, int32_t nc, double* dist)
{
    centroides<true>(x, ct, nc, dist);
}

void LOTE_NOMBRE(a_miembros_fma, LOTE_SUFIJO)(const float* a, const float* t, size_t paso, size_t q, int carriles,
                                           double* dist, const double* pend, int npend, double* suma)
{
    tramo<true>(a, t, paso, q, carriles, dist, pend, npend, suma);
}
#endif
