// Choice of the batched distance variant for this CPU.
#include "clustering/lote.h"

#define DECLARAR_VARIANTE(s)                                                                  \
    void a_centroides_##s(const float* x, const float* ct, int32_t nc, double* dist);         \
    void a_miembros_##s(const float* a, const float* t, size_t paso, size_t q, double* dist, const double* pend, \
                        int npend, double* suma);                                                       \
    constexpr variante_lote variante_##s{#s, a_centroides_##s, a_miembros_##s};

DECLARAR_VARIANTE(base)
DECLARAR_VARIANTE(avx2)
DECLARAR_VARIANTE(avx512)

namespace {

struct lista_variantes {
    const variante_lote* v[3];
    size_t n;
};

lista_variantes detectar()
{
    lista_variantes l{{}, 0};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        l.v[l.n++] = &variante_avx512;
    }
    if (__builtin_cpu_supports("avx2")) {
        l.v[l.n++] = &variante_avx2;
    }
    l.v[l.n++] = &variante_base;
    return l;
}

const lista_variantes& variantes()
{
    static const lista_variantes l = detectar();
    return l;
}

}  // namespace

void transponer_centroides(const float (*cent)[DIM_VEC], int32_t nc, float* ct)
{
    for (int j = 0; j < DIM_VEC; ++j) {
        for (int32_t k = 0; k < PASO_CENT; ++k) {
            ct[j * PASO_CENT + k] = k < nc ? cent[k][j] : 0.0f;
        }
    }
}

const variante_lote& lote_elegido() { return *variantes().v[0]; }

std::span<const variante_lote* const> lotes_disponibles() { return {variantes().v, variantes().n}; }
