// The number reader: every number is read with the semantics of one fscanf
// call with "%f": what it consumes, what it stores, and what a failed read
// leaves.
#include "run/lector.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <emmintrin.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/cpu.h"
#include "common/reparto.h"
#include "common/reserva.h"

namespace {

// The fast reader works on a regular file through pread from the stream's
// position, with a fixed buffer reserved for the whole run. It converts the
// common plain decimal tokens itself and hands every other token to fscanf on
// the stream, positioned at the token's first character; it then goes on
// from where fscanf stopped.

constexpr size_t TAM_BLOQUE = 256 << 10;
constexpr size_t MAX_TOKEN = 64;  // longer tokens go to fscanf

// One byte more than a block for the NUL that ends the valid bytes: no digit,
// sign, point, exponent letter or white space, so every scan stops there.
// Thirty-two more after it, since tokens are looked at sixteen bytes at a
// time and their digits eight at a time (bytes past the NUL never decide
// anything). The files are read one after the other, so one buffer serves
// both.
constexpr size_t HOLGURA = 32;
char bloque[TAM_BLOQUE + 1 + HOLGURA];

struct lector {
    int fd;
    off_t base;  // file offset of bloque[0]
    size_t fin;  // valid bytes in bloque
    size_t pos;  // next byte to look at
    bool eof;    // the file holds nothing past bloque[fin - 1]
    bool error;  // pread failed: the rest goes to fscanf
};

// Ensures that more than MAX_TOKEN bytes from pos are in the buffer, or that
// the file ends within them.
void rellenar(lector& l)
{
    const size_t resto = l.fin - l.pos;
    std::memmove(bloque, bloque + l.pos, resto);
    l.base += static_cast<off_t>(l.pos);
    l.pos = 0;
    l.fin = resto;
    while (!l.eof && l.fin <= MAX_TOKEN) {
        const ssize_t n = pread(l.fd, bloque + l.fin, TAM_BLOQUE - l.fin, l.base + static_cast<off_t>(l.fin));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            l.error = n < 0;
            l.eof = true;
        } else {
            l.fin += static_cast<size_t>(n);
        }
    }
    bloque[l.fin] = '\0';
}

// The white space that "%f" skips in the C locale.
constexpr bool es_blanco(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool es_digito(char c) { return static_cast<unsigned char>(c - '0') < 10; }

constexpr float POT10[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr double INV10[9] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8};

}  // namespace

// The float nearest to w * 10^e (ties to even), as strtof gives it, for
// w <= 2^24 and -10 <= e <= 10. The sign is the caller's: the result is +0 or
// positive.
float decimal_corto(uint32_t w, int e)
{
    // w and 10^e are exact floats, so for e >= 0 the one correctly rounded
    // product is the result (so is the quotient for e = -9, -10).
    if (e >= 0) {
        return static_cast<float>(w) * POT10[e];
    }
    if (e < -8) {
        return static_cast<float>(w) / POT10[-e];
    }
    // For 1 <= k = -e <= 8 a double product is faster than the float quotient
    // and rounds the same. q = w / 10^k is never a float midpoint: if q is a
    // dyadic rational, 5^k divides w and q has at most 24 significant bits.
    // Its distance to the nearest midpoint m = (2c+1) 2^(b-24), with q in
    // [2^b, 2^(b+1)), is |w 2^(24-b) - (2c+1) 10^k| / (10^k 2^(24-b)), at
    // least 2^b / (10^k 2^24) since the numerator is a nonzero integer; that
    // is more than q / (10^k 2^25), a relative distance above 2.98e-16 for
    // k <= 8. The double w * fl(10^-k) carries two roundings, a relative
    // error below 2^-52 = 2.22e-16, so it lies on q's side of every midpoint
    // and narrows to the same float as q.
    return static_cast<float>(static_cast<double>(w) * INV10[-e]);
}

namespace {

// The value of eight decimal digits, one per byte (0 to 9), the most
// significant in the lowest byte: pairs, quadruples, then the eight combined.
inline uint64_t valor_de_cifras(uint64_t d)
{
    d = (d * 2561) >> 8 & 0x00FF00FF00FF00FFull;
    d = (d * 6553601) >> 16 & 0x0000FFFF0000FFFFull;
    return (d * 42949672960001ull) >> 32;
}

// The value of the n <= 8 decimal digits at p (bytes '0' to '9'): the n
// digits into the top bytes, zeros (leading zeros) below.
inline uint64_t cifras_de(const char* p, int n)
{
    if (n == 0) {
        return 0;
    }
    uint64_t v;
    std::memcpy(&v, p, 8);
    return valor_de_cifras((v - 0x3030303030303030ull) << (8 * (8 - n)));
}

// x with the sign bit of a negative token.
inline float con_signo(float x, bool negativo)
{
    return std::bit_cast<float>(std::bit_cast<uint32_t>(x) | static_cast<uint32_t>(negativo) << 31);
}

constexpr uint64_t POT10_ENTERA[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The commonest token, [+-] digits . digits followed by white space, at most
// eight digits on either side, converted from one sixteen-byte look at it:
// the same value convertir gives it (the same w and exponent into
// decimal_corto). Returns its length, or 0 for any other token.
inline size_t convertir_corto(const char* p, float* valor)
{
    const bool negativo = p[0] == '-';
    const unsigned signo = negativo || p[0] == '+';
    {
        // First the shape that printf's "%f" gives a number below 10: one
        // digit, the point, six digits. The eight bytes minus "0.000000"
        // are each at most 9, the point's 0, exactly when they have that
        // shape (a byte below its character borrows, and sets a high bit;
        // one above sets it in the sum).
        uint64_t x;
        std::memcpy(&x, p + signo, 8);
        x -= 0x3030303030302E30ull;
        if (((x | (x + 0x7676767676767676ull)) & 0x8080808080808080ull) == 0 && (x & 0xFF00) == 0 &&
            es_blanco(static_cast<unsigned char>(p[signo + 8]))) {
            // The seven digits in order, a leading zero in place of the point.
            const uint64_t w = valor_de_cifras((x & 0xFFFFFFFFFFFF0000ull) | (x & 0xFF) << 8);
            *valor = con_signo(decimal_corto(static_cast<uint32_t>(w), -6), negativo);
            return signo + 8;
        }
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const auto cifras = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
    // White space: ' ', or '\t' to '\r'.
    const __m128i c = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    const auto blancos = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(4)), c))));
    const unsigned no_cifras = ~cifras;  // bits 16 and up set: every scan ends by then
    const unsigned punto = static_cast<unsigned>(std::countr_zero(no_cifras >> signo)) + signo;
    if (punto == signo || p[punto] != '.') {
        return 0;
    }
    const unsigned fin = static_cast<unsigned>(std::countr_zero(no_cifras >> (punto + 1))) + punto + 1;
    const unsigned enteras = punto - signo;
    const unsigned fraccion = fin - punto - 1;
    if (fraccion == 0 || enteras > 8 || fraccion > 8 || ((blancos >> fin) & 1) == 0) {
        return 0;
    }
    const uint64_t w = cifras_de(p + signo, static_cast<int>(enteras)) * POT10_ENTERA[fraccion] +
                       cifras_de(p + punto + 1, static_cast<int>(fraccion));
    if (w > (uint64_t{1} << 24)) {
        return 0;
    }
    *valor = con_signo(decimal_corto(static_cast<uint32_t>(w), -static_cast<int>(fraccion)), negativo);
    return fin;
}

// Converts the plain decimal token at p: [+-] digits [. digits] [(e|E) [+-] digits],
// at least one mantissa digit, followed by white space or the end of the file
// (final: p's token may end at the NUL). Returns its length, or 0 if the
// token has any other shape: fscanf decides what it is.
size_t convertir(const char* p, bool final, float* valor)
{
    const char* c = p;
    const bool negativo = *c == '-';
    c += *c == '-' || *c == '+';
    uint64_t w = 0;
    const char* inicio = c;
    for (; es_digito(*c); ++c) {
        w = w * 10 + static_cast<uint64_t>(*c - '0');
    }
    int exp10 = 0;
    int cifras = static_cast<int>(c - inicio);
    if (*c == '.') {
        const char* f = ++c;
        // Up to eight fraction digits at once: n = how many of the next eight
        // bytes are digits before the first that is not, and their value.
        uint64_t v;
        std::memcpy(&v, c, 8);
        const uint64_t x = v - 0x3030303030303030ull;
        // A byte is a digit when it was '0'..'9': subtracting '0' left it below
        // 10 without a borrow. Borrows only run into later bytes, past the
        // first non-digit, which the count does not look at.
        const uint64_t no_digito = (x | (x + 0x7676767676767676ull)) & 0x8080808080808080ull;
        const int n = no_digito == 0 ? 8 : std::countr_zero(no_digito) / 8;
        if (n > 0) {
            // The n digits into the top bytes, zeros (leading zeros) below.
            w = w * POT10_ENTERA[n] + valor_de_cifras(x << (8 * (8 - n)));
            c += n;
        }
        for (; es_digito(*c); ++c) {
            w = w * 10 + static_cast<uint64_t>(*c - '0');
        }
        exp10 = -static_cast<int>(c - f);
        cifras += static_cast<int>(c - f);
    }
    if (cifras == 0) {
        return 0;
    }
    if (*c == 'e' || *c == 'E') {
        const char* k = c + 1;
        const bool exp_negativo = *k == '-';
        k += *k == '-' || *k == '+';
        const char* d = k;
        int e = 0;
        for (; es_digito(*k) && k - d < 5; ++k) {
            e = e * 10 + (*k - '0');
        }
        if (k == d || es_digito(*k)) {
            return 0;  // "1e", "1e+" (fscanf consumes them its own way), or a huge exponent
        }
        exp10 += exp_negativo ? -e : e;
        c = k;
    }
    const size_t largo = static_cast<size_t>(c - p);
    // The token must end here; anything else is for fscanf.
    if (largo >= MAX_TOKEN || (*c == '\0' ? !final : !es_blanco(static_cast<unsigned char>(*c)))) {
        return 0;
    }
    if (cifras <= 19 && w <= (uint64_t{1} << 24) && exp10 >= -10 && exp10 <= 10) {
        *valor = con_signo(decimal_corto(static_cast<uint32_t>(w), exp10), negativo);
        return largo;
    }
    // Any other plain decimal: strtof, which is what "%f" stores.
    char texto[MAX_TOKEN];
    std::memcpy(texto, p, largo);
    texto[largo] = '\0';
    *valor = std::strtof(texto, nullptr);
    return largo;
}

// The pages of the table being filled are made present a stretch at a time
// (MADV_POPULATE_WRITE, Linux 5.14), just ahead of the numbers that go into
// them: one system call for a stretch instead of one page fault for each
// page, which under a hypervisor costs several microseconds. Nothing is
// written and nothing more is kept than the run would touch anyway (at most
// one stretch past the last number read). Without the call, the pages come
// by fault as before.
#if !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif
constexpr size_t TRAMO_PAGINAS_BYTES = size_t{1} << 17;

struct paginas {
    uintptr_t hecho;  // the pages below this address are present
    uintptr_t fin;    // end of the table's part to be filled
    bool sirve;       // the call works here
};

// Makes the whole pages from desde to hasta present in one call (only
// advice); the end of the last of them, or 0 where the call does not work
// here.
inline uintptr_t hacer_presentes(uintptr_t desde, uintptr_t hasta)
{
    const uintptr_t pagina = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    desde &= ~(pagina - 1);
    hasta = (hasta + pagina - 1) & ~(pagina - 1);
    if (hasta <= desde) {
        return hasta;
    }
    return madvise(reinterpret_cast<void*>(desde), hasta - desde, MADV_POPULATE_WRITE) == 0 ? hasta : 0;
}

// Asks for the whole 2 MiB pages from desde to desde + bytes in large
// pages: the first write to a fresh page of 4 KiB is most of the cost of
// reading from the page cache on this kind of machine (some 9 us, measured,
// 5 us even after the page was made present), and a large page is made
// present at once, for some 0.3 ms (the table's part that 40,000 elements
// fill: 34 to 25 ms of reading, measured). Only advice: where the system has
// none to give, nothing changes.
inline void en_paginas_grandes(void* desde, size_t bytes)
{
    constexpr uintptr_t GRANDE = uintptr_t{2} << 20;
    const auto a = reinterpret_cast<uintptr_t>(desde);
    const auto primera = (a + GRANDE - 1) & ~(GRANDE - 1);
    const auto hasta = (a + bytes) & ~(GRANDE - 1);
    if (hasta > primera) {
        madvise(reinterpret_cast<void*>(primera), hasta - primera, MADV_HUGEPAGE);
    }
}

inline void traer_paginas(paginas& p, const float* siguiente)
{
    const auto a = reinterpret_cast<uintptr_t>(siguiente);
    if (!p.sirve || a < p.hecho) {
        return;
    }
    const uintptr_t hecho = hacer_presentes(a, a + TRAMO_PAGINAS_BYTES < p.fin ? a + TRAMO_PAGINAS_BYTES : p.fin);
    p.sirve = hecho != 0;
    p.hecho = hecho;
}

// The white space of the 64 bytes at p, one bit each.
inline uint64_t blancos_de(const char* p)
{
    uint64_t m = 0;
    for (int b = 0; b < 4; ++b) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b));
        const __m128i c = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
        const auto r = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(4)), c))));
        m |= static_cast<uint64_t>(r) << (16 * b);
    }
    return m;
}

// False when the 64 bytes at w hold no white space (a token longer than
// them); otherwise their tokens (ventana_desde in lector.h).
inline bool ventana_de(const char* w, ventana& v) { return ventana_desde(blancos_de(w), v); }

// Whether the window functions (ventana_avx512.cpp) run on this CPU.
const bool VENTANA_REGULAR = cpu_avx512_bytes();
constexpr size_t LEE_VENTANA_REGULAR = 128;  // the bytes it reads

// Reads from the buffer at l.pos, while more than VENTANA bytes are left,
// the tokens that convertir_corto takes, window by window: the starts of
// the tokens of 64 bytes come from one look at their white space, so each
// token is converted without waiting for the one before it. Stops at a
// token of another shape, near the end of the buffer or when n reaches
// cuantos; returns n, with l.pos past the last token read and before the
// next token.
constexpr size_t VENTANA = 64 + MAX_TOKEN;
static_assert(VENTANA >= LEE_VENTANA_REGULAR);

int64_t leer_ventanas(lector& l, paginas& pg, float* destino, int64_t cuantos, int64_t n)
{
    size_t pos = l.pos;
    while (n < cuantos && l.fin - pos > VENTANA) {
        traer_paginas(pg, destino + n + 64);
        // The table's lines ahead of the numbers, for writing: fresh pages
        // are in no cache, and a store that misses holds up the ones after it.
        __builtin_prefetch(destino + n + 128, 1);
        if (VENTANA_REGULAR) {
            // The windows whose tokens all have printf's shape, eight
            // tokens at once, as far as the pages made present go. (Each
            // takes at most seven, since such a token and its white space
            // take nine bytes, and only with eight left: n stays below
            // cuantos.)
            int64_t tope = cuantos;
            if (pg.sirve) {
                const auto presentes =
                    static_cast<int64_t>((pg.hecho - reinterpret_cast<uintptr_t>(destino)) / sizeof(float));
                tope = presentes < cuantos ? presentes : cuantos;
            }
            n += ventanas_regulares(bloque, &pos, l.fin - VENTANA - 1, destino + n, tope - n);
            if (l.fin - pos <= VENTANA) {
                break;
            }
        }
        const char* w = bloque + pos;
        ventana v;
        if (!ventana_de(w, v)) {
            break;  // a token longer than the window
        }
        uint64_t inicios = v.inicios;
        while (inicios != 0) {
            const int s = std::countr_zero(inicios);
            inicios &= inicios - 1;
            float v;
            const size_t largo = convertir_corto(w + s, &v);
            if (largo == 0) {
                l.pos = pos + static_cast<size_t>(s);
                _mm_sfence();  // the streamed stores before any other
                return n;  // for the general path
            }
            // Straight to memory: the table's lines are written whole, in
            // order, and not read again while reading, so they need not be
            // fetched first.
            _mm_stream_si32(reinterpret_cast<int*>(destino + n), std::bit_cast<int>(v));
            ++n;
            if (n == cuantos) {
                l.pos = pos + static_cast<size_t>(s) + largo;
                _mm_sfence();
                return n;
            }
        }
        pos += v.hasta;
    }
    l.pos = pos;
    _mm_sfence();
    return n;
}

void leer_reales_rapido(std::FILE* f, float* destino, int64_t cuantos)
{
    const off_t inicio = ftello(f);
    if (inicio < 0) {
        leer_reales_literal(f, destino, cuantos);
        return;
    }
    lector l{fileno(f), inicio, 0, 0, false, false};
    rellenar(l);
    paginas pg{0, reinterpret_cast<uintptr_t>(destino + cuantos), cuantos > 0};
    for (int64_t n = 0; n < cuantos; ++n) {
        n = leer_ventanas(l, pg, destino, cuantos, n);
        if (n == cuantos) {
            break;
        }
        for (;;) {
            while (es_blanco(static_cast<unsigned char>(bloque[l.pos]))) {
                ++l.pos;
            }
            if (l.fin - l.pos > MAX_TOKEN || l.eof) {
                break;
            }
            rellenar(l);  // the token (or more blanks) may go on past the buffer
        }
        if (l.error) {
            // Let the C library read the rest from here.
            fseeko(f, l.base + static_cast<off_t>(l.pos), SEEK_SET);
            leer_reales_literal(f, destino + n, cuantos - n);
            return;
        }
        if (l.pos == l.fin) {
            return;  // end of file: this read and all later ones fail
        }
        traer_paginas(pg, destino + n);
        float v;
        size_t largo = convertir_corto(bloque + l.pos, &v);
        if (largo == 0) {
            largo = convertir(bloque + l.pos, l.eof, &v);
        }
        if (largo > 0) {
            destino[n] = v;
            l.pos += largo;
            continue;
        }
        // A token of another shape: fscanf reads it from its first character.
        const off_t aqui = l.base + static_cast<off_t>(l.pos);
        if (fseeko(f, aqui, SEEK_SET) != 0) {
            leer_reales_literal(f, destino + n, cuantos - n);
            return;
        }
        const int r = std::fscanf(f, "%f", &destino[n]);
        const off_t despues = ftello(f);
        if (despues < 0) {
            leer_reales_literal(f, destino + n + 1, cuantos - n - 1);
            return;
        }
        if (r != 1 && despues == aqui) {
            // A failed read that consumed nothing: every later read starts at
            // the same character and fails in the same way.
            return;
        }
        l.base = despues;
        l.pos = 0;
        l.fin = 0;
        l.eof = false;
        rellenar(l);
    }
    fseeko(f, l.base + static_cast<off_t>(l.pos), SEEK_SET);
}

// A piece of the stream for leer_reales_por_trozos: the bytes from desde
// to hasta - 1 (and those after, up to MAX_TOKEN + 1 more, for the last
// token), with the tokens that begin there. Tokens are plain decimals while
// convertir_corto or convertir take them; the first that is not, or a
// failed read of the file, ends the piece there (irregular).
struct pieza {
    char* texto;     // the bytes from desde - 1 on, then a NUL and HOLGURA more
    float* valores;  // the numbers of the tokens, in order
    off_t desde;
    off_t hasta;
    int64_t n;        // tokens converted
    off_t fin;        // the file offset just past the last of them
    bool irregular;   // a token of another shape (or a failed read) after them
};

// Reads piece p of the file fd of tam bytes whose numbers begin at inicio:
// converts up to limite of its tokens (those that begin within it).
void leer_pieza(int fd, off_t inicio, off_t tam, int64_t limite, pieza& p)
{
    p.n = 0;
    p.irregular = false;
    p.fin = p.desde;
    // Byte desde - 1 tells whether a token begins at desde; before inicio
    // there is none to look at (fscanf starts there).
    const off_t primero = p.desde > inicio ? p.desde - 1 : p.desde;
    const off_t mas_alla = p.hasta + static_cast<off_t>(MAX_TOKEN) + 1;
    const off_t ultimo = mas_alla < tam ? mas_alla : tam;
    char* t = p.texto;
    if (p.desde == primero) {
        *t++ = ' ';
    }
    size_t leidos = 0;
    const auto quiere = static_cast<size_t>(ultimo - primero);
    while (leidos < quiere) {
        const ssize_t r = pread(fd, t + leidos, quiere - leidos, primero + static_cast<off_t>(leidos));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            p.irregular = true;  // the one-stream reader reads on from before this piece
            return;
        }
        leidos += static_cast<size_t>(r);
    }
    char* const fin = t + leidos;
    std::memset(fin, 0, 1 + HOLGURA);
    const bool final = ultimo == tam;  // the last token may end at the NUL
    const char* c = p.texto + 1;       // byte desde
    if (!es_blanco(static_cast<unsigned char>(c[-1])) && p.desde > inicio) {
        while (c < fin && !es_blanco(static_cast<unsigned char>(*c))) {
            ++c;  // the end of a token of the piece before
        }
    }
    const auto posicion = [&](const char* q) { return p.desde + static_cast<off_t>(q - (p.texto + 1)); };
    while (p.n < limite) {
        while (c < fin && es_blanco(static_cast<unsigned char>(*c))) {
            ++c;
        }
        if (c == fin || posicion(c) >= p.hasta) {
            return;
        }
        if (VENTANA_REGULAR && p.n + 8 <= limite) {
            // The tokens of window after window from here, eight at once,
            // while every one has printf's shape and each window lies
            // within the piece (so its tokens all begin there) with 128
            // bytes readable from it.
            const ptrdiff_t en = c - p.texto;
            const ptrdiff_t por_pieza = static_cast<ptrdiff_t>(p.hasta - 64 - p.desde) + 1;
            const ptrdiff_t por_lectura = (fin - p.texto) - static_cast<ptrdiff_t>(LEE_VENTANA_REGULAR);
            const ptrdiff_t ultima = por_pieza < por_lectura ? por_pieza : por_lectura;
            if (ultima >= en) {
                auto pos = static_cast<size_t>(en);
                const int64_t m =
                    ventanas_regulares(p.texto, &pos, static_cast<size_t>(ultima), p.valores + p.n, limite - p.n);
                if (m > 0) {
                    p.n += m;
                    c = p.texto + pos;
                    const char* q = c;  // past the last window's last white space
                    while (es_blanco(static_cast<unsigned char>(q[-1]))) {
                        --q;  // back to the end of its last token
                    }
                    p.fin = posicion(q);
                    continue;
                }
            }
        }
        float v;
        size_t largo = convertir_corto(c, &v);
        if (largo == 0) {
            largo = convertir(c, final, &v);
        }
        if (largo == 0) {
            p.irregular = true;
            return;
        }
        p.valores[p.n++] = v;
        c += largo;
        p.fin = posicion(c);
    }
}

// The memory of the pieces, kept from one file to the next of a loading.
reserva memoria_piezas;

}  // namespace

bool leer_reales_por_trozos(std::FILE* f, float* destino, int64_t cuantos, int piezas, size_t trozo)
{
    struct stat st{};
    const off_t inicio = ftello(f);
    if (inicio < 0 || fstat(fileno(f), &st) != 0 || piezas < 1 || trozo < 1) {
        return false;
    }
    if (cuantos <= 0) {
        return true;  // nothing to read: no read is made
    }
    piezas = piezas < MAX_HILOS ? piezas : MAX_HILOS;
    const off_t tam = st.st_size;
    // Each piece's bytes and numbers: a token and the white space after it
    // take two bytes at least, so at most trozo / 2 + 1 begin in a piece.
    const size_t bytes_texto = (trozo + MAX_TOKEN + 2 + 1 + HOLGURA + 63) / 64 * 64;
    const size_t max_valores = trozo / 2 + 1;
    const size_t bytes_piezas = static_cast<size_t>(piezas) * (bytes_texto + max_valores * sizeof(float));
    // Pieces' memory that this file is the first to use: its whole 2 MiB
    // pages in large pages, and made present by each piece's thread before
    // the first round writes them (a fault a page would cost more than the
    // reading of the page here).
    const bool nueva = bytes_piezas > memoria_piezas.bytes;
    auto* m = static_cast<char*>(asegurar(memoria_piezas, bytes_piezas));
    if (m == nullptr) {
        return false;
    }
    if (nueva) {
        en_paginas_grandes(m, bytes_piezas);
    }
    pieza trozos[MAX_HILOS];
    int64_t base[MAX_HILOS];  // where piece k's numbers go in destino
    int64_t toma[MAX_HILOS];  // how many of them are taken
    for (int k = 0; k < piezas; ++k) {
        trozos[k].texto = m + static_cast<size_t>(k) * bytes_texto;
        trozos[k].valores = reinterpret_cast<float*>(m + static_cast<size_t>(piezas) * bytes_texto) +
                            static_cast<size_t>(k) * max_valores;
    }
    const int fd = fileno(f);
    int64_t hecho = 0;
    off_t fin = inicio;         // where the stream stands after the numbers taken
    bool seguir = true;         // more pieces to read
    bool por_el_flujo = false;  // the rest for the one-stream reader, from fin
    for (off_t pos = inicio; seguir && pos < tam; pos += static_cast<off_t>(piezas) * static_cast<off_t>(trozo)) {
        // One round: piezas pieces, each read on its own, then taken in
        // order, then their numbers copied into place (in vecpal_p both by
        // the threads side by side: the first write to each page of the
        // table costs the most here).
        en_equipo([&] {
            repartir(piezas, 1, [&](int64_t desde, int64_t hasta) {
              for (auto k = static_cast<int>(desde); k < hasta; ++k) {
                pieza& p = trozos[k];
                p.desde = pos + static_cast<off_t>(k) * static_cast<off_t>(trozo);
                p.hasta = p.desde + static_cast<off_t>(trozo) < tam ? p.desde + static_cast<off_t>(trozo) : tam;
                p.n = 0;
                p.irregular = false;
                p.fin = p.desde;
                if (p.desde < tam) {
                    if (nueva && pos == inicio) {
                        // Its text, and room for the numbers of tokens of
                        // eight bytes with their white space (printf's
                        // usual ones take more; the rest come by fault).
                        const auto largo = static_cast<size_t>(p.hasta - p.desde);
                        const auto texto = reinterpret_cast<uintptr_t>(p.texto);
                        const auto valores = reinterpret_cast<uintptr_t>(p.valores);
                        hacer_presentes(texto, texto + largo + MAX_TOKEN + 2 + 1 + HOLGURA);
                        hacer_presentes(valores, valores + (largo / 8 + 1) * sizeof(float));
                    }
                    leer_pieza(fd, inicio, tam, static_cast<int64_t>(max_valores), p);
                }
              }
            });
            uno_del_equipo([&] {
              for (int k = 0; k < piezas; ++k) {
                pieza& p = trozos[k];
                base[k] = hecho;
                toma[k] = 0;
                if (!seguir || p.desde >= tam) {
                    seguir = false;
                    continue;
                }
                toma[k] = p.n < cuantos - hecho ? p.n : cuantos - hecho;
                hecho += toma[k];
                if (toma[k] > 0) {
                    fin = p.fin;
                }
                if (hecho == cuantos) {
                    if (toma[k] < p.n) {
                        // Where the last number taken ends: the piece read
                        // again up to it (its first numbers rewritten alike).
                        leer_pieza(fd, inicio, tam, toma[k], p);
                        fin = p.fin;
                    }
                    seguir = false;
                } else if (p.irregular) {
                    por_el_flujo = true;
                    seguir = false;
                } else if (p.hasta == tam) {
                    fin = tam;  // end of file: the reads left fail
                    seguir = false;
                }
              }
            });
            repartir(piezas, 1, [&](int64_t desde, int64_t hasta) {
              for (auto k = static_cast<int>(desde); k < hasta; ++k) {
                if (toma[k] > 0) {
                    float* const d = destino + base[k];
                    paginas pg{0, reinterpret_cast<uintptr_t>(d + toma[k]), true};
                    for (int64_t q = 0; q < toma[k]; q += static_cast<int64_t>(TRAMO_PAGINAS_BYTES / sizeof(float))) {
                        traer_paginas(pg, d + q);
                    }
                    std::memcpy(d, trozos[k].valores, static_cast<size_t>(toma[k]) * sizeof(float));
                }
              }
            }, false);
        });
    }
    if (por_el_flujo) {
        // From the end of the last number taken on (white space, then the
        // token of another shape, or what could not be read), the
        // one-stream reader.
        if (fseeko(f, fin, SEEK_SET) != 0) {
            leer_reales_literal(f, destino + hecho, cuantos - hecho);
        } else {
            leer_reales_rapido(f, destino + hecho, cuantos - hecho);
        }
        return true;
    }
    fseeko(f, hecho < cuantos ? tam : fin, SEEK_SET);
    return true;
}

void terminar_lectura()
{
    liberar(memoria_piezas);
}

bool fichero_regular(std::FILE* f)
{
    struct stat st{};
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

void leer_reales(std::FILE* f, float* destino, int64_t cuantos)
{
    if (!fichero_regular(f)) {
        leer_reales_literal(f, destino, cuantos);
        return;
    }
    if (cuantos > 0) {
        en_paginas_grandes(destino, static_cast<size_t>(cuantos) * sizeof(float));  // the table's part to be filled
    }
    // In vecpal_p the threads read pieces of the file side by side.
    if (hilos_a_la_vez() > 1 &&
        leer_reales_por_trozos(f, destino, cuantos, PIEZAS_POR_HILO * hilos_a_la_vez(), TROZO_LECTURA)) {
        return;
    }
    leer_reales_rapido(f, destino, cuantos);
}
