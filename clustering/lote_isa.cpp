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
//
// The fused variants also move work to the multiply-add pipes, where this
// CPU has room (bench/micro.cpp measures the mix): half of the float
// differences as a * 1 - b, which rounds once, to the float difference a - b
// itself (a * 1 is exact, and so is an exactly zero result's sign in
// rounding to nearest), and the additions of the pending distances to the
// running sum as x * 1 + s, rounded once to s + x. For finite operands both
// are the plain operations bit for bit.
#include <immintrin.h>

#include <bit>
#include <cfloat>
#include <cstring>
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

}  // namespace

// The exactness of the fused square-and-add: squares of floats are exact
// doubles, never subnormal and never overflowing.
static_assert(2 * std::numeric_limits<float>::digits <= std::numeric_limits<double>::digits);
static_assert(2 * (std::numeric_limits<float>::min_exponent - std::numeric_limits<float>::digits) >=
              std::numeric_limits<double>::min_exponent);
static_assert(2 * std::numeric_limits<float>::max_exponent <= std::numeric_limits<double>::max_exponent);

namespace {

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
        elementos<FUSION>(xt + b * TABLA, cent, r[b].quedan, r[b].nq, &e[b]);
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

void LOTE_NOMBRE(transponer_elementos, LOTE_SUFIJO)(const float* const* filas, float* xt, size_t paso)
{
#if defined(__AVX2__)
    // Five 8 x 8 transposes of the rows' components 8b .. 8b+7.
    for (int b = 0; b < DIM_VEC / 8; ++b) {
        __m256 r[8];
        for (int l = 0; l < 8; ++l) {
            r[l] = _mm256_loadu_ps(filas[l] + 8 * b);
        }
        __m256 t[8];
        for (int l = 0; l < 8; l += 2) {
            t[l] = _mm256_unpacklo_ps(r[l], r[l + 1]);
            t[l + 1] = _mm256_unpackhi_ps(r[l], r[l + 1]);
        }
        __m256 u[8];
        for (int l = 0; l < 8; l += 4) {
            u[l] = _mm256_shuffle_ps(t[l], t[l + 2], 0x44);
            u[l + 1] = _mm256_shuffle_ps(t[l], t[l + 2], 0xEE);
            u[l + 2] = _mm256_shuffle_ps(t[l + 1], t[l + 3], 0x44);
            u[l + 3] = _mm256_shuffle_ps(t[l + 1], t[l + 3], 0xEE);
        }
        float* destino = xt + 8 * b * paso;
        for (int q = 0; q < 4; ++q) {
            _mm256_storeu_ps(destino + q * paso, _mm256_permute2f128_ps(u[q], u[q + 4], 0x20));
            _mm256_storeu_ps(destino + (q + 4) * paso, _mm256_permute2f128_ps(u[q], u[q + 4], 0x31));
        }
    }
#else
    // 4 x 4 transposes: lanes 4h .. 4h+3, components 4b .. 4b+3.
    for (int h = 0; h < 2; ++h) {
        for (int b = 0; b < DIM_VEC / 4; ++b) {
            __m128 r0 = _mm_loadu_ps(filas[4 * h] + 4 * b);
            __m128 r1 = _mm_loadu_ps(filas[4 * h + 1] + 4 * b);
            __m128 r2 = _mm_loadu_ps(filas[4 * h + 2] + 4 * b);
            __m128 r3 = _mm_loadu_ps(filas[4 * h + 3] + 4 * b);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            float* destino = xt + 4 * b * paso + 4 * h;
            _mm_storeu_ps(destino, r0);
            _mm_storeu_ps(destino + paso, r1);
            _mm_storeu_ps(destino + 2 * paso, r2);
            _mm_storeu_ps(destino + 3 * paso, r3);
        }
    }
#endif
}

void LOTE_NOMBRE(elementos_a_centroides, LOTE_SUFIJO)(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k,
                                                   int m, eleccion_elementos* e)
{
    elementos<false>(xt, cent, k, m, e);
}

void LOTE_NOMBRE(elementos_filtrados, LOTE_SUFIJO)(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k,
                                                const int* m, int nlotes, eleccion_elementos* e)
{
    // Without the fused multiply-add, every centroid exactly.
    for (int b = 0; b < nlotes; ++b) {
        elementos<false>(xt + b * DIM_VEC * CARRILES_ELEMENTOS, cent, k, m[b], &e[b]);
    }
}

void LOTE_NOMBRE(acumular, LOTE_SUFIJO)(const float (*mvec)[DIM_VEC], const int32_t* asig, int32_t nvec,
                                        int32_t desde, int32_t hasta, double (*acum)[DIM_VEC + 1],
                                        const uint8_t* activos)
{
    // Component j of each accumulator is one chain of additions over the
    // elements in index order; the vector instructions only run the 40
    // chains of a row side by side. The rows are worked on in a copy whose
    // rows are whole cache lines (41 doubles straddle them, and every wide
    // load and store of a row would then touch two), and copied back. The
    // counts are kept as integers and added at the end: a count is a sum of
    // ones, and every partial sum is an integer below 2^53, exact in double,
    // so acum + 1 + 1 ... is acum + n bit for bit (one store fewer an element).
    static_assert(CAP_ELEM < (int64_t{1} << 52), "a group's count is exact in double");
    constexpr int FILA = (DIM_VEC + 7) / 8 * 8;
    alignas(64) double t[CAP_GRUPOS][FILA];
    int32_t cuentas[CAP_GRUPOS] = {};
    for (int32_t g = desde; g < hasta; ++g) {
        std::memcpy(t[g], acum[g], sizeof(double) * DIM_VEC);
    }
    const auto sumar_elemento = [&](int32_t i, int32_t g) __attribute__((always_inline)) {
        double* __restrict a = t[g];
        const float* __restrict x = mvec[i];
#pragma GCC unroll 40
        for (int j = 0; j < DIM_VEC; ++j) {
            a[j] = a[j] + static_cast<double>(x[j]);
        }
        ++cuentas[g];
    };
    // The vector of the element ADELANTE places on is fetched into the
    // first-level cache while this one is added: the walk goes over the rows
    // in order, and from memory (a full-capacity table) the hardware's own
    // prefetching leaves it at 5.4 to 6.7 ns an element on this machine, with
    // this at 3.9 to 4.9 (a walk of every row; bench/micro.cpp's
    // sumas_completas): 16 and 32 places did less, 128 no better. Every line
    // of the row, the last byte's too.
    constexpr int32_t ADELANTE = 64;
    const auto traer = [&](int32_t i) __attribute__((always_inline)) {
        const char* fila = reinterpret_cast<const char*>(mvec[i]);
        _mm_prefetch(fila, _MM_HINT_T0);
        _mm_prefetch(fila + 64, _MM_HINT_T0);
        _mm_prefetch(fila + 128, _MM_HINT_T0);
        _mm_prefetch(fila + sizeof mvec[0] - 1, _MM_HINT_T0);
    };
    if (activos == nullptr) {
        for (int32_t i = 0; i < nvec; ++i) {
            traer(i + ADELANTE < nvec ? i + ADELANTE : i);
            const int32_t g = asig[i];
            if (g < desde || g >= hasta) {
                continue;
            }
            sumar_elemento(i, g);
        }
    } else {
        // The elements of the groups asked for, listed a block at a time
        // without a branch each (which group an element is in is a coin toss
        // for the predictor), then added in order.
        constexpr int32_t BLOQUE = 1024;
        int32_t lista[BLOQUE];
        for (int32_t i0 = 0; i0 < nvec; i0 += BLOQUE) {
            const int32_t fin = nvec - i0 < BLOQUE ? nvec : i0 + BLOQUE;
            int32_t n = 0;
            for (int32_t i = i0; i < fin; ++i) {
                const int32_t g = asig[i];
                lista[n] = i;
                n += (g >= desde) & (g < hasta) && activos[g] != 0 ? 1 : 0;
            }
            for (int32_t p = 0; p < n; ++p) {
                traer(lista[p + ADELANTE < n ? p + ADELANTE : p]);
                sumar_elemento(lista[p], asig[lista[p]]);
            }
        }
    }
    for (int32_t g = desde; g < hasta; ++g) {
        std::memcpy(acum[g], t[g], sizeof(double) * DIM_VEC);
        acum[g][DIM_VEC] = acum[g][DIM_VEC] + static_cast<double>(cuentas[g]);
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
    tramo<true, false>(a, t, paso, q, carriles, dist, pend, npend, suma, nullptr, 0);
}

void LOTE_NOMBRE(a_miembros_diferidos_fma, LOTE_SUFIJO)(const float* a, const float* t, size_t paso, size_t q,
                                                     int carriles, double* dist, const double* pend, int npend,
                                                     double* suma, double* raices, int nraices)
{
    tramo<true, true>(a, t, paso, q, carriles, dist, pend, npend, suma, raices, nraices);
}

void LOTE_NOMBRE(elementos_a_centroides_fma, LOTE_SUFIJO)(const float* xt, const float (*cent)[DIM_VEC],
                                                       const int32_t* k, int m, eleccion_elementos* e)
{
    elementos<true>(xt, cent, k, m, e);
}

void LOTE_NOMBRE(elementos_filtrados_fma, LOTE_SUFIJO)(const float* xt, const float (*cent)[DIM_VEC],
                                                    const int32_t* k, const int* m, int nlotes,
                                                    eleccion_elementos* e)
{
    elementos_filtrados<true>(xt, cent, k, m, nlotes, e);
}
#endif
