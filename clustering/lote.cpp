// Choice of the batched distance variant for this CPU.
#include "clustering/lote.h"

#include <cmath>
#include <cstdint>

#include "common/cpu.h"

#define DECLARAR_FUNCIONES(s)                                                                                    \
    void a_centroides_##s(const float* x, const float* ct, int32_t nc, double* dist);                           \
    void a_miembros_##s(const float* a, const float* t, size_t paso, size_t q, int carriles, double* dist,      \
                        const double* pend, int npend, double* suma);                                            \
    void a_miembros_diferidos_##s(const float* a, const float* t, size_t paso, size_t q, int carriles,          \
                                  double* dist, const double* pend, int npend, double* suma, double* raices,   \
                                  int nraices);                                                                \
    void transponer_elementos_##s(const float* const* filas, float* xt, size_t paso);                         \
    void elementos_a_centroides_##s(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, int m,    \
                                    eleccion_elementos* e);                                                   \
    void acumular_##s(const float (*mvec)[DIM_VEC], const int32_t* asig, int32_t nvec, int32_t desde,          \
                      int32_t hasta, double (*acum)[DIM_VEC + 1], const uint8_t* activos);                \
    void elementos_filtrados_##s(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, const int* m, \
                                 int nlotes, eleccion_elementos* e);

DECLARAR_FUNCIONES(base)
DECLARAR_FUNCIONES(avx2)
DECLARAR_FUNCIONES(avx512)
void a_centroides_fma_avx2(const float* x, const float* ct, int32_t nc, double* dist);
void a_miembros_diferidos_fma_avx2(const float* a, const float* t, size_t paso, size_t q, int carriles,
                                    double* dist, const double* pend, int npend, double* suma, double* raices,
                                    int nraices);
void a_miembros_fma_avx2(const float* a, const float* t, size_t paso, size_t q, int carriles, double* dist,
                         const double* pend, int npend, double* suma);
void elementos_a_centroides_fma_avx2(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, int m,
                                     eleccion_elementos* e);
void elementos_a_centroides_fma_avx512(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, int m,
                                       eleccion_elementos* e);
void elementos_filtrados_fma_avx2(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, const int* m,
                                  int nlotes, eleccion_elementos* e);
void elementos_filtrados_fma_avx512(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, const int* m,
                                    int nlotes, eleccion_elementos* e);
void a_centroides_fma_avx512(const float* x, const float* ct, int32_t nc, double* dist);
void a_miembros_diferidos_fma_avx512(const float* a, const float* t, size_t paso, size_t q, int carriles,
                                    double* dist, const double* pend, int npend, double* suma, double* raices,
                                    int nraices);
void a_miembros_fma_avx512(const float* a, const float* t, size_t paso, size_t q, int carriles, double* dist,
                           const double* pend, int npend, double* suma);

namespace {

constexpr variante_lote variante_base{"base",          false,
                                      nullptr,         a_centroides_base,
                                      a_miembros_base, a_miembros_diferidos_base, transponer_elementos_base,
                                      elementos_a_centroides_base, acumular_base,
                                      elementos_filtrados_base};
constexpr variante_lote variante_avx2{"avx2",          false,
                                      nullptr,         a_centroides_avx2,
                                      a_miembros_avx2, a_miembros_diferidos_avx2, transponer_elementos_avx2,
                                      elementos_a_centroides_avx2, acumular_avx2,
                                      elementos_filtrados_avx2};
constexpr variante_lote variante_avx512{"avx512",          false,
                                        nullptr,           a_centroides_avx512,
                                        a_miembros_avx512, a_miembros_diferidos_avx512, transponer_elementos_avx512,
                                        elementos_a_centroides_avx512, acumular_avx512,
                                      elementos_filtrados_avx512};
constexpr variante_lote variante_avx2_fma{"avx2_fma",          true,
                                          &variante_avx2,      a_centroides_fma_avx2,
                                          a_miembros_fma_avx2, a_miembros_diferidos_fma_avx2, transponer_elementos_avx2,
                                          elementos_a_centroides_fma_avx2, acumular_avx2,
                                      elementos_filtrados_fma_avx2};
constexpr variante_lote variante_avx512_fma{"avx512_fma",          true,
                                            &variante_avx512,      a_centroides_fma_avx512,
                                            a_miembros_fma_avx512, a_miembros_diferidos_fma_avx512, transponer_elementos_avx512,
                                            elementos_a_centroides_fma_avx512, acumular_avx512,
                                      elementos_filtrados_fma_avx512};

struct lista_variantes {
    const variante_lote* v[5];
    size_t n;
    const variante_lote* general;  // the widest for any data
    const variante_lote* finitos;  // the widest for finite data
};

lista_variantes detectar()
{
    lista_variantes l{{}, 0, nullptr, nullptr};
    __builtin_cpu_init();
    // Each object is compiled for a set of instructions (CMakeLists.txt:
    // -mavx512f -mavx512vl -mavx512dq -mfma; -mavx2 -mfma); it is chosen only when
    // the CPU has every one of them and the operating system saves the
    // registers they use.
    const bool avx = estado_guardado(0x6);
    const bool fma = avx && __builtin_cpu_supports("fma");
    const bool avx512 = fma && estado_guardado(0xE6) && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    const bool avx2 = avx && __builtin_cpu_supports("avx2");
    if (avx512) {
        l.v[l.n++] = &variante_avx512_fma;
        l.v[l.n++] = &variante_avx512;
    }
    if (avx2 && fma) {
        // Both AVX2 variants come from one object, compiled with -mfma too.
        l.v[l.n++] = &variante_avx2_fma;
        l.v[l.n++] = &variante_avx2;
    }
    l.v[l.n++] = &variante_base;
    for (size_t i = l.n; i-- > 0;) {
        if (!l.v[i]->fusionada) {
            l.general = l.v[i];
        }
    }
    l.finitos = l.v[0];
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

const variante_lote& lote_elegido(bool finitos) { return finitos ? *variantes().finitos : *variantes().general; }

std::span<const variante_lote* const> lotes_disponibles() { return {variantes().v, variantes().n}; }

const variante_lote& para_datos(const variante_lote& v, bool finitos)
{
    return v.fusionada && !finitos ? *v.sin_fusion : v;
}

bool todos_finitos(const float* p, size_t n)
{
    bool finitos = true;
    for (size_t i = 0; i < n; ++i) {
        finitos &= std::isfinite(p[i]);
    }
    return finitos;
}
