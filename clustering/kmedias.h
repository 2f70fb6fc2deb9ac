// K-means clustering of the element vectors: distance, assignment, seeding,
// centroid update, one complete run and the per-group member lists.
#pragma once

#include <cstdint>

#include "common/tablas.h"

// Euclidean distance of two DIM_VEC vectors: differences in float, squares and
// their running sum in double, components in order, one rounding per operation.
double gendist(const float* a, const float* b);

// asig[i] = the lowest-index centroid nearest to element i, for i < nvec,
// over the first ngrupos rows of cent.
void grupo_cercano(int32_t nvec, const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC],
                   int32_t* asig);

// The same, as the literal loop of gendist calls that defines it.
void grupo_cercano_literal(int32_t nvec, const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC],
                           int32_t* asig);

// The same, with the distances of each element computed by the batched
// kernels of variant v (see lote.h; a fused v is taken unfused unless every
// component of the elements and centroids is finite).
struct variante_lote;
void grupo_cercano_con(const variante_lote& v, int32_t nvec, const float (*mvec)[DIM_VEC],
                       const float (*cent)[DIM_VEC], int32_t* asig);

// The same choice as grupo_cercano, skipping the distances that bounds kept
// from the previous call prove unable to change it. primera: no bounds yet
// (the first assignment of a k-means run). The other calls must follow, in
// the same run, on the same elements and asig, with cent updated in between.
// Only for data that datos_acotados accepts (finite, so v may be fused),
// after reservar_cotas has succeeded for the same nvec and ngrupos.
void grupo_cercano_acotado(const variante_lote& v, int32_t nvec, const float (*mvec)[DIM_VEC],
                           const float (*cent)[DIM_VEC], int32_t* asig, bool primera);

// Allocates (or keeps) the bounds of grupo_cercano_acotado for nvec elements
// and the current ngrupos, for the rest of the run; false when that memory
// cannot be had, and the run then assigns by grupo_cercano.
bool reservar_cotas(int32_t nvec);

// While one of these exists, the first assignment of each run of
// grupo_cercano_acotado takes the distances from the elements to the seeded
// centroids that earlier runs computed, and computes only those of new seed
// rows. For a span in which the elements do not change, such as one search
// over group counts.
struct semillas_recordadas {
    semillas_recordadas();
    ~semillas_recordadas();
    semillas_recordadas(const semillas_recordadas&) = delete;
    semillas_recordadas& operator=(const semillas_recordadas&) = delete;
};

// True when every component of the first nvec vectors is finite and small
// enough for the bounds of grupo_cercano_acotado.
bool datos_acotados(int32_t nvec, const float (*mvec)[DIM_VEC]);

// Distances evaluated by the bounded assignment, against the nvec * ngrupos
// per call of the full scan, since the start of the process.
struct estadisticas_asignacion {
    int64_t evaluaciones = 0;
    int64_t posibles = 0;
    int64_t iteraciones = 0;
};
estadisticas_asignacion& estadisticas_de_asignacion();

// Seeds rows 0 to ngrupos-1 of cent from srand(SEMILLA).
void inicializar_centroides(float (*cent)[DIM_VEC]);

// Moves every centroid that has members to the mean of its members; returns 1
// when none moved by more than UMBRAL_MOV, else 0.
int nuevos_centroides(const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC], const int32_t* asig,
                      int32_t nvec);

// The same, with the sums formed by the batched loop of variant v; for data
// whose components are all finite.
int nuevos_centroides_finitos(const variante_lote& v, const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC],
                              const int32_t* asig, int32_t nvec);

// One complete k-means run for the current ngrupos on the first nvec elements.
void agrupar(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig);

// Rebuilds listag for groups 0 to ngrupos-1 from the first nvec entries of asig.
void construir_listas(int32_t nvec, const int32_t* asig);
