// vecpal_m against vecpal_s, end to end, under mpirun with 1, 2, 3 and 4
// processes (more than the machine has cores): the same console report
// printed once, its own banner and last timing label, a results file
// vecpal_m.out with the bytes of vecpal_s.out; and every failure's line once,
// status 255, the results file left alone.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ayuda.h"

namespace {

const std::string DATOS = VECPAL_DATOS;
const int PROCESOS[] = {1, 2, 3, 4};

// With hilos, p processes of that many threads each (OMP_NUM_THREADS);
// otherwise each with the threads vecpal_m takes by itself. With cuentas,
// each process prints its counts on standard error (VECPAL_M_BYTES).
resultado_proceso ejecutar_m(int p, const std::vector<std::string>& argumentos, const std::string& dir,
                             const char* hilos = nullptr, bool cuentas = false)
{
    // A process left waiting would hold the run: mpirun ends it after a minute.
    std::vector<std::string> args{"mpirun", "--allow-run-as-root", "--oversubscribe", "--timeout", "60",
                                  "-np", std::to_string(p)};
    if (cuentas) {
        args.insert(args.end(), {"-x", "VECPAL_M_BYTES=1"});
    }
    if (hilos != nullptr) {
        // Unbound, or mpirun's binding to one core each would leave every
        // process one processor, and its work cut as for one thread at a
        // time.
        args.insert(args.end(), {"--bind-to", "none", "-x", std::string("OMP_NUM_THREADS=") + hilos});
    }
    args.push_back(VECPAL_M);
    args.insert(args.end(), argumentos.begin(), argumentos.end());
    return ejecutar(MPIRUN, args, dir);
}

// vecpal_s's console output with vecpal_m's banner for p processes and its label.
std::string como_distribuida(std::string serie, int p)
{
    const std::string banner = "\n*** Ejecucion serie ***\n\n";
    if (serie.rfind(banner, 0) == 0) {
        serie.replace(0, banner.size(), "\n*** Ejecucion distribuida: " + std::to_string(p) + " procesos ***\n\n");
    }
    const size_t texe = serie.rfind("Texe_s,");
    if (texe != std::string::npos) {
        serie.replace(texe, 6, "Texe_m");
    }
    return serie;
}

// How many times each process says its ranges were cut again, from the
// lines that VECPAL_M_BYTES prints on standard error.
std::vector<long> cortes_de_rangos(const std::string& errores)
{
    std::vector<long> cortes;
    const std::string texto = "ranges cut again ";
    for (size_t k = errores.find(texto); k != std::string::npos; k = errores.find(texto, k + 1)) {
        cortes.push_back(std::stol(errores.substr(k + texto.size())));
    }
    return cortes;
}

struct caso_distribuido {
    const char* nombre;
    const char* datos;  // a directory under tests/datos, or "" for generated data
    int semilla = 41;   // generated: of the wide centres
    bool mitad_repetida = false;  // generated: the first half of the elements one vector, repeated
    // With more than one process the ranges are cut again by their costs:
    // seen in the counts each process prints, as the output is the same
    // whether they are or not.
    bool rangos_cortados = false;
};

// With c.rangos_cortados, whether every one of the p processes of r cut its
// ranges again (r run with the counts).
void comprobar_cortes(const caso_distribuido& c, int p, const resultado_proceso& r, const std::string& donde)
{
    if (!c.rangos_cortados || p == 1) {
        return;
    }
    const std::vector<long> cortes = cortes_de_rangos(r.errores);
    EXPECT_EQ(cortes.size(), static_cast<size_t>(p)) << donde << ": " << r.errores;
    for (const long n : cortes) {
        EXPECT_GT(n, 0) << donde << ": the ranges never cut again";
    }
}

// The inputs of a case: with mitad_repetida, the first half of the vectors
// all the first one's.
entradas entradas_de(const directorio_temporal& dir, const caso_distribuido& c)
{
    const entradas e = entradas_de_caso(dir, c.datos, 6000, c.semilla);
    if (c.mitad_repetida) {
        std::vector<std::string> lineas;
        std::istringstream texto(leer_fichero(e.vectores));
        for (std::string l; std::getline(texto, l);) {
            lineas.push_back(l);
        }
        const size_t n = std::stoul(lineas.at(0));
        std::string repetida = lineas[0] + "\n";
        for (size_t i = 1; i < lineas.size(); ++i) {
            repetida += (i <= n / 2 ? lineas[1] : lineas[i]) + "\n";
        }
        escribir_fichero(e.vectores, repetida);
    }
    return e;
}

void PrintTo(const caso_distribuido& c, std::ostream* os) { *os << c.nombre; }

class Distribuido : public ::testing::TestWithParam<caso_distribuido> {};

TEST_P(Distribuido, EveryProcessCountGivesTheOneProcessRun)
{
    const caso_distribuido& c = GetParam();
    directorio_temporal dir;
    // Generated: unequal groups, some of them empty.
    const entradas e = entradas_de(dir, c);
    const std::string& v = e.vectores;
    const std::string& f = e.campos;
    const resultado_proceso serie = ejecutar_vecpal({v, f}, dir.ruta());
    ASSERT_EQ(serie.estado, 0);
    const std::string resultados = leer_fichero(dir / "vecpal_s.out");
    const std::string esperada = enmascarar_tiempos(serie.salida);
    for (const int p : PROCESOS) {
        std::filesystem::remove(dir / "vecpal_m.out");
        const resultado_proceso r = ejecutar_m(p, {v, f}, dir.ruta(), nullptr, c.rangos_cortados);
        EXPECT_EQ(r.estado, 0) << p << " processes: " << r.errores;
        comprobar_cortes(c, p, r, std::to_string(p) + " processes");
        EXPECT_EQ(enmascarar_tiempos(r.salida, "Texe_m"), como_distribuida(esperada, p)) << p << " processes";
        EXPECT_EQ(leer_fichero(dir / "vecpal_m.out"), resultados) << p << " processes";
    }
}

// Processes with threads inside each: 2 and 3 processes of 1, 2 and 3
// threads.
TEST_P(Distribuido, ProcessesWithThreadsGiveTheOneProcessRun)
{
    const caso_distribuido& c = GetParam();
    directorio_temporal dir;
    const entradas e = entradas_de(dir, c);
    const resultado_proceso serie = ejecutar_vecpal({e.vectores, e.campos}, dir.ruta());
    ASSERT_EQ(serie.estado, 0);
    const std::string resultados = leer_fichero(dir / "vecpal_s.out");
    const std::string esperada = enmascarar_tiempos(serie.salida);
    for (const int p : {2, 3}) {
        for (const char* hilos : {"1", "2", "3"}) {
            std::filesystem::remove(dir / "vecpal_m.out");
            const resultado_proceso r = ejecutar_m(p, {e.vectores, e.campos}, dir.ruta(), hilos, c.rangos_cortados);
            EXPECT_EQ(r.estado, 0) << p << " processes of " << hilos << " threads: " << r.errores;
            comprobar_cortes(c, p, r, std::to_string(p) + " processes of " + hilos + " threads");
            EXPECT_EQ(enmascarar_tiempos(r.salida, "Texe_m"), como_distribuida(esperada, p))
                << p << " processes of " << hilos << " threads";
            EXPECT_EQ(leer_fichero(dir / "vecpal_m.out"), resultados) << p << " processes of " << hilos << " threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Completa, Distribuido,
                         ::testing::Values(caso_distribuido{"small_fixture", "pequeno"},
                                           caso_distribuido{"non_finite_values", "extremos"},
                                           caso_distribuido{"overflowing_differences", "grandes"},
                                           caso_distribuido{"unequal_and_empty_groups", ""},
                                           // One group with more than half of a count's pairs:
                                           // its density is shared among the processes.
                                           caso_distribuido{"one_group_with_most_pairs", "", 43},
                                           // The first half's elements one group, assigned
                                           // at almost no cost: the processes' ranges are cut
                                           // again by their costs at every process count.
                                           caso_distribuido{"ranges_cut_by_cost", "", 41, true, true}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST(Distribuido, FailuresPrintTheirLineOnceAndLeaveTheResultsFileAlone)
{
    directorio_temporal dir;
    const std::string v = DATOS + "/pequeno/vectores.txt";
    const std::string c = DATOS + "/pequeno/campos.txt";
    escribir_fichero(dir / "vacio.txt", "");
    escribir_fichero(dir / "encima.txt", std::to_string(CAP_ELEM + 1) + "\n");
    const std::vector<std::vector<std::string>> casos = {
        {"solo"},
        {"no_existe.txt", c},
        {v, "no_existe.txt"},
        {"vacio.txt", c},
        {"encima.txt", c},
        {v, c, std::to_string(CAP_ELEM + 1)},
    };
    const std::string previo = "a results file of an earlier run\n";
    for (const auto& caso : casos) {
        escribir_fichero(dir / "vecpal_s.out", previo);
        std::vector<std::string> args_s = caso;
        const resultado_proceso serie = ejecutar_vecpal(args_s, dir.ruta());
        ASSERT_EQ(serie.estado, 255) << caso[0];
        for (const int p : PROCESOS) {
            escribir_fichero(dir / "vecpal_m.out", previo);
            const resultado_proceso r = ejecutar_m(p, caso, dir.ruta());
            EXPECT_EQ(r.estado, 255) << caso[0] << ", " << p << " processes";
            // The usage line names the program as it was started.
            std::string esperada = como_distribuida(serie.salida, p);
            const size_t uso = esperada.find("[!] ERROR: vecpal_s ");
            if (uso != std::string::npos) {
                esperada.replace(uso + 11, 8, VECPAL_M);
            }
            EXPECT_EQ(r.salida, esperada) << caso[0] << ", " << p << " processes";
            EXPECT_EQ(leer_fichero(dir / "vecpal_m.out"), previo) << caso[0] << ", " << p << " processes";
        }
    }
    // The results file cannot be written: a directory stands in its place.
    std::filesystem::remove(dir / "vecpal_m.out");
    std::filesystem::create_directory(dir / "vecpal_m.out");
    for (const int p : PROCESOS) {
        const resultado_proceso r = ejecutar_m(p, {v, c}, dir.ruta());
        EXPECT_EQ(r.estado, 255) << p << " processes";
        EXPECT_EQ(r.salida, "\n*** Ejecucion distribuida: " + std::to_string(p) +
                                " procesos ***\n\nCVI/ngrupos: 0.998572 \nCVI/ngrupos: 0.998873 \n"
                                "Error al abrir el fichero vecpal_m.out\n")
            << p << " processes";
    }
}

}  // namespace
