// A complete run on three elements whose whole console output and whole
// results file are written out here by hand, text by text, from what the
// program prints in each phase; nothing below was recorded from a run.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ayuda.h"

namespace {

constexpr int COMPONENTES = 40;
constexpr int CAMPOS = 23;
constexpr int SEMBRADOS = 45;  // the seeds used by the two counts tried, 35 and 45

// 2^-20, written out exactly.
constexpr float DOS_A_MENOS_20 = 9.5367431640625e-07f;

struct vector40 {
    float c[COMPONENTES];
};

// The seeded centroids as the C library generator gives them for seed 147:
// 20 draws per centroid, centroid after centroid, each draw giving components
// j and j + 20. This is the platform's sequence, not the program's output.
void sembrar(vector40 (&semillas)[SEMBRADOS])
{
    std::srand(147);
    for (vector40& s : semillas) {
        for (int j = 0; j < 20; ++j) {
            const int r = std::rand();
            const float x = static_cast<float>(((r % 10000) / 10000.0) * 2.0 - 1.0);
            s.c[j] = x;
            s.c[j + 20] = x;
        }
    }
}

// Euclidean distance with float differences summed in double, to check the
// fixture's layout before the run.
double distancia(const vector40& a, const vector40& b)
{
    double suma = 0.0;
    for (int j = 0; j < COMPONENTES; ++j) {
        const float d = a.c[j] - b.c[j];
        const double p = static_cast<double>(d) * static_cast<double>(d);
        suma = suma + p;
    }
    return std::sqrt(suma);
}

std::string formato(const char* f, double v)
{
    char texto[32];
    std::snprintf(texto, sizeof texto, f, v);
    return texto;
}

// One element of the vectors file: 40 numbers that "%f" reads back as the
// same floats.
std::string linea_vector(const vector40& v)
{
    std::string linea;
    for (int j = 0; j < COMPONENTES; ++j) {
        linea += formato(j == 0 ? "%.9g" : " %.9g", v.c[j]);
    }
    return linea + "\n";
}

// Components first to last of v, each with the format f, the float widened to
// double; the first one may be given already written.
std::string componentes(const vector40& v, const char* f, const std::string& primera = "")
{
    std::string texto = primera.empty() ? formato(f, v.c[0]) : primera;
    for (int j = 1; j < COMPONENTES; ++j) {
        texto += formato(f, v.c[j]);
    }
    return texto;
}

std::string campos_iguales(const char* valor)
{
    std::string linea;
    for (int c = 0; c < CAMPOS; ++c) {
        linea += std::string(c == 0 ? "" : " ") + valor;
    }
    return linea + "\n";
}

// The fixture:
//   e0 = seed 0 with component 0 at 0.0; e1 = seed 0 with component 0 at
//   2^-20; e2 = seed 1. Seed 0's component 0 lies in [-1, 1], and every other
//   seed is farther than 2.0 from e0 and e1 (checked below), so at 35 and at
//   45 groups the first assignment puts e0 and e1 in group 0 and e2 in group 1.
//   Group 0 becomes their mean, seed 0 with component 0 at 2^-21; group 1 stays
//   seed 1; the next assignment is the same and nothing moves: converged.
//   Every other centroid keeps its seed.
//   Densities: group 0 has one pair, at distance 2^-20; all others 0.
//   Index: every group but 0 has sil 1; group 0 has 1 - 2^-20 / s with its
//   separation s > 2, so the index is (35 - 2^-20 / s) / 35 at 35 groups, a
//   few 1e-9 below 1, and likewise at 45: "1.000000" both times. The first gain
//   is about 2, the second well below 0.01: the search stops, keeping 45.
//   Fields: e0 all 0.25, e1 all 0.75, e2 1.0 for even fields and 0.0 for odd
//   ones. Group 0's median is the upper of its two values, 0.75; group 1's is
//   e2's value; every other group is empty and skipped.
TEST(AMano, ThreeElementsWholeConsoleAndResultsFile)
{
    vector40 semillas[SEMBRADOS];
    sembrar(semillas);

    vector40 e0 = semillas[0];
    e0.c[0] = 0.0f;
    vector40 e1 = semillas[0];
    e1.c[0] = DOS_A_MENOS_20;
    const vector40 e2 = semillas[1];
    vector40 centro0 = semillas[0];  // group 0 after the update
    centro0.c[0] = DOS_A_MENOS_20 / 2;

    // The fixture's layout (not the program): e0 and e1 nearest to seed 0 and
    // farther than 2 from every other seed; the updated group 0 farther than 2
    // from every other centroid (its separation); e2 at a positive distance
    // from every centroid but seed 1, the updated group 0 included.
    ASSERT_LE(std::fabs(semillas[0].c[0]), 1.0f);
    for (int k = 1; k < SEMBRADOS; ++k) {
        ASSERT_GT(distancia(e0, semillas[k]), 2.0) << k;
        ASSERT_GT(distancia(e1, semillas[k]), 2.0) << k;
        ASSERT_GT(distancia(centro0, semillas[k]), 2.0) << k;
    }
    for (int k = 0; k < SEMBRADOS; ++k) {
        if (k != 1) {
            ASSERT_GT(distancia(e2, semillas[k]), 0.0) << k;
        }
    }
    ASSERT_GT(distancia(e2, centro0), 0.0);

    directorio_temporal dir;
    escribir_fichero(dir / "vectores.txt", "3\n" + linea_vector(e0) + linea_vector(e1) + linea_vector(e2));
    std::string impares_y_pares;
    for (int c = 0; c < CAMPOS; ++c) {
        impares_y_pares += std::string(c == 0 ? "" : " ") + (c % 2 == 0 ? "1.0" : "0.0");
    }
    escribir_fichero(dir / "campos.txt", campos_iguales("0.25") + campos_iguales("0.75") + impares_y_pares + "\n");

    const resultado_proceso r = ejecutar_vecpal({dir / "vectores.txt", dir / "campos.txt"}, dir.ruta());
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.errores, "");

    // ---- Standard output ----
    std::string salida;
    // Banner, printed as a line: its own line feed and one more.
    salida += "\n*** Ejecucion serie ***\n\n";
    // One index line per count tried (35, then 45), six decimals and a space
    // before the line feed; not printed as a line, so one line feed each.
    salida += "CVI/ngrupos: 1.000000 \n";
    salida += "CVI/ngrupos: 1.000000 \n";
    // Console report. Its first heading, "\n>> Centroides 0, 20, 40...", has
    // no line feed of its own; printed as a line, it gets one.
    salida += "\n>> Centroides 0, 20, 40...\n";
    // Every twentieth centroid below 45: 0, 20 and 40, each "\n  cent%2d -- "
    // (so an empty line before each), its 40 components with %5.1f, and a
    // line feed. Centroid 0's component 0 is 2^-21: "  0.0"; the rest of it,
    // and centroids 20 and 40, are seeds.
    salida += "\n  cent 0 -- " + componentes(centro0, "%5.1f", "  0.0") + "\n";
    salida += "\n  cent20 -- " + componentes(semillas[20], "%5.1f") + "\n";
    salida += "\n  cent40 -- " + componentes(semillas[40], "%5.1f") + "\n";
    // Sizes heading, not printed as a line: it carries its own two line feeds.
    salida += "\n>> Numero de clusteres: 45. Tamanno de los grupos:\n\n";
    // Sizes table in rows of ten with %6d; 45 groups give four full rows and a
    // row of five. Group 0 holds e0 and e1, group 1 holds e2.
    salida += "     2     1     0     0     0     0     0     0     0     0\n";
    salida += "     0     0     0     0     0     0     0     0     0     0\n";
    salida += "     0     0     0     0     0     0     0     0     0     0\n";
    salida += "     0     0     0     0     0     0     0     0     0     0\n";
    salida += "     0     0     0     0     0\n";
    // Densities heading, "\n>> Densidad de los clusters: a[i]\n", printed as a
    // line: an empty line after it.
    salida += "\n>> Densidad de los clusters: a[i]\n\n";
    // Densities table in rows of ten with %9.2f; group 0's 2^-20 prints 0.00
    // like all the others.
    const std::string diez_densidades =
        "     0.00     0.00     0.00     0.00     0.00     0.00     0.00     0.00     0.00     0.00\n";
    salida += diez_densidades + diez_densidades + diez_densidades + diez_densidades;
    salida += "     0.00     0.00     0.00     0.00     0.00\n";
    // Fields heading, "\n>> Analisis de campos en los grupos\n", printed as a
    // line: an empty line after it.
    salida += "\n>> Analisis de campos en los grupos\n\n";
    // The console's field lines, "max"/"min". Even fields: group 1's 1.00 is the
    // largest median, group 0's 0.75 the smallest; odd fields: group 0's 0.75 the
    // largest, group 1's 0.00 the smallest.
    salida += "Campo:  0 - max: 1.00 (grupo  1) - min: 0.75 (grupo  0)\n";
    salida += "Campo:  1 - max: 0.75 (grupo  0) - min: 0.00 (grupo  1)\n";
    salida += "Campo:  2 - max: 1.00 (grupo  1) - min: 0.75 (grupo  0)\n";
    salida += "Campo:  3 - max: 0.75 (grupo  0) - min: 0.00 (grupo  1)\n";
    salida += "Campo:  4 - max: 1.00 (grupo  1) - min: 0.75 (grupo  0)\n";
    salida += "Campo:  5 - max: 0.75 (grupo  0) - min: 0.00 (grupo  1)\n";
    salida += "Campo:  6 - max: 1.00 (grupo  1) - min: 0.75 (grupo  0)\n";
    salida += "Campo:  7 - max: 0.75 (grupo  0) - min: 0.00 (grupo  1)\n";
    salida += "Campo:  8 - max: 1.00 (grupo  1) - min: 0.75 (grupo  0)\n";
    salida += "Campo:  9 - max: 0.75 (grupo  0) - min: 0.00 (grupo  1)\n";
    salida += "Campo: 10 - max: 1.00 (grupo  1) - min: 0.75 (grupo  0)\n";
    salida += "Campo: 11 - max: 0.75 (grupo  0) - min: 0.00 (grupo  1)\n";
    salida += "Campo: 12 - max: 1.00 (grupo  1) - min: 0.75 (grupo  0)\n";
    salida += "Campo: 13 - max: 0.75 (grupo  0) - min: 0.00 (grupo  1)\n";
    salida += "Campo: 14 - max: 1.00 (grupo  1) - min: 0.75 (grupo  0)\n";
    salida += "Campo: 15 - max: 0.75 (grupo  0) - min: 0.00 (grupo  1)\n";
    salida += "Campo: 16 - max: 1.00 (grupo  1) - min: 0.75 (grupo  0)\n";
    salida += "Campo: 17 - max: 0.75 (grupo  0) - min: 0.00 (grupo  1)\n";
    salida += "Campo: 18 - max: 1.00 (grupo  1) - min: 0.75 (grupo  0)\n";
    salida += "Campo: 19 - max: 0.75 (grupo  0) - min: 0.00 (grupo  1)\n";
    salida += "Campo: 20 - max: 1.00 (grupo  1) - min: 0.75 (grupo  0)\n";
    salida += "Campo: 21 - max: 0.75 (grupo  0) - min: 0.00 (grupo  1)\n";
    salida += "Campo: 22 - max: 1.00 (grupo  1) - min: 0.75 (grupo  0)\n";
    // The report's closing line feed.
    salida += "\n";
    // The four timing lines, last of all, their values masked.
    salida += "t_lec,#\nt_clust,#\nt_camp,#\nTexe_s,#\n";

    EXPECT_EQ(enmascarar_tiempos(r.salida), salida);

    // ---- vecpal_s.out ----
    std::string fichero;
    // Centroids heading with its blank line.
    fichero += ">> Centroides de los clusters\n\n";
    // All 45 centroids, 40 components each with %7.3f and a line feed. Group 0:
    // component 0 at 2^-21, "  0.000", the rest seed 0's; group 1: seed 1
    // (= e2); groups 2 to 44: their seeds.
    fichero += componentes(centro0, "%7.3f", "  0.000") + "\n";
    for (int k = 1; k < SEMBRADOS; ++k) {
        fichero += componentes(semillas[k], "%7.3f") + "\n";
    }
    // Sizes heading, two line feeds before and after.
    fichero += "\n\n>> Numero de clusteres: 45. Numero de vectores en cada cluster:\n\n";
    // Sizes table in rows of ten with %6d: four full rows and a row of five.
    fichero += "     2     1     0     0     0     0     0     0     0     0\n";
    fichero += "     0     0     0     0     0     0     0     0     0     0\n";
    fichero += "     0     0     0     0     0     0     0     0     0     0\n";
    fichero += "     0     0     0     0     0     0     0     0     0     0\n";
    fichero += "     0     0     0     0     0\n";
    // Densities heading.
    fichero += "\n\n>> Densidad de los clusters: a[i]\n\n";
    // Densities table in rows of ten with %9.2f.
    fichero += diez_densidades + diez_densidades + diez_densidades + diez_densidades;
    fichero += "     0.00     0.00     0.00     0.00     0.00\n";
    // Fields heading.
    fichero += "\n\n>> Analisis de campos (medianas) en los grupos\n\n";
    // The file's field lines, "mmax"/"mmin", the same values as the console's.
    fichero += "Campo:  0 - mmax: 1.00 (grupo  1) - mmin: 0.75 (grupo  0)\n";
    fichero += "Campo:  1 - mmax: 0.75 (grupo  0) - mmin: 0.00 (grupo  1)\n";
    fichero += "Campo:  2 - mmax: 1.00 (grupo  1) - mmin: 0.75 (grupo  0)\n";
    fichero += "Campo:  3 - mmax: 0.75 (grupo  0) - mmin: 0.00 (grupo  1)\n";
    fichero += "Campo:  4 - mmax: 1.00 (grupo  1) - mmin: 0.75 (grupo  0)\n";
    fichero += "Campo:  5 - mmax: 0.75 (grupo  0) - mmin: 0.00 (grupo  1)\n";
    fichero += "Campo:  6 - mmax: 1.00 (grupo  1) - mmin: 0.75 (grupo  0)\n";
    fichero += "Campo:  7 - mmax: 0.75 (grupo  0) - mmin: 0.00 (grupo  1)\n";
    fichero += "Campo:  8 - mmax: 1.00 (grupo  1) - mmin: 0.75 (grupo  0)\n";
    fichero += "Campo:  9 - mmax: 0.75 (grupo  0) - mmin: 0.00 (grupo  1)\n";
    fichero += "Campo: 10 - mmax: 1.00 (grupo  1) - mmin: 0.75 (grupo  0)\n";
    fichero += "Campo: 11 - mmax: 0.75 (grupo  0) - mmin: 0.00 (grupo  1)\n";
    fichero += "Campo: 12 - mmax: 1.00 (grupo  1) - mmin: 0.75 (grupo  0)\n";
    fichero += "Campo: 13 - mmax: 0.75 (grupo  0) - mmin: 0.00 (grupo  1)\n";
    fichero += "Campo: 14 - mmax: 1.00 (grupo  1) - mmin: 0.75 (grupo  0)\n";
    fichero += "Campo: 15 - mmax: 0.75 (grupo  0) - mmin: 0.00 (grupo  1)\n";
    fichero += "Campo: 16 - mmax: 1.00 (grupo  1) - mmin: 0.75 (grupo  0)\n";
    fichero += "Campo: 17 - mmax: 0.75 (grupo  0) - mmin: 0.00 (grupo  1)\n";
    fichero += "Campo: 18 - mmax: 1.00 (grupo  1) - mmin: 0.75 (grupo  0)\n";
    fichero += "Campo: 19 - mmax: 0.75 (grupo  0) - mmin: 0.00 (grupo  1)\n";
    fichero += "Campo: 20 - mmax: 1.00 (grupo  1) - mmin: 0.75 (grupo  0)\n";
    fichero += "Campo: 21 - mmax: 0.75 (grupo  0) - mmin: 0.00 (grupo  1)\n";
    fichero += "Campo: 22 - mmax: 1.00 (grupo  1) - mmin: 0.75 (grupo  0)\n";
    // Two closing line feeds.
    fichero += "\n\n";

    EXPECT_EQ(leer_fichero(dir / "vecpal_s.out"), fichero);
}

}  // namespace
