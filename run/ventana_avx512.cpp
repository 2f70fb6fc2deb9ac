// The reader's window of regular tokens, eight at a time, with AVX-512's
// byte permutations (this object is built with -mavx512bw -mavx512vbmi
// -mavx512vbmi2; the reader calls it only where cpu_avx512_bytes() holds).
//
// Each lane takes one token of the shape [+-]d.dddddd followed by white
// space, the shape printf's "%f" gives a number below 10, and performs the
// one-token reader's operations for it (convertir_corto's first test and
// conversion in conversion.h): the same shape test on the same eight bytes,
// the same seven-digit integer w, the double product w * 1e-6 rounded once,
// its rounding to float, and the sign bit of a '-'. The integer is exact
// whatever the order of its partial sums, and the two roundings are the
// instructions the scalar code uses, so every value is the same bit for bit.
#include <immintrin.h>

#include <cstdint>

#include "run/lector.h"

// (Nothing here is an inline function with external linkage that other
// objects also compile, whose one kept copy could then be this object's,
// built for AVX-512: only intrinsics, builtins and lector.h's static
// inline ventana_desde.)
namespace {

inline int convertir_ventana(const char* w, uint64_t inicios, float* destino)
{
    const int k = __builtin_popcountll(inicios);
    if (k > 8) {
        return -1;
    }
    if (k == 0) {
        return 0;
    }
    // The starts of the tokens, in order, as bytes; each into the eight
    // bytes of its lane, plus 0 .. 7: where its bytes are in w[0 .. 127].
    const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45,
                                         44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,
                                         25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5,
                                         4, 3, 2, 1, 0);
    const __m512i inicio = _mm512_maskz_compress_epi8(inicios, iota);
    const __m512i carril = _mm512_set_epi64(0x0707070707070707, 0x0606060606060606, 0x0505050505050505,
                                            0x0404040404040404, 0x0303030303030303, 0x0202020202020202,
                                            0x0101010101010101, 0);
    const __m512i indice = _mm512_add_epi8(_mm512_permutexvar_epi8(carril, inicio),
                                           _mm512_set1_epi64(0x0706050403020100));
    const __m512i bajo = _mm512_loadu_si512(w);
    const __m512i alto = _mm512_loadu_si512(w + 64);
    const __m512i a = _mm512_permutex2var_epi8(bajo, indice, alto);  // bytes s .. s+7
    const __m512i b = _mm512_permutex2var_epi8(bajo, _mm512_add_epi8(indice, _mm512_set1_epi8(8)), alto);
    const __m512i byte = _mm512_set1_epi64(0xFF);
    const __m512i primero = _mm512_and_si512(a, byte);
    const __mmask8 menos = _mm512_cmpeq_epi64_mask(primero, _mm512_set1_epi64('-'));
    const __mmask8 signo = menos | _mm512_cmpeq_epi64_mask(primero, _mm512_set1_epi64('+'));
    // The eight bytes after the sign, and the one after them.
    const __m512i d =
        _mm512_mask_blend_epi64(signo, a, _mm512_or_si512(_mm512_srli_epi64(a, 8), _mm512_slli_epi64(b, 56)));
    const __m512i t = _mm512_mask_blend_epi64(signo, _mm512_and_si512(b, byte),
                                              _mm512_and_si512(_mm512_srli_epi64(b, 8), byte));
    // Each byte minus "0.000000" at most 9, the point's 0.
    const __m512i x = _mm512_sub_epi64(d, _mm512_set1_epi64(0x3030303030302E30));
    const __mmask8 mal =
        _mm512_test_epi64_mask(_mm512_or_si512(x, _mm512_add_epi64(x, _mm512_set1_epi64(0x7676767676767676))),
                               _mm512_set1_epi64(static_cast<int64_t>(0x8080808080808080ull))) |
        _mm512_test_epi64_mask(x, _mm512_set1_epi64(0xFF00));
    // White space after it: ' ', or '\t' to '\r'.
    const __mmask8 blanco = _mm512_cmpeq_epi64_mask(t, _mm512_set1_epi64(' ')) |
                            _mm512_cmple_epu64_mask(_mm512_sub_epi64(t, _mm512_set1_epi64('\t')),
                                                    _mm512_set1_epi64(4));
    const auto carriles = static_cast<__mmask8>((1u << k) - 1);
    if (((mal | static_cast<__mmask8>(~blanco)) & carriles) != 0) {
        return -1;
    }
    // The seven digits in order, a leading zero in place of the point, most
    // significant in the lowest byte: pairs, quadruples, then both halves.
    const __m512i fraccion = _mm512_set1_epi64(static_cast<int64_t>(0xFFFFFFFFFFFF0000ull));
    const __m512i y = _mm512_or_si512(_mm512_and_si512(x, fraccion), _mm512_slli_epi64(_mm512_and_si512(x, byte), 8));
    const __m512i pares = _mm512_maddubs_epi16(y, _mm512_set1_epi16(0x010A));
    const __m512i cuartetos = _mm512_madd_epi16(pares, _mm512_set1_epi32(0x00010064));
    const __m512i entero = _mm512_add_epi64(_mm512_mul_epu32(cuartetos, _mm512_set1_epi64(10000)),
                                            _mm512_srli_epi64(cuartetos, 32));
    const __m512d producto = _mm512_mul_pd(_mm512_cvtepi64_pd(entero), _mm512_set1_pd(1e-6));
    const __m256i valor = _mm256_castps_si256(_mm512_cvtpd_ps(producto));
    const __m256i con_signo = _mm256_mask_or_epi32(valor, menos, valor, _mm256_set1_epi32(INT32_MIN));
    _mm256_mask_storeu_epi32(destino, carriles, con_signo);
    return k;
}

}  // namespace

int ventana_regular(const char* w, uint64_t inicios, float* destino)
{
    return convertir_ventana(w, inicios, destino);
}

int64_t ventanas_regulares(const char* texto, size_t* pos, size_t ultima, float* destino, int64_t maximo)
{
    size_t p = *pos;
    int64_t n = 0;
    while (p <= ultima && n + 8 <= maximo) {
        __builtin_prefetch(destino + n + 128, 1);
        const char* w = texto + p;
        // The window's white space (' ', or '\t' to '\r'), as the
        // reader's blancos_de finds it, and the tokens that end within it.
        const __m512i v = _mm512_loadu_si512(w);
        const uint64_t blancos =
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) |
            _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('\t')), _mm512_set1_epi8(4));
        ventana t;
        if (!ventana_desde(blancos, t)) {
            break;
        }
        const int k = convertir_ventana(w, t.inicios, destino + n);
        if (k < 0) {
            break;
        }
        n += k;
        p += t.hasta;
    }
    *pos = p;
    return n;
}
