// The programs built from these sources: vecpal_s, in one thread, vecpal_p
// (VECPAL_PARALELO, built with OpenMP), which shares the work that splits
// without changing any operation among its threads, and vecpal_m
// (VECPAL_DISTRIBUIDO, common/distribuido.h), which shares it among MPI
// processes. Each sum keeps
// one owner and one order, so both give the same bits for every thread count.
#pragma once

#if defined(_OPENMP)
#include <omp.h>
#endif

#if !defined(VECPAL_PARALELO)
#define VECPAL_PARALELO 0
#endif

#if VECPAL_PARALELO && !defined(_OPENMP)
#error "vecpal_p is built with OpenMP"
#endif

#if !defined(VECPAL_DISTRIBUIDO)
#define VECPAL_DISTRIBUIDO 0
#endif

// The program's own names (vecpal_m, VECPAL_DISTRIBUIDO: common/distribuido.h).
#if VECPAL_PARALELO
constexpr const char* FICHERO_RESULTADOS = "vecpal_p.out";
constexpr const char* ETIQUETA_TEXE = "Texe_p";
#elif VECPAL_DISTRIBUIDO
constexpr const char* FICHERO_RESULTADOS = "vecpal_m.out";
constexpr const char* ETIQUETA_TEXE = "Texe_m";
#else
constexpr const char* FICHERO_RESULTADOS = "vecpal_s.out";
constexpr const char* ETIQUETA_TEXE = "Texe_s";
#endif

// An OpenMP directive in vecpal_p; nothing in vecpal_s.
#if VECPAL_PARALELO
#define EN_PARALELO(directiva) _Pragma(directiva)
#else
#define EN_PARALELO(directiva)
#endif

// The threads of the program's parallel regions (1 in vecpal_s), and this
// thread's number within one.
inline int hilos_del_programa()
{
#if VECPAL_PARALELO
    return omp_get_max_threads();
#else
    return 1;
#endif
}

// The threads that can run at once: the program's, at most one per
// processor it may run on. The work is cut by this count (every thread
// still takes part), so that more threads than processors take it in
// pieces no smaller than as many threads as processors would.
inline int hilos_a_la_vez()
{
#if VECPAL_PARALELO
    const int procesadores = omp_get_num_procs();
    return procesadores < hilos_del_programa() ? procesadores : hilos_del_programa();
#else
    return 1;
#endif
}

inline int este_hilo()
{
#if VECPAL_PARALELO
    return omp_get_thread_num();
#else
    return 0;
#endif
}

// The threads of the parallel region this thread is in (1 outside one).
inline int hilos_de_la_region()
{
#if VECPAL_PARALELO
    return omp_get_num_threads();
#else
    return 1;
#endif
}

// The most threads whose scratch memory the program keeps apart.
constexpr int MAX_HILOS = 256;
