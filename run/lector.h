// The number reader of the input files.
#pragma once

#include <cstdint>
#include <cstdio>

// Reads cuantos numbers with the semantics of one fscanf("%f") call each into
// destino[0..cuantos-1]; a failed read leaves its entry as it was. A regular
// file is read through its own buffer, converting the common plain decimals
// itself and handing every other token to fscanf; any other stream by fscanf.
void leer_reales(std::FILE* f, float* destino, int64_t cuantos);

// leer_reales as the plain loop of fscanf calls that defines it.
void leer_reales_literal(std::FILE* f, float* destino, int64_t cuantos);

// The float nearest to w * 10^e, as strtof rounds it, for w <= 2^24 and
// -10 <= e <= 10: the conversion of the common short decimals.
float decimal_corto(uint32_t w, int e);

// Whether f is open on a regular file (not a pipe, terminal or device).
bool fichero_regular(std::FILE* f);
