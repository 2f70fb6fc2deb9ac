// The chain of additions of non-negative terms by whole numbers of ulps: the
// terms in runs of PARES_CORRIDA, each run's record computed by whoever the
// layer gives it, then the runs taken in order with the chain's running sum.
#include "evaluation/suma_por_ulps.h"

#include <bit>
#include <cmath>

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

// x's whole number of ulps into k, or malo set.
inline void acumular_ulps(double x, uint64_t& k, uint64_t& malo)
{
    const double y = x + DOS_52;
    const uint64_t entero = std::bit_cast<uint64_t>(y) - BITS_DOS_52;
    const double resto = (y - DOS_52) - x;
    const bool dentro = x >= 0.0 && x < DOS_52;
    malo |= static_cast<uint64_t>(!dentro) | static_cast<uint64_t>(resto == 0.5) |
            static_cast<uint64_t>(resto == -0.5);
    k += dentro ? entero : 0;
}

// Runs of a chunk, at most; their records, each process's share computed by
// it and then gathered in every process. A static table: the records must be
// there in every process alike (a process that could not have them would
// leave the others waiting), and it is touched only as far as chunks go.
constexpr int32_t MAX_CORRIDAS_TROZO = 1 << 14;
constexpr int32_t MIN_CORRIDAS_TROZO = 16;
registro_corrida registros[MAX_CORRIDAS_TROZO];

// Runs of the chunk after the first t terms with the sum s. About half as
// many terms as are summed already, so that a chunk of terms like those
// before it takes the sum up by half, across at most one power of two (the
// records are for the binade where the chunk starts and the next). While the
// sum is zero, an eighth: the chunk in which the first non-zero term comes
// is re-added one by one from it.
int32_t corridas_del_trozo(int64_t t, double s)
{
    const int64_t c = (s == 0.0 ? t / 8 : t / 2) / PARES_CORRIDA;
    return c < MIN_CORRIDAS_TROZO ? MIN_CORRIDAS_TROZO : c > MAX_CORRIDAS_TROZO ? MAX_CORRIDAS_TROZO
                                                                                 : static_cast<int32_t>(c);
}

// Terms desde .. hasta-1 added one by one, in order, to *s.
void encadenar(int64_t desde, int64_t hasta, tarea<void(int64_t, int64_t, double*)>& terminos, double* s)
{
    double d[PARES_CORRIDA];
    for (int64_t t = desde; t < hasta; t += PARES_CORRIDA) {
        const int64_t fin = hasta - t < PARES_CORRIDA ? hasta : t + PARES_CORRIDA;
        terminos(t, fin, d);
        for (int64_t i = 0; i < fin - t; ++i) {
            *s = sumar(*s, d[i]);
        }
    }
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

void registrar_corrida(const double* d, int32_t m, int e0, registro_corrida* r)
{
    bool vale[2];
    double escala[2];
    for (int i = 0; i < 2; ++i) {
        vale[i] = e0 + i >= E_MIN && e0 + i <= E_MAX;
        escala[i] = vale[i] ? std::ldexp(1.0, 52 - (e0 + i)) : 0.0;
    }
    uint64_t k0 = 0;
    uint64_t k1 = 0;
    uint64_t malo0 = 0;
    uint64_t malo1 = 0;
    uint64_t no_cero = 0;
    for (int32_t l = 0; l < m; ++l) {
        const double x = d[l];
        no_cero |= static_cast<uint64_t>(x != 0.0);
        acumular_ulps(x * escala[0], k0, malo0);
        acumular_ulps(x * escala[1], k1, malo1);
    }
    r->ulps[0] = vale[0] && malo0 == 0 ? k0 : NO_VALE;
    r->ulps[1] = vale[1] && malo1 == 0 ? k1 : NO_VALE;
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

double suma_por_ulps(int64_t n, tarea<void(int64_t, int64_t, double*)> terminos, bool sin_nan, cuenta_ulps* cuenta)
{
    double s = 0.0;
    int64_t en_cadena = 0;
    for (int64_t t = 0; t < n;) {
        if (sin_nan && s == INFINITY) {
            break;  // +inf plus a non-negative term or +inf is +inf
        }
        const int64_t quedan_corridas = (n - t + PARES_CORRIDA - 1) / PARES_CORRIDA;
        const int32_t nc = static_cast<int32_t>(
            quedan_corridas < corridas_del_trozo(t, s) ? quedan_corridas : corridas_del_trozo(t, s));
        const int64_t fin = n - t < int64_t{nc} * PARES_CORRIDA ? n : t + int64_t{nc} * PARES_CORRIDA;
        int e0 = 0;
        if (s != 0.0 && !binada_de(s, &e0)) {
            // A subnormal, tiny, negative or non-finite sum: no record serves it.
            encadenar(t, fin, terminos, &s);
            en_cadena += fin - t;
            t = fin;
            continue;
        }
        if (s == 0.0) {
            e0 = E_MIN - 2;  // only the zeros count
        }
        // This process's share of the chunk's records, among its threads.
        int32_t desde = 0;
        int32_t hasta = 0;
        rango_del_proceso(nc, este_proceso(), procesos(), &desde, &hasta);
        const int64_t t0 = t;
        en_equipo([&] {
            repartir(hasta - desde, 4, [&](int64_t a, int64_t b) {
                double d[PARES_CORRIDA];
                for (int64_t c = desde + a; c < desde + b; ++c) {
                    const int64_t de = t0 + c * PARES_CORRIDA;
                    const int64_t a_ = fin - de < PARES_CORRIDA ? fin : de + PARES_CORRIDA;
                    terminos(de, a_, d);
                    registrar_corrida(d, static_cast<int32_t>(a_ - de), e0, &registros[c]);
                }
            });
        });
        reunir_por_procesos(&registros[0].ulps[0], nc, PALABRAS_REGISTRO);
        // The runs in order, from the chain's sum.
        for (int32_t c = 0; c < nc; ++c) {
            if (!sumar_corrida(&s, e0, registros[c])) {
                const int64_t de = t0 + int64_t{c} * PARES_CORRIDA;
                const int64_t a_ = fin - de < PARES_CORRIDA ? fin : de + PARES_CORRIDA;
                encadenar(de, a_, terminos, &s);
                en_cadena += a_ - de;
            }
        }
        t = fin;
    }
    if (cuenta != nullptr) {
        cuenta->terminos += n > 0 ? n : 0;
        cuenta->en_cadena += en_cadena;
    }
    return s;
}
