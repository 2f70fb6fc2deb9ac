// A long chain of additions, suma = sumar(suma, d[t]) for t = 0 .. n-1 in
// order from 0.0, with the chain's bits, but with its terms shared among
// every thread of every process: along a run of terms in which the sum
// stays within one binade, each addition adds an exact whole number of
// ulps, and those whole numbers can be added in any order (the argument is
// beside registrar_corrida in suma_por_ulps.cpp). Only the runs where that
// does not hold are added one by one, in order.
#pragma once

#include <cstdint>
#include <span>

#include "common/reparto.h"

// Terms of a run: the unit in which the terms are recorded, and re-added one
// by one when their record cannot be used.
constexpr int32_t PARES_CORRIDA = 1024;

// What a run adds to a sum in binade e0 + i (the sums from 2^(e0+i) up to
// below 2^(e0+i+1)), i = 0, 1: ulps[i], the whole number of that binade's
// ulps, or NO_VALE when a term is a tie, negative (-0 too), not finite, or
// of 2^52 ulps or more, or when the binade is out of reach (registrar_corrida);
// ceros: 1 when every term is zero.
struct registro_corrida {
    uint64_t ulps[2];
    uint64_t ceros;
};
constexpr uint64_t NO_VALE = ~uint64_t{0};
constexpr int32_t PALABRAS_REGISTRO = sizeof(registro_corrida) / sizeof(uint64_t);

// The record of the m terms at d (m <= PARES_CORRIDA) for the binades e0
// and e0 + 1, by the widest form of formas_registro.
void registrar_corrida(const double* d, int32_t m, int e0, registro_corrida* r);

// The loop of the records over eight terms at a time, compiled for one
// instruction set; every form gives the same records.
struct forma_registro {
    const char* nombre;
    void (*ocho)(const double* d, int32_t m, const double* escala, uint64_t* k, uint64_t* malo, uint64_t* no_cero);
};

// The forms this CPU runs, widest first.
std::span<const forma_registro> formas_registro();

// registrar_corrida by the form f.
void registrar_corrida(const double* d, int32_t m, int e0, registro_corrida* r, const forma_registro& f);

// The run recorded in r for the binades e0 and e0 + 1 added to *s, when its
// record gives the chain's result from *s: then true and *s is that result;
// false otherwise, *s as it was.
bool sumar_corrida(double* s, int e0, const registro_corrida& r);

// The binade of s when the records can serve it (s normal and positive, with
// an exact power-of-two scale to its ulp): true and *e its exponent.
bool binada_de(double s, int* e);

// How many terms went through the records, and how many were re-added one
// by one.
struct cuenta_ulps {
    int64_t terminos = 0;
    int64_t en_cadena = 0;
};

// The chain's sum from 0.0 of the terms of runs 0 .. corridas-1 in order,
// each run of at most PARES_CORRIDA terms. registrar(c0, c1, e0, r) fills
// r[0 .. c1-c0-1] with the records of runs c0 .. c1-1 for the binades e0
// and e0 + 1 (registrar_corrida); it is called by any thread of a team of
// this process, for pieces of about por_pieza runs. encadenar(c, s) adds run
// c's terms one by one, in order, to *s (s = sumar(s, d)) and returns how
// many; it is called by the calling thread outside the teams. Each term must
// have the same bits in every call and process. Every process calls this
// with the same runs, computes a share of each chunk's records, and ends
// with the same sum. sin_nan: no term is NaN (the chain's +inf then stays
// +inf). With cuenta, the terms added one by one are counted there. One call
// at a time in a process: the chunks' records are one table.
double suma_por_ulps(int64_t corridas, int64_t por_pieza,
                     tarea<void(int64_t, int64_t, int, registro_corrida*)> registrar,
                     tarea<int64_t(int64_t, double*)> encadenar, bool sin_nan, cuenta_ulps* cuenta = nullptr);

// The same for terms 0 .. n-1 in runs of PARES_CORRIDA: terminos(desde,
// hasta, d) writes terms desde .. hasta-1 of one run into d.
double suma_por_ulps(int64_t n, tarea<void(int64_t, int64_t, double*)> terminos, bool sin_nan,
                     cuenta_ulps* cuenta = nullptr);
