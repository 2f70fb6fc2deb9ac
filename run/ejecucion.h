// Run control: loading the input files and the search over group counts.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/tablas.h"

// The clustering phase: clusters for 35, 45, ... groups while the validity
// index gains at least UMBRAL_CVI, and leaves the last count tried in ngrupos,
// cent, asig, listag and densidad.
void elegir_ngrupos(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig, float* densidad);

// The same, as the literal loops run it (agrupar_literal,
// silhouette_simple_literal): the literal program's clustering phase.
void elegir_ngrupos_literal(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig, float* densidad);

// The search rule of elegir_ngrupos. pasada() clusters for the current ngrupos
// and returns its index; the search goes on while the gain is not below
// UMBRAL_CVI (a NaN gain goes on) and ngrupos stays below CAP_GRUPOS.
template <class Pasada>
void buscar_ngrupos(Pasada pasada)
{
    double previo = -1.0;
    if (ngrupos < CAP_GRUPOS) {
        double ganancia;
        do {
            const double indice = pasada();
            ganancia = indice - previo;
            previo = indice;
            ngrupos = ngrupos + PASO_GRUPOS;
        } while (!(ganancia < UMBRAL_CVI) && ngrupos < CAP_GRUPOS);
    }
    ngrupos = ngrupos - PASO_GRUPOS;
}

// The element count: read with "%d" from the vectors file in every case, then
// replaced by num_vec when it is given (strtol, base 10, low 32 bits). Returns
// false when num_vec is absent and the file holds no readable count.
bool leer_cuenta(std::FILE* f, const char* num_vec, int32_t* nvec);

// How the loading of a run ended.
enum class carga {
    completa,      // both files read
    sin_vectores,  // the vectors file cannot be opened
    sin_cuenta,    // no num_vec and no readable count in the vectors file
    excesiva,      // the count is above the capacity
    sin_campos,    // the fields file cannot be opened
};

// A reader of cuantos numbers from a stream into a table (leer_reales, or
// leer_reales_literal).
using lector_reales = void (*)(std::FILE* f, float* destino, int64_t cuantos);

// The loading of a run, in the run's order: opens the vectors file, reads
// the count into *nvec (num_vec replacing it when given), checks it against
// capacidad, reads the vectors into vectores (DIM_VEC per element), closes
// the file; then opens the fields file, reads the fields into campos
// (NUM_CAMPOS per element), closes it. A count of 0 or below reads no
// element. Stops at the first failure, with no file left open.
carga cargar(const char* bd_vectores, const char* bd_campos, const char* num_vec, int32_t capacidad,
             float* vectores, float* campos, int32_t* nvec, lector_reales leer);
