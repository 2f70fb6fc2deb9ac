// The sharing of a run's work: the one layer that knows who runs it. The
// clustering, evaluation and reading code asks it to run stretches of
// elements, to hand out groups to whoever is free, to combine what each
// owner computed in a fixed order and to give every participant a value one
// of them computed; it never names threads, processes or the program.
//
// Two axes, each with two implementations, one of each linked into every
// program (CMakeLists.txt):
//   threads within a process: hilos_uno.cpp (one thread: vecpal_s) or
//     hilos_openmp.cpp (OpenMP threads: vecpal_p, vecpal_m);
//   processes: procesos_uno.cpp (one process: vecpal_s, vecpal_p) or
//     procesos_mpi.cpp (MPI processes: vecpal_m).
// Processes with threads inside each (vecpal_m) are the two real
// implementations linked together. Every sum that the bits depend on keeps
// one owner and one order whoever runs it: the layer decides who computes a
// piece, never the order in which a sum takes its terms.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "common/reserva.h"
#include "common/tablas.h"

// A piece of work handed to the layer: a callable taken by reference for the
// length of one call, never kept beyond it (so nothing is allocated).
template <class Firma>
class tarea;

template <class R, class... A>
class tarea<R(A...)> {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, tarea>>>
    tarea(F&& f)  // NOLINT: taken implicitly from any callable, as std::function is
        : objeto_(const_cast<void*>(static_cast<const void*>(&f))),
          llamar_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); })
    {
    }
    R operator()(A... a) const { return llamar_(objeto_, std::forward<A>(a)...); }

private:
    void* objeto_;
    R (*llamar_)(void*, A...);
};

// ---- Threads within this process ----

// The most threads whose scratch memory the program keeps apart.
constexpr int MAX_HILOS = 256;

// Called first thing by a program, with its command line: what the threads
// need before the run starts (nothing with one thread). It may start the
// program again, the same command line in the same process.
void iniciar_hilos(char** argv);
// The threads of the program's teams (1 with one thread).
int hilos_del_programa();
// At most n threads in every later team (n >= 1); the programs cap theirs at
// MAX_HILOS.
void fijar_hilos(int n);
// The threads that can run at once: the program's, at most one per processor
// it may run on. Work is cut by this count (every thread still takes part),
// so that more threads than processors take it in pieces no smaller than as
// many threads as processors would.
int hilos_a_la_vez();
// This thread's number within its team (0 outside one), and the team's size.
int este_hilo();
int hilos_de_la_region();

// Runs f once in every thread of a team of the program's threads (of at most
// hilos threads in the second form) and returns when every one has finished.
void en_equipo(tarea<void()> f);
void en_equipo(int hilos, tarea<void()> f);
// Within a team, called by every one of its threads: items 0 to n-1 in runs
// of bloque, each run f(desde, hasta) by whichever thread is free, each item
// once. With esperar, no thread returns before every run is done.
void repartir(int64_t n, int64_t bloque, tarea<void(int64_t, int64_t)> f, bool esperar = true);
// Within a team: f run by one of its threads while the others wait for it.
void uno_del_equipo(tarea<void()> f);
// Within a team: no thread goes on before every thread has come here.
void barrera();
// A team over items 0 to n-1 in runs of bloque: en_equipo with repartir.
void en_paralelo(int64_t n, int64_t bloque, tarea<void(int64_t, int64_t)> f);
// Runs f in this thread while the program's threads stand by as one team:
// every team of the program's threads that f asks for (en_equipo,
// en_paralelo) from this thread is that one, so that a loop of many short
// teams starts one alone. f is not within a team; not called within one
// (it then just runs f). Within it repartir_en_orden and por_turnos would
// run in this thread alone: for loops of en_equipo and en_paralelo only.
void con_equipo(tarea<void()> f);
// A team over items 0 to n-1, handed out in order to whichever thread is
// free: the thread that takes item k runs trabajar(k), then, once
// en_orden(k - 1) has returned, en_orden(k), then despues(k). en_orden sees
// the items one at a time and in order; trabajar and despues of different
// items run side by side, and no item waits for a later one. Not within a
// team, nor in two at once.
void repartir_en_orden(int64_t n, tarea<void(int64_t)> trabajar, tarea<void(int64_t)> en_orden,
                       tarea<void(int64_t)> despues);
// Every thread of a team calls paso() in turns, at most hilos_a_la_vez()
// threads at once, until its paso() returns false: with more threads than
// processors no more pieces are worked on at once than there are processors,
// so that the largest, taken first, do not share one with the others.
void por_turnos(tarea<bool()> paso);

// ---- Processes ----

// Starts the processes of the run (nothing with one); every other call
// follows it.
void iniciar_procesos(int* argc, char*** argv);
// This process's number and the number of processes. Process 0 reads the
// input files, reports and writes the results; every process clusters.
int este_proceso();
int procesos();

// Elements desde to hasta-1 of nvec are process p's of np: contiguous
// ranges in element order, all of them for one process.
inline void rango_del_proceso(int32_t nvec, int p, int np, int32_t* desde, int32_t* hasta)
{
    const int64_t n = nvec > 0 ? nvec : 0;
    *desde = static_cast<int32_t>(n * p / np);
    *hasta = static_cast<int32_t>(n * (p + 1) / np);
}

// This process's elements in a k-means run of nvec elements: desde to
// hasta-1, contiguous ranges in element order among the processes (all of
// them for one process), the same at every call until coste_del_rango
// cuts them again; by rango_del_proceso at first and for another nvec.
void rango_propio(int32_t nvec, int32_t* desde, int32_t* hasta);
// What this process's range cost in the k-means run just ended, by a
// measure every process counts alike; called by every process, outside
// the teams, after reunir_asignacion. Where the costliest range is far
// above an equal share, the next runs' ranges are cut so that each holds
// about an equal share of the cost, each range's cost taken as spread
// evenly over its elements. The same in every process.
void coste_del_rango(int64_t coste);

// The cut of coste_del_rango: nvec's elements into np ranges, range p from
// nuevo[p] to nuevo[p + 1] - 1 (np + 1 entries), at equal shares of the
// cost of the ranges inicio (the same form), range p's coste[p] taken as
// spread evenly over its elements (a negative one as none): range k starts
// where the cost before it reaches k / np of the whole: at the first element
// of the old range that holds that point plus its part of that range's
// elements, to the nearest element. Integers alone, so that every process
// and host cuts alike.
inline void rangos_por_costes(int32_t nvec, int np, const int32_t* inicio, const int64_t* coste, int32_t* nuevo)
{
    const auto de = [&](int p) { return coste[p] > 0 ? coste[p] : int64_t{0}; };
    __int128 total = 0;
    for (int p = 0; p < np; ++p) {
        total += de(p);
    }
    nuevo[0] = 0;
    nuevo[np] = nvec > 0 ? nvec : 0;
    int q = 0;           // the old range that holds the cut
    __int128 antes = 0;  // the cost of the old ranges before q
    for (int k = 1; k < np; ++k) {
        const __int128 objetivo = total * k / np;
        while (q + 1 < np && antes + de(q) <= objetivo) {
            antes += de(q);
            ++q;
        }
        const int64_t largo = inicio[q + 1] - inicio[q];
        const int64_t dentro = de(q) > 0 ? static_cast<int64_t>(((objetivo - antes) * largo + de(q) / 2) / de(q)) : 0;
        const int64_t x = inicio[q] + (dentro < largo ? dentro : largo);
        nuevo[k] = static_cast<int32_t>(x > nuevo[k - 1] ? x : nuevo[k - 1]);
    }
}

// The processes other than 0 wait for process 0's word on the loading: they
// go on when it has loaded both files, and end with the status it ends with
// when it could not.
void esperar_carga();
// Process 0's word that both files are loaded, then its element count and
// vectors, in every process.
void compartir_carga(int32_t* nvec, float (*mvec)[DIM_VEC]);
// Whether a table that one thread reads an input file into may be asked for
// on pages of 2 MiB (the reading's own choice, run/lector.cpp), or must stay
// on small pages.
bool lectura_en_paginas_grandes();
// Process 0's value of x, in every process.
void difundir_real(double* x);

// The centroid sums as one chain over the elements in order: the running
// sums of the processes before this one (none before process 0), then
// this process's own elements added by sumar_propios(), then passed on; every
// process ends with the last one's sums.
void sumas_en_cadena(double (*acum)[DIM_VEC + 1], int32_t ng, tarea<void()> sumar_propios);
// The same for any n running values: those of the processes before this one
// (valores as process 0 set them, before it), then propios(), which takes
// them on by this process's own work, then passed on; every process ends
// with the last one's values. Called outside the teams.
void valores_en_cadena(double* valores, int32_t n, tarea<void()> propios);
// Every process's range of asig (rango_propio), in every process.
void reunir_asignacion(int32_t* asig, int32_t nvec);

// Items 0 to n-1 (n at most CAP_GRUPOS), valores[indice[c]] =
// calcular(indice[c]) for each item c, by one thread of one process:
// the items are dealt in this order among the processes, each to the one
// whose items so far cost least by coste(indice[c]) (the same in every
// process), and within a process handed out in this order to whichever of
// its threads is free, at most hilos_a_la_vez() at once. Each value is
// computed whole by one owner; afterwards every process holds every value, as
// its owner computed it. Between the items, in the same team, pieces of
// other work of the process: while the next item costs less than
// coste_pieza, a free thread calls pieza() (which does one piece and
// returns true, or false when none is left) before it takes an item, so
// that the work goes largest first and no thread waits for another.
void calcular_repartidos(const int32_t* indice, int32_t n, float* valores, tarea<float(int32_t)> calcular,
                         tarea<int64_t(int32_t)> coste, tarea<bool()> pieza, int64_t coste_pieza);

// The shares of a stretch of work of total units (0 to total-1) among the
// processes, beside the items indice[0 .. n-1] that calcular_repartidos
// deals to them with the same coste: process p takes units inicio[p] to
// inicio[p + 1] - 1 (inicio[0] = 0, inicio[procesos()] = total), as many as
// bring its cost, its items' and its units', up to one level, the lowest
// that takes every unit; a process whose items cost more takes none. A unit
// costs por_unidad / por_coste of one of coste's. The same in every
// process. inicio has procesos() + 1 entries.
void compartir_con_repartidos(int64_t total, const int32_t* indice, int32_t n, tarea<int64_t(int32_t)> coste,
                              int64_t* inicio, int64_t por_unidad = 1, int64_t por_coste = 1);
// The shares of compartir_con_repartidos from the processes' costs: carga[p]
// for the first ncargas of np processes, none for the others, each unit
// costing por_unidad / por_coste of one of carga's (both from 1 up; costs
// counted in por_coste-ths). The level is the least at which the units the
// processes below it take, (nivel - carga[p] * por_coste) / por_unidad each
// rounded down, are at least total; where they are more, the last processes
// below it take one unit less (each took at most one more at this level
// than at the one below, so there are enough of them). Integers alone, so
// that every process and host comes to the same shares.
inline void nivelar(int64_t total, const int64_t* carga, int ncargas, int np, int64_t* inicio,
                    int64_t por_unidad = 1, int64_t por_coste = 1)
{
    const auto de = [&](int p) { return p < ncargas ? carga[p] * por_coste : int64_t{0}; };
    const auto parte = [&](int64_t nivel, int p) { return nivel > de(p) ? (nivel - de(p)) / por_unidad : 0; };
    const auto toman = [&](int64_t nivel) {
        int64_t t = 0;
        for (int p = 0; p < np; ++p) {
            t += parte(nivel, p);
        }
        return t;
    };
    int64_t bajo = 0;
    int64_t alto = total * por_unidad;
    for (int p = 0; p < ncargas; ++p) {
        alto = de(p) + total * por_unidad > alto ? de(p) + total * por_unidad : alto;
    }
    while (bajo < alto) {
        const int64_t medio = bajo + (alto - bajo) / 2;
        if (toman(medio) >= total) {
            alto = medio;
        } else {
            bajo = medio + 1;
        }
    }
    int64_t sobran = toman(bajo) - total;
    inicio[np] = total;
    for (int p = np - 1; p >= 0; --p) {
        int64_t suya = parte(bajo, p);
        if (suya > 0 && sobran > 0) {
            --suya;
            --sobran;
        }
        inicio[p] = inicio[p + 1] - suya;
    }
}

// A table of at least bytes bytes that every process of this host sees at
// one address of its own, for work each of them needs whole and any of them
// can do (in one process, and where each host runs one, propia's memory as
// asegurar gives it): kept from call to call while it is large enough, its
// contents not kept across a growth. nullptr in every process of every
// host when one of them could not have it. Called by every process alike,
// outside the teams.
void* tabla_del_anfitrion(reserva& propia, size_t bytes);
// Items 0 to n-1 in runs of bloque, each f(desde, hasta) once on each host:
// shared among the host's processes, each its share by its threads
// (en_paralelo). When it returns, every process of the host sees what
// every one wrote into the table of tabla_del_anfitrion. Called by every
// process alike, outside the teams.
void en_paralelo_del_anfitrion(int64_t n, int64_t bloque, tarea<void(int64_t, int64_t)> f);
// The table of tabla_del_anfitrion given back, by every process alike.
void soltar_tabla_del_anfitrion(reserva& propia);

// Ends the run of every process with estado (0, or 255 for a failure process
// 0 has reported). A process 0 that ends by std::exit on a failure tells the
// others the same on the way out.
[[noreturn]] void terminar_procesos(int estado);

// Items 0 to n-1 of ancho words each at datos, process p having computed
// items inicio(p) to inicio(p + 1) - 1 (inicio(0) = 0, inicio(procesos()) =
// n, the same in every process): afterwards every process holds every item,
// as its process computed it (n * ancho within an int). Called outside the
// teams.
void reunir_por_procesos(uint64_t* datos, int32_t ancho, tarea<int32_t(int)> inicio);

// Integers of every process combined, in every process: sumas[k] added over
// the processes, bits[k] or-ed. Exact, so the same in any order.
void combinar_enteros(int64_t* sumas, int64_t nsumas, uint64_t* bits, int64_t nbits);
