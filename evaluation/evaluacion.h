// Evaluation of a clustering: the validity index with its group densities, and
// the per-field, per-group medians.
#pragma once

#include <cstdint>

#include "common/reserva.h"
#include "common/tablas.h"

// The densities that one search over group counts has computed, with the
// groups they were computed for. A group of a later count with exactly the
// members of a group of an earlier count has that group's density, bit for
// bit: a density depends only on its member list and on the vectors, which
// stay as they are for the whole search, and construir_listas forms every
// list in element order, so the same members make the same list. Owned by
// the search (elegir_ngrupos), started with its element count; densidades
// takes from it and adds each count to it; olvidar_densidades frees it.
// Without the memory of its groups it keeps nothing, and every density is
// computed.
constexpr int32_t MAX_CUENTAS = (CAP_GRUPOS - GRUPOS_INICIAL + PASO_GRUPOS - 1) / PASO_GRUPOS;  // counts of a search
struct densidades_vistas {
    int32_t nvec = 0;      // elements 0 .. nvec - 1, which the lists of a count share out
    int32_t ncuentas = 0;  // counts kept
    reserva grupos;        // count c's group of element i at [c * nvec + i], a byte; SIN_GRUPO for none
    int32_t nmiembros[MAX_CUENTAS][CAP_GRUPOS];
    float densidad[MAX_CUENTAS][CAP_GRUPOS];
    int64_t pares_calculados = 0;  // member pairs whose distances were computed
    int64_t pares_evitados = 0;    // of groups whose density was taken from an earlier count
    int64_t pares_compartidos = 0;  // of the computed, of groups shared by every thread and process
    int64_t pares_en_cadena = 0;    // of those, re-added one by one (suma_por_ulps.h)
};
constexpr uint8_t SIN_GRUPO = 0xFF;
static_assert(CAP_GRUPOS <= SIN_GRUPO, "a group number must fit a byte, apart from SIN_GRUPO");

// Frees the memory of vistas; vistas keeps nothing after it.
void olvidar_densidades(densidades_vistas* vistas);

// Scores the clustering held in listag and rows 0 to ngrupos-1 of cent: fills
// densidad[0..ngrupos-1], prints the index line and returns the index.
double silhouette_simple(const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                         const float (*cent)[DIM_VEC], float* densidad);

// The same within a search that keeps in vistas the densities it computes.
double silhouette_simple(const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                         const float (*cent)[DIM_VEC], float* densidad, densidades_vistas* vistas);

// The same as the literal loop: every density by densidad_grupo_literal.
double silhouette_simple_literal(const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                                 const float (*cent)[DIM_VEC], float* densidad);

// The separation of each group i < k: the mean of gendist(cent[i],
// cent[j]) over the other groups j, added in the order of j.
void separaciones_literal(const float (*cent)[DIM_VEC], int32_t k, double* separacion);

// The same, each distance computed once for both of its groups.
void separaciones(const float (*cent)[DIM_VEC], int32_t k, double* separacion);

// The index of the clustering of ngrupos groups with centroids cent and
// densities densidad, the separations by separar: computed by process 0,
// which prints its line, and returned in every process.
using forma_separaciones = void (*)(const float (*cent)[DIM_VEC], int32_t k, double* separacion);
double indice_de_la_agrupacion(const float (*cent)[DIM_VEC], const float* densidad, forma_separaciones separar);

// Density of one group: the mean distance over all pairs of its members, the
// pairs summed in order (p major) into one double; 0 for fewer than two.
float densidad_grupo_literal(const float (*mvec)[DIM_VEC], const lista_miembros& lista);

// The same, with the distances computed by the batched kernels of variant v
// (a fused v unfused for a group with a non-finite component; the literal loop
// when the memory of the transposed members cannot be had).
struct variante_lote;
float densidad_grupo(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista);

// densidad[g] = densidad_grupo(v, mvec, listag[g]) for g < k. With vistas,
// a group with the members of a group of a count kept there takes that
// group's density, and the count is kept.
void densidades(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros* listag, int32_t k,
                float* densidad, densidades_vistas* vistas = nullptr);

// Frees the memory of the batched densities (at the end of the clustering phase).
void liberar_densidades();

// Sorts the n doubles at v into ascending order exactly as an insertion sort
// with the strict comparison v[j-1] > x does.
void ordenar_vector(double* v, int32_t n);

// The insertion sort itself.
void ordenar_vector_literal(double* v, int32_t n);

// For each field, the groups with the largest and the smallest median.
void analisis_campos(const lista_miembros* listag, const float (*mcam)[NUM_CAMPOS],
                     info_campo* info_cam);

// The same, as the literal loop: one insertion sort per field and group.
void analisis_campos_literal(const lista_miembros* listag, const float (*mcam)[NUM_CAMPOS],
                             info_campo* info_cam);
