// The results file "vecpal_s.out" and the console report.
#pragma once

#include "common/tablas.h"

// The results file's name: "vecpal_s.out", or a sibling program's own, defined
// by each program (run/main.cpp).
extern const char* const FICHERO_RESULTADOS;

// Writes "vecpal_s.out" in the working directory; ends the process with status
// -1 if the file cannot be opened or written.
void escribir_resultados(const float (*cent)[DIM_VEC], const float* densidad);

// Prints the shorter report on standard output.
void mostrar_resultados(const float (*cent)[DIM_VEC], const float* densidad);
