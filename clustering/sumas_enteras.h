// The centroid sums in fixed point (sumas_enteras.cpp): each group's
// component sums as exact integers in a unit of the component, formed in any
// order by any thread or process and kept from one update to the next by the
// elements that moved, where that gives the chain of additions of the
// literal loop bit for bit; elsewhere the chain itself.
#pragma once

#include <cstdint>

#include "common/reserva.h"
#include "common/tablas.h"

struct variante_lote;

// One group's integer sums, in the unit 2^e_j of each component j (e_j the
// lowest set bit of component j over all the elements).
struct fila_entera {
    int64_t suma[DIM_VEC];       // the members' components
    int64_t magnitud[DIM_VEC];   // their magnitudes
    int64_t cuenta;              // the members
    int64_t salidas;             // members that left since the bits were formed over the members alone
    int64_t movidos;             // elements that entered or left at the last assignment
};

// The state of the integer sums of one k-means run (nuevos_centroides_en_enteros),
// owned by the run's estado_asignacion.
struct sumas_enteras {
    // Of the elements, kept for a search (its runs are on the same ones).
    int32_t nvec_datos = -1;
    const float (*mvec_datos)[DIM_VEC] = nullptr;
    bool cubiertos = false;        // every component within the integers' range
    double escala[DIM_VEC];        // 2^-e_j
    double unidad[DIM_VEC];        // 2^e_j

    // Of the run: this process's elements desde to hasta-1, and their
    // groups at the last update (none before the first).
    int32_t desde = 0;
    int32_t hasta = 0;
    reserva anterior;
    bool con_anterior = false;
    // This process's own rows, and every process's together; the bits are
    // the or of the members' integers (and of some that left, see salidas).
    fila_entera propias[CAP_GRUPOS];
    uint64_t bits_propios[CAP_GRUPOS][DIM_VEC];
    fila_entera todas[CAP_GRUPOS];
    uint64_t bits[CAP_GRUPOS][DIM_VEC];
    // The sums of the chains of the (group, component) pairs that took it
    // at the last update, for as long as the group's members stay
    // (guardada[g][j]).
    double guardadas[CAP_GRUPOS][DIM_VEC + 1];
    uint8_t guardada[CAP_GRUPOS][DIM_VEC];
    // The groups with a pair that took the chain at the last update, having
    // failed the test with bits of their members alone, or since then (not
    // formed again while they fail).
    uint8_t fallo_exacto[CAP_GRUPOS];
    // Per run, the terms (an element's component) of all processes summed
    // in its updates, of them those of pairs left to the chain, and those of
    // groups with such a pair; their ratios in the last run that took the
    // integers (0 before one has).
    int64_t terminos_sumados = 0;
    int64_t terminos_en_cadena = 0;
    int64_t terminos_de_grupos_en_cadena = 0;
    double parte_en_cadena = 0.0;
    double parte_de_grupos_en_cadena = 0.0;
    // The chains of the pairs left to them, shared among the threads: the
    // members of their groups in element order, and each thread's count of
    // them (sized by the run; without it the chain is one thread's).
    reserva cadena;
    bool con_cadena = false;
    // One cambios_hilo per thread of the program. With en_asignacion, the
    // elements that the assignment moves are taken into them as it moves
    // them (mover_elemento).
    reserva cambios;
    bool en_asignacion = false;
    // The threads' changes of the assignment already added into the rows,
    // by the threads at the end of its team (juntar_en_equipo).
    bool juntadas = false;
    // In one process, the centroids that the same team moves, each group as
    // its rows are added up, where its mean needs no chain (null: none
    // moved there). Per group, whether the team moved it (hecho), whether
    // by more than UMBRAL_MOV (lejos), and how many of its components the
    // chain would have taken (fallan, for the run's counts).
    float (*mover)[DIM_VEC] = nullptr;
    uint8_t hecho[CAP_GRUPOS];
    uint8_t lejos[CAP_GRUPOS];
    uint8_t fallan[CAP_GRUPOS];
};

// Moves a thread lists before it takes them into its rows.
constexpr int32_t MOVIDAS_POR_TANDA = 4096;

// What one thread adds to and takes from the groups' rows in an update, and
// which rows it touched; and the moves it listed since it last took them
// in: element el[k] from group de[k] to group a[k].
struct cambios_hilo {
    fila_entera filas[CAP_GRUPOS];
    uint64_t bits[CAP_GRUPOS][DIM_VEC];
    uint8_t tocado[CAP_GRUPOS];
    int32_t nmovidas;
    int32_t el[MOVIDAS_POR_TANDA];
    int32_t de[MOVIDAS_POR_TANDA];
    int32_t a[MOVIDAS_POR_TANDA];
};

// Before an assignment that follows one of the same run: its moves are to
// be taken by mover_elemento as it makes them. With mover (in one process
// only: the rows are then the whole sums), the team that adds them up also
// moves those centroids whose mean needs no chain (juntar_en_equipo).
void tomar_en_asignacion(sumas_enteras* s, float (*mover)[DIM_VEC] = nullptr);

// By the thread of the assignment that moves this process's element i
// (mvec and i of this process's elements) from group de to group a: listed,
// and taken in when the list is full or at tomar_movidas.
void mover_elemento(const variante_lote& v, const sumas_enteras* s, const float (*mvec)[DIM_VEC], int32_t i,
                    int32_t de, int32_t a);
// By a thread of the assignment, after a stretch: the moves it listed taken
// into its rows, group by group, while their vectors are still at hand.
void tomar_movidas(const variante_lote& v, const sumas_enteras* s, const float (*mvec)[DIM_VEC]);
// By every thread of the assignment's team, after its last tomar_movidas:
// every thread's changes added into this process's rows, the groups shared
// among the threads (each group's sums one thread's), and, with mover,
// each group's centroid moved by that thread where it can be (hecho). The
// caller then sets juntadas. a_los_libres: the groups handed to whichever
// thread is free (with more threads than processors, where a thread may
// wait for one), not an equal run to each.
void juntar_en_equipo(sumas_enteras* s, bool a_los_libres = false);

// Starts a run of s over the first nvec elements, this process's being desde
// to hasta-1. False (the run then takes the chain of sums) when some
// component is not finite, when a component's integers could leave the
// range that keeps every sum exact, or when the memory cannot be had.
// recordar: the elements are those of the last call, unchanged (a search),
// and their units are kept.
bool iniciar_sumas_enteras(sumas_enteras* s, int32_t nvec, const float (*mvec)[DIM_VEC], int32_t desde,
                           int32_t hasta, bool recordar);

// In one process, the chain of sums formed while the elements are assigned
// costs less than the integers when the pairs left to the chain hold more
// than this share of the terms. With fewer than HILOS_PARA_PARES threads at
// once, that chain is hidden behind the threads' own assignment work, and
// costs less too when the groups with a pair left to the chain hold more
// than this share of the elements; with more threads it is one thread's
// pass on the way of every iteration, where the integers share the pairs'
// chains among the threads (the figures are in doc/notas/asignacion.md).
constexpr double PARTE_EN_CADENA = 0.1;
constexpr int HILOS_PARA_PARES = 4;

// Whether a run in one process, hilos threads at once, takes the integers:
// by the shares of the last run of s that took them (the runs of a search
// are on the same elements), as PARTE_EN_CADENA says.
bool enteros_en_un_proceso(const sumas_enteras* s, int hilos);

// nuevos_centroides after an assignment of this process's elements in asig
// (of the run started by iniciar_sumas_enteras), with the sums in integers
// where no addition of the literal chain can round, by the batched chain of
// v where one can.
int nuevos_centroides_en_enteros(const variante_lote& v, sumas_enteras* s, const float (*mvec)[DIM_VEC],
                                 float (*cent)[DIM_VEC], const int32_t* asig);

// Frees the memory of s.
void liberar_sumas_enteras(sumas_enteras* s);
