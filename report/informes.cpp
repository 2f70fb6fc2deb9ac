#include <cstdio>
#include <cstdlib>

#include "report/informes.h"

namespace {

// Per-group values in rows of ten: full rows, then the rest of the groups and
// a line feed in every case (an empty line when ngrupos is a multiple of ten).
// escribir(g) prints group g's value and returns what fprintf returns; the
// result is negative if any write failed.
template <class Escribir>
int tabla_por_filas(std::FILE* f, Escribir escribir)
{
    int fallo = 0;
    const int32_t filas = ngrupos / 10;
    for (int32_t r = 0; r < filas; ++r) {
        for (int32_t g = 10 * r; g < 10 * r + 10; ++g) {
            fallo |= escribir(g) < 0;
        }
        fallo |= std::fputs("\n", f) < 0;
    }
    for (int32_t g = 10 * filas; g < ngrupos; ++g) {
        fallo |= escribir(g) < 0;
    }
    fallo |= std::fputs("\n", f) < 0;
    return fallo ? -1 : 0;
}

int tabla_tamanos(std::FILE* f)
{
    return tabla_por_filas(f, [f](int32_t g) { return std::fprintf(f, "%6d", listag[g].nmiembros); });
}

int tabla_densidades(std::FILE* f, const float* densidad)
{
    return tabla_por_filas(f, [f, densidad](int32_t g) {
        return std::fprintf(f, "%9.2f", static_cast<double>(densidad[g]));
    });
}

}  // namespace

void escribir_resultados(const float (*cent)[DIM_VEC], const float* densidad)
{
    std::FILE* f = std::fopen(FICHERO_RESULTADOS, "w");
    if (f == nullptr) {
        std::printf("Error al abrir el fichero %s\n", FICHERO_RESULTADOS);
        std::exit(-1);
    }
    // Every write is checked, and the close too (a full disk often shows only
    // when the buffer is flushed): a truncated file must not pass for a result.
    int fallo = 0;
    fallo |= std::fprintf(f, ">> Centroides de los clusters\n\n") < 0;
    for (int32_t k = 0; k < ngrupos; ++k) {
        for (int j = 0; j < DIM_VEC; ++j) {
            fallo |= std::fprintf(f, "%7.3f", static_cast<double>(cent[k][j])) < 0;
        }
        fallo |= std::fprintf(f, "\n") < 0;
    }
    fallo |= std::fprintf(f, "\n\n>> Numero de clusteres: %d. Numero de vectores en cada cluster:\n\n",
                          ngrupos) < 0;
    fallo |= tabla_tamanos(f) < 0;
    fallo |= std::fprintf(f, "\n\n>> Densidad de los clusters: a[i]\n\n") < 0;
    fallo |= tabla_densidades(f, densidad) < 0;
    fallo |= std::fprintf(f, "\n\n>> Analisis de campos (medianas) en los grupos\n\n") < 0;
    for (int c = 0; c < NUM_CAMPOS; ++c) {
        const info_campo& r = info_cam[c];
        fallo |= std::fprintf(f, "Campo: %2d - mmax: %4.2f (grupo %2d) - mmin: %4.2f (grupo %2d)\n", c,
                              static_cast<double>(r.mmax), r.gmax, static_cast<double>(r.mmin),
                              r.gmin) < 0;
    }
    fallo |= std::fprintf(f, "\n\n") < 0;
    fallo |= std::ferror(f) != 0;
    fallo |= std::fclose(f) != 0;
    if (fallo) {
        std::printf("Error al escribir el fichero %s\n", FICHERO_RESULTADOS);
        std::exit(-1);
    }
}

void mostrar_resultados(const float (*cent)[DIM_VEC], const float* densidad)
{
    std::printf("\n>> Centroides 0, 20, 40...\n");
    for (int32_t k = 0; k < ngrupos; k += 20) {
        std::printf("\n  cent%2d -- ", k);
        for (int j = 0; j < DIM_VEC; ++j) {
            std::printf("%5.1f", static_cast<double>(cent[k][j]));
        }
        std::printf("\n");
    }
    std::printf("\n>> Numero de clusteres: %d. Tamanno de los grupos:\n\n", ngrupos);
    tabla_tamanos(stdout);
    std::printf("\n>> Densidad de los clusters: a[i]\n\n");
    tabla_densidades(stdout, densidad);
    std::printf("\n>> Analisis de campos en los grupos\n\n");
    for (int c = 0; c < NUM_CAMPOS; ++c) {
        const info_campo& r = info_cam[c];
        std::printf("Campo: %2d - max: %4.2f (grupo %2d) - min: %4.2f (grupo %2d)\n", c,
                    static_cast<double>(r.mmax), r.gmax, static_cast<double>(r.mmin), r.gmin);
    }
    std::printf("\n");
}
