// Batched distances: many gendist evaluations per call, each lane doing
// exactly gendist's operations in gendist's order (float difference, widened,
// squared and added in double, components in order, then the square root), so
// every distance is bit-identical to gendist's. One variant per instruction
// set; the widest the CPU offers is picked at run time.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/tablas.h"

struct fila_entera;  // a group's integer sums (clustering/sumas_enteras.h)

// Centroids transposed for the assignment: component j of centroid k at
// [j * PASO_CENT + k]; rows padded to whole blocks.
constexpr int PASO_CENT = 128;
// Lanes per call of the member kernel, at most.
constexpr int LOTE_MIEMBROS = 64;
// Lanes of a stretch: the lanes of a_miembros come in multiples of this.
constexpr int CARRILES_TRAMO = 8;
static_assert(LOTE_MIEMBROS % CARRILES_TRAMO == 0);
// Elements per batch of the assignment's element kernel.
constexpr int CARRILES_ELEMENTOS = 8;

// The literal loop's choice so far of each lane of an element batch, over
// centroids taken in any order: the smallest distance and its centroid, the
// lowest index among equals (the index held as a double, exactly, for the
// vector blends); and a lower bound on the smallest distance of the others:
// that distance, or (AVX-512) as low as the root of its sum of squares with
// the 7 low bits of its significand cleared, at most a relative 2^-45 below.
struct eleccion_elementos {
    alignas(64) double mejor[CARRILES_ELEMENTOS];
    alignas(64) double segunda[CARRILES_ELEMENTOS];
    alignas(64) double grupo[CARRILES_ELEMENTOS];
};

// The margins of the assignment by bounds (asignacion_acotada.cpp gives the argument):
// for data of magnitude at most LIMITE, a computed distance D and the true
// distance T of the same two vectors satisfy |D - T| <= EPS T.
namespace cota {
constexpr double EPS = 0x1.0p-20;
constexpr float LIMITE = 1e15f;
}  // namespace cota

struct variante_lote {
    const char* nombre;
    // Squares and adds with one fused multiply-add: the same bits, for
    // vectors whose components are all finite (see nucleos/isa.h); for those only.
    bool fusionada;
    const variante_lote* sin_fusion;  // of a fused variant: the same one unfused
    // dist[k] = gendist(x, centroid k) for k < nc, from the transposed ct;
    // dist must have room for PASO_CENT values.
    void (*a_centroides)(const float* x, const float* ct, int32_t nc, double* dist);
    // dist[l] = gendist(a, member q + l) for l < carriles, members
    // transposed in t: component j of member q at [j * paso + q]; carriles
    // is a multiple of CARRILES_TRAMO up to LOTE_MIEMBROS. Meanwhile adds
    // pend[0 .. npend-1], in this order, to the running sum *suma, as
    // suma = sumar(suma, pend[i]) would (two a component go beside the
    // vector work, any more after it).
    void (*a_miembros)(const float* a, const float* t, size_t paso, size_t q, int carriles, double* dist,
                       const double* pend, int npend, double* suma);
    // As a_miembros, but dist[l] gets the sum of squares of that distance,
    // its value before the square root, and meanwhile raices[0 .. nraices-1]
    // (sums of squares of an earlier call, nraices a multiple of
    // CARRILES_TRAMO up to LOTE_MIEMBROS) are replaced by their square
    // roots, as std::sqrt would.
    void (*a_miembros_diferidos)(const float* a, const float* t, size_t paso, size_t q, int carriles, double* dist,
                                 const double* pend, int npend, double* suma, double* raices, int nraices);
    // xt[j * paso + l] = filas[l][j] for l < CARRILES_ELEMENTOS: the
    // vectors of as many elements transposed, for elementos_a_centroides
    // (paso CARRILES_ELEMENTOS) or a_miembros.
    void (*transponer_elementos)(const float* const* filas, float* xt, size_t paso);
    // Takes gendist(x_l, cent[k[p]]) for p < m, in this order, into the
    // choice e of each lane l, x_l transposed in xt (paso
    // CARRILES_ELEMENTOS).
    void (*elementos_a_centroides)(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, int m,
                                   eleccion_elementos* e);
    // acum[asig[i]][j] += mvec[i][j] widened, acum[asig[i]][DIM_VEC] += 1.0,
    // for i from 0 to nvec-1 in order, of the elements whose group is from
    // desde to hasta-1 (and, with activos, has activos[group] != 0): the sums
    // of the centroid update, for finite data (no NaN whose sign the order of
    // the operands would decide).
    void (*acumular)(const float (*mvec)[DIM_VEC], const int32_t* asig, int32_t nvec, int32_t desde, int32_t hasta,
                     double (*acum)[DIM_VEC + 1], const uint8_t* activos);
    // The integer sums of the centroid update (clustering/sumas_enteras.cpp):
    // elements el[0 .. n-1] added to one group's row fila (taken from it,
    // with quitar): each one's integers u_j = mvec[el[p]][j] * escala[j],
    // which the caller makes exact integers within int64, added to the sums
    // and their magnitudes to the magnitudes, each or-ed into bits[j]; the
    // count n up (down, and the departures n up).
    void (*acumular_enteros)(const float (*mvec)[DIM_VEC], const int32_t* el, int32_t n, bool quitar,
                             const double* escala, fila_entera* fila, uint64_t* bits);
    // elementos_a_centroides for nlotes batches (1 or 2, their tables one
    // after the other in xt, paso CARRILES_ELEMENTOS), batch b taking
    // positions 0 .. m[b] - 1 of k (m non-decreasing), as step 3 of the
    // assignment by bounds makes them: bounded data, and each lane's choice
    // e[b] starting from its computed distance to its own centroid, the same
    // centroid for every lane of a batch and not in k. The centroids that
    // no lane of a batch can take may be left out (the fused variants:
    // nucleos/filtrados.cpp), each lane's choice being the same, and e[b].segunda
    // is then a lower bound on the distance to the nearest of the others,
    // at most the computed one.
    void (*elementos_filtrados)(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k, const int* m,
                                int nlotes, eleccion_elementos* e);
};

// The literal loop's choice over the distances dist[0 .. n-1]: the first
// strictly smallest below the largest finite double, or 0 when none is (every
// distance infinite or NaN).
inline int32_t primera_menor(const double* dist, int32_t n)
{
    double mejor = DBL_MAX;
    int32_t g = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (dist[k] < mejor) {
            mejor = dist[k];
            g = k;
        }
    }
    return g;
}

// ct = the first nc rows of cent transposed for a_centroides, the rest of
// each row of PASO_CENT zeros.
void transponer_centroides(const float (*cent)[DIM_VEC], int32_t nc, float* ct);

// The variant used by the program: the widest this CPU runs, and for
// vectors with finite components only (finitos), a fused one where it has one.
const variante_lote& lote_elegido(bool finitos);

// v, or for vectors with a non-finite component, v unfused.
const variante_lote& para_datos(const variante_lote& v, bool finitos);

// True when each of the n floats at p is finite.
bool todos_finitos(const float* p, size_t n);

// Every variant this CPU can run, widest first (the baseline is always there).
std::span<const variante_lote* const> lotes_disponibles();
