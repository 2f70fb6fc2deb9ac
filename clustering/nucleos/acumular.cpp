// The sums of the centroid update (acumular): each group's components and
// count added over its elements in index order; and in integers
// (acumular_enteros), in any order. Compiled once per instruction set
// (nucleos/isa.h).
#include <cstdint>
#include <cstring>

#include "clustering/lote.h"
#include "clustering/nucleos/isa.h"
#include "clustering/sumas_enteras.h"
#include "common/tablas.h"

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
    // prefetching leaves each row's loads waiting (bench/micro.cpp's
    // sumas_completas measures it; the distance chosen and the figures are in
    // doc/notas/medidas.md). Every line of the row, the last byte's too.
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

void LOTE_NOMBRE(acumular_enteros, LOTE_SUFIJO)(const float (*mvec)[DIM_VEC], const int32_t* el, int32_t n,
                                                bool quitar, const double* escala, fila_entera* fila,
                                                uint64_t* bits)
{
    // Integers: the sums are the same in any order, and each lane of the
    // vector instructions is the scalar operation (the conversion truncates,
    // and is exact on the integers the caller guarantees). The row stays in
    // registers over the elements, whose vectors are fetched a few elements
    // ahead (the elements that moved are scattered).
    constexpr int32_t ADELANTE = 8;
    const auto traer = [&](int32_t p) __attribute__((always_inline)) {
        const char* f = reinterpret_cast<const char*>(mvec[el[p + ADELANTE < n ? p + ADELANTE : p]]);
        _mm_prefetch(f, _MM_HINT_T0);
        _mm_prefetch(f + 64, _MM_HINT_T0);
        _mm_prefetch(f + 128, _MM_HINT_T0);
        _mm_prefetch(f + sizeof mvec[0] - 1, _MM_HINT_T0);
    };
#if defined(__AVX512F__) && defined(__AVX512DQ__)
    static_assert(DIM_VEC == 40);
    __m512i s[5];
    __m512i m[5];
    __m512i b[5];
    for (int k = 0; k < 5; ++k) {
        s[k] = _mm512_loadu_si512(fila->suma + 8 * k);
        m[k] = _mm512_loadu_si512(fila->magnitud + 8 * k);
        b[k] = _mm512_loadu_si512(bits + 8 * k);
    }
    for (int32_t p = 0; p < n; ++p) {
        traer(p);
        const float* x = mvec[el[p]];
        for (int k = 0; k < 5; ++k) {
            const __m512d d = _mm512_mul_pd(_mm512_cvtps_pd(_mm256_loadu_ps(x + 8 * k)), _mm512_loadu_pd(escala + 8 * k));
            const __m512i u = _mm512_cvttpd_epi64(d);
            const __m512i a = _mm512_abs_epi64(u);
            s[k] = quitar ? _mm512_sub_epi64(s[k], u) : _mm512_add_epi64(s[k], u);
            m[k] = quitar ? _mm512_sub_epi64(m[k], a) : _mm512_add_epi64(m[k], a);
            b[k] = _mm512_or_si512(b[k], u);
        }
    }
    for (int k = 0; k < 5; ++k) {
        _mm512_storeu_si512(fila->suma + 8 * k, s[k]);
        _mm512_storeu_si512(fila->magnitud + 8 * k, m[k]);
        _mm512_storeu_si512(bits + 8 * k, b[k]);
    }
#else
    const int64_t paso = quitar ? -1 : 1;
    for (int32_t p = 0; p < n; ++p) {
        traer(p);
        const float* x = mvec[el[p]];
        for (int j = 0; j < DIM_VEC; ++j) {
            const auto u = static_cast<int64_t>(static_cast<double>(x[j]) * escala[j]);
            fila->suma[j] += paso * u;
            fila->magnitud[j] += paso * (u < 0 ? -u : u);
            bits[j] |= static_cast<uint64_t>(u);
        }
    }
#endif
    fila->cuenta += quitar ? -n : n;
    fila->salidas += quitar ? n : 0;
}
