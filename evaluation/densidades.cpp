// The group densities of the index: the mean distance over all pairs of a
// group's members, as the literal loop that defines it and by the batched
// kernels, with the same bits.
#include <algorithm>
#include <cmath>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/paralelo.h"
#include "common/reserva.h"
#include "common/suma.h"
#include "evaluation/evaluacion.h"

float densidad_grupo_literal(const float (*mvec)[DIM_VEC], const lista_miembros& lista)
{
    const int32_t n = lista.nmiembros;
    const int32_t* m = lista.miembros;
    if (n < 2) {
        return 0.0f;
    }
    // The pairs are summed in this order, p major, into one double.
    double suma = 0.0;
    for (int32_t p = 0; p < n - 1; ++p) {
        for (int32_t q = p + 1; q < n; ++q) {
            suma = sumar(suma, gendist(mvec[m[p]], mvec[m[q]]));
        }
    }
    const int64_t pares = static_cast<int64_t>(n) * (n - 1) / 2;
    return static_cast<float>(suma / static_cast<double>(pares));
}

namespace {

// The members of a group transposed in blocks of LOTE_MIEMBROS: component j
// of member q at [(q / L) * DIM_VEC * L + j * L + q % L] from the group's
// first block, L = LOTE_MIEMBROS, so that each kernel call reads one
// contiguous block and its lanes load consecutive members. One group at a
// time: the table is allocated for the largest group of the first index that
// needs it, grown for a larger one, and kept until the clustering phase ends
// (liberar_densidades).
// One table per thread (vecpal_s has one).
constexpr size_t TAM_BLOQUE = static_cast<size_t>(DIM_VEC) * LOTE_MIEMBROS;
reserva reserva_transpuestos[MAX_HILOS];

int32_t bloques_de(const lista_miembros& lista) { return (lista.nmiembros + LOTE_MIEMBROS - 1) / LOTE_MIEMBROS; }

// The group's members into the blocks at tabla, the last block padded with
// zeros; returns whether every component is finite.
bool transponer_grupo(const float (*mvec)[DIM_VEC], const lista_miembros& lista, float* tabla)
{
    const int32_t n = lista.nmiembros;
    const int32_t* m = lista.miembros;
    bool finitos = true;
    for (int32_t q = 0; q < bloques_de(lista) * LOTE_MIEMBROS; ++q) {
        float* destino = tabla + static_cast<size_t>(q / LOTE_MIEMBROS) * TAM_BLOQUE + q % LOTE_MIEMBROS;
        for (int j = 0; j < DIM_VEC; ++j) {
            const float x = q < n ? mvec[m[q]][j] : 0.0f;
            destino[j * LOTE_MIEMBROS] = x;
            finitos &= std::isfinite(x);
        }
    }
    return finitos;
}

// The density of a group of two members or more, transposed at tabla.
float densidad_transpuesta(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                           const float* tabla)
{
    const int32_t n = lista.nmiembros;
    const int32_t* m = lista.miembros;
    const int32_t bloques = bloques_de(lista);
    // For member p the kernel gives the distances to the members from p + 1
    // on, block by block, in whole stretches of TRAMO_MIEMBROS lanes: in the
    // first block from the stretch holding member p + 1, in the last up to
    // the stretch holding member n - 1 (the lanes past it are the zero
    // padding, and unused). They are added one by one in the literal loop's
    // pair order, each batch while the kernel computes the next one.
    alignas(64) double dist[2][LOTE_MIEMBROS];
    int actual = 0;
    const double* pendientes = dist[0];
    int npendientes = 0;
    double suma = 0.0;
    const int32_t ultimo = bloques - 1;
    const int32_t hasta_ultimo = (n - ultimo * LOTE_MIEMBROS + TRAMO_MIEMBROS - 1) / TRAMO_MIEMBROS * TRAMO_MIEMBROS;
    for (int32_t p = 0; p < n - 1; ++p) {
        const float* a = mvec[m[p]];
        const int32_t primer_bloque = (p + 1) / LOTE_MIEMBROS;
        for (int32_t b = primer_bloque; b < bloques; ++b) {
            const int32_t de = b == primer_bloque ? (p + 1) % LOTE_MIEMBROS / TRAMO_MIEMBROS * TRAMO_MIEMBROS : 0;
            const int32_t a_lane = b == ultimo ? hasta_ultimo : LOTE_MIEMBROS;
            v.a_miembros(a, tabla + static_cast<size_t>(b) * TAM_BLOQUE, LOTE_MIEMBROS, static_cast<size_t>(de),
                      a_lane - de, dist[actual] + de, pendientes, npendientes, &suma);
            const int32_t primero = b * LOTE_MIEMBROS;
            const int32_t desde = p + 1 > primero ? p + 1 - primero : 0;
            const int32_t hasta = n - primero < LOTE_MIEMBROS ? n - primero : LOTE_MIEMBROS;
            pendientes = dist[actual] + desde;
            npendientes = hasta - desde;
            actual = 1 - actual;
        }
    }
    for (int l = 0; l < npendientes; ++l) {
        suma = sumar(suma, pendientes[l]);
    }
    const int64_t pares = static_cast<int64_t>(n) * (n - 1) / 2;
    return static_cast<float>(suma / static_cast<double>(pares));
}

}  // namespace

float densidad_grupo(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista)
{
    if (lista.nmiembros < 2) {
        return 0.0f;
    }
    auto* tabla = static_cast<float*>(asegurar(reserva_transpuestos[este_hilo() % MAX_HILOS],
                                               static_cast<size_t>(bloques_de(lista)) * TAM_BLOQUE * sizeof(float)));
    if (tabla == nullptr) {
        return densidad_grupo_literal(mvec, lista);
    }
    const bool finitos = transponer_grupo(mvec, lista, tabla);
    return densidad_transpuesta(para_datos(v, finitos), mvec, lista, tabla);
}

void densidades(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros* listag, int32_t k,
                float* densidad)
{
    // Each group's density is one chain of additions in pair order, on one
    // thread. In vecpal_p the groups go to the threads as they come free,
    // the largest first, so that the last to finish are the small ones.
    int32_t orden[CAP_GRUPOS];
    for (int32_t g = 0; g < k; ++g) {
        orden[g] = g;
    }
    const auto pares = [&](int32_t g) { return int64_t{listag[g].nmiembros} * (listag[g].nmiembros - 1); };
    std::sort(orden, orden + k, [&](int32_t a, int32_t b) { return pares(a) > pares(b) || (pares(a) == pares(b) && a < b); });
    EN_PARALELO("omp parallel for schedule(dynamic, 1)")
    for (int32_t c = 0; c < k; ++c) {
        const int32_t g = orden[c];
        densidad[g] = densidad_grupo(v, mvec, listag[g]);
    }
}

void liberar_densidades()
{
    for (reserva& r : reserva_transpuestos) {
        liberar(r);
    }
}
