// The number reader of the input files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads cuantos numbers with the semantics of one fscanf("%f") call each into
// destino[0..cuantos-1]; a failed read leaves its entry as it was. A regular
// file is read through its own buffer, converting the common plain decimals
// itself and handing every other token to fscanf; any other stream by fscanf.
void leer_reales(std::FILE* f, float* destino, int64_t cuantos);

// leer_reales on a regular file cut into pieces of pieza_bytes bytes, each
// read on its own by whichever thread is free (side by side, where several
// run at once) and its numbers taken in order; from the first token that is
// not a plain decimal on, the stream is read on from that token as
// leer_reales reads it. The same numbers, the same entries left as they
// were, the stream left at the same place. False, having done nothing, when
// the memory of the pieces cannot be had (or the stream's position cannot
// be told, or the program has more than MAX_HILOS threads).
bool leer_reales_por_piezas(std::FILE* f, float* destino, int64_t cuantos, size_t pieza_bytes);

// Frees the memory that leer_reales_por_piezas keeps from one file to the
// next.
void terminar_lectura();

// The bytes of a piece in leer_reales' reading by pieces.
constexpr size_t PIEZA_LECTURA_BYTES = size_t{256} << 10;

// leer_reales as the plain loop of fscanf calls that defines it.
void leer_reales_literal(std::FILE* f, float* destino, int64_t cuantos);

// The tokens of a 64-byte window w that end within it: those that begin
// before its last white space (the byte before w counts as white).
struct ventana {
    uint64_t inicios;  // where they begin, one bit each
    size_t fin;        // just past the last of them (0 when none)
    size_t hasta;      // just past the last white space: where the next window begins
};

// v from the window's white space, one bit a byte; false when it has none
// (a token longer than the window). Internal linkage: the object built for
// AVX-512 has its own body, never another object's.
static inline bool ventana_desde(uint64_t blancos, ventana& v)
{
    if (blancos == 0) {
        return false;
    }
    const int ultimo = 63 - __builtin_clzll(blancos);
    const uint64_t no_blancos = ~blancos & (ultimo == 63 ? ~uint64_t{0} : (uint64_t{1} << ultimo) - 1);
    v.inicios = no_blancos & ~(no_blancos << 1);
    v.fin = no_blancos == 0 ? 0 : static_cast<size_t>(64 - __builtin_clzll(no_blancos));
    v.hasta = static_cast<size_t>(ultimo) + 1;
    return true;
}

// The tokens of the 64-byte window w (w[0 .. 127] readable) that begin at
// the set bits of inicios, when there are at most eight and each is
// [+-]d.dddddd followed by white space: their values, as fscanf("%f")
// reads them, into destino[0 ..], and their count. Otherwise -1, and
// nothing written. Built for AVX-512 with its byte instructions: only where
// cpu_avx512_bytes() holds. The readers take windows through
// ventanas_regulares, which converts each as this does; the tests call this
// on windows of their own.
int ventana_regular(const char* w, uint64_t inicios, float* destino);

// Window after window from texto + *pos (each beginning at most at ultima,
// with 128 bytes readable from it), each as ventana_regular takes it with
// the tokens that end within it, while every token has printf's shape and
// at least eight of the maximo numbers are left: their values into destino,
// and their count; *pos then just past the last window's last white space.
// Stops before a window of other tokens, or with no white space. Only where
// cpu_avx512_bytes() holds.
int64_t ventanas_regulares(const char* texto, size_t* pos, size_t ultima, float* destino, int64_t maximo);

// Whether f is open on a regular file (not a pipe, terminal or device).
bool fichero_regular(std::FILE* f);
