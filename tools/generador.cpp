// vecpal_gen: writes a vectors file and a fields file for vecpal_s.
//
//   vecpal_gen N semilla ncentros vectores.txt campos.txt [dispersion]
//
// The vectors come from a mixture of ncentros Gaussians clipped to [-1, 1]; the
// 23 fields lie in [0, 1] and depend on each element's centre. Only integer
// arithmetic and exactly rounded float operations are used (no library
// transcendental functions), so the same arguments give the same bytes on
// every machine.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/tablas.h"

namespace {

struct generador {
    uint64_t estado;

    uint64_t siguiente()  // splitmix64
    {
        uint64_t z = (estado += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniforme() { return static_cast<double>(siguiente() >> 11) * 0x1.0p-53; }  // [0, 1)
    double normal()  // Irwin-Hall: the sum of 12 uniforms, centred
    {
        double s = 0.0;
        for (int i = 0; i < 12; ++i) {
            s += uniforme();
        }
        return s - 6.0;
    }
};

double recortar(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

bool leer_entero(const char* texto, long lo, long hi, long* valor)
{
    char* fin = nullptr;
    errno = 0;
    const long v = std::strtol(texto, &fin, 10);
    if (errno != 0 || fin == texto || *fin != '\0' || v < lo || v > hi) {
        return false;
    }
    *valor = v;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    long n = 0;
    long semilla = 0;
    long ncentros = 0;
    double dispersion = 0.15;
    if ((argc != 6 && argc != 7) || !leer_entero(argv[1], 0, CAP_ELEM, &n) ||
        !leer_entero(argv[2], 0, 0x7fffffffL, &semilla) || !leer_entero(argv[3], 1, 100000, &ncentros) ||
        (argc == 7 && (dispersion = std::strtod(argv[6], nullptr)) <= 0.0)) {
        std::fprintf(stderr, "uso: %s N semilla ncentros vectores.txt campos.txt [dispersion]\n"
                             "     0 <= N <= %d, ncentros >= 1, dispersion > 0 (0.15 por omision)\n",
                     argv[0], CAP_ELEM);
        return 2;
    }

    generador gen{static_cast<uint64_t>(semilla) * 0x2545F4914F6CDD1Dull + 1};
    std::vector<double> centros(static_cast<size_t>(ncentros) * DIM_VEC);
    std::vector<double> perfil(static_cast<size_t>(ncentros) * NUM_CAMPOS);
    for (double& c : centros) {
        c = gen.uniforme() * 1.6 - 0.8;
    }
    for (double& p : perfil) {
        p = gen.uniforme() * 0.8 + 0.1;
    }

    std::FILE* fv = std::fopen(argv[4], "w");
    std::FILE* fc = std::fopen(argv[5], "w");
    if (fv == nullptr || fc == nullptr) {
        std::fprintf(stderr, "%s: no se puede crear %s\n", argv[0], fv == nullptr ? argv[4] : argv[5]);
        return 1;
    }
    std::fprintf(fv, "%ld\n", n);
    for (long i = 0; i < n; ++i) {
        const size_t c = static_cast<size_t>(gen.siguiente() % static_cast<uint64_t>(ncentros));
        for (int j = 0; j < DIM_VEC; ++j) {
            const double x = recortar(centros[c * DIM_VEC + j] + dispersion * gen.normal(), -1.0, 1.0);
            std::fprintf(fv, j == 0 ? "%.6f" : " %.6f", x);
        }
        std::fputc('\n', fv);
        for (int j = 0; j < NUM_CAMPOS; ++j) {
            const double x = recortar(perfil[c * NUM_CAMPOS + j] + 0.08 * gen.normal(), 0.0, 1.0);
            std::fprintf(fc, j == 0 ? "%.6f" : " %.6f", x);
        }
        std::fputc('\n', fc);
    }
    const bool mal = std::ferror(fv) != 0 || std::ferror(fc) != 0;
    if ((std::fclose(fv) != 0) | (std::fclose(fc) != 0) | mal) {
        std::fprintf(stderr, "%s: error al escribir los ficheros\n", argv[0]);
        return 1;
    }
    return 0;
}
