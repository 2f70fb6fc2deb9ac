// The transposition of element batches (transponer_elementos): the vectors
// of CARRILES_ELEMENTOS elements, component j of element l to
// xt[j * paso + l], for the element kernels and the member passes. Compiled
// once per instruction set (nucleos/isa.h).
#include <cstddef>

#include "clustering/lote.h"
#include "clustering/nucleos/isa.h"

void LOTE_NOMBRE(transponer_elementos, LOTE_SUFIJO)(const float* const* filas, float* xt, size_t paso)
{
#if defined(__AVX2__)
    // Five 8 x 8 transposes of the rows' components 8b .. 8b+7.
    for (int b = 0; b < DIM_VEC / 8; ++b) {
        __m256 r[8];
        for (int l = 0; l < 8; ++l) {
            r[l] = _mm256_loadu_ps(filas[l] + 8 * b);
        }
        __m256 t[8];
        for (int l = 0; l < 8; l += 2) {
            t[l] = _mm256_unpacklo_ps(r[l], r[l + 1]);
            t[l + 1] = _mm256_unpackhi_ps(r[l], r[l + 1]);
        }
        __m256 u[8];
        for (int l = 0; l < 8; l += 4) {
            u[l] = _mm256_shuffle_ps(t[l], t[l + 2], 0x44);
            u[l + 1] = _mm256_shuffle_ps(t[l], t[l + 2], 0xEE);
            u[l + 2] = _mm256_shuffle_ps(t[l + 1], t[l + 3], 0x44);
            u[l + 3] = _mm256_shuffle_ps(t[l + 1], t[l + 3], 0xEE);
        }
        float* destino = xt + 8 * b * paso;
        for (int q = 0; q < 4; ++q) {
            _mm256_storeu_ps(destino + q * paso, _mm256_permute2f128_ps(u[q], u[q + 4], 0x20));
            _mm256_storeu_ps(destino + (q + 4) * paso, _mm256_permute2f128_ps(u[q], u[q + 4], 0x31));
        }
    }
#else
    // 4 x 4 transposes: lanes 4h .. 4h+3, components 4b .. 4b+3.
    for (int h = 0; h < 2; ++h) {
        for (int b = 0; b < DIM_VEC / 4; ++b) {
            __m128 r0 = _mm_loadu_ps(filas[4 * h] + 4 * b);
            __m128 r1 = _mm_loadu_ps(filas[4 * h + 1] + 4 * b);
            __m128 r2 = _mm_loadu_ps(filas[4 * h + 2] + 4 * b);
            __m128 r3 = _mm_loadu_ps(filas[4 * h + 3] + 4 * b);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            float* destino = xt + 4 * b * paso + 4 * h;
            _mm_storeu_ps(destino, r0);
            _mm_storeu_ps(destino + paso, r1);
            _mm_storeu_ps(destino + 2 * paso, r2);
            _mm_storeu_ps(destino + 3 * paso, r3);
        }
    }
#endif
}
