// The instruction sets of the batched distance kernels. Each kernel family
// in this folder is one source compiled once per instruction set, with
// LOTE_SUFIJO naming the variant (the object for "avx512" is built with
// AVX-512, "avx2" with AVX2, "base" with the x86-64 baseline, SSE2) and
// LOTE_FMA set where the object also carries the fused variants
// (CMakeLists.txt); this header gives every family the operations of its
// object's instruction set.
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
//
// The fused variants also move work to the multiply-add pipes, where this
// CPU has room (bench/micro.cpp measures the mix): half of the float
// differences as a * 1 - b, which rounds once, to the float difference a - b
// itself (a * 1 is exact, and so is an exactly zero result's sign in
// rounding to nearest), and the additions of the pending distances to the
// running sum as x * 1 + s, rounded once to s + x. For finite operands both
// are the plain operations bit for bit.
//
// Internal linkage, as for sumar() (common/suma.h): each instruction-set
// object has its own bodies of these, compiled for its own instructions,
// never another's (an inline function of external linkage is one body for
// the whole program, whichever object's the linker keeps).
#pragma once

#include <immintrin.h>

#include <limits>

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
    static vf cargar(const float* p) { return _mm256_loadu_ps(p); }
    static vf menos(vf a, vf b) { return _mm256_sub_ps(a, b); }
    static void ensanchar(vf d, vd* out) { out[0] = _mm512_cvtps_pd(d); }
    static vd cuadrado(vd d) { return _mm512_mul_pd(d, d); }
    static constexpr bool FMA = true;
    static vd sumar_cuadrado(vd acc, vd d) { return _mm512_fmadd_pd(d, d, acc); }
    // a * 1 - b, rounded once: a - b on the multiply-add pipes.
    static vf menos_fma(vf a, vf b) { return _mm256_fmsub_ps(a, _mm256_set1_ps(1.0f), b); }
    static double sumar_fma(double s, double x)
    {
        asm("vfmadd231sd %1, %2, %0" : "+x"(s) : "x"(x), "x"(1.0));  // s += x * 1
        return s;
    }
    static vd sumar(vd acc, vd p)
    {
        vd r;
        asm("vaddpd %2, %1, %0" : "=v"(r) : "v"(acc), "v"(p));
        return r;
    }
    static vd cero() { return _mm512_setzero_pd(); }
    static void raiz(double* out, vd s) { _mm512_storeu_pd(out, _mm512_sqrt_pd(s)); }
    static vd raiz(vd s) { return _mm512_sqrt_pd(s); }
    static vd cargar_d(const double* p) { return _mm512_loadu_pd(p); }
    static void guardar_d(double* p, vd x) { _mm512_storeu_pd(p, x); }
    static vd difundir_d(double x) { return _mm512_set1_pd(x); }
    static void elegir(vd d, vd g, vd& mejor, vd& segunda, vd& grupo)
    {
        const __mmask8 gana = _mm512_cmp_pd_mask(d, mejor, _CMP_LT_OQ) |
                              (_mm512_cmp_pd_mask(d, mejor, _CMP_EQ_OQ) & _mm512_cmp_pd_mask(g, grupo, _CMP_LT_OQ));
        const vd otra = _mm512_min_pd(d, segunda);
        segunda = _mm512_mask_blend_pd(gana, otra, mejor);
        mejor = _mm512_mask_blend_pd(gana, mejor, d);
        grupo = _mm512_mask_blend_pd(gana, grupo, g);
    }
};
#elif defined(__AVX2__)
struct isa {
    using vf = __m128;
    using vd = __m256d;
    static constexpr int NF = 4;
    static constexpr int ND = 4;
    static vf difundir(float x) { return _mm_set1_ps(x); }
    static vf restar(vf a, const float* p) { return _mm_sub_ps(a, _mm_loadu_ps(p)); }
    static vf cargar(const float* p) { return _mm_loadu_ps(p); }
    static vf menos(vf a, vf b) { return _mm_sub_ps(a, b); }
    static void ensanchar(vf d, vd* out) { out[0] = _mm256_cvtps_pd(d); }
    static vd cuadrado(vd d) { return _mm256_mul_pd(d, d); }
#if defined(__FMA__)
    static constexpr bool FMA = true;
    static vd sumar_cuadrado(vd acc, vd d) { return _mm256_fmadd_pd(d, d, acc); }
    static vf menos_fma(vf a, vf b) { return _mm_fmsub_ps(a, _mm_set1_ps(1.0f), b); }
    static double sumar_fma(double s, double x)
    {
        asm("vfmadd231sd %1, %2, %0" : "+x"(s) : "x"(x), "x"(1.0));  // s += x * 1
        return s;
    }
#else
    static constexpr bool FMA = false;
    static vd sumar_cuadrado(vd acc, vd d) { return sumar(acc, cuadrado(d)); }
    static vf menos_fma(vf a, vf b) { return menos(a, b); }
    static double sumar_fma(double s, double x) { return ::sumar(s, x); }
#endif
    static vd sumar(vd acc, vd p)
    {
        vd r;
        asm("vaddpd %2, %1, %0" : "=x"(r) : "x"(acc), "x"(p));
        return r;
    }
    static vd cero() { return _mm256_setzero_pd(); }
    static void raiz(double* out, vd s) { _mm256_storeu_pd(out, _mm256_sqrt_pd(s)); }
    static vd raiz(vd s) { return _mm256_sqrt_pd(s); }
    static vd cargar_d(const double* p) { return _mm256_loadu_pd(p); }
    static void guardar_d(double* p, vd x) { _mm256_storeu_pd(p, x); }
    static vd difundir_d(double x) { return _mm256_set1_pd(x); }
    static void elegir(vd d, vd g, vd& mejor, vd& segunda, vd& grupo)
    {
        const vd gana = _mm256_or_pd(_mm256_cmp_pd(d, mejor, _CMP_LT_OQ),
                                     _mm256_and_pd(_mm256_cmp_pd(d, mejor, _CMP_EQ_OQ),
                                                   _mm256_cmp_pd(g, grupo, _CMP_LT_OQ)));
        const vd otra = _mm256_min_pd(d, segunda);
        segunda = _mm256_blendv_pd(otra, mejor, gana);
        mejor = _mm256_blendv_pd(mejor, d, gana);
        grupo = _mm256_blendv_pd(grupo, g, gana);
    }
};
#else
struct isa {
    using vf = __m128;
    using vd = __m128d;
    static constexpr int NF = 4;
    static constexpr int ND = 2;
    static vf difundir(float x) { return _mm_set1_ps(x); }
    static vf restar(vf a, const float* p) { return _mm_sub_ps(a, _mm_loadu_ps(p)); }
    static vf cargar(const float* p) { return _mm_loadu_ps(p); }
    static vf menos(vf a, vf b) { return _mm_sub_ps(a, b); }
    static void ensanchar(vf d, vd* out)
    {
        out[0] = _mm_cvtps_pd(d);
        out[1] = _mm_cvtps_pd(_mm_movehl_ps(d, d));
    }
    static vd cuadrado(vd d) { return _mm_mul_pd(d, d); }
    static constexpr bool FMA = false;
    static vd sumar_cuadrado(vd acc, vd d);  // none without the fused multiply-add
    static vf menos_fma(vf a, vf b);
    static double sumar_fma(double s, double x);
    static vd sumar(vd acc, vd p)
    {
        asm("addpd %1, %0" : "+x"(acc) : "x"(p));
        return acc;
    }
    static vd cero() { return _mm_setzero_pd(); }
    static void raiz(double* out, vd s) { _mm_storeu_pd(out, _mm_sqrt_pd(s)); }
    static vd raiz(vd s) { return _mm_sqrt_pd(s); }
    static vd cargar_d(const double* p) { return _mm_loadu_pd(p); }
    static void guardar_d(double* p, vd x) { _mm_storeu_pd(p, x); }
    static vd difundir_d(double x) { return _mm_set1_pd(x); }
    static vd mezclar(vd m, vd si_no, vd si) { return _mm_or_pd(_mm_and_pd(m, si), _mm_andnot_pd(m, si_no)); }
    static void elegir(vd d, vd g, vd& mejor, vd& segunda, vd& grupo)
    {
        const vd gana = _mm_or_pd(_mm_cmplt_pd(d, mejor), _mm_and_pd(_mm_cmpeq_pd(d, mejor), _mm_cmplt_pd(g, grupo)));
        const vd otra = _mm_min_pd(d, segunda);
        segunda = mezclar(gana, otra, mejor);
        mejor = mezclar(gana, mejor, d);
        grupo = mezclar(gana, grupo, g);
    }
};
#endif

}  // namespace

// The exactness of the fused square-and-add: squares of floats are exact
// doubles, never subnormal and never overflowing.
static_assert(2 * std::numeric_limits<float>::digits <= std::numeric_limits<double>::digits);
static_assert(2 * (std::numeric_limits<float>::min_exponent - std::numeric_limits<float>::digits) >=
              std::numeric_limits<double>::min_exponent);
static_assert(2 * std::numeric_limits<float>::max_exponent <= std::numeric_limits<double>::max_exponent);

#if LOTE_FMA
static_assert(isa::FMA, "the fused variant needs the fused multiply-add");
#endif
