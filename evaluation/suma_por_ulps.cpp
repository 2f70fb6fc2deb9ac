// The chain of additions of non-negative terms by whole numbers of ulps: the
// terms in runs of PARES_CORRIDA, each run's record computed by whoever the
// layer gives it for the binades an estimate of the running sum predicts,
// then the runs taken in order with the chain's running sum.
#include "evaluation/suma_por_ulps.h"

#include <atomic>
#include <bit>
#include <cmath>

#include "common/cpu.h"
#include "common/reserva.h"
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

bool sumar_corrida(double* s, const registro_corrida& r) { return sumar_corrida(s, static_cast<int>(r.binada), r); }

namespace {

// Terms of a piece that its estimate looks at: more in the chain's first
// runs, where a piece's terms are much of the sum before it, than later,
// where the sum before a piece is estimated from the terms of many pieces
// and the piece adds at most an eighth to it.
constexpr int32_t MUESTRAS_PRIMERAS = 16;
constexpr int64_t CORRIDAS_PRIMERAS = 64;
constexpr int32_t MUESTRAS_PIEZA = 4;

// A piece: runs c0 .. c1-1 of chain k, their records from the pass's record
// r0 on, computed for the binades binada and binada + 1.
struct pieza {
    int64_t c0, c1, r0;
    int32_t k;
    int32_t binada;
};

// The one pass of a process: its chains, pieces and records. The records
// are numbered chain after chain (chain k's from primera[k]), and process p
// computes registros_de[p] .. registros_de[p+1]-1, cut into pieces that do
// not cross a chain: its pieces are piezas_de[p] .. piezas_de[p+1]-1, in the
// records' order.
struct pasada {
    cadena_ulps cadenas[CAP_GRUPOS];
    int64_t primera[CAP_GRUPOS + 1];
    int32_t ncadenas = 0;
    int64_t nregistros = 0;
    int32_t npiezas = 0;
    pieza* piezas = nullptr;
    registro_corrida* registros = nullptr;
    registro_corrida* resumenes = nullptr;  // each piece's own record
    double* estimadas = nullptr;            // each piece's terms, estimated
    int32_t* piezas_de = nullptr;
    int32_t* registros_de = nullptr;
    std::atomic<int32_t> siguiente{0};
    int32_t fin = 0;
    // The pieces taken in order while the others are recorded (process 0
    // only, the one whose running sums start from zero: another's start from
    // the processes' before it, known only after their pieces): hechas[i] once piece i's records are written; the pieces
    // before tomada are taken, their running sums in valores (the count of
    // the terms re-added one by one after them), by whichever thread holds
    // tomando.
    bool al_paso = false;
    uint8_t* hechas = nullptr;
    alignas(64) std::atomic<bool> tomando{false};
    std::atomic<int32_t> tomada{0};
    double valores[CAP_GRUPOS + 1];
};
pasada actual;
reserva memoria_pasada;
reserva memoria_reparto;  // the shares of the processes, made before the pass's block is sized

// The terms of the pass's records 0 .. r-1.
int64_t terminos_antes(const pasada& z, int64_t r)
{
    int64_t t = 0;
    for (int32_t k = 0; k < z.ncadenas; ++k) {
        if (r <= z.primera[k + 1]) {
            return t + z.cadenas[k].antes(z.cadenas[k].datos, r - z.primera[k]);
        }
        t += z.cadenas[k].antes(z.cadenas[k].datos, z.primera[k + 1] - z.primera[k]);
    }
    return t;
}

// Each process's records, into z.registros_de: those of its share of the
// terms (from inicio[p]), each record to the share its first term is in.
void repartir_registros(pasada& z, const int64_t* inicio)
{
    const int np = procesos();
    z.registros_de[0] = 0;
    for (int p = 1; p < np; ++p) {
        // The first record whose terms before it reach inicio[p].
        int64_t bajo = z.registros_de[p - 1];
        int64_t alto = z.nregistros;
        while (bajo < alto) {
            const int64_t medio = bajo + (alto - bajo) / 2;
            if (terminos_antes(z, medio) >= inicio[p]) {
                alto = medio;
            } else {
                bajo = medio + 1;
            }
        }
        z.registros_de[p] = static_cast<int32_t>(bajo);
    }
    z.registros_de[np] = static_cast<int32_t>(z.nregistros);
}

// The pieces of the pass's records, into piezas when it is not nullptr;
// returns how many. A piece of chain k starting at its run c has c / 8 runs
// (at least one, at most the chain's por_pieza): the sum grows by at most
// about an eighth through it (runs are no longer later than earlier), and
// is small where it doubles fast, at the chain's start.
int32_t cortar_piezas(const pasada& z, pieza* piezas, int32_t* piezas_de)
{
    const int np = procesos();
    int32_t npiezas = 0;
    int32_t k = 0;
    for (int p = 0; p < np; ++p) {
        const int32_t desde = z.registros_de[p];
        const int32_t hasta = z.registros_de[p + 1];
        if (piezas_de != nullptr) {
            piezas_de[p] = npiezas;
        }
        for (int64_t r = desde; r < hasta;) {
            while (r >= z.primera[k + 1]) {
                ++k;
            }
            const int64_t c = r - z.primera[k];
            const int64_t tope = hasta < z.primera[k + 1] ? hasta : z.primera[k + 1];
            const int64_t por_pieza = z.cadenas[k].por_pieza > 0 ? z.cadenas[k].por_pieza : 1;
            int64_t m = c / 8 < 1 ? 1 : c / 8 > por_pieza ? por_pieza : c / 8;
            m = r + m > tope ? tope - r : m;
            if (piezas != nullptr) {
                piezas[npiezas] = {c, c + m, r, k, 0};
            }
            ++npiezas;
            r += m;
        }
    }
    if (piezas_de != nullptr) {
        piezas_de[np] = npiezas;
    }
    return npiezas;
}

// The binades for a piece whose running sum is estimated at about media
// through it: media mid-way through binades e0 and e0 + 1, from 2^(e0+1/2)
// to below 2^(e0+3/2), so that the records serve a sum up to a factor of
// about the square root of 2 from the estimate on either side. A sum
// estimated at zero or not finite: binades out of reach (only zeros serve).
int binada_estimada(double media)
{
    if (!(media > 0.0 && media < INFINITY)) {
        return E_MIN - 2;
    }
    const double e = std::floor(std::log2(media) - 0.5);
    return e < E_MIN - 2 ? E_MIN - 2 : e > E_MAX ? E_MAX : static_cast<int>(e);
}

// Two whole numbers of ulps of one binade, the terms of consecutive runs,
// as one: NO_VALE when either is, or when the sum passes 2^53, more ulps
// than a binade holds (such a sum never serves, and the sums never wrap:
// each run's is below 2^62).
uint64_t juntar_ulps(uint64_t a, uint64_t b)
{
    if (a == NO_VALE || b == NO_VALE || a + b > (uint64_t{1} << 53)) {
        return NO_VALE;
    }
    return a + b;
}

}  // namespace

bool preparar_sumas(const cadena_ulps* cadenas, int32_t n, desvio_binada desvio, const trabajo_aparte* aparte)
{
    pasada& z = actual;
    z.ncadenas = n;
    z.primera[0] = 0;
    for (int32_t k = 0; k < n; ++k) {
        z.cadenas[k] = cadenas[k];
        z.primera[k + 1] = z.primera[k] + (cadenas[k].corridas > 0 ? cadenas[k].corridas : 0);
    }
    z.nregistros = z.primera[n];
    // The pieces, the records and their shares, in one block. Every process
    // has it or none takes the pass: a process without it would leave the
    // others waiting for its records.
    const int np = procesos();
    // The records and pieces are counted in int32_t.
    bool cabe = z.nregistros < int64_t{1} << 31;
    // The processes' shares of the terms, then of the records.
    const size_t bytes_reparto = (sizeof(int64_t) + sizeof(int32_t)) * (static_cast<size_t>(np) + 1);
    auto* reparto = cabe ? static_cast<unsigned char*>(asegurar(memoria_reparto, bytes_reparto)) : nullptr;
    cabe = reparto != nullptr;
    if (cabe) {
        auto* inicio = reinterpret_cast<int64_t*>(reparto);
        z.registros_de = reinterpret_cast<int32_t*>(reparto + sizeof(int64_t) * (static_cast<size_t>(np) + 1));
        const int64_t total = terminos_antes(z, z.nregistros);
        if (aparte != nullptr) {
            compartir_con_repartidos(total, aparte->indice, aparte->n, aparte->coste, inicio, aparte->por_termino,
                                     aparte->por_coste);
        } else {
            compartir_con_repartidos(total, nullptr, 0, [](int32_t) { return int64_t{0}; }, inicio);
        }
        repartir_registros(z, inicio);
    }
    z.npiezas = cabe ? cortar_piezas(z, nullptr, nullptr) : 0;
    const size_t bytes_piezas = sizeof(pieza) * static_cast<size_t>(z.npiezas);
    const size_t bytes_resumenes = sizeof(registro_corrida) * static_cast<size_t>(z.npiezas);
    const size_t bytes_estimadas = sizeof(double) * static_cast<size_t>(z.npiezas);
    const size_t bytes_registros = sizeof(registro_corrida) * static_cast<size_t>(z.nregistros);
    const size_t bytes_hechas = (static_cast<size_t>(z.npiezas) + 7) / 8 * 8;
    const size_t bytes = bytes_piezas + bytes_resumenes + bytes_estimadas + bytes_registros + bytes_hechas +
                         sizeof(int32_t) * (static_cast<size_t>(np) + 1);
    static_assert(sizeof(pieza) % alignof(registro_corrida) == 0 && sizeof(registro_corrida) % alignof(double) == 0);
    auto* m = cabe ? static_cast<unsigned char*>(asegurar(memoria_pasada, bytes)) : nullptr;
    int64_t sin_memoria = m == nullptr ? 1 : 0;
    combinar_enteros(&sin_memoria, 1, nullptr, 0);
    if (sin_memoria != 0) {
        return false;
    }
    z.piezas = reinterpret_cast<pieza*>(m);
    z.resumenes = reinterpret_cast<registro_corrida*>(m + bytes_piezas);
    z.estimadas = reinterpret_cast<double*>(m + bytes_piezas + bytes_resumenes);
    z.registros = reinterpret_cast<registro_corrida*>(m + bytes_piezas + bytes_resumenes + bytes_estimadas);
    z.hechas = m + bytes_piezas + bytes_resumenes + bytes_estimadas + bytes_registros;
    z.piezas_de = reinterpret_cast<int32_t*>(m + bytes - sizeof(int32_t) * (static_cast<size_t>(np) + 1));
    cortar_piezas(z, z.piezas, z.piezas_de);
    // Each piece's terms estimated from a few of them, by the process that
    // records it, then every estimate in every process, so that a process's
    // first pieces know the sums before them; the finite ones only, so that
    // one infinite or NaN term spoils no estimate but its piece's.
    const int32_t mias = z.piezas_de[este_proceso()];
    en_paralelo(z.piezas_de[este_proceso() + 1] - mias, 8, [&](int64_t a, int64_t b) {
        for (int64_t i = mias + a; i < mias + b; ++i) {
            const pieza& p = z.piezas[i];
            const cadena_ulps& ch = z.cadenas[p.k];
            double suma = 0.0;
            int32_t vistas = 0;
            const int32_t muestras = p.c0 < CORRIDAS_PRIMERAS ? MUESTRAS_PRIMERAS : MUESTRAS_PIEZA;
            for (int32_t t = 0; t < muestras; ++t) {
                const double d = ch.muestra(ch.datos, p.c0 + (p.c1 - p.c0) * t / muestras, t);
                if (d >= 0.0 && d < INFINITY) {
                    suma += d;
                    ++vistas;
                }
            }
            const double terminos = static_cast<double>(ch.antes(ch.datos, p.c1) - ch.antes(ch.datos, p.c0));
            z.estimadas[i] = vistas > 0 ? suma / vistas * terminos : 0.0;
        }
    });
    static_assert(sizeof(double) == sizeof(uint64_t));
    reunir_por_procesos(reinterpret_cast<uint64_t*>(z.estimadas), 1, [&](int p) { return z.piezas_de[p]; });
    // Each piece's binades from the estimated running sum mid-way through it.
    double s = 0.0;
    for (int32_t i = 0; i < z.npiezas; ++i) {
        pieza& p = z.piezas[i];
        if (p.c0 == 0) {
            s = 0.0;
        }
        p.binada = binada_estimada(s + z.estimadas[i] / 2);
        if (desvio != nullptr) {
            p.binada = desvio(p.k, p.c0, p.binada);
        }
        s += z.estimadas[i];
    }
    z.fin = z.piezas_de[este_proceso() + 1];
    z.siguiente.store(z.piezas_de[este_proceso()]);
    for (int32_t i = 0; i < z.npiezas; ++i) {
        z.hechas[i] = 0;
    }
    for (int32_t k = 0; k <= z.ncadenas; ++k) {
        z.valores[k] = 0.0;
    }
    z.al_paso = este_proceso() == 0;
    z.tomada.store(z.piezas_de[este_proceso()], std::memory_order_relaxed);
    z.tomando.store(false, std::memory_order_relaxed);
    return true;
}

namespace {

// Piece i of the pass taken with the running sum of its chain in valores
// (a piece by its own record where that serves, else run by run, the runs
// whose record does not serve added one by one); the terms re-added one by
// one added to *en_cadena.
void tomar_pieza(const pasada& z, int32_t i, double* valores, int64_t* en_cadena)
{
    const pieza& p = z.piezas[i];
    const cadena_ulps& ch = z.cadenas[p.k];
    double s = valores[p.k];
    if (ch.sin_nan && s == INFINITY) {
        return;  // +inf plus a non-negative term or +inf is +inf
    }
    if (!sumar_corrida(&s, z.resumenes[i])) {
        for (int64_t c = p.c0; c < p.c1; ++c) {
            if (!sumar_corrida(&s, z.registros[p.r0 + (c - p.c0)])) {
                *en_cadena += ch.encadenar(ch.datos, c, &s);
            }
        }
    }
    valores[p.k] = s;
}

// The pieces recorded so far taken in order, by this thread unless
// another is taking them. Each piece is taken once, after every piece
// before it, and after its records are written (hechas, released after
// them), by one thread at a time (tomando): the additions terminar_sumas
// would make, in its order. A thread leaves the taking only after seeing
// the next piece not yet recorded once it has let go, so a piece recorded
// meanwhile is taken by it or by the thread that recorded it. That needs
// the recorder's store to hechas and its exchange on tomando, and the
// taker's letting go and its second look at hechas, in one order seen by
// both (sequentially consistent): with release and acquire alone each could
// miss the other's store, and the piece would wait for terminar_sumas.
void tomar_hechas(pasada& z)
{
    for (;;) {
        if (z.tomando.exchange(true, std::memory_order_seq_cst)) {
            return;
        }
        int32_t i = z.tomada.load(std::memory_order_relaxed);
        int64_t en_cadena = 0;
        for (; i < z.fin && std::atomic_ref<uint8_t>(z.hechas[i]).load(std::memory_order_acquire) != 0; ++i) {
            tomar_pieza(z, i, z.valores, &en_cadena);
        }
        z.valores[z.ncadenas] += static_cast<double>(en_cadena);
        z.tomada.store(i, std::memory_order_relaxed);
        z.tomando.store(false, std::memory_order_seq_cst);
        if (!(i < z.fin && std::atomic_ref<uint8_t>(z.hechas[i]).load(std::memory_order_seq_cst) != 0)) {
            return;
        }
    }
}

}  // namespace

bool registrar_pieza()
{
    pasada& z = actual;
    if (z.siguiente.load(std::memory_order_relaxed) >= z.fin) {
        return false;
    }
    const int32_t i = z.siguiente.fetch_add(1);
    if (i >= z.fin) {
        return false;
    }
    const pieza& p = z.piezas[i];
    const cadena_ulps& ch = z.cadenas[p.k];
    registro_corrida* r = z.registros + p.r0;
    ch.registrar(ch.datos, p.c0, p.c1, p.binada, r);
    // The piece's own record. Its runs, each recorded for the same binades,
    // are one run of terms in the sense of the argument at the head of this
    // file: if every run's ulps for binade E are whole numbers (none
    // NO_VALE) and s, in binade E, plus their sum K stays in binade E, then
    // each run starts in E at s plus the ulps of the runs before it and ends
    // no higher than s + K (the terms are non-negative), within E, so its
    // record serves it, and by induction the piece ends at s + K: the chain's
    // result from s. The ceros likewise: zeros after zeros from +0 leave +0.
    // A sum past 2^53 ulps cannot stay in one binade and is refused
    // (juntar_ulps), so K never wraps, and sumar_corrida's test of the
    // exponent field is the test that s + K stays in E.
    registro_corrida propio{{0, 0}, 1, p.binada};
    for (int64_t c = 0; c < p.c1 - p.c0; ++c) {
        r[c].binada = p.binada;
        propio.ulps[0] = juntar_ulps(propio.ulps[0], r[c].ulps[0]);
        propio.ulps[1] = juntar_ulps(propio.ulps[1], r[c].ulps[1]);
        propio.ceros &= r[c].ceros;
    }
    z.resumenes[i] = propio;
    if (z.al_paso) {
        std::atomic_ref<uint8_t>(z.hechas[i]).store(1, std::memory_order_seq_cst);
        tomar_hechas(z);
    }
    return true;
}

void terminar_sumas(double* sumas, cuenta_ulps* cuenta)
{
    // The chains' running sums from process to process, each process taking
    // them through its own pieces with its own records, as one process
    // would through all of them: the same additions of the same records in
    // the same order, so the same bits, and no process needs another's
    // records. After the sums, the count of the terms added one by one
    // (whole numbers far below 2^53, exact in a double).
    pasada& z = actual;
    double valores[CAP_GRUPOS + 1];
    const int yo = este_proceso();
    if (z.al_paso) {
        // Process 0: the pieces not yet taken while they were recorded (the
        // team is over, so none is being taken), from the zeros every
        // process's chain starts from; its running values are then those it
        // passes on, as if it had taken them all now.
        int64_t en_cadena = 0;
        for (int32_t i = z.tomada.load(std::memory_order_acquire); i < z.piezas_de[yo + 1]; ++i) {
            tomar_pieza(z, i, z.valores, &en_cadena);
        }
        z.valores[z.ncadenas] += static_cast<double>(en_cadena);
    }
    for (int32_t k = 0; k <= z.ncadenas; ++k) {
        valores[k] = z.al_paso ? z.valores[k] : 0.0;
    }
    valores_en_cadena(valores, z.ncadenas + 1, [&] {
        if (z.al_paso) {
            return;
        }
        int64_t en_cadena = 0;
        for (int32_t i = z.piezas_de[yo]; i < z.piezas_de[yo + 1]; ++i) {
            tomar_pieza(z, i, valores, &en_cadena);
        }
        valores[z.ncadenas] += static_cast<double>(en_cadena);
    });
    for (int32_t k = 0; k < z.ncadenas; ++k) {
        sumas[k] = valores[k];
    }
    if (cuenta != nullptr) {
        cuenta->en_cadena += static_cast<int64_t>(valores[z.ncadenas]);
    }
}

namespace {

// The terms of suma_por_ulps's one chain, in runs of PARES_CORRIDA.
struct terminos_en_corridas {
    int64_t n;
    tarea<void(int64_t, int64_t, double*)> terminos;
};

int64_t fin_de(const terminos_en_corridas& t, int64_t c)
{
    return t.n - c * PARES_CORRIDA < PARES_CORRIDA ? t.n : (c + 1) * PARES_CORRIDA;
}

int64_t encadenar_terminos(const void* datos, int64_t c, double* s)
{
    const auto& t = *static_cast<const terminos_en_corridas*>(datos);
    double d[PARES_CORRIDA];
    t.terminos(c * PARES_CORRIDA, fin_de(t, c), d);
    for (int64_t i = 0; i < fin_de(t, c) - c * PARES_CORRIDA; ++i) {
        *s = sumar(*s, d[i]);
    }
    return fin_de(t, c) - c * PARES_CORRIDA;
}

}  // namespace

double suma_por_ulps(int64_t n, tarea<void(int64_t, int64_t, double*)> terminos, bool sin_nan, cuenta_ulps* cuenta,
                     desvio_binada desvio)
{
    const terminos_en_corridas t{n > 0 ? n : 0, terminos};
    if (cuenta != nullptr) {
        cuenta->terminos += t.n;
    }
    const cadena_ulps cadena{
        (t.n + PARES_CORRIDA - 1) / PARES_CORRIDA,
        4,
        &t,
        [](const void* datos, int64_t c) {
            const auto& t = *static_cast<const terminos_en_corridas*>(datos);
            return c * PARES_CORRIDA < t.n ? c * PARES_CORRIDA : t.n;
        },
        [](const void* datos, int64_t c, int32_t i) {
            const auto& t = *static_cast<const terminos_en_corridas*>(datos);
            const int64_t donde = c * PARES_CORRIDA + (int64_t{i} * 613) % (fin_de(t, c) - c * PARES_CORRIDA);
            double d = 0.0;
            t.terminos(donde, donde + 1, &d);
            return d;
        },
        [](const void* datos, int64_t c0, int64_t c1, int e0, registro_corrida* r) {
            const auto& t = *static_cast<const terminos_en_corridas*>(datos);
            double d[PARES_CORRIDA];
            for (int64_t c = c0; c < c1; ++c) {
                t.terminos(c * PARES_CORRIDA, fin_de(t, c), d);
                registrar_corrida(d, static_cast<int32_t>(fin_de(t, c) - c * PARES_CORRIDA), e0, &r[c - c0]);
            }
        },
        encadenar_terminos,
        sin_nan};
    double s = 0.0;
    if (!preparar_sumas(&cadena, 1, desvio)) {
        for (int64_t c = 0; c < cadena.corridas; ++c) {
            const int64_t m = encadenar_terminos(&t, c, &s);
            if (cuenta != nullptr) {
                cuenta->en_cadena += m;
            }
        }
        return s;
    }
    en_equipo([] {
        while (registrar_pieza()) {
        }
    });
    terminar_sumas(&s, cuenta);
    return s;
}
