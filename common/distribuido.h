// vecpal_m (VECPAL_DISTRIBUIDO): the run shared among MPI processes, with the
// bits of vecpal_s. Process 0 reads the input files and sends every process
// the vectors; each process assigns a contiguous range of the elements; each
// centroid sum is one chain of additions in element order, passed from
// process to process with its running values (never partial sums combined);
// each group's density is computed whole by one process; process 0 takes the
// index, the analysis and the report. In vecpal_s and vecpal_p there is one
// process, and every call here does nothing.
#pragma once

#include <cstdint>

#include "common/paralelo.h"
#include "common/tablas.h"

#if VECPAL_DISTRIBUIDO
// Starts MPI; the run's other calls follow.
void iniciar_procesos(int* argc, char*** argv);
// This process's number and the number of processes.
int este_proceso();
int procesos();
// Process 0's word on how the run goes on: 0, or the status to end with
// (what a process 0 that ends by std::exit sends too).
void difundir_estado(int* estado);
// Process 0's value of x, in every process.
void difundir_entero(int32_t* x);
void difundir_real(double* x);
// Process 0's vectors of the first n elements, in every process.
void difundir_vectores(float (*mvec)[DIM_VEC], int32_t n);
// Work handed out as it is taken: after empezar_reparto (called by every
// process), siguiente_del_reparto gives each call, in whatever process, the
// next number from 0 on. terminar_reparto (every process) ends it for the run.
void empezar_reparto();
int32_t siguiente_del_reparto();
void terminar_reparto();
// duenno[g], for g < k, from the one process that set it (the others left -1).
void reunir_duennos(int32_t* duenno, int32_t k);
// Process origen's density, in every process.
void difundir_densidad(float* d, int origen);
// The running centroid sums from the process before (none before 0), and
// after this process's elements, to the next; the last one's final sums go
// to every process.
void recibir_sumas(double (*acum)[DIM_VEC + 1], int32_t ng);
void pasar_sumas(double (*acum)[DIM_VEC + 1], int32_t ng);
// Every process's range of asig, in every process.
void reunir_asignacion(int32_t* asig, int32_t nvec);
// Ends the run of every process with estado (0, or 255 for a failure
// process 0 has reported): process 0 tells the others, all end MPI. A process
// 0 that ends without it (std::exit on a failure) tells them the same on the
// way out.
[[noreturn]] void terminar_procesos(int estado);
// Ends this process with the estado process 0 has sent already.
[[noreturn]] void salir_con(int estado);
#else
inline int este_proceso()
{
    return 0;
}
inline int procesos()
{
    return 1;
}
#endif

// Elements desde to hasta-1 of nvec are process p's of np.
inline void rango_del_proceso(int32_t nvec, int p, int np, int32_t* desde, int32_t* hasta)
{
    const int64_t n = nvec > 0 ? nvec : 0;
    *desde = static_cast<int32_t>(n * p / np);
    *hasta = static_cast<int32_t>(n * (p + 1) / np);
}
