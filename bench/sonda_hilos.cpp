// The probe of this machine's own scaling: how much faster two threads (or
// more) end a fixed piece of work than one, with nothing of the program in
// it. The work is arithmetic alone (independent chains of dependent
// multiply-adds, no loads), cut into regions of about a millisecond, each
// shared equally among the threads (a static split of 64 equal parts), as
// vecpal_p's k-means shares each iteration; so whatever the second thread
// loses here (a processor that wakes up slowly, that runs slower than the
// first, that the host takes away for a while) it also loses in vecpal_p.
//
//   OMP_NUM_THREADS=n vecpal_sonda_hilos seconds
//
// does about `seconds` of one thread's work (at this machine's 1.85 ns a
// step, measured) and prints its wall time.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <omp.h>

#include "common/reparto.h"

namespace {

double ahora()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double cadena(long pasos, double semilla)
{
    double x = semilla;
    for (long i = 0; i < pasos; ++i) {
        x = x * 1.0000001 + 1e-9;
    }
    return x;
}

}  // namespace

int main(int argc, char** argv)
{
    // Its waiting threads spin as the programs' do.
    iniciar_hilos(argv);
    const double segundos = argc > 1 ? std::atof(argv[1]) : 0.0;
    if (!(segundos > 0.0) || segundos > 3600.0) {
        std::fprintf(stderr, "usage: vecpal_sonda_hilos seconds (of one thread's work, at most 3600)\n");
        return 2;
    }
    constexpr double PASO = 1.85e-9;  // seconds a step, one thread
    constexpr int PARTES = 64;
    const long regiones = static_cast<long>(segundos / 1e-3) + 1;
    const long pasos = static_cast<long>(segundos / PASO / static_cast<double>(regiones * PARTES)) + 1;
    double total = 0.0;
    const double t0 = ahora();
    for (long r = 0; r < regiones; ++r) {
#pragma omp parallel for schedule(static) reduction(+ : total)
        for (int k = 0; k < PARTES; ++k) {
            total += cadena(pasos, 1.0 + k);
        }
    }
    const double t = ahora() - t0;
    std::printf("%d threads, %ld regions of %ld steps: %.4f s (%g)\n", omp_get_max_threads(), regiones,
                pasos * PARTES, t, total);
    return 0;
}
