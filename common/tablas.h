// Constants, record types and global tables shared by every phase of the run.
#pragma once

#include <cstdint>

// The element capacity is a constant of the build (CMake option
// VECPAL_CAP_ELEM); the programs are defined for the default.
#ifndef VECPAL_CAP_ELEM
#define VECPAL_CAP_ELEM 211640
#endif

constexpr int DIM_VEC = 40;          // components of an element vector and of a centroid
constexpr int NUM_CAMPOS = 23;       // fields per element
constexpr int CAP_ELEM = VECPAL_CAP_ELEM;  // element capacity of every per-element table
constexpr int CAP_GRUPOS = 100;      // group capacity; the search tries only counts below it
constexpr int GRUPOS_INICIAL = 35;   // first group count tried
constexpr int PASO_GRUPOS = 10;      // step between group counts tried
constexpr int MAX_ITERACIONES = 10000;
constexpr double UMBRAL_MOV = 0.01;  // largest centroid movement that still counts as converged
constexpr double UMBRAL_CVI = 0.01;  // least index gain that lets the search go on
constexpr unsigned SEMILLA = 147;    // seed of the C library generator before each seeding

// Element indices and the component counts of the tables (CAP_ELEM *
// DIM_VEC floats) are 32-bit signed numbers.
static_assert(CAP_ELEM > 0 && CAP_ELEM <= INT32_MAX / DIM_VEC, "the element capacity must fit 32-bit indices");

// Member list of one group: element indices in ascending order.
struct lista_miembros {
    int32_t miembros[CAP_ELEM];
    int32_t nmiembros;
};

// Result of the median analysis of one field.
struct info_campo {
    float mmax;    // largest group median found
    float mmin;    // smallest group median found
    int32_t gmax;  // group whose median is mmax
    int32_t gmin;  // group whose median is mmin
};

extern float mvec[CAP_ELEM][DIM_VEC];
extern float mcam[CAP_ELEM][NUM_CAMPOS];
extern int32_t ngrupos;
extern lista_miembros listag[CAP_GRUPOS];
extern info_campo info_cam[NUM_CAMPOS];
