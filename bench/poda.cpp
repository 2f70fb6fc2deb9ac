// Distance evaluations of the bounded assignment over a whole clustering
// phase: vecpal_poda bd_vectores. Prints the evaluations made against the
// nvec * ngrupos per iteration of the full scan.
#include <cstdio>
#include <ctime>

#include "clustering/kmedias.h"
#include "run/ejecucion.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s bd_vectores\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "r");
    int32_t nvec = 0;
    if (f == nullptr || !leer_cuenta(f, nullptr, &nvec) || nvec < 0 || nvec > CAP_ELEM) {
        std::fprintf(stderr, "%s: no se puede leer %s\n", argv[0], argv[1]);
        return 1;
    }
    leer_reales(f, &mvec[0][0], static_cast<int64_t>(nvec) * DIM_VEC);
    std::fclose(f);
    static float cent[CAP_GRUPOS][DIM_VEC];
    static int32_t asig[CAP_ELEM];
    static float densidad[CAP_GRUPOS];
    std::FILE* nulo = std::freopen("/dev/null", "w", stdout);  // the index lines
    (void)nulo;
    const std::clock_t t0 = std::clock();
    elegir_ngrupos(nvec, cent, asig, densidad);
    const double segundos = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
    const estadisticas_asignacion& e = estadisticas_de_asignacion();
    std::fprintf(stderr,
                 "elements %d, assignments (k-means iterations) %lld, distance evaluations %lld of %lld "
                 "(%.2f%%), clustering phase %.2f s\n",
                 nvec, static_cast<long long>(e.iteraciones), static_cast<long long>(e.evaluaciones),
                 static_cast<long long>(e.posibles), 100.0 * static_cast<double>(e.evaluaciones) /
                 static_cast<double>(e.posibles > 0 ? e.posibles : 1), segundos);
    return 0;
}
