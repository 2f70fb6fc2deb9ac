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

// What a run adds to a sum in binade binada + i (the sums from 2^(binada+i)
// up to below 2^(binada+i+1)), i = 0, 1: ulps[i], the whole number of that
// binade's ulps, or NO_VALE when a term is a tie, negative (-0 too), not
// finite, or of 2^52 ulps or more, or when the binade is out of reach
// (registrar_corrida); ceros: 1 when every term is zero. The binades are
// kept with the record, so that whoever takes it knows what it serves.
struct registro_corrida {
    uint64_t ulps[2];
    uint64_t ceros;
    int64_t binada;
};
constexpr uint64_t NO_VALE = ~uint64_t{0};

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
// false otherwise, *s as it was. The second form takes the binades kept in r.
bool sumar_corrida(double* s, int e0, const registro_corrida& r);
bool sumar_corrida(double* s, const registro_corrida& r);

// The binade of s when the records can serve it (s normal and positive, with
// an exact power-of-two scale to its ulp): true and *e its exponent.
bool binada_de(double s, int* e);

// How many terms went through the records, and how many were re-added one
// by one.
struct cuenta_ulps {
    int64_t terminos = 0;
    int64_t en_cadena = 0;
};

// ---- One pass over several chains ----
//
// Each chain's runs are cut into pieces of consecutive runs; each piece's
// records are computed by any thread of a team of this process (each
// process a contiguous share of the pieces) for the binades where an
// estimate of the chain's running sum at that piece puts it, with the
// piece's own record beside them; each chain's pieces are taken in order
// from 0.0, the processes' pieces one process after another. With one
// process they are taken while the team records the later ones, each by
// the thread that recorded it or the one taking the pieces before it. The estimate decides only how many terms are
// re-added one by one: a record that does not serve the exact running sum
// is refused and its run added term by term.

// A chain of additions from 0.0 whose terms are cut in corridas runs, each
// of at most PARES_CORRIDA terms, every term with the same bits in every
// call and process: antes(c) the terms of runs 0 .. c-1; muestra(c, t) a
// term of run c chosen by t (any of them: used only for the estimate);
// registrar(c0, c1, e0, r) the records of runs c0 .. c1-1 for the binades
// e0 and e0 + 1 into r[0 .. c1-c0-1] (registrar_corrida), from any thread;
// encadenar(c, s) run c's terms added one by one, in order, to *s (s =
// sumar(s, d)), returning how many; por_pieza: the most runs of a piece.
// sin_nan: no term is NaN (the chain's +inf then stays +inf). datos is
// handed to each of them.
struct cadena_ulps {
    int64_t corridas;
    int64_t por_pieza;
    const void* datos;
    int64_t (*antes)(const void* datos, int64_t c);
    double (*muestra)(const void* datos, int64_t c, int32_t t);
    void (*registrar)(const void* datos, int64_t c0, int64_t c1, int e0, registro_corrida* r);
    int64_t (*encadenar)(const void* datos, int64_t c, double* s);
    bool sin_nan;
};

// The binade that a piece of chain k starting at run c takes, given the
// one its estimate chose: for the checks, which force it wrong.
using desvio_binada = int (*)(int32_t k, int64_t c, int e0);

// Other work that the processes take in the same team as the pass: the
// items indice[0 .. n-1] that calcular_repartidos deals them, of coste(item)
// units each (common/reparto.h), a term of the pass costing por_termino /
// por_coste of a unit.
struct trabajo_aparte {
    const int32_t* indice;
    int32_t n;
    tarea<int64_t(int32_t)> coste;
    int64_t por_termino = 1;
    int64_t por_coste = 1;
};

// Takes the chains cadenas[0 .. n-1] (n from 1 to CAP_GRUPOS) for one pass:
// cuts their pieces and estimates each piece's running sum in a team of
// this process. The processes share the records by their terms, beside the
// work aparte when given (compartir_con_repartidos), so that each ends its
// share of both about when the others do. false, in every process alike,
// when the memory of the pass cannot be had in one of them: the chains are
// then the caller's to add. Every process calls it with the same chains and
// work; one pass at a time in a process.
bool preparar_sumas(const cadena_ulps* cadenas, int32_t n, desvio_binada desvio = nullptr,
                    const trabajo_aparte* aparte = nullptr);

// The records of the next piece of this process not yet taken, by any
// thread of a team; false when none is left. In process 0 (the only one
// whose running sums start from 0.0), then the pieces recorded so far taken
// in order, unless another thread is taking them.
bool registrar_pieza();

// After every piece of the pass is recorded: each chain's sum into
// sumas[k], its pieces (those registrar_pieza did not take) taken in order
// with the chain's running sum from 0.0 (a piece by its own record where that serves, else run by run, the
// runs whose record does not serve added one by one), each process taking
// the running sums through its own pieces and passing them on; those terms
// counted in cuenta. Called outside the teams by every process; ends the
// pass.
void terminar_sumas(double* sumas, cuenta_ulps* cuenta = nullptr);

// The chain's sum from 0.0 of terms 0 .. n-1 in runs of PARES_CORRIDA by one
// pass: terminos(desde, hasta, d) writes terms desde .. hasta-1 of one run
// into d. Without the memory of the pass, the chain itself, term by term.
double suma_por_ulps(int64_t n, tarea<void(int64_t, int64_t, double*)> terminos, bool sin_nan,
                     cuenta_ulps* cuenta = nullptr, desvio_binada desvio = nullptr);
