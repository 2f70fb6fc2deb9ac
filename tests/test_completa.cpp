// Complete runs of the built vecpal_s, compared byte for byte with recorded
// outputs (the four timing values masked), and the failures of the results file.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ayuda.h"

namespace {

const std::string DATOS = VECPAL_DATOS;

// The small fixture, tests/datos/pequeno: three elements.
//   e0 = (0.5, ..., 0.5), e1 = e0 with component 0 at 0.75, e2 = (-0.5, ..., -0.5).
// The seeded centroid nearest to e0 and e1 is number 11, the one nearest to e2
// number 22; after one update centroid 11 is the mean (0.625, 0.5, ...) and
// centroid 22 is e2 itself, the second assignment is the same and no centroid
// moves again, so the run converges.
//   Densities: group 11 has one pair, at distance 0.75f - 0.5f = 0.25 exactly;
//   every other group has at most one member: 0.00.
//   Index: every group but 11 has sil 1; group 11 has (s - 0.25) / s with s its
//   separation (about 5.0), so the index is (34 + sil) / 35 = 0.998572 at 35
//   groups and (44 + sil') / 45 = 0.998873 at 45. The first gain is about 2,
//   the second 0.0003 < 0.01: the search stops and keeps 45 groups.
//   Medians: group 11 holds e0 and e1, fields c / 100 and 0.5; of two values the
//   upper one, 0.5, is the median. Group 22's median is e2's field, 1 - c / 50,
//   from 1.00 down to 0.56 > 0.5. So every field has max in group 22 and min 0.50
//   in group 11.
//   The centroid rows other than 11 and 22 are the seeded values.
TEST(Completa, SmallFixtureByteForByte)
{
    directorio_temporal dir;
    const resultado_proceso r =
        ejecutar_vecpal({DATOS + "/pequeno/vectores.txt", DATOS + "/pequeno/campos.txt"}, dir.ruta());
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(enmascarar_tiempos(r.salida), leer_fichero(DATOS + "/pequeno/salida.txt"));
    EXPECT_EQ(leer_fichero(dir / "vecpal_s.out"), leer_fichero(DATOS + "/pequeno/vecpal_s.out"));
}

// Non-finite and extreme data. tests/datos/extremos: 16 elements, the first 12
// with NaN of both signs, infinities, +-3e38, FLT_MAX and subnormals among
// their components; tests/datos/grandes: 10 elements without NaN, where
// components of +-3e38 make float differences overflow to infinity, and two
// elements of subnormals and signed zeros. Every run completes; elements
// whose every distance is NaN or infinite go to group 0; NaN and infinities
// print as the C library prints them ("-nan", "inf"); the index is NaN from
// the first count, and a NaN gain does not stop the search, which goes on to
// 95 groups. The recorded outputs are those of the literal build.
class Extremos : public ::testing::TestWithParam<const char*> {};

TEST_P(Extremos, RunCompletesWithTheRecordedOutput)
{
    const std::string caso = DATOS + "/" + GetParam();
    directorio_temporal dir;
    const resultado_proceso r = ejecutar_vecpal({caso + "/vectores.txt", caso + "/campos.txt"}, dir.ruta());
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(enmascarar_tiempos(r.salida), leer_fichero(caso + "/salida.txt"));
    EXPECT_EQ(leer_fichero(dir / "vecpal_s.out"), leer_fichero(caso + "/vecpal_s.out"));
    // Every element was counted in a valid group.
    EXPECT_EQ(suma_tamanos(leer_fichero(dir / "vecpal_s.out")), std::stol(leer_fichero(caso + "/vectores.txt")));
}

INSTANTIATE_TEST_SUITE_P(Completa, Extremos, ::testing::Values("extremos", "grandes"));

// 2,000 generated elements around 24 centres: the search goes through six
// counts (35 to 85) and keeps 85 groups.
TEST(Completa, GeneratedDataByteForByte)
{
    directorio_temporal dir;
    generar_datos(2000, 7, 24, dir / "v.txt", dir / "c.txt");
    const resultado_proceso r = ejecutar_vecpal({dir / "v.txt", dir / "c.txt"}, dir.ruta());
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(enmascarar_tiempos(r.salida), leer_fichero(DATOS + "/generado/salida.txt"));
    EXPECT_EQ(leer_fichero(dir / "vecpal_s.out"), leer_fichero(DATOS + "/generado/vecpal_s.out"));
}

// The same data through pipes (bash process substitution), for either file or
// both: the streams are read in turn, with the same output.
class Tubos : public ::testing::TestWithParam<const char*> {};

TEST_P(Tubos, GiveTheSameRunAsRegularFiles)
{
    directorio_temporal dir;
    generar_datos(2000, 7, 24, dir / "v.txt", dir / "c.txt");
    const resultado_proceso r = ejecutar("/bin/bash", {"bash", "-c", std::string("exec \"$0\" ") + GetParam(), VECPAL_S},
                                         dir.ruta());
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(enmascarar_tiempos(r.salida), leer_fichero(DATOS + "/generado/salida.txt"));
    EXPECT_EQ(leer_fichero(dir / "vecpal_s.out"), leer_fichero(DATOS + "/generado/vecpal_s.out"));
}

INSTANTIATE_TEST_SUITE_P(Completa, Tubos,
                         ::testing::Values("<(cat v.txt) <(cat c.txt)", "v.txt <(cat c.txt)", "<(cat v.txt) c.txt"));

TEST(Completa, NoElementsKeeps45EmptyGroups)
{
    directorio_temporal dir;
    const resultado_proceso r =
        ejecutar_vecpal({DATOS + "/pequeno/vectores.txt", DATOS + "/pequeno/campos.txt", "0"}, dir.ruta());
    EXPECT_EQ(r.estado, 0);
    const std::string salida = enmascarar_tiempos(r.salida);
    EXPECT_EQ(salida.rfind("\n*** Ejecucion serie ***\n\nCVI/ngrupos: 1.000000 \nCVI/ngrupos: 1.000000 \n\n>> ", 0),
              0u)
        << salida;
    std::string ceros, densidades;
    for (int fila = 0; fila < 4; ++fila) {
        ceros += "     0     0     0     0     0     0     0     0     0     0\n";
        densidades += "     0.00     0.00     0.00     0.00     0.00     0.00     0.00     0.00     0.00     0.00\n";
    }
    ceros += "     0     0     0     0     0\n";
    densidades += "     0.00     0.00     0.00     0.00     0.00\n";
    EXPECT_NE(salida.find(">> Numero de clusteres: 45. Tamanno de los grupos:\n\n" + ceros), std::string::npos);
    EXPECT_NE(salida.find("a[i]\n\n" + densidades), std::string::npos);
    EXPECT_NE(salida.find("Campo: 22 - max: -1.00 (grupo  0) - min: 2.00 (grupo  0)\n"), std::string::npos);
    const std::string fichero = leer_fichero(dir / "vecpal_s.out");
    EXPECT_NE(fichero.find(">> Numero de clusteres: 45. Numero de vectores en cada cluster:\n\n" + ceros),
              std::string::npos);
}

struct caso_resultados {
    const char* nombre;
    void (*preparar)(const std::string& ruta);  // makes "vecpal_s.out" unusable
    const char* linea;
};

class ResultadosInservibles : public ::testing::TestWithParam<caso_resultados> {};

TEST_P(ResultadosInservibles, EndTheRunAfterTheIndexLines)
{
    const caso_resultados& c = GetParam();
    directorio_temporal dir;
    c.preparar(dir / "vecpal_s.out");
    const resultado_proceso r =
        ejecutar_vecpal({DATOS + "/pequeno/vectores.txt", DATOS + "/pequeno/campos.txt"}, dir.ruta());
    EXPECT_EQ(r.salida, std::string("\n*** Ejecucion serie ***\n\nCVI/ngrupos: 0.998572 \nCVI/ngrupos: 0.998873 \n") +
                            c.linea);
    EXPECT_EQ(r.estado, 255);
    EXPECT_EQ(r.errores, "");
}

INSTANTIATE_TEST_SUITE_P(
    Completa, ResultadosInservibles,
    ::testing::Values(
        caso_resultados{"a_directory_of_that_name",
                        [](const std::string& ruta) { std::filesystem::create_directory(ruta); },
                        "Error al abrir el fichero vecpal_s.out\n"},
        caso_resultados{"a_full_disk",
                        [](const std::string& ruta) { std::filesystem::create_symlink("/dev/full", ruta); },
                        "Error al escribir el fichero vecpal_s.out\n"}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST(Completa, OutOfMemoryInTheAnalysisIsReported)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers own malloc";
#else
    // 20,000 elements of zeros (the file ends after its count) form one
    // group; with a NaN in its first field, that field's buffer of 160,000
    // bytes for the sort cannot be allocated.
    directorio_temporal dir;
    escribir_fichero(dir / "v.txt", "20000\n");
    escribir_fichero(dir / "c.txt", "nan\n");
    escribir_fichero(dir / "vecpal_s.out", "anterior\n");
    setenv("LD_PRELOAD", SIN_MEMORIA, 1);
    const resultado_proceso r = ejecutar_vecpal({dir / "v.txt", dir / "c.txt"}, dir.ruta());
    unsetenv("LD_PRELOAD");
    EXPECT_EQ(r.estado, 255);
    EXPECT_EQ(r.errores, "");
    const std::string fin = "[!] ERROR: memoria insuficiente\n";
    ASSERT_GE(r.salida.size(), fin.size());
    EXPECT_EQ(r.salida.substr(r.salida.size() - fin.size()), fin);
    EXPECT_EQ(r.salida.find(">>"), std::string::npos);
    EXPECT_EQ(leer_fichero(dir / "vecpal_s.out"), "anterior\n");
#endif
}

TEST(Completa, ReadOnlyDirectoryCannotHoldTheResults)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may write anywhere";
    }
    directorio_temporal dir;
    std::filesystem::permissions(dir.ruta(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const resultado_proceso r =
        ejecutar_vecpal({DATOS + "/pequeno/vectores.txt", DATOS + "/pequeno/campos.txt"}, dir.ruta());
    EXPECT_EQ(r.estado, 255);
    EXPECT_NE(r.salida.find("\nError al abrir el fichero vecpal_s.out\n"), std::string::npos);
}

}  // namespace
