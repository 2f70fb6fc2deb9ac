// Complete runs of the built vecpal_s, compared byte for byte with recorded
// outputs (the four timing values masked), and the failures of the results file.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ayuda.h"

namespace {

const std::string DATOS = VECPAL_DATOS;

// A complete run that must give a recorded output: its data, copied or
// generated into the run's fresh directory as v.txt and c.txt; how the
// program is started there; and the directory under tests/datos whose
// salida.txt (standard output, timing values masked) and vecpal_s.out it must
// reproduce byte for byte.
struct caso_grabado {
    const char* nombre;
    const char* datos;    // a directory under tests/datos, or GENERADOS
    const char* orden;    // ARGUMENTOS, or a bash command run in the directory, "$0" being the program
    const char* grabado;  // the directory under tests/datos with the recorded output
};

// 2,000 generated elements around 24 centres (the generator's seed 7): the
// search goes through six counts (35 to 85) and keeps 85 groups.
constexpr const char* GENERADOS = nullptr;
// The program started with the two files as its arguments.
constexpr const char* ARGUMENTOS = nullptr;

void PrintTo(const caso_grabado& c, std::ostream* os) { *os << c.nombre; }

class Grabada : public ::testing::TestWithParam<caso_grabado> {};

TEST_P(Grabada, GivesTheRecordedOutput)
{
    const caso_grabado& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (c.orden != ARGUMENTOS && (std::string(c.orden).find("SIN_MEMORIA") != std::string::npos ||
                                  std::string(c.orden).find("ulimit -v") != std::string::npos)) {
        GTEST_SKIP() << "the sanitizers own malloc and the address space";
    }
#endif
    directorio_temporal dir;
    if (c.datos == GENERADOS) {
        ASSERT_NO_FATAL_FAILURE(generar_datos(2000, 7, 24, dir / "v.txt", dir / "c.txt"));
    } else {
        escribir_fichero(dir / "v.txt", leer_fichero(DATOS + "/" + c.datos + "/vectores.txt"));
        escribir_fichero(dir / "c.txt", leer_fichero(DATOS + "/" + c.datos + "/campos.txt"));
    }
    resultado_proceso r;
    if (c.orden == ARGUMENTOS) {
        r = ejecutar_vecpal({dir / "v.txt", dir / "c.txt"}, dir.ruta());
    } else {
        setenv("SIN_MEMORIA", SIN_MEMORIA, 1);
        r = ejecutar("/bin/bash", {"bash", "-c", c.orden, vecpal_bajo_prueba()}, dir.ruta());
        unsetenv("SIN_MEMORIA");
    }
    const std::string grabado = DATOS + "/" + c.grabado;
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(enmascarar_tiempos(r.salida), leer_fichero(grabado + "/salida.txt"));
    const std::string resultados = leer_fichero(dir / "vecpal_s.out");
    EXPECT_EQ(resultados, leer_fichero(grabado + "/vecpal_s.out"));
    // Every element was counted in a valid group.
    EXPECT_EQ(suma_tamanos(resultados), std::stol(leer_fichero(dir / "v.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Completa, Grabada,
    ::testing::Values(
        // The small fixture, tests/datos/pequeno: three elements.
        //   e0 = (0.5, ..., 0.5), e1 = e0 with component 0 at 0.75, e2 = (-0.5, ..., -0.5).
        // The seeded centroid nearest to e0 and e1 is number 11, the one nearest
        // to e2 number 22; after one update centroid 11 is the mean (0.625, 0.5,
        // ...) and centroid 22 is e2 itself, the second assignment is the same
        // and no centroid moves again, so the run converges.
        //   Densities: group 11 has one pair, at distance 0.75f - 0.5f = 0.25
        //   exactly; every other group has at most one member: 0.00.
        //   Index: every group but 11 has sil 1; group 11 has (s - 0.25) / s with
        //   s its separation (about 5.0), so the index is (34 + sil) / 35 =
        //   0.998572 at 35 groups and (44 + sil') / 45 = 0.998873 at 45. The
        //   first gain is about 2, the second 0.0003 < 0.01: the search stops and
        //   keeps 45 groups.
        //   Medians: group 11 holds e0 and e1, fields c / 100 and 0.5; of two
        //   values the upper one, 0.5, is the median. Group 22's median is e2's
        //   field, 1 - c / 50, from 1.00 down to 0.56 > 0.5. So every field has
        //   max in group 22 and min 0.50 in group 11.
        //   The centroid rows other than 11 and 22 are the seeded values.
        caso_grabado{"small_fixture", "pequeno", ARGUMENTOS, "pequeno"},
        // Non-finite and extreme data. tests/datos/extremos: 16 elements, the
        // first 12 with NaN of both signs, infinities, +-3e38, FLT_MAX and
        // subnormals among their components; tests/datos/grandes: 10 elements
        // without NaN, where components of +-3e38 make float differences
        // overflow to infinity, and two elements of subnormals and signed
        // zeros. Every run completes; elements whose every distance is NaN or
        // infinite go to group 0; NaN and infinities print as the C library
        // prints them ("-nan", "inf"); the index is NaN from the first count,
        // and a NaN gain does not stop the search, which goes on to 95 groups.
        // The recorded outputs are those of the literal build.
        caso_grabado{"non_finite_values", "extremos", ARGUMENTOS, "extremos"},
        caso_grabado{"overflowing_differences", "grandes", ARGUMENTOS, "grandes"},
        caso_grabado{"generated", GENERADOS, ARGUMENTOS, "generado"},
        // Pipes (bash process substitution) for either file or both: the
        // streams are read as they come.
        caso_grabado{"generated_pipes_for_both", GENERADOS, "exec \"$0\" <(cat v.txt) <(cat c.txt)", "generado"},
        caso_grabado{"generated_pipe_for_the_fields", GENERADOS, "exec \"$0\" v.txt <(cat c.txt)", "generado"},
        caso_grabado{"generated_pipe_for_the_vectors", GENERADOS, "exec \"$0\" <(cat v.txt) c.txt", "generado"},
        // Room for one file besides standard input, output and error: the
        // vectors file is closed before the fields file is opened, and both
        // before the results file.
        caso_grabado{"generated_one_file_open_at_a_time", GENERADOS, "ulimit -n 4 && exec \"$0\" v.txt c.txt",
                     "generado"},
        // No allocation of 8 KiB or more succeeds, then 100 KiB, 300 KiB,
        // 1 MiB: the fast paths whose memory cannot be had give way to the
        // literal loops (the literal analysis needs a few KiB per group).
        caso_grabado{"generated_no_block_of_8_kib", GENERADOS,
                     "SIN_MEMORIA_DESDE=8192 LD_PRELOAD=$SIN_MEMORIA exec \"$0\" v.txt c.txt", "generado"},
        caso_grabado{"generated_no_block_of_100_kib", GENERADOS,
                     "SIN_MEMORIA_DESDE=102400 LD_PRELOAD=$SIN_MEMORIA exec \"$0\" v.txt c.txt", "generado"},
        caso_grabado{"generated_no_block_of_300_kib", GENERADOS,
                     "SIN_MEMORIA_DESDE=307200 LD_PRELOAD=$SIN_MEMORIA exec \"$0\" v.txt c.txt", "generado"},
        caso_grabado{"generated_no_block_of_1_mib", GENERADOS,
                     "SIN_MEMORIA_DESDE=1048576 LD_PRELOAD=$SIN_MEMORIA exec \"$0\" v.txt c.txt", "generado"}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST(Completa, FieldsPathNamingTheVectorsStreamFindsItClosed)
{
    // The vectors file is opened as descriptor 3 and closed before the fields
    // file is opened, so /dev/fd/3 names nothing by then.
    directorio_temporal dir;
    generar_datos(50, 3, 4, dir / "v.txt", dir / "c.txt");
    escribir_fichero(dir / "vecpal_s.out", "anterior\n");
    const resultado_proceso r = ejecutar_vecpal({dir / "v.txt", "/dev/fd/3"}, dir.ruta());
    EXPECT_EQ(r.salida, "\n*** Ejecucion serie ***\n\n[!] Error al abrir el fichero /dev/fd/3\n");
    EXPECT_EQ(r.estado, 255);
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(leer_fichero(dir / "vecpal_s.out"), "anterior\n");
}

TEST(Completa, StartsNoThread)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak checker starts a tracer of its own at exit";
#else
    // Every clone, fork or thread start of the process and its children,
    // traced on a run large enough for any work shared between threads.
    directorio_temporal dir;
    generar_datos(20000, 5, 30, dir / "v.txt", dir / "c.txt");
    const resultado_proceso r =
        ejecutar("/usr/bin/strace", {"strace", "-f", "-qq", "-e", "trace=clone,clone3,fork,vfork", "-o",
                                     dir / "trazas", vecpal_bajo_prueba(), dir / "v.txt", dir / "c.txt"},
                 dir.ruta());
    ASSERT_EQ(r.estado, 0) << r.errores;
    ASSERT_TRUE(existe(dir / "trazas"));
    EXPECT_EQ(leer_fichero(dir / "trazas"), "");
    EXPECT_EQ(suma_tamanos(leer_fichero(dir / "vecpal_s.out")), 20000);
#endif
}

TEST(Completa, AddressSpaceLimitGivesTheSameRun)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers reserve the address space";
#else
    // 20,000 elements without a limit, then with an address space that holds
    // the program's tables and only some of its fast paths' memory.
    directorio_temporal dir;
    generar_datos(20000, 5, 30, dir / "v.txt", dir / "c.txt");
    const resultado_proceso libre = ejecutar_vecpal({dir / "v.txt", dir / "c.txt"}, dir.ruta());
    ASSERT_EQ(libre.estado, 0);
    const std::string resultados = leer_fichero(dir / "vecpal_s.out");
    // The limits are for the tables of the default capacity; a build of
    // another capacity has its tables' difference added.
    constexpr int64_t CAP_POR_DEFECTO = 211640;
    constexpr int64_t TABLAS_POR_DEFECTO =
        CAP_POR_DEFECTO * (DIM_VEC + NUM_CAMPOS) * 4 + CAP_GRUPOS * (CAP_POR_DEFECTO + 1) * 4;
    const int64_t otras_tablas = static_cast<int64_t>(sizeof mvec + sizeof mcam + sizeof listag) - TABLAS_POR_DEFECTO;
    for (const int64_t limite : {165000, 152000, 146000}) {
        std::filesystem::remove(dir / "vecpal_s.out");
        const std::string kib = std::to_string(limite + otras_tablas / 1024);
        const resultado_proceso r = ejecutar(
            "/bin/bash", {"bash", "-c", "ulimit -v " + kib + " && exec \"$0\" v.txt c.txt", vecpal_bajo_prueba()}, dir.ruta());
        EXPECT_EQ(r.estado, 0) << limite;
        EXPECT_EQ(enmascarar_tiempos(r.salida), enmascarar_tiempos(libre.salida)) << limite;
        EXPECT_EQ(leer_fichero(dir / "vecpal_s.out"), resultados) << limite;
    }
#endif
}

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

void PrintTo(const caso_resultados& c, std::ostream* os) { *os << c.nombre; }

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
    // 6,000 elements of zeros (the file ends after its count) form one
    // group; with a NaN in its first field, that field's buffer of 48,000
    // bytes for the sort cannot be allocated.
    directorio_temporal dir;
    escribir_fichero(dir / "v.txt", "6000\n");
    escribir_fichero(dir / "c.txt", "nan\n");
    escribir_fichero(dir / "vecpal_s.out", "anterior\n");
    setenv("LD_PRELOAD", SIN_MEMORIA, 1);
    setenv("SIN_MEMORIA_DESDE", "40000", 1);
    const resultado_proceso r = ejecutar_vecpal({dir / "v.txt", dir / "c.txt"}, dir.ruta());
    unsetenv("LD_PRELOAD");
    unsetenv("SIN_MEMORIA_DESDE");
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
