// Choice of the batched distance variant for this CPU.
#include "clustering/lote.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/cpu.h"

// The kernels of a variant, in variante_lote's order, each with 1 when the
// objects with the fused multiply-add also define a fused form of it
// (kernel_fma_isa) beside the plain one (kernel_isa); a fused variant takes
// the plain form of the others. Every source in nucleos/ defines its family's
// kernels for every instruction set.
#define NUCLEOS(X, ...)                           \
    X(a_centroides, 1, __VA_ARGS__)               \
    X(a_miembros, 1, __VA_ARGS__)                 \
    X(a_miembros_diferidos, 1, __VA_ARGS__)       \
    X(transponer_elementos, 0, __VA_ARGS__)       \
    X(elementos_a_centroides, 1, __VA_ARGS__)     \
    X(acumular, 0, __VA_ARGS__)                   \
    X(acumular_enteros, 0, __VA_ARGS__)           \
    X(elementos_filtrados, 1, __VA_ARGS__)

// The instruction sets, each with 1 when its objects also carry the fused
// forms (CMakeLists.txt's VECPAL_FMA_isa).
#define CONJUNTOS(X) \
    X(base, 0)       \
    X(avx2, 1)       \
    X(avx512, 1)

// The function of kernel n in the objects of set s for a variant fused
// (f = 1) or not (f = 0): the fused form when the kernel has one (tiene = 1)
// and the variant is fused.
#define FUNCION(n, tiene, f, s) FUNCION_##tiene##f(n, s)
#define FUNCION_00(n, s) n##_##s
#define FUNCION_01(n, s) n##_##s
#define FUNCION_10(n, s) n##_##s
#define FUNCION_11(n, s) n##_fma_##s

// Every function of set s, each of the type of its kernel's member of
// variante_lote (the plain ones of the kernels without a fused form come up
// twice in a set with the fused forms: the same declaration again).
#define DECLARAR(n, tiene, f, s) std::remove_pointer_t<decltype(variante_lote::n)> FUNCION(n, tiene, f, s);
#define DECLARAR_CONJUNTO(s, fma) NUCLEOS(DECLARAR, 0, s) DECLARAR_FUSIONADAS_##fma(s)
#define DECLARAR_FUSIONADAS_0(s)
#define DECLARAR_FUSIONADAS_1(s) NUCLEOS(DECLARAR, 1, s)

CONJUNTOS(DECLARAR_CONJUNTO)

// variante_v, the variant of set s fused (f = 1) or not, and of a fused one
// the same one unfused (plana).
#define CAMPO(n, tiene, f, s) .n = FUNCION(n, tiene, f, s),
#define VARIANTE(v, s, f, plana)                                                                               \
    constexpr variante_lote variante_##v{                                                                      \
        .nombre = #v, .fusionada = f != 0, .sin_fusion = plana, NUCLEOS(CAMPO, f, s)};
// Each set's variant, and its fused one where its objects carry the fused
// forms.
#define VARIANTES_CONJUNTO(s, fma) VARIANTE(s, s, 0, nullptr) VARIANTES_FUSIONADAS_##fma(s)
#define VARIANTES_FUSIONADAS_0(s)
#define VARIANTES_FUSIONADAS_1(s) VARIANTE(s##_fma, s, 1, &variante_##s)
#define CONTAR_VARIANTES(s, fma) +1 + fma

namespace {

CONJUNTOS(VARIANTES_CONJUNTO)

constexpr size_t NVARIANTES = 0 CONJUNTOS(CONTAR_VARIANTES);

struct lista_variantes {
    const variante_lote* v[NVARIANTES];
    size_t n;
    const variante_lote* general;  // the widest for any data
    const variante_lote* finitos;  // the widest for finite data
};

lista_variantes detectar()
{
    lista_variantes l{{}, 0, nullptr, nullptr};
    __builtin_cpu_init();
    // The objects of each set are compiled for its instructions
    // (CMakeLists.txt: -mavx512f -mavx512vl -mavx512dq -mfma; -mavx2 -mfma);
    // a set is chosen only when the CPU has every one of them and the
    // operating system saves the registers they use.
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
        // Both AVX2 variants come from the same objects, compiled with -mfma too.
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
