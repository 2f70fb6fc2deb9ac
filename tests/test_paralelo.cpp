// vecpal_p against vecpal_s, end to end: for 1, 2, 3 and 8 threads (more
// than the machine has) the same console report and index lines, its own
// banner and last timing label, and a results file vecpal_p.out with the
// bytes of vecpal_s.out.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ayuda.h"

namespace {

const std::string DATOS = VECPAL_DATOS;

struct caso_paralelo {
    const char* nombre;
    const char* datos;  // a directory under tests/datos, or "" for generated data
    long n;             // generated: elements around a few wide centres, then many narrow ones
    int semilla = 41;   // of the wide centres
};

void PrintTo(const caso_paralelo& c, std::ostream* os) { *os << c.nombre; }

class Paralelo : public ::testing::TestWithParam<caso_paralelo> {};

TEST_P(Paralelo, EveryThreadCountGivesTheOneThreadRun)
{
    const caso_paralelo& c = GetParam();
    directorio_temporal dir;
    const entradas e = entradas_de_caso(dir, c.datos, c.n, c.semilla);
    const std::string& v = e.vectores;
    const std::string& f = e.campos;
    const resultado_proceso serie = ejecutar_vecpal({v, f}, dir.ruta());
    ASSERT_EQ(serie.estado, 0);
    const std::string resultados = leer_fichero(dir / "vecpal_s.out");
    // The one-thread report with the parallel program's two texts of its own.
    std::string esperada = enmascarar_tiempos(serie.salida);
    const std::string banner = "\n*** Ejecucion serie ***\n\n";
    ASSERT_EQ(esperada.rfind(banner, 0), 0u);
    esperada.erase(0, banner.size());
    esperada.replace(esperada.rfind("Texe_s,#\n"), 9, "Texe_p,#\n");
    for (const int hilos : {1, 2, 3, 8}) {
        std::filesystem::remove(dir / "vecpal_p.out");
        setenv("OMP_NUM_THREADS", std::to_string(hilos).c_str(), 1);
        const resultado_proceso r = ejecutar(VECPAL_P, {"vecpal_p", v, f}, dir.ruta());
        unsetenv("OMP_NUM_THREADS");
        EXPECT_EQ(r.estado, 0) << hilos;
        EXPECT_EQ(r.errores, "") << hilos;
        EXPECT_EQ(enmascarar_tiempos(r.salida, "Texe_p"),
                  "\n*** Ejecucion paralela: " + std::to_string(hilos) + " hilos ***\n\n" + esperada)
            << hilos << " threads";
        EXPECT_EQ(leer_fichero(dir / "vecpal_p.out"), resultados) << hilos << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Completa, Paralelo,
                         ::testing::Values(caso_paralelo{"small_fixture", "pequeno", 0},
                                           caso_paralelo{"non_finite_values", "extremos", 0},
                                           caso_paralelo{"overflowing_differences", "grandes", 0},
                                           caso_paralelo{"unequal_groups", "", 6000},
                                           // One group with more than half of a count's pairs: its
                                           // density is shared among the threads even when only
                                           // two processors run them.
                                           caso_paralelo{"one_group_with_most_pairs", "", 6000, 43}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST(Paralelo, WithoutTheMemoryOfItsFastPathsGivesTheOneThreadRun)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers own malloc";
#else
    // Every allocation of 100 KiB or more fails: the large group's members
    // cannot be transposed nor its pieces recorded, so it is not shared, and
    // every group is computed whole by the literal loop.
    directorio_temporal dir;
    const entradas e = entradas_de_caso(dir, "", 6000, 43);
    const resultado_proceso serie = ejecutar_vecpal({e.vectores, e.campos}, dir.ruta());
    ASSERT_EQ(serie.estado, 0);
    const std::string resultados = leer_fichero(dir / "vecpal_s.out");
    setenv("OMP_NUM_THREADS", "3", 1);
    setenv("LD_PRELOAD", SIN_MEMORIA, 1);
    setenv("SIN_MEMORIA_DESDE", "102400", 1);
    const resultado_proceso r = ejecutar(VECPAL_P, {"vecpal_p", e.vectores, e.campos}, dir.ruta());
    unsetenv("LD_PRELOAD");
    unsetenv("SIN_MEMORIA_DESDE");
    unsetenv("OMP_NUM_THREADS");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(leer_fichero(dir / "vecpal_p.out"), resultados);
#endif
}

TEST(Paralelo, FailuresNameItsOwnResultsFile)
{
    // The same checks and exit statuses; the results file's texts name vecpal_p.out.
    directorio_temporal dir;
    std::filesystem::create_directory(dir / "vecpal_p.out");
    setenv("OMP_NUM_THREADS", "2", 1);
    const resultado_proceso r = ejecutar(
        VECPAL_P, {"vecpal_p", DATOS + "/pequeno/vectores.txt", DATOS + "/pequeno/campos.txt"}, dir.ruta());
    const resultado_proceso uso = ejecutar(VECPAL_P, {"vecpal_p", "solo"}, dir.ruta());
    const resultado_proceso falta = ejecutar(VECPAL_P, {"vecpal_p", "no_existe.txt", "c.txt"}, dir.ruta());
    unsetenv("OMP_NUM_THREADS");
    EXPECT_EQ(r.estado, 255);
    EXPECT_EQ(r.salida, "\n*** Ejecucion paralela: 2 hilos ***\n\nCVI/ngrupos: 0.998572 \nCVI/ngrupos: 0.998873 \n"
                        "Error al abrir el fichero vecpal_p.out\n");
    EXPECT_EQ(uso.estado, 255);
    EXPECT_EQ(uso.salida, "[!] ERROR: vecpal_p bd_vectores bd_campos [num_vec]\n");
    EXPECT_EQ(falta.estado, 255);
    EXPECT_EQ(falta.salida, "\n*** Ejecucion paralela: 2 hilos ***\n\n[!] Error al abrir el fichero no_existe.txt\n");
    EXPECT_FALSE(existe(dir / "vecpal_s.out"));
}

// The spin libgomp says it took (OMP_DISPLAY_ENV=verbose, on standard
// error), the last one shown: that of the program that ran.
std::string espera_tomada(const std::string& errores)
{
    const std::string clave = "GOMP_SPINCOUNT = '";
    const size_t i = errores.rfind(clave);
    if (i == std::string::npos) {
        return "";
    }
    const size_t desde = i + clave.size();
    return errores.substr(desde, errores.find('\'', desde) - desde);
}

TEST(Paralelo, WaitingThreadsSpinBrieflyUnlessTheUserChose)
{
    // Threads that wait spin briefly before they sleep, so that on a busy
    // machine they leave the processors to the threads that work; the
    // user's own policy or spin is kept.
    struct caso {
        const char* variable;  // set for the run, or nullptr
        const char* valor;
        const char* espera;    // the spin the run takes, or "" for any but 10000
    };
    const caso casos[] = {
        {nullptr, nullptr, "10000"},
        {"GOMP_SPINCOUNT", "7", "7"},
        {"OMP_WAIT_POLICY", "active", ""},
    };
    for (const caso& c : casos) {
        SCOPED_TRACE(c.variable != nullptr ? c.variable : "none");
        directorio_temporal dir;
        setenv("OMP_NUM_THREADS", "2", 1);
        setenv("OMP_DISPLAY_ENV", "verbose", 1);
        if (c.variable != nullptr) {
            setenv(c.variable, c.valor, 1);
        }
        const resultado_proceso r = ejecutar(
            VECPAL_P, {"vecpal_p", DATOS + "/pequeno/vectores.txt", DATOS + "/pequeno/campos.txt"}, dir.ruta());
        unsetenv("OMP_NUM_THREADS");
        unsetenv("OMP_DISPLAY_ENV");
        if (c.variable != nullptr) {
            unsetenv(c.variable);
        }
        EXPECT_EQ(r.estado, 0);
        EXPECT_EQ(r.salida.rfind("\n*** Ejecucion paralela: 2 hilos ***\n\n", 0), 0u);
        if (*c.espera != '\0') {
            EXPECT_EQ(espera_tomada(r.errores), c.espera);
        } else {
            EXPECT_NE(espera_tomada(r.errores), "10000");
            EXPECT_NE(espera_tomada(r.errores), "");
        }
    }
}

}  // namespace
