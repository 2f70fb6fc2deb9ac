// The group densities of the index: the mean distance over all pairs of a
// group's members, by the batched kernels with the literal loop's bits. The
// groups an earlier count of the search had take its densities; each of the
// others is one chain of additions in pair order, computed whole by one
// thread, or for the large groups summed by whole numbers of ulps with the
// chain's bits among every thread of every process (suma_por_ulps.h), in
// the same team as the whole groups.
#include <algorithm>

#include "clustering/lote.h"
#include "common/reparto.h"
#include "evaluation/densidades_internas.h"
#include "evaluation/evaluacion.h"
#include "evaluation/suma_por_ulps.h"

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

// The threads that run at once in all the processes, as process 0 counts
// them, so that every process shares the same groups.
int participantes()
{
    double hilos = hilos_a_la_vez();
    difundir_real(&hilos);
    return static_cast<int>(hilos) * procesos();
}

// How many of orden[0 .. kc-1] (the largest first) hold more than an equal
// share of total, the pairs of them all, among todos participants: those that
// every thread of every process computes together when their components
// are finite. The groups left whole then hold at most an equal share each,
// and go to the threads among the shared groups' pieces, largest first.
// None with one participant. (Sharing also the groups with more than an
// equal share of what the shared ones leave was slower:
// doc/notas/escalado.md.)
int32_t grupos_compartidos(const lista_miembros* listag, const int32_t* orden, int32_t kc, int64_t total,
                           int64_t todos)
{
    int32_t n = 0;
    while (todos > 1 && n < kc && pares_de(listag[orden[n]]) * todos > total) {
        ++n;
    }
    return n;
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
    // The others, the largest first. With more than one thread at a time in
    // all the processes, the groups too large for one owner
    // (grupos_compartidos) are cut into pieces that every thread of every
    // process takes in one team with the other groups, whole: the whole
    // groups larger than a piece first, then the pieces, then the smaller
    // groups, each to whichever thread comes free, so that the last to
    // finish are the small ones. The shared groups' sums are taken in order
    // afterwards.
    ordenar_por_pares(listag, orden, kc);
    int64_t total = 0;
    for (int32_t i = 0; i < kc; ++i) {
        total += pares_de(listag[orden[i]]);
    }
    if (vistas != nullptr) {
        vistas->pares_calculados += total;
    }
    // Without the memory of the pass, every group whole.
    const int todos = participantes();
    const int32_t grandes = grupos_compartidos(listag, orden, kc, total, todos);
    const int32_t compartidos =
        grandes > 0 ? preparar_compartidos(v, mvec, listag, orden, grandes, kc, todos == procesos()) : 0;
    calcular_repartidos(
        orden + compartidos, kc - compartidos, densidad, [&](int32_t g) { return densidad_grupo(v, mvec, listag[g]); },
        [&](int32_t g) { return pares_de(listag[g]); }, [&] { return compartidos > 0 && registrar_pieza(); },
        compartidos > 0 ? pares_por_pieza(listag[orden[0]]) : 0);
    if (compartidos > 0) {
        cuenta_ulps cuenta;
        terminar_compartidos(densidad, &cuenta);
        if (vistas != nullptr) {
            vistas->pares_compartidos += cuenta.terminos;
            vistas->pares_en_cadena += cuenta.en_cadena;
        }
    }
    if (grupos != nullptr) {
        guardar_cuenta(*vistas, grupos, listag, k, ordenada, densidad);
    }
}

void liberar_densidades()
{
    liberar_transpuestos();
    liberar_compartidos();
}
