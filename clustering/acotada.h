// The parts of the bounded assignment (grupo_cercano_hamerly, kmedias.h) and
// what they share:
//   asignacion_acotada.cpp: the assignment itself, with the rounding argument
//     behind every bound, the bound tests and steps 1 to 3;
//   vecinos.cpp: each centroid's separation from the others and its
//     neighbours in order of distance, which step 3's cut reads;
//   semillas_vistas.cpp: the first assignment's choices, kept within a
//     search so that each count computes only its new seeds' distances;
//   cadena_de_sumas.cpp: vecpal_p's stretches, and the centroid sums formed
//     over them while they are assigned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/tablas.h"

namespace acotada {

// The margins of the bounds (the rounding argument at the head of
// asignacion_acotada.cpp): a bound taken from a computed distance is widened
// outwards by 2 EPS, and double arithmetic on bounds is rounded outwards by
// REDONDEO.
using cota::EPS;
constexpr double ARRIBA = 1.0 + 2.0 * EPS;
constexpr double ABAJO = 1.0 - 2.0 * EPS;
constexpr double REDONDEO = 0x1.0p-50;

struct cotas_elemento {
    double sup;  // u
    double inf;  // l
};

// What every element of one assignment reads: each centroid's movement
// since the last one and the two largest (step 1), s_a (step 2); and the
// centroids transposed, for their separations.
struct iteracion {
    double movimiento[CAP_GRUPOS];
    double mayor = 0.0;
    double segundo = 0.0;
    int32_t el_mayor = -1;
    double mov_otros[CAP_GRUPOS];  // the largest movement of the others
    double sep[CAP_GRUPOS];  // 2 s_a
    alignas(64) float transpuestos[DIM_VEC * PASO_CENT];
};

// Step 3 by neighbours (the annular filter). For each centroid a, orden[a]
// lists a first and then the other centroids in ascending order of their
// distance from a, and cota_cc[a][p] is a lower bound on the true distance
// from a to orden[a][p] (0 for a itself), so non-decreasing in p; the
// entry after the last is infinite. For an element x of a with computed
// distance D_a to a, |D - T| <= EPS T gives T_a <= D_a / (1 - EPS), and the
// triangle inequality T_k >= T_cc - T_a; so D_k >= T_k (1 - EPS) >=
// cc (1 - EPS) - D_a, which exceeds D_a when cc > 2 D_a / (1 - EPS) =
// D_a (2 + 2 EPS + ...). With CORTE = 2 + 4 EPS, fl(D_a CORTE) is larger
// than that (4 EPS - 2^-52 > 2 EPS + 4 EPS^2), so every centroid from the
// first position p with cc_p > fl(D_a CORTE) on is strictly farther than a
// and cannot be chosen, nor tie: the literal loop's choice is the choice
// over the positions before it. Computing more positions than that changes
// nothing, since those centroids lose to a. The centroids left out are at
// least T_k >= cc_p - T_a >= (cc_p - u_a)(1 - 2^-50) from x, the bound of
// their nearest.
constexpr double CORTE = 2.0 + 4.0 * EPS;
// The cut that step 3 takes is wider: from the first position with cc_p >
// fl(D_a CORTE_AMPLIO), at or after the first past fl(D_a CORTE) (rounding
// is monotonic), so the choice is the same. The centroids between cost
// their distances now, and the bound left on those after the cut is then
// about 1.25 D_a instead of just over D_a, so that fewer elements fail
// the next assignments' tests.
constexpr double CORTE_AMPLIO = 2.25;
static_assert(CORTE_AMPLIO >= CORTE, "the cut of step 3 keeps every centroid that can be chosen");

// The elements the bound tests take at once (a stretch, or a part of a
// longer one): enough that each centroid's undecided elements fill whole
// batches, few enough that their vectors stay in the second-level cache
// while they are gathered.
constexpr int32_t TRAMO_ELEMENTOS = 8192;

// What a distance computed in the assignment costs against an element's
// bound test (step 1 and 2's first test), as the stretches' cut by cost
// counts it (doc/notas/asignacion.md).
constexpr int64_t PESO_DISTANCIA = 2;

// A stretch's marks of the groups that change (every group and the spare
// entry), on cache lines of their own: the thread that assigns the stretch
// writes them.
constexpr size_t PASO_MARCAS = (CAP_GRUPOS + 1 + 63) / 64 * 64;
static_assert(PASO_MARCAS >= CAP_GRUPOS + 1 && PASO_MARCAS % 64 == 0, "a stretch's marks fill whole lines of their own");

// ---- vecinos.cpp ----

// 2 s_k, the distance from centroid k to the nearest other as a lower
// bound, and after the first assignment k's neighbours by distance, from
// the centroids transposed in it. Each k on its own.
void separacion(const variante_lote& v, estado_asignacion* e, const float (*cent)[DIM_VEC], int32_t nc,
                bool primera, int32_t k, iteracion& it);

// ---- semillas_vistas.cpp ----

struct eleccion;

// The first assignment of elements i0 .. i0 + cuantos - 1, as the lanes of
// the element kernel: the distances to the nuevas rows listed in filas,
// after the choices kept in elecciones over the viejas rows before them.
void primera_de_lote(const variante_lote& v, int32_t i0, int32_t cuantos, const float (*mvec)[DIM_VEC],
                     const float (*cent)[DIM_VEC], const int32_t* filas, int32_t viejas, int32_t nuevas,
                     eleccion* elecciones, int32_t* asig, cotas_elemento* cotas);

// The first assignment of a run against the seeds, within a search; false,
// having done nothing, when the memory cannot be had.
bool primera_con_semillas(const variante_lote& v, estado_asignacion* e, cotas_elemento* cotas, int32_t nvec,
                          const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC], int32_t* asig);

// ---- cadena_de_sumas.cpp ----

// The stretches of one assignment. When more than one thread can run at
// once (vecpal_p), a table in e->tramos: where each stretch begins, then
// nvec; after the starts, a flag per stretch, set by the thread that takes
// it; then, for the sums when asked for, a flag per stretch assigned, and
// the stretches' marks from the next cache line on. Without that table (in
// vecpal_s, or when its memory cannot be had), stretches of
// TRAMO_ELEMENTOS, and every pointer null. In vecpal_p, the stretches are
// the same at every assignment of a run where the chain of sums follows
// them; otherwise they are cut by the last assignment's cost.
struct tabla_tramos {
    int32_t hilos = 1;  // the threads that run at once: a round has one stretch for each
    int32_t ntramos = 0;
    int32_t* inicios = nullptr;
    uint8_t* tomados = nullptr;
    uint8_t* hechos = nullptr;  // null without the sums
    uint8_t* marcas = nullptr;  // per stretch, PASO_MARCAS apart
    // ntramos rows of ngrupos partial sums in e->parciales, or null (no
    // sums, or no memory for them): every group is added over every stretch.
    double (*parciales)[DIM_VEC + 1] = nullptr;
    // Per stretch, its elements and PESO_DISTANCIA for each distance
    // computed, written by the thread that assigns it; null where the next
    // cut does not take them.
    int64_t* coste = nullptr;
};

// The stretches of an assignment of nvec elements with hilos threads running
// at once, and with con_sumas what the chain of sums over them needs (the
// flags of the stretches assigned, their marks and the partial sums).
tabla_tramos preparar_tramos(estado_asignacion* e, int32_t nvec, int32_t hilos, bool con_sumas);

// The centroid sums of an assignment made in stretches, formed while the
// stretches are assigned: stretch after stretch in element order, each as
// soon as it and every stretch before it are assigned, by whichever thread
// is free then (it takes the chain for as long as the next stretch is
// ready). Every group's component sums are then the chains of one walk over
// the elements in order, as nuevos_centroides forms them. No thread ever
// waits for the chain: one that finds it taken goes back to its stretches,
// and the taker sees the stretch it left (both the flags and the chain's
// lock are sequentially consistent, so either the taker's last look at the
// flag comes after the flag was set, or the other thread's try at the lock
// came after the taker let go, and it took the chain itself). What is left
// after the last stretch, terminar adds.
//
// With the partial sums of the last assignment (every group's sums up to the
// end of each stretch, kept from one assignment of the run to the next on
// the same stretches), only the groups that this assignment changed are
// added, each from the first stretch where it changed on: before it, the
// group has the same members as at the last assignment, so its chains up to
// there are those kept, bit for bit, and they go on from them. The other
// groups' sums are the kept ones after the last stretch. (In one thread,
// the sums of the changed groups are formed again over all their members.)
struct cadena_de_sumas {
    const variante_lote& v;
    const float (*mvec)[DIM_VEC];
    const int32_t* asig;
    const int32_t* inicios;  // where stretch k begins, and ends (inicios[k + 1])
    int32_t ntramos;
    uint8_t* hechos;  // per stretch, 1 once assigned
    double (*sumas)[DIM_VEC + 1];
    // Per stretch, PASO_MARCAS apart, the groups its assignment changed.
    const uint8_t* marcas = nullptr;
    // ntramos rows of ngrupos partial sums, or null: every group is added
    // over every stretch.
    double (*parciales)[DIM_VEC + 1] = nullptr;
    uint8_t sucios[CAP_GRUPOS] = {};  // the groups changed in a stretch added so far
    int32_t nsucios = 0;
    double en_sucios = 0.0;  // their members at the last assignment
    int32_t siguiente = 0;  // the next stretch to add, while holding ocupada
    std::atomic<bool> ocupada{false};

    // Before the first stretch is assigned, by one thread: the sums from 0.
    // desde_cero: the partial sums kept are not this run's last, or there are
    // none (the first assignment): every group is added from the first
    // stretch on.
    void empezar(const uint8_t* m, double (*p)[DIM_VEC + 1], bool desde_cero);

    // Group g's partial sums up to the end of stretch k.
    double* parcial(int32_t k, int32_t g) { return parciales[static_cast<size_t>(k) * ngrupos + g]; }

    void sumar_tramo(int32_t k);

    bool listo(int32_t k);

    // By the thread that has just assigned stretch k.
    void tramo_asignado(int32_t k);

    // After every stretch is assigned, by one thread.
    void terminar();
};

}  // namespace acotada
