// What the parts of the batched densities share: the members of a group
// transposed in blocks for the member kernel and the stretch of a row of
// pairs in one block (densidad_grupo.cpp, densidad_compartida.cpp), a group
// computed by every thread of every process (densidad_compartida.cpp) and the
// densities kept across the counts of a search (densidades_vistas.cpp), each
// taken by the driver (densidades.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "clustering/lote.h"
#include "common/tablas.h"
#include "evaluation/evaluacion.h"

// ---- The transposed members (densidad_grupo.cpp) ----

// The members of a group transposed in blocks of LOTE_MIEMBROS: component j
// of member q at [(q / L) * DIM_VEC * L + j * L + q % L] from the group's
// first block, L = LOTE_MIEMBROS, so that each kernel call reads one
// contiguous block and its lanes load consecutive members.
constexpr size_t FLOATS_POR_BLOQUE = static_cast<size_t>(DIM_VEC) * LOTE_MIEMBROS;

inline int32_t bloques_de(const lista_miembros& lista) { return (lista.nmiembros + LOTE_MIEMBROS - 1) / LOTE_MIEMBROS; }

// Thread hilo's table of transposed members (of thread hilo % MAX_HILOS),
// with room for at least bytes bytes, or nullptr when it cannot be had. One
// group at a time: the table is allocated for the largest group of the
// first index that needs it, grown for a larger one, and kept until the
// clustering phase ends (liberar_densidades).
float* tabla_del_hilo(int hilo, size_t bytes);

// Frees every thread's table.
void liberar_transpuestos();

// The group's members into the blocks at tabla, the last block padded with
// zeros, eight members at a time by the variant's transposition; returns
// whether every component is finite.
bool transponer_grupo(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                      float* tabla);
// The same for blocks b0 .. b1-1 only, into their places at tabla.
bool transponer_bloques(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                        float* tabla, int32_t b0, int32_t b1);

// The kernel's stretch of member p in block b: the distances to the members
// from p + 1 on, in whole stretches of CARRILES_TRAMO lanes: in the first
// block from the stretch holding member p + 1, in the last up to the
// stretch holding member n - 1 (the lanes past it are the zero padding, and
// unused). Lanes de .. de + carriles - 1 to compute, of which desde ..
// hasta - 1 are pairs; false when block b holds none of p's pairs.
struct tramo_fila {
    int32_t de, carriles, desde, hasta;
};

inline bool tramo_de(const lista_miembros& lista, int32_t p, int32_t b, tramo_fila& t)
{
    const int32_t n = lista.nmiembros;
    const int32_t ultimo = bloques_de(lista) - 1;
    const int32_t primer_bloque = (p + 1) / LOTE_MIEMBROS;
    if (b < primer_bloque || b > ultimo || p + 1 >= n) {
        return false;
    }
    const int32_t hasta_ultimo = (n - ultimo * LOTE_MIEMBROS + CARRILES_TRAMO - 1) / CARRILES_TRAMO * CARRILES_TRAMO;
    t.de = b == primer_bloque ? (p + 1) % LOTE_MIEMBROS / CARRILES_TRAMO * CARRILES_TRAMO : 0;
    t.carriles = (b == ultimo ? hasta_ultimo : LOTE_MIEMBROS) - t.de;
    const int32_t primero = b * LOTE_MIEMBROS;
    t.desde = p + 1 > primero ? p + 1 - primero : 0;
    t.hasta = n - primero < LOTE_MIEMBROS ? n - primero : LOTE_MIEMBROS;
    return true;
}

// ---- Groups shared by every thread of every process (densidad_compartida.cpp) ----

// Of the groups grupos[0 .. n-1], those whose members' components are all
// finite, moved to the front of grupos (the others keep their order after
// them), taken for one pass of suma_por_ulps.h (each process calls it
// alike): their members transposed by every thread, their pieces cut and
// estimated; returns how many. Then every thread of every process records
// their pieces (registrar_pieza) and terminar_compartidos gives each
// group's density with the bits of densidad_grupo, the pairs re-added one
// by one counted in cuenta. grupos[n .. ntodos-1] are the groups computed
// whole beside the pass, by calcular_repartidos after the groups left whole
// here: the processes share the pieces so as to end together with them.
// 0, in every process and with grupos as it was, when the memory of the
// pass cannot be had: the groups are the caller's. uno_a_la_vez: every
// process runs one thread at a time (the same in every process).
int32_t preparar_compartidos(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                             int32_t* grupos, int32_t n, int32_t ntodos, bool uno_a_la_vez);
struct cuenta_ulps;
void terminar_compartidos(float* densidad, cuenta_ulps* cuenta);
// At least as many pairs as a piece of the shared group lista holds.
int64_t pares_por_pieza(const lista_miembros& lista);
// Frees the shared groups' transposed members.
void liberar_compartidos();

// ---- The densities of earlier counts (densidades_vistas.cpp) ----

// The member pairs of lista.
inline int64_t pares_de(const lista_miembros& lista)
{
    return int64_t{lista.nmiembros} * (lista.nmiembros - 1) / 2;
}

// The memory of the groups of every count that a search can try, at once:
// nullptr without vistas, without elements, or when it cannot be had.
uint8_t* grupos_de_las_cuentas(densidades_vistas* vistas);

// Each of groups 0 to k-1 with exactly the members of a group of a count
// kept in vistas (its groups at grupos; none when grupos is nullptr) takes
// that group's density into densidad, its pairs counted as avoided; the
// others go to orden, in group order. ordenada[g]: whether group g's list
// rises strictly, so that guardar_cuenta can keep it. Returns how many went
// to orden.
int32_t tomar_vistas(const lista_miembros* listag, int32_t k, densidades_vistas* vistas, const uint8_t* grupos,
                     float* densidad, bool* ordenada, int32_t* orden);

// Keeps the densities of groups 0 to k-1 in vistas, as a new count, with
// their members: each list with ordenada[g] (tomar_vistas), the others as
// groups of no members.
void guardar_cuenta(densidades_vistas& vistas, uint8_t* grupos, const lista_miembros* listag, int32_t k,
                    const bool* ordenada, const float* densidad);
