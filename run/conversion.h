// The conversion of the input's plain decimal tokens to float, as fscanf's
// "%f" stores them: a short path for the commonest shapes, defined here so
// that the readers' per-token loops take it inline, and a general one
// (conversion.cpp) for any other plain decimal. A token of any other shape
// is not converted: fscanf decides what it is.
//
// Not for the AVX-512 object (ventana_avx512.cpp): these inline functions
// have external linkage, and the one copy of each that the link keeps could
// be one built for that CPU.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The float nearest to w * 10^e (ties to even), as strtof gives it, for
// w <= 2^24 and -10 <= e <= 10. The sign is the caller's: the result is +0 or
// positive.
inline float decimal_corto(uint32_t w, int e);

namespace lectura {

// Tokens of this many bytes or more are not converted: fscanf reads them.
constexpr size_t MAX_TOKEN_BYTES = 64;

// The white space that "%f" skips in the C locale.
constexpr bool es_blanco(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The commonest token, [+-] digits . digits followed by white space, at most
// eight digits on either side, converted from one sixteen-byte look at it:
// the same value convertir gives it (the same w and exponent into
// decimal_corto). Returns its length, or 0 for any other token.
inline size_t convertir_corto(const char* p, float* valor);

// Converts the plain decimal token at p: [+-] digits [. digits] [(e|E) [+-] digits],
// at least one mantissa digit, followed by white space or the end of the file
// (final: p's token may end at the NUL). Returns its length, or 0 if the
// token has any other shape: fscanf decides what it is.
size_t convertir(const char* p, bool final, float* valor);

// What the conversions share.
namespace detalle {

inline constexpr float POT10[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
inline constexpr double INV10[9] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8};
inline constexpr uint64_t POT10_ENTERA[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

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

}  // namespace detalle

}  // namespace lectura

inline float decimal_corto(uint32_t w, int e)
{
    using lectura::detalle::INV10;
    using lectura::detalle::POT10;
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

inline size_t lectura::convertir_corto(const char* p, float* valor)
{
    using namespace detalle;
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
