// The number reader: every number is read with the semantics of one fscanf
// call with "%f": what it consumes, what it stores, and what a failed read
// leaves.
#include "run/lector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

void leer_reales_literal(std::FILE* f, float* destino, int64_t cuantos)
{
    for (int64_t i = 0; i < cuantos; ++i) {
        (void)std::fscanf(f, "%f", &destino[i]);
    }
}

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
// Eight more after it, since the fraction is scanned eight bytes at a time
// (bytes past the NUL are never used). The files are read one after the
// other, so one buffer serves both.
char bloque[TAM_BLOQUE + 1 + 8];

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
            // The n digits into the top bytes, zeros (leading zeros) below;
            // then pairs, quadruples and the eight combined.
            uint64_t d = n == 8 ? x : x << (8 * (8 - n));
            d = (d * 2561) >> 8 & 0x00FF00FF00FF00FFull;
            d = (d * 6553601) >> 16 & 0x0000FFFF0000FFFFull;
            d = (d * 42949672960001ull) >> 32;
            constexpr uint64_t POT10_ENTERA[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
            w = w * POT10_ENTERA[n] + d;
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
        *valor = std::bit_cast<float>(std::bit_cast<uint32_t>(decimal_corto(static_cast<uint32_t>(w), exp10)) |
                                      static_cast<uint32_t>(negativo) << 31);
        return largo;
    }
    // Any other plain decimal: strtof, which is what "%f" stores.
    char texto[MAX_TOKEN];
    std::memcpy(texto, p, largo);
    texto[largo] = '\0';
    *valor = std::strtof(texto, nullptr);
    return largo;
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
    for (int64_t n = 0; n < cuantos; ++n) {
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
        float v;
        const size_t largo = convertir(bloque + l.pos, l.eof, &v);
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

}  // namespace

bool fichero_regular(std::FILE* f)
{
    struct stat st{};
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

void leer_reales(std::FILE* f, float* destino, int64_t cuantos)
{
    if (VECPAL_LITERAL || !fichero_regular(f)) {
        leer_reales_literal(f, destino, cuantos);
        return;
    }
    leer_reales_rapido(f, destino, cuantos);
}
