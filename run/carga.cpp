// Reading the input files. Every number is read with the semantics of one
// fscanf call with "%f" (the count with "%d"): what it consumes, what it
// stores, and what a failed read leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "run/ejecucion.h"

bool leer_cuenta(std::FILE* f, const char* num_vec, int32_t* nvec)
{
    int cuenta = 0;
    const bool leida = std::fscanf(f, "%d", &cuenta) == 1;
    if (num_vec != nullptr) {
        // The low 32 bits of strtol's result, taken as a signed int.
        const long valor = std::strtol(num_vec, nullptr, 10);
        *nvec = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(valor)));
        return true;
    }
    if (!leida) {
        return false;
    }
    *nvec = cuenta;
    return true;
}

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

constexpr size_t TAM_BLOQUE = 1 << 20;
constexpr size_t MAX_TOKEN = 64;  // longer tokens go to fscanf

char bloque[TAM_BLOQUE];

struct lector {
    int fd;
    off_t base;      // file offset of bloque[0]
    size_t fin;      // valid bytes in bloque
    size_t pos;      // next byte to look at
    bool eof;        // the file holds nothing past bloque[fin - 1]
    bool error;      // pread failed: the rest goes to fscanf
};

// Ensures that at least MAX_TOKEN + 1 bytes from pos are in the buffer, or
// that the file ends within them.
void rellenar(lector& l)
{
    if (l.eof || l.fin - l.pos > MAX_TOKEN) {
        return;
    }
    const size_t resto = l.fin - l.pos;
    std::memmove(bloque, bloque + l.pos, resto);
    l.base += static_cast<off_t>(l.pos);
    l.pos = 0;
    l.fin = resto;
    while (!l.eof && l.fin - l.pos <= MAX_TOKEN) {
        const ssize_t n = pread(l.fd, bloque + l.fin, TAM_BLOQUE - l.fin, l.base + static_cast<off_t>(l.fin));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            l.error = true;
            l.eof = true;
        } else if (n == 0) {
            l.eof = true;
        } else {
            l.fin += static_cast<size_t>(n);
        }
    }
}

// The white space that "%f" skips in the C locale.
inline bool es_blanco(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool es_digito(char c) { return c >= '0' && c <= '9'; }

constexpr float POT10[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Converts the plain decimal token at p: [+-] digits [. digits] [(e|E) [+-] digits],
// at least one mantissa digit, followed by white space or the end of the file.
// Returns its length, or 0 if the token has any other shape (fscanf decides).
size_t convertir(const char* p, size_t disponible, bool final_fichero, float* valor)
{
    size_t i = 0;
    const bool negativo = p[0] == '-';
    if (p[0] == '-' || p[0] == '+') {
        i = 1;
    }
    uint64_t w = 0;
    int cifras = 0;  // significant digits in w
    int cifras_mantisa = 0;
    int exp10 = 0;
    bool exacto = true;  // w holds every digit
    for (; i < disponible && es_digito(p[i]); ++i, ++cifras_mantisa) {
        if (cifras < 19) {
            w = w * 10 + static_cast<uint64_t>(p[i] - '0');
            cifras += w != 0;
        } else {
            exacto = false;
        }
    }
    if (i < disponible && p[i] == '.') {
        for (++i; i < disponible && es_digito(p[i]); ++i, ++cifras_mantisa) {
            if (cifras < 19) {
                w = w * 10 + static_cast<uint64_t>(p[i] - '0');
                cifras += w != 0;
                exp10 -= 1;
            } else {
                exacto = false;
            }
        }
    }
    if (cifras_mantisa == 0) {
        return 0;
    }
    if (i < disponible && (p[i] == 'e' || p[i] == 'E')) {
        size_t k = i + 1;
        bool exp_negativo = false;
        if (k < disponible && (p[k] == '-' || p[k] == '+')) {
            exp_negativo = p[k] == '-';
            ++k;
        }
        int e = 0;
        int cifras_exp = 0;
        for (; k < disponible && es_digito(p[k]); ++k, ++cifras_exp) {
            e = e * 10 + (p[k] - '0');
            if (cifras_exp >= 4) {
                return 0;
            }
        }
        if (cifras_exp == 0) {
            return 0;  // "1e", "1e+": fscanf consumes them its own way
        }
        exp10 += exp_negativo ? -e : e;
        i = k;
    }
    // The token must end here; anything else is for fscanf.
    if (i >= MAX_TOKEN || (i < disponible ? !es_blanco(p[i]) : !final_fichero)) {
        return 0;
    }
    if (exacto && w <= (uint64_t{1} << 24) && exp10 >= -10 && exp10 <= 10) {
        // w and 10^|exp10| are exact floats, so one correctly rounded float
        // operation gives the correctly rounded result, as strtof does.
        const float m = static_cast<float>(w);
        const float r = exp10 >= 0 ? m * POT10[exp10] : m / POT10[-exp10];
        *valor = negativo ? -r : r;
        return i;
    }
    // Any other plain decimal: strtof, which is what "%f" stores.
    char texto[MAX_TOKEN + 1];
    std::memcpy(texto, p, i);
    texto[i] = '\0';
    *valor = std::strtof(texto, nullptr);
    return i;
}

void leer_reales_rapido(std::FILE* f, float* destino, int64_t cuantos)
{
    const off_t inicio = ftello(f);
    if (inicio < 0) {
        leer_reales_literal(f, destino, cuantos);
        return;
    }
    lector l{fileno(f), inicio, 0, 0, false, false};
    for (int64_t n = 0; n < cuantos; ++n) {
        rellenar(l);
        while (l.pos < l.fin && es_blanco(bloque[l.pos])) {
            ++l.pos;
            rellenar(l);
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
        const size_t largo = convertir(bloque + l.pos, l.fin - l.pos, l.eof, &v);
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
    }
    fseeko(f, l.base + static_cast<off_t>(l.pos), SEEK_SET);
}

}  // namespace

void leer_reales(std::FILE* f, float* destino, int64_t cuantos)
{
    struct stat st{};
    if (VECPAL_LITERAL || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        leer_reales_literal(f, destino, cuantos);
        return;
    }
    leer_reales_rapido(f, destino, cuantos);
}
