// Run control: loading the input files and the search over group counts.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/tablas.h"

// The clustering phase: clusters for 35, 45, ... groups while the validity
// index gains at least UMBRAL_CVI, and leaves the last count tried in ngrupos,
// cent, asig, listag and densidad.
void elegir_ngrupos(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig, float* densidad);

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

// Reads cuantos numbers with the semantics of one fscanf("%f") call each into
// destino[0..cuantos-1]; a failed read leaves its entry as it was.
void leer_reales(std::FILE* f, float* destino, int64_t cuantos);

// The float nearest to w * 10^e, as strtof rounds it, for w <= 2^24 and
// -10 <= e <= 10: the conversion of the common short decimals.
float decimal_corto(uint32_t w, int e);

// leer_reales as the plain loop of fscanf calls that defines it.
void leer_reales_literal(std::FILE* f, float* destino, int64_t cuantos);

// Whether f is open on a regular file (not a pipe, terminal or device).
bool fichero_regular(std::FILE* f);
