// Evaluation of a clustering: the validity index with its group densities, and
// the per-field, per-group medians.
#pragma once

#include <cstdint>

#include "common/tablas.h"

// Scores the clustering held in listag and rows 0 to ngrupos-1 of cent: fills
// densidad[0..ngrupos-1], prints the index line and returns the index.
double silhouette_simple(const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                         const float (*cent)[DIM_VEC], float* densidad);

// Density of one group: the mean distance over all pairs of its members, the
// pairs summed in order (p major) into one double; 0 for fewer than two.
float densidad_grupo_literal(const float (*mvec)[DIM_VEC], const lista_miembros& lista);

// The same, with the distances computed by the batched kernels of variant v
// (a fused v unfused for a group with a non-finite component; the literal loop
// when the memory of the transposed members cannot be had).
struct variante_lote;
float densidad_grupo(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista);

// densidad[g] = densidad_grupo(v, mvec, listag[g]) for g < k.
void densidades(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros* listag, int32_t k,
                    float* densidad);

// In vecpal_m: the densities of groups 0 to k-1, each computed whole by one
// process as vecpal_s computes it (each process taking the next group as it
// comes free, the largest first), and sent to every process.
void densidades_de_procesos(const float (*mvec)[DIM_VEC], const lista_miembros* listag, int32_t k,
                            float* densidad);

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
