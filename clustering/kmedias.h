// K-means clustering of the element vectors: distance, assignment, seeding,
// centroid update, one complete run and the per-group member lists.
#pragma once

#include <cstdint>

#include "clustering/sumas_enteras.h"
#include "common/reserva.h"
#include "common/tablas.h"

struct variante_lote;  // a set of batched distance kernels (lote.h)

// Euclidean distance of two DIM_VEC vectors: differences in float, squares and
// their running sum in double, components in order, one rounding per operation.
double gendist(const float* a, const float* b);

// asig[i] = the lowest-index centroid nearest to element i, for i < nvec,
// over the first ngrupos rows of cent.
void grupo_cercano(int32_t nvec, const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC],
                   int32_t* asig);

// The same, with the distances of each element computed by the batched
// kernels of variant v (a fused v is taken unfused unless every component of
// the elements and centroids is finite).
void grupo_cercano(const variante_lote& v, int32_t nvec, const float (*mvec)[DIM_VEC],
                   const float (*cent)[DIM_VEC], int32_t* asig);

// The same, as the literal loop of gendist calls that defines it.
void grupo_cercano_literal(int32_t nvec, const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC],
                           int32_t* asig);

// Distances evaluated by the assignments of a search (every strategy counts
// its own: the full scans all of them, the bounded one those its bounds do
// not skip), against the nvec * ngrupos per call of the full scan.
struct estadisticas_asignacion {
    int64_t evaluaciones = 0;
    int64_t posibles = 0;
    int64_t iteraciones = 0;
};

// An assignment of n elements that evaluated every distance (the literal
// loop's, or the batched one's), in s.
inline void contar_exploracion_completa(estadisticas_asignacion* s, int32_t n)
{
    const int64_t todas = int64_t{n > 0 ? n : 0} * ngrupos;
    s->iteraciones += 1;
    s->posibles += todas;
    s->evaluaciones += todas;
}

// The state of the bounded assignment (grupo_cercano_hamerly): what each call
// leaves for the next one of the same k-means run (the bounds of the
// elements, the centroids they refer to, each centroid's neighbours in order of distance), and,
// when its owner is a search over group counts, the distances to the seeds
// that one run leaves for the next (recordar_semillas). Owned by the search
// for all its runs, or by agrupar for a lone run; iniciar_asignacion starts
// each run, liberar_asignacion gives its memory back.
struct estado_asignacion {
    // Set by the owner: the runs are those of one search, on elements that
    // stay as they are, so the seeds of a count are the first of the next.
    bool recordar_semillas = false;

    // Of the current run.
    reserva cotas;  // an upper and a lower bound per element
    float cent_anterior[CAP_GRUPOS][DIM_VEC];
    int32_t orden[CAP_GRUPOS][CAP_GRUPOS];  // orden[a]: a, then the others nearest first
    int32_t nc_orden = 0;                   // the centroids in orden, 0 before the second assignment
    // A lower bound of the distance from a to orden[a][p]; infinite after the last.
    double cota_cc[CAP_GRUPOS][CAP_GRUPOS + 1];
    // Whether the groups' sums are kept from one centroid update to the next:
    // in one thread only (vecpal_s, or vecpal_p with one; with more, the
    // chain of sums keeps its partial sums instead). Each run sets it.
    bool guardar_sumas = true;
    // With guardar_sumas, per group, whether the last assignment changed its
    // members (every group, after the first of the run), and the member sums
    // and count the centroid update formed from them (nuevos_centroides with
    // e): a group the assignment left as it was has the same sums, bit for bit.
    uint8_t cambiados[CAP_GRUPOS + 1];  // and a spare entry, for marks of nothing
    double sumas[CAP_GRUPOS][DIM_VEC + 1];

    // Kept from one run of the search to the next.
    int32_t nvec_semillas = -1;
    const float (*mvec_semillas)[DIM_VEC] = nullptr;
    int32_t nfilas = 0;  // seed rows whose distances are taken in
    float filas[CAP_GRUPOS][DIM_VEC];
    reserva elecciones;  // per element, the literal loop's choice over those rows

    // In vecpal_p, the stretches of an assignment: where each begins,
    // whether a thread has taken it, whether it is assigned (for the sums
    // formed meanwhile), and the groups its assignment changed.
    reserva tramos;
    // In vecpal_p, every group's member sums and count up to the end of each
    // stretch, as the last assignment of the run left them, for its
    // ntramos_parciales stretches (0 when none are kept): a group whose
    // members in the stretches up to one are the same has the same partial
    // sums there, bit for bit.
    reserva parciales;
    int32_t ntramos_parciales = 0;
    // In vecpal_p, when the stretches need not be the same at every
    // assignment (no partial sums), where the last assignment's
    // ntramos_costes stretches began and what each cost (con_costes once
    // it has ended), by which the next one cuts its own.
    reserva costes;
    int32_t ntramos_costes = 0;
    bool con_costes = false;

    // The centroid sums in integers of the run (sumas_enteras.h), their
    // units kept for a search with recordar_semillas.
    sumas_enteras enteras;

    estadisticas_asignacion estadisticas;
};

// Listing the members of the changed groups to add them again costs more
// than it saves when those groups hold most of the elements (the break-even
// share is in doc/notas/medidas.md): above this share, by the counts of the
// last update, every group is added.
constexpr double PARTE_PARA_TODOS = 0.6;

// True when every component of the first nvec vectors is finite and small
// enough for the bounds of grupo_cercano_hamerly.
bool datos_acotados(int32_t nvec, const float (*mvec)[DIM_VEC]);

// Starts a k-means run of e on nvec elements and the current ngrupos: the
// memory of its bounds, allocated or kept; false when it cannot be had, and
// the run then assigns by grupo_cercano.
bool iniciar_asignacion(estado_asignacion* e, int32_t nvec);

// The same choice as grupo_cercano, skipping the distances that the bounds
// kept in e prove unable to change it (Hamerly's method, asignacion_acotada.cpp).
// primera: the first assignment of the run, which has no bounds yet; the
// other calls follow in the same run, on the same elements and asig, with
// cent updated in between. Only for data that datos_acotados accepts (they
// are finite, so v may be fused), after iniciar_asignacion. With sumas, it
// also forms there, as the elements are assigned, the member sums and
// counts of the centroid update (nuevos_centroides's), and returns whether
// it did.
bool grupo_cercano_hamerly(const variante_lote& v, estado_asignacion* e, int32_t nvec,
                           const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC], int32_t* asig,
                           bool primera, double (*sumas)[DIM_VEC + 1] = nullptr);

// Frees the memory of e; e may start another run afterwards.
void liberar_asignacion(estado_asignacion* e);

// Seeds rows 0 to ngrupos-1 of cent from srand(SEMILLA).
void inicializar_centroides(float (*cent)[DIM_VEC]);

// Moves every centroid that has members to the mean of its members; returns 1
// when none moved by more than UMBRAL_MOV, else 0.
int nuevos_centroides(const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC], const int32_t* asig,
                      int32_t nvec);

// The same, as the literal loop that defines it: each component's sum one
// chain over the elements in index order.
int nuevos_centroides_literal(const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC], const int32_t* asig,
                              int32_t nvec);

// The same, with the sums formed by the batched loop of variant v; for data
// whose components are all finite.
int nuevos_centroides(const variante_lote& v, const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC],
                      const int32_t* asig, int32_t nvec);

// The same after grupo_cercano_hamerly with e, in one thread: the sums of
// the groups whose members it left as they were are those kept in e, the
// others' are formed again and kept.
int nuevos_centroides_guardados(const variante_lote& v, estado_asignacion* e, const float (*mvec)[DIM_VEC],
                                float (*cent)[DIM_VEC], const int32_t* asig, int32_t nvec);

// The same, from the member sums and counts already formed (by
// grupo_cercano_hamerly).
int nuevos_centroides_de_sumas(float (*cent)[DIM_VEC], const double (*sumas)[DIM_VEC + 1]);

// The same with the sums as one chain over the elements in order, this
// process adding its elements desde to hasta-1 (all of them in one process)
// by the batched loop of *v (finite data), or by the literal one without v.
int nuevos_centroides_en_cadena(const variante_lote* v, const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC],
                                const int32_t* asig, int32_t desde, int32_t hasta);

// One complete k-means run for the current ngrupos on the first nvec elements.
void agrupar(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig);

// The same, as one run of a search that owns e.
void agrupar_en_busqueda(estado_asignacion* e, int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig);

// The same, as the literal loop: grupo_cercano_literal and
// nuevos_centroides_literal in turn. Returns the iterations run.
int agrupar_literal(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig);

// Rebuilds listag for groups 0 to ngrupos-1 from the first nvec entries of asig.
void construir_listas(int32_t nvec, const int32_t* asig);
