// Layout of the results file and of the console report.
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ayuda.h"
#include "report/informes.h"

namespace {

// Checks the results file and the console report character by character against text worked out by
// hand. The fixture fills the program's tables with easily recognised values. Each test then sets
// ngrupos, changes a few entries and gets the output as one string through fichero or consola.
// Both reports read the global ngrupos, listag and info_cam as well as the two arrays passed to
// them, so these must be set before the capture.
std::string repetir(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i) {
        r += s;
    }
    return r;
}

class Informes : public con_tablas {
protected:
    void SetUp() override
    {
        con_tablas::SetUp();
        usar_listas(CAP_GRUPOS, 0);
        std::memset(cent, 0, sizeof cent);
        // Size g and density g + 0.25 differ for each group, so a skipped or misplaced entry
        // changes the text. Quarters are exact in a float and print unrounded with two decimals.
        for (int g = 0; g < CAP_GRUPOS; ++g) {
            listag[g].nmiembros = g;
            densidad[g] = static_cast<float>(g) + 0.25f;
        }
        for (info_campo& r : info_cam) {
            // In printed order: maximum, minimum, group of the maximum, group of the minimum.
            // 0.125 is an exact tie at two decimals and goes to the even digit, hence 0.12 in the
            // expected lines.
            r = {0.5f, 0.125f, 1, 0};
        }
    }
    // The results file written in a scratch directory.
    std::string fichero()
    {
        // escribir_resultados takes no path and writes to the current directory, so the process
        // moves here and must move back: the working directory is shared by all tests in the
        // process. The file is read into the returned string before dir goes out of scope.
        directorio_temporal dir;
        char antes[4096];
        // EXPECT rather than ASSERT, because a fatal GoogleTest assertion cannot be used in a
        // function that returns a value.
        EXPECT_NE(getcwd(antes, sizeof antes), nullptr);
        EXPECT_EQ(chdir(dir.ruta().c_str()), 0);
        escribir_resultados(cent, densidad);
        EXPECT_EQ(chdir(antes), 0);
        return leer_fichero(dir / "vecpal_s.out");
    }

    std::string consola()
    {
        ::testing::internal::CaptureStdout();
        mostrar_resultados(cent, densidad);
        return ::testing::internal::GetCapturedStdout();
    }

    float cent[CAP_GRUPOS][DIM_VEC];
    float densidad[CAP_GRUPOS];
};

// Returns what lies between the first desde and the first hasta after it, both excluded. If either
// is not found, the result is a marker naming desde, which then shows up in the failed comparison.
std::string entre(const std::string& texto, const std::string& desde, const std::string& hasta)
{
    const size_t a = texto.find(desde);
    // Without the test for npos, adding desde.size() to it would wrap round to a small offset.
    const size_t b = texto.find(hasta, a == std::string::npos ? 0 : a + desde.size());
    if (a == std::string::npos || b == std::string::npos) {
        return "<missing " + desde + ">";
    }
    return texto.substr(a + desde.size(), b - a - desde.size());
}

TEST_F(Informes, ResultsFileWith35Groups)
{
    ngrupos = 35;
    listag[0].nmiembros = 211640;  // fills its six columns
    densidad[1] = 1.5f;            // five spaces and 1.50
    // Rounds up to 1.000 at three decimals and must still fit its seven columns.
    cent[0][0] = 0.9996f;
    cent[0][39] = -0.25f;
    info_cam[3] = {0.9f, 0.2f, 2, 0};
    // Row 0 is 1 + 38 + 1 = 40 components, and 34 rows of zeros make up the 35 groups.
    const std::string filas_cent = "  1.000" + repetir("  0.000", 38) + " -0.250\n" + repetir(repetir("  0.000", 40) + "\n", 34);
    const std::string esperado =
        ">> Centroides de los clusters\n\n" + filas_cent +
        "\n\n>> Numero de clusteres: 35. Numero de vectores en cada cluster:\n\n"
        "211640     1     2     3     4     5     6     7     8     9\n"
        "    10    11    12    13    14    15    16    17    18    19\n"
        "    20    21    22    23    24    25    26    27    28    29\n"
        "    30    31    32    33    34\n"
        "\n\n>> Densidad de los clusters: a[i]\n\n"
        "     0.25     1.50     2.25     3.25     4.25     5.25     6.25     7.25     8.25     9.25\n"
        "    10.25    11.25    12.25    13.25    14.25    15.25    16.25    17.25    18.25    19.25\n"
        "    20.25    21.25    22.25    23.25    24.25    25.25    26.25    27.25    28.25    29.25\n"
        "    30.25    31.25    32.25    33.25    34.25\n"
        "\n\n>> Analisis de campos (medianas) en los grupos\n\n"
        "Campo:  0 - mmax: 0.50 (grupo  1) - mmin: 0.12 (grupo  0)\n"
        "Campo:  1 - mmax: 0.50 (grupo  1) - mmin: 0.12 (grupo  0)\n"
        "Campo:  2 - mmax: 0.50 (grupo  1) - mmin: 0.12 (grupo  0)\n"
        "Campo:  3 - mmax: 0.90 (grupo  2) - mmin: 0.20 (grupo  0)\n";
    std::string campos_resto;
    for (int c = 4; c < NUM_CAMPOS; ++c) {
        char linea[100];
        std::snprintf(linea, sizeof linea, "Campo: %2d - mmax: 0.50 (grupo  1) - mmin: 0.12 (grupo  0)\n", c);
        campos_resto += linea;
    }
    EXPECT_EQ(fichero(), esperado + campos_resto + "\n\n");
}

TEST_F(Informes, TablesOf40GroupsEndWithAnEmptyLine)
{
    // An exact multiple of ten: the break after the tenth entry of the last row is followed by the
    // table's closing line feed, which leaves an empty line. With 35 groups that line feed just
    // ends the short row.
    ngrupos = 40;
    const std::string f = fichero();
    const std::string tamanos = entre(f, "cada cluster:\n\n", "\n\n>> Densidad");
    EXPECT_EQ(tamanos,
              "     0     1     2     3     4     5     6     7     8     9\n"
              "    10    11    12    13    14    15    16    17    18    19\n"
              "    20    21    22    23    24    25    26    27    28    29\n"
              "    30    31    32    33    34    35    36    37    38    39\n"
              "\n");
    const std::string c = consola();
    const std::string dens = entre(c, "a[i]\n\n", ">> Analisis");
    EXPECT_EQ(dens.substr(dens.size() - 3), "\n\n\n");
    EXPECT_EQ(std::count(dens.begin(), dens.end(), '\n'), 6);  // four rows, the empty line, the next heading's
}

TEST_F(Informes, ConsoleReportWith35Groups)
{
    ngrupos = 35;
    cent[20][1] = -0.04f;  // "%5.1f" keeps the sign of a small negative: " -0.0"
    // An exact tie at one decimal, printed as 0.2 because the even digit wins.
    cent[20][2] = 0.25f;
    info_cam[3] = {0.9f, 0.2f, 2, 0};
    std::string campos;
    for (int c = 0; c < NUM_CAMPOS; ++c) {
        char linea[100];
        if (c == 3) {
            std::snprintf(linea, sizeof linea, "Campo:  3 - max: 0.90 (grupo  2) - min: 0.20 (grupo  0)\n");
        } else {
            std::snprintf(linea, sizeof linea, "Campo: %2d - max: 0.50 (grupo  1) - min: 0.12 (grupo  0)\n", c);
        }
        campos += linea;
    }
    // With 35 groups only centroids 0 and 20 appear, since 40 is past the last one. The labels
    // here are max and min, where the file has mmax and mmin.
    const std::string esperado =
        "\n>> Centroides 0, 20, 40...\n"
        "\n  cent 0 -- " + repetir("  0.0", 40) + "\n"
        "\n  cent20 -- " + "  0.0 -0.0  0.2" + repetir("  0.0", 37) + "\n"
        "\n>> Numero de clusteres: 35. Tamanno de los grupos:\n\n"
        "     0     1     2     3     4     5     6     7     8     9\n"
        "    10    11    12    13    14    15    16    17    18    19\n"
        "    20    21    22    23    24    25    26    27    28    29\n"
        "    30    31    32    33    34\n"
        "\n>> Densidad de los clusters: a[i]\n\n"
        "     0.25     1.25     2.25     3.25     4.25     5.25     6.25     7.25     8.25     9.25\n"
        "    10.25    11.25    12.25    13.25    14.25    15.25    16.25    17.25    18.25    19.25\n"
        "    20.25    21.25    22.25    23.25    24.25    25.25    26.25    27.25    28.25    29.25\n"
        "    30.25    31.25    32.25    33.25    34.25\n"
        "\n>> Analisis de campos en los grupos\n\n" + campos + "\n";
    EXPECT_EQ(consola(), esperado);
}

TEST_F(Informes, ConsoleShowsEveryTwentiethCentroid)
{
    ngrupos = 95;
    const std::string c = consola();
    for (const char* k : {"cent 0", "cent20", "cent40", "cent60", "cent80"}) {
        EXPECT_NE(c.find(std::string("\n  ") + k + " -- "), std::string::npos) << k;
    }
    // Two dashes in each of five centroid lines and two in each of 23 field lines make 56. A sixth
    // centroid line or a stray minus sign would change the count.
    EXPECT_EQ(std::count(c.begin(), c.end(), '-'), 5 * 2 + 23 * 2);
}

TEST_F(Informes, NaNDensityPrintsAsTheCLibraryDoes)
{
    ngrupos = 35;
    densidad[0] = std::numeric_limits<float>::quiet_NaN();
    densidad[1] = -std::numeric_limits<float>::infinity();
    const std::string f = fichero();
    // Both values are padded to the nine columns of an ordinary density, and group 2 keeps its
    // 2.25 from SetUp, so the columns stay aligned.
    EXPECT_NE(f.find("a[i]\n\n      nan     -inf     2.25"), std::string::npos) << f;
}

}  // namespace
