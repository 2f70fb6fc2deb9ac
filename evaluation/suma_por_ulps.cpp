// The chain of additions of non-negative terms by whole numbers of ulps: the
// terms in runs of PARES_CORRIDA, each run's record computed by whoever the
// layer gives it, then the runs taken in order with the chain's running sum.
#include "evaluation/suma_por_ulps.h"

#include <bit>
#include <cmath>

#include "common/cpu.h"
#include "common/suma.h"

namespace {

// The exactness argument. Let the running sum s be a double with
// 2^E <= s < 2^(E+1), E >= -1022 (s normal), and u = 2^(E-52) its ulp: the
// doubles from 2^E to 2^(E+1) are exactly the multiples of u there, and s
// is one. Let d >= 0 be a double, x = d/u, k = rne(x) the nearest whole
// number, and suppose x is not a half-integer and s + u*k <= 2^(E+1) - u.
// Then s + d lies within u/2 of s + u*k, strictly, and below 2^(E+1) - u/2,
// so the double nearest to s + d is s + u*k: fl(s + d) = s + u*k, exactly.
// A run of terms d_1 .. d_m added in order from s, each with such a k_i,
// and with s + u*(k_1 + .. + k_m) <= 2^(E+1) - u, keeps every partial sum in
// the binade (the terms are non-negative, so the partial sums only grow, and
// each stays at most the last), and by induction ends at
// s + u*(k_1 + .. + k_m): the chain's result depends on the run only through
// K = k_1 + .. + k_m, a sum of whole numbers that any thread can form in any
// order.
//
// x = d * 2^(52-E) is exact while the scale 2^(52-E) is a double (E >=
// E_MIN below, and E <= 1023 always) and the product neither overflows
// (then x is infinite, and the term refused) nor underflows; a product that
// underflows is below 2^-1022, whose exact value is below 1/2 too, so its k
// is 0 and it is no half-integer either way. x is refused unless 0 <= x <
// 2^52 (which also refuses NaN and infinities): a larger term alone would
// take s out of its binade. For 0 <= x < 2^52, y = x + 2^52 rounds to the
// nearest whole number with ties to even (the doubles from 2^52 to 2^53 are
// the whole numbers), so k = y - 2^52, which is the difference of the bit
// patterns of y and of 2^52 (y lies from 2^52 to 2^53, and 2^53's pattern
// is 2^52's plus 2^52); and x is a half-integer exactly when
// (y - 2^52) - x is +-1/2 (both subtractions exact: the first by Sterbenz,
// the second a multiple of x's ulp no larger than 1/2).
//
// No sum of whole numbers wraps: each k is at most 2^52, so a run's K is at
// most 2^52 * PARES_CORRIDA <= 2^62, and the pattern of s (below 2^63, the
// sign clear) plus K stays below 2^64. Within the binade, adding K ulps to s
// is adding K to its bit pattern; the binade is kept exactly when the
// exponent field does not change.
static_assert(PARES_CORRIDA <= 1024, "a run's whole number of ulps must stay below 2^62");

constexpr int E_MIN = -971;  // 2^(52 - E) a double: 52 - E <= 1023
constexpr int E_MAX = 1023;
constexpr double DOS_52 = 0x1p52;
constexpr uint64_t BITS_DOS_52 = std::bit_cast<uint64_t>(DOS_52);

constexpr uint64_t SIN_SIGNO = ~uint64_t{0} >> 1;
constexpr uint64_t BITS_MEDIO = std::bit_cast<uint64_t>(0.5);

// The term x (already scaled to the binade's ulp) as whole ulps added to k,
// or the top bit of malo set: for a double, or for a vector of them lane by
// lane (D and U the double and the 64-bit pattern, scalar or vector). The
// tests are integer operations on the bit patterns. With b x's pattern and
// B 2^52's: 0 <= x < 2^52 exactly when b < B and the sign is clear, that is
// when the top bit of (b - B) & ~b is set (b - B wraps below zero exactly
// when b < B, and for b < 2^63 that is its top bit); -0 is refused too,
// which only costs a run of -0 terms its record. The remainder is +-1/2
// exactly when t, its pattern without the sign xor 1/2's, is zero, that is
// when the top bit of (t - 1) & ~t is set (t is below 2^63).
template <class D, class U>
inline void acumular_ulps(const D& x, U& k, U& malo)
{
    const U b = __builtin_bit_cast(U, x);
    const D y = x + DOS_52;
    const U entero = __builtin_bit_cast(U, y) - BITS_DOS_52;
    const U resto = __builtin_bit_cast(U, (y - DOS_52) - x);
    const U dentro = (b - BITS_DOS_52) & ~b;
    const U t = (resto & SIN_SIGNO) ^ BITS_MEDIO;
    k += entero & (U{} - (dentro >> 63));
    malo |= ~dentro | ((t - 1) & ~t);
}

// Runs of a chunk, at most; their records, each process's share computed by
// it and then gathered in every process. A static table: the records must be
// there in every process alike (a process that could not have them would
// leave the others waiting), and it is touched only as far as chunks go.
constexpr int32_t MAX_CORRIDAS_TROZO = 1 << 16;
constexpr int32_t MIN_CORRIDAS_TROZO = 16;
registro_corrida registros[MAX_CORRIDAS_TROZO];

// Runs of the chunk after the first c runs with the sum s. About half as
// many as are summed already, so that a chunk of terms like those before it
// takes the sum up by half, across at most one power of two (the records
// are for the binade where the chunk starts and the next; runs are no
// longer later than earlier in the densities' order). While the sum is
// zero, an eighth: the chunk in which the first non-zero term comes is
// re-added one by one from it.
int32_t corridas_del_trozo(int64_t c, double s)
{
    const int64_t n = s == 0.0 ? c / 8 : c / 2;
    return n < MIN_CORRIDAS_TROZO ? MIN_CORRIDAS_TROZO : n > MAX_CORRIDAS_TROZO ? MAX_CORRIDAS_TROZO
                                                                                 : static_cast<int32_t>(n);
}

}  // namespace

bool binada_de(double s, int* e)
{
    const uint64_t b = std::bit_cast<uint64_t>(s);
    const int exponente = static_cast<int>(b >> 52) - 1023;  // the sign bit makes it larger than E_MAX
    if (!(exponente >= E_MIN && exponente <= E_MAX && (b >> 52) != 0x7FF)) {
        return false;
    }
    *e = exponente;
    return true;
}

namespace {

// Eight terms at a time in vectors of the compiler's, each lane
// acumular_ulps; compiled once for each instruction set (registrar_en).
typedef double v8d __attribute__((vector_size(64)));
typedef uint64_t v8u __attribute__((vector_size(64)));

__attribute__((always_inline)) inline void ocho_a_la_vez(const double* d, int32_t m, const double* escala,
                                                         uint64_t* k, uint64_t* malo, uint64_t* no_cero)
{
    v8u ks[2] = {};
    v8u malos[2] = {};
    v8u no_ceros = {};
    for (int32_t l = 0; l + 8 <= m; l += 8) {
        v8d x;
        __builtin_memcpy(&x, d + l, sizeof x);
        no_ceros |= __builtin_bit_cast(v8u, x) & SIN_SIGNO;
        const v8d x0 = x * escala[0];
        const v8d x1 = x * escala[1];
        acumular_ulps(x0, ks[0], malos[0]);
        acumular_ulps(x1, ks[1], malos[1]);
    }
    for (int l = 0; l < 8; ++l) {
        k[0] += ks[0][l];
        k[1] += ks[1][l];
        malo[0] |= malos[0][l];
        malo[1] |= malos[1][l];
        *no_cero |= no_ceros[l];
    }
}

__attribute__((target("avx512f"))) void ocho_avx512(const double* d, int32_t m, const double* escala, uint64_t* k,
                                                    uint64_t* malo, uint64_t* no_cero)
{
    ocho_a_la_vez(d, m, escala, k, malo, no_cero);
}

__attribute__((target("avx2"))) void ocho_avx2(const double* d, int32_t m, const double* escala, uint64_t* k,
                                               uint64_t* malo, uint64_t* no_cero)
{
    ocho_a_la_vez(d, m, escala, k, malo, no_cero);
}

void ocho_base(const double* d, int32_t m, const double* escala, uint64_t* k, uint64_t* malo, uint64_t* no_cero)
{
    ocho_a_la_vez(d, m, escala, k, malo, no_cero);
}

struct formas {
    forma_registro f[3];
    size_t n = 0;
};

// The forms this CPU runs, widest first: the instruction set and the
// registers' state saved by the operating system.
const formas& formas_de_la_cpu()
{
    static const formas todas = [] {
        formas r;
        const bool avx = estado_guardado(0x6);
        if (avx && estado_guardado(0xE6) && __builtin_cpu_supports("avx512f")) {
            r.f[r.n++] = {"avx512", ocho_avx512};
        }
        if (avx && __builtin_cpu_supports("avx2")) {
            r.f[r.n++] = {"avx2", ocho_avx2};
        }
        r.f[r.n++] = {"base", ocho_base};
        return r;
    }();
    return todas;
}

}  // namespace

std::span<const forma_registro> formas_registro() { return {formas_de_la_cpu().f, formas_de_la_cpu().n}; }

void registrar_corrida(const double* d, int32_t m, int e0, registro_corrida* r)
{
    registrar_corrida(d, m, e0, r, formas_de_la_cpu().f[0]);
}

void registrar_corrida(const double* d, int32_t m, int e0, registro_corrida* r, const forma_registro& forma)
{
    bool vale[2];
    double escala[2];
    for (int i = 0; i < 2; ++i) {
        vale[i] = e0 + i >= E_MIN && e0 + i <= E_MAX;
        escala[i] = vale[i] ? std::ldexp(1.0, 52 - (e0 + i)) : 0.0;
    }
    uint64_t k[2] = {0, 0};
    uint64_t malo[2] = {0, 0};
    uint64_t no_cero = 0;
    forma.ocho(d, m, escala, k, malo, &no_cero);
    for (int32_t l = m / 8 * 8; l < m; ++l) {
        const double x = d[l];
        no_cero |= std::bit_cast<uint64_t>(x) & SIN_SIGNO;
        acumular_ulps(x * escala[0], k[0], malo[0]);
        acumular_ulps(x * escala[1], k[1], malo[1]);
    }
    r->ulps[0] = vale[0] && malo[0] >> 63 == 0 ? k[0] : NO_VALE;
    r->ulps[1] = vale[1] && malo[1] >> 63 == 0 ? k[1] : NO_VALE;
    r->ceros = no_cero == 0 ? 1 : 0;
}

bool sumar_corrida(double* s, int e0, const registro_corrida& r)
{
    const uint64_t b = std::bit_cast<uint64_t>(*s);
    if (b == 0) {
        // +0 plus zeros of either sign is +0.
        return r.ceros != 0;
    }
    int e = 0;
    if (!binada_de(*s, &e) || e < e0 || e > e0 + 1) {
        return false;
    }
    const uint64_t k = r.ulps[e - e0];
    if (k == NO_VALE || (b + k) >> 52 != b >> 52) {
        return false;
    }
    *s = std::bit_cast<double>(b + k);
    return true;
}

double suma_por_ulps(int64_t corridas, int64_t por_pieza,
                     tarea<void(int64_t, int64_t, int, registro_corrida*)> registrar,
                     tarea<int64_t(int64_t, double*)> encadenar, bool sin_nan, cuenta_ulps* cuenta)
{
    double s = 0.0;
    int64_t en_cadena = 0;
    for (int64_t c0 = 0; c0 < corridas;) {
        if (sin_nan && s == INFINITY) {
            break;  // +inf plus a non-negative term or +inf is +inf
        }
        const int32_t nc = static_cast<int32_t>(
            corridas - c0 < corridas_del_trozo(c0, s) ? corridas - c0 : corridas_del_trozo(c0, s));
        int e0 = 0;
        if (s != 0.0 && !binada_de(s, &e0)) {
            // A subnormal, tiny, negative or non-finite sum: no record serves it.
            for (int32_t c = 0; c < nc; ++c) {
                en_cadena += encadenar(c0 + c, &s);
            }
            c0 += nc;
            continue;
        }
        if (s == 0.0) {
            e0 = E_MIN - 2;  // only the zeros count
        }
        // This process's share of the chunk's records, among its threads.
        int32_t desde = 0;
        int32_t hasta = 0;
        rango_del_proceso(nc, este_proceso(), procesos(), &desde, &hasta);
        en_equipo([&] {
            repartir(hasta - desde, por_pieza > 0 ? por_pieza : 1, [&](int64_t a, int64_t b) {
                registrar(c0 + desde + a, c0 + desde + b, e0, &registros[desde + a]);
            });
        });
        reunir_por_procesos(&registros[0].ulps[0], nc, PALABRAS_REGISTRO);
        // The runs in order, from the chain's sum.
        for (int32_t c = 0; c < nc; ++c) {
            if (!sumar_corrida(&s, e0, registros[c])) {
                en_cadena += encadenar(c0 + c, &s);
            }
        }
        c0 += nc;
    }
    if (cuenta != nullptr) {
        cuenta->en_cadena += en_cadena;
    }
    return s;
}

double suma_por_ulps(int64_t n, tarea<void(int64_t, int64_t, double*)> terminos, bool sin_nan, cuenta_ulps* cuenta)
{
    const int64_t nn = n > 0 ? n : 0;
    auto fin_de = [&](int64_t c) { return nn - c * PARES_CORRIDA < PARES_CORRIDA ? nn : (c + 1) * PARES_CORRIDA; };
    if (cuenta != nullptr) {
        cuenta->terminos += nn;
    }
    return suma_por_ulps(
        (nn + PARES_CORRIDA - 1) / PARES_CORRIDA, 4,
        [&](int64_t c0, int64_t c1, int e0, registro_corrida* r) {
            double d[PARES_CORRIDA];
            for (int64_t c = c0; c < c1; ++c) {
                terminos(c * PARES_CORRIDA, fin_de(c), d);
                registrar_corrida(d, static_cast<int32_t>(fin_de(c) - c * PARES_CORRIDA), e0, &r[c - c0]);
            }
        },
        [&](int64_t c, double* s) {
            double d[PARES_CORRIDA];
            terminos(c * PARES_CORRIDA, fin_de(c), d);
            for (int64_t i = 0; i < fin_de(c) - c * PARES_CORRIDA; ++i) {
                *s = sumar(*s, d[i]);
            }
            return fin_de(c) - c * PARES_CORRIDA;
        },
        sin_nan, cuenta);
}
