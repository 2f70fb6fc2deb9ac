// The group densities of the index: the mean distance over all pairs of a
// group's members, by the batched kernels with the literal loop's bits. The
// groups an earlier count of the search had take its densities; each of the
// others is one chain of additions in pair order, computed by whichever
// threads the sharing gives it.
#include <algorithm>

#include "clustering/lote.h"
#include "common/reparto.h"
#include "evaluation/densidades_internas.h"
#include "evaluation/evaluacion.h"

namespace {

// orden[0 .. kc-1] by their groups' pairs, the most first; among equals the
// lower group first.
void ordenar_por_pares(const lista_miembros* listag, int32_t* orden, int32_t kc)
{
    std::sort(orden, orden + kc, [&](int32_t a, int32_t b) {
        const int64_t pa = pares_de(listag[a]);
        const int64_t pb = pares_de(listag[b]);
        return pa > pb || (pa == pb && a < b);
    });
}

// How many groups of orden, from the first, have more than an equal share
// of total, the pairs of them all, among the threads that run at once: those
// that every thread computes together. None with one thread at a time.
int32_t grupos_compartidos(const lista_miembros* listag, const int32_t* orden, int32_t kc, int64_t total)
{
    int32_t compartidos = 0;
    const int hilos = hilos_a_la_vez();
    while (hilos > 1 && compartidos < kc && pares_de(listag[orden[compartidos]]) * hilos > total) {
        ++compartidos;
    }
    return compartidos;
}

}  // namespace

void densidades(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros* listag, int32_t k,
                float* densidad, densidades_vistas* vistas)
{
    // First the groups whose densities an earlier count of the search has.
    uint8_t* grupos = grupos_de_las_cuentas(vistas);
    int32_t orden[CAP_GRUPOS];
    bool ordenada[CAP_GRUPOS];
    const int32_t kc = tomar_vistas(listag, k, vistas, grupos, densidad, ordenada, orden);
    // The others, the largest first. With more than one thread at a time, a
    // group with more than an equal share of all their pairs goes first,
    // with every thread computing its distances; the other groups go whole
    // to the threads as they come free, so that the last to finish are the
    // small ones.
    ordenar_por_pares(listag, orden, kc);
    int64_t total = 0;
    for (int32_t i = 0; i < kc; ++i) {
        total += pares_de(listag[orden[i]]);
    }
    if (vistas != nullptr) {
        vistas->pares_calculados += total;
    }
    const int32_t compartidos = grupos_compartidos(listag, orden, kc, total);
    for (int32_t i = 0; i < compartidos; ++i) {
        densidad[orden[i]] = densidad_de_todos(v, mvec, listag[orden[i]]);
    }
    calcular_repartidos(
        orden + compartidos, kc - compartidos, densidad, [&](int32_t g) { return densidad_grupo(v, mvec, listag[g]); },
        [&](int32_t g) { return pares_de(listag[g]); });
    if (grupos != nullptr) {
        guardar_cuenta(*vistas, grupos, listag, k, ordenada, densidad);
    }
}

void liberar_densidades()
{
    liberar_transpuestos();
    liberar_trozos();
}
