// The general conversion of a plain decimal token, for the tokens that
// convertir_corto (conversion.h) does not take.
#include "run/conversion.h"

#include <cstdlib>

namespace lectura {

namespace {

inline bool es_digito(char c) { return static_cast<unsigned char>(c - '0') < 10; }

}  // namespace

size_t convertir(const char* p, bool final, float* valor)
{
    using namespace detalle;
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
    if (largo >= MAX_TOKEN_BYTES || (*c == '\0' ? !final : !es_blanco(static_cast<unsigned char>(*c)))) {
        return 0;
    }
    if (cifras <= 19 && w <= (uint64_t{1} << 24) && exp10 >= -10 && exp10 <= 10) {
        *valor = con_signo(decimal_corto(static_cast<uint32_t>(w), exp10), negativo);
        return largo;
    }
    // Any other plain decimal: strtof, which is what "%f" stores.
    char texto[MAX_TOKEN_BYTES];
    std::memcpy(texto, p, largo);
    texto[largo] = '\0';
    *valor = std::strtof(texto, nullptr);
    return largo;
}

}  // namespace lectura
