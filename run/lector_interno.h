// What the readers of a regular file share: the one-stream reader
// (lector.cpp) and the reader by pieces (lector_por_piezas.cpp). Built for
// the program's baseline CPU only, as conversion.h is.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "run/conversion.h"

namespace lectura {

// Past the NUL that ends a buffer's valid bytes (no digit, sign, point,
// exponent letter or white space, so every scan stops there), thirty-two
// more, since tokens are looked at sixteen bytes at a time and their digits
// eight at a time (bytes past the NUL never decide anything).
constexpr size_t HOLGURA_BYTES = 32;

// Whether the window functions (ventana_avx512.cpp) run on this CPU.
extern const bool VENTANA_REGULAR;
constexpr size_t LEE_VENTANA_REGULAR_BYTES = 128;  // the bytes they read from a window's start

// The pages of the table being filled are made present a stretch at a time,
// just ahead of the numbers that go into them (hacer_presentes).
constexpr size_t TRAMO_PAGINAS_BYTES = size_t{1} << 17;

struct paginas {
    uintptr_t hecho;  // the pages below this address are present
    uintptr_t fin;    // end of the table's part to be filled
    bool sirve;       // the call works here
};

// Makes the whole pages from desde to hasta present in one call (only
// advice); the end of the last of them, or 0 where the call does not work
// here.
uintptr_t hacer_presentes(uintptr_t desde, uintptr_t hasta);

// Asks for the whole 2 MiB pages from desde to desde + bytes in large pages
// (only advice).
void en_paginas_grandes(void* desde, size_t bytes);

// Makes the stretch of the table's pages from siguiente on present, unless
// it already is: inline, since the per-window loops call it and most calls
// only test.
inline void traer_paginas(paginas& p, const float* siguiente)
{
    const auto a = reinterpret_cast<uintptr_t>(siguiente);
    if (!p.sirve || a < p.hecho) {
        return;
    }
    const uintptr_t hecho = hacer_presentes(a, a + TRAMO_PAGINAS_BYTES < p.fin ? a + TRAMO_PAGINAS_BYTES : p.fin);
    p.sirve = hecho != 0;
    p.hecho = hecho;
}

// leer_reales on a regular file as one stream, through the reader's own
// buffer from the stream's position.
void leer_reales_rapido(std::FILE* f, float* destino, int64_t cuantos);

}  // namespace lectura
