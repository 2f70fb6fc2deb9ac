// The command line, the loading of both files and the failure paths, end to
// end: each case runs the built vecpal_s in a fresh directory.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ayuda.h"

namespace {

const std::string BANNER = "\n*** Ejecucion serie ***\n\n";
const std::string USO = "[!] ERROR: vecpal_s bd_vectores bd_campos [num_vec]\n";
const std::string PREVIO = "contenido anterior\n";

// A vectors file with the given count line and n records, record i holding
// the value (i % 7) / 8 in every component, and a fields file of n records.
std::string vectores(const std::string& cuenta, int n)
{
    std::ostringstream s;
    s << cuenta << "\n";
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < 40; ++j) {
            s << (i % 7) / 8.0 << (j == 39 ? "\n" : " ");
        }
    }
    return s.str();
}

std::string campos(int n)
{
    std::ostringstream s;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < 23; ++j) {
            s << (i * 23 + j) % 10 / 10.0 << (j == 22 ? "\n" : " ");
        }
    }
    return s.str();
}

struct caso_fallo {
    const char* nombre;
    std::vector<std::string> argumentos;  // "V" and "C" stand for the files written
    std::string fichero_vectores;         // not written when empty
    std::string salida;                   // "%V" stands for the vectors path
};

void PrintTo(const caso_fallo& c, std::ostream* os) { *os << c.nombre; }

class Fallos : public ::testing::TestWithParam<caso_fallo> {};

TEST_P(Fallos, PrintsItsLineExitsWith255AndLeavesResultsAlone)
{
    const caso_fallo& c = GetParam();
    directorio_temporal dir;
    const std::string v = dir / "v.txt";
    const std::string f = dir / "c.txt";
    if (!c.fichero_vectores.empty()) {
        escribir_fichero(v, c.fichero_vectores == "<vacio>" ? "" : c.fichero_vectores);
    }
    escribir_fichero(f, campos(3));
    escribir_fichero(dir / "vecpal_s.out", PREVIO);
    std::vector<std::string> args;
    for (const std::string& a : c.argumentos) {
        args.push_back(a == "V" ? v : a == "C" ? f : a);
    }
    std::string esperado = c.salida;
    for (size_t p; (p = esperado.find("%V")) != std::string::npos;) {
        esperado.replace(p, 2, v);
    }
    const resultado_proceso r = ejecutar_vecpal(args, dir.ruta());
    EXPECT_EQ(r.salida, esperado);
    EXPECT_EQ(r.estado, 255);
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(leer_fichero(dir / "vecpal_s.out"), PREVIO);
}

// One past the capacity the program is built with (211640 by default), and
// the same count given as an argument that strtol reads in full and the
// program keeps in 32 bits (2^32 more).
const std::string POR_ENCIMA = std::to_string(CAP_ELEM + 1);
const std::string POR_ENCIMA_32 = std::to_string((int64_t{1} << 32) + CAP_ELEM + 1);
const std::string CAPACIDAD = "[!] ERROR: el numero de vectores (" + POR_ENCIMA + ") supera la capacidad (" +
                              std::to_string(CAP_ELEM) + ")\n";

INSTANTIATE_TEST_SUITE_P(
    LineaDeOrdenes, Fallos,
    ::testing::Values(
        caso_fallo{"one_argument", {"V"}, "1\n", USO},
        caso_fallo{"four_arguments", {"V", "C", "1", "x"}, "1\n", USO},
        caso_fallo{"no_argument", {}, "", USO},
        caso_fallo{"missing_vectors_file", {"no_existe.txt", "C"}, "",
                   BANNER + "[!] Error al abrir el fichero no_existe.txt\n"},
        caso_fallo{"missing_fields_file", {"V", "no_hay_campos.txt"}, vectores("3", 3),
                   BANNER + "[!] Error al abrir el fichero no_hay_campos.txt\n"},
        caso_fallo{"count_above_capacity_in_file", {"V", "C"}, POR_ENCIMA + "\n", BANNER + CAPACIDAD},
        caso_fallo{"count_above_capacity_in_argument", {"V", "C", POR_ENCIMA_32}, "3\n", BANNER + CAPACIDAD},
        caso_fallo{"huge_count_checked_before_fields_file", {"V", "no_hay_campos.txt", POR_ENCIMA}, "3\n",
                   BANNER + CAPACIDAD},
        caso_fallo{"empty_vectors_file", {"V", "C"}, "<vacio>",
                   BANNER + "[!] ERROR: no se puede leer el numero de vectores de %V\n"},
        caso_fallo{"count_not_a_number", {"V", "C"}, "abc 1 2 3\n",
                   BANNER + "[!] ERROR: no se puede leer el numero de vectores de %V\n"},
        caso_fallo{"count_only_blanks", {"V", "C"}, " \n\t \n",
                   BANNER + "[!] ERROR: no se puede leer el numero de vectores de %V\n"}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST(LineaDeOrdenes, UsageNamesArgumentZeroAsGiven)
{
    directorio_temporal dir;
    const resultado_proceso r = ejecutar(vecpal_bajo_prueba(), {"./otro/nombre raro", "solo"}, dir.ruta());
    EXPECT_EQ(r.salida, "[!] ERROR: ./otro/nombre raro bd_vectores bd_campos [num_vec]\n");
    EXPECT_EQ(r.estado, 255);
    EXPECT_FALSE(existe(dir / "vecpal_s.out"));
}

struct caso_cuenta {
    const char* nombre;
    std::string cuenta_fichero;
    std::string argumento;  // none when empty
    long elementos;         // the count the run must use
};

void PrintTo(const caso_cuenta& c, std::ostream* os) { *os << c.nombre; }

class Cuenta : public ::testing::TestWithParam<caso_cuenta> {};

TEST_P(Cuenta, DecidesHowManyElementsTheRunUses)
{
    const caso_cuenta& c = GetParam();
    directorio_temporal dir;
    escribir_fichero(dir / "v.txt", vectores(c.cuenta_fichero, 20));
    escribir_fichero(dir / "c.txt", campos(20));
    std::vector<std::string> args{dir / "v.txt", dir / "c.txt"};
    if (!c.argumento.empty()) {
        args.push_back(c.argumento);
    }
    const resultado_proceso r = ejecutar_vecpal(args, dir.ruta());
    ASSERT_EQ(r.estado, 0) << r.salida;
    EXPECT_EQ(suma_tamanos(leer_fichero(dir / "vecpal_s.out")), c.elementos);
}

INSTANTIATE_TEST_SUITE_P(
    LineaDeOrdenes, Cuenta,
    ::testing::Values(caso_cuenta{"count_from_file", "20", "", 20},
                      caso_cuenta{"argument_replaces_file_count", "20", "7", 7},
                      caso_cuenta{"argument_with_unreadable_file_count", "xyz", "5", 5},
                      caso_cuenta{"digits_then_letters", "20", "12abc", 12},
                      caso_cuenta{"blanks_and_sign", "20", "  +9", 9},
                      caso_cuenta{"no_number_in_argument", "20", "abc", 0},
                      caso_cuenta{"negative_argument", "20", "-5", 0},
                      caso_cuenta{"negative_file_count", "-3", "", 0},
                      caso_cuenta{"low_32_bits_of_argument", "20", "4294967298", 2},
                      caso_cuenta{"negative_low_32_bits", "20", "4294967295", 0},
                      caso_cuenta{"file_count_then_decimal_point", "4.5", "", 4}),
    [](const auto& info) { return std::string(info.param.nombre); });

// Outputs of two runs, timings masked: results file and standard output.
std::pair<std::string, std::string> salida_de(const std::string& vec, const std::string& cam,
                                              const std::vector<std::string>& extra = {})
{
    directorio_temporal dir;
    escribir_fichero(dir / "v.txt", vec);
    escribir_fichero(dir / "c.txt", cam);
    std::vector<std::string> args{dir / "v.txt", dir / "c.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    const resultado_proceso r = ejecutar_vecpal(args, dir.ruta());
    EXPECT_EQ(r.estado, 0) << r.salida;
    EXPECT_EQ(r.errores, "");
    return {leer_fichero(dir / "vecpal_s.out"), enmascarar_tiempos(r.salida)};
}

TEST(Carga, CountLargerThanTheRecordsLeavesZeros)
{
    // Elements 4 to 9 are missing from both files: they take part as zeros,
    // exactly as if the files held zeros for them.
    std::string ceros_v = vectores("10", 4);
    std::string ceros_c = campos(4);
    for (int i = 4; i < 10; ++i) {
        for (int j = 0; j < 40; ++j) {
            ceros_v += j == 39 ? "0\n" : "0 ";
        }
        for (int j = 0; j < 23; ++j) {
            ceros_c += j == 22 ? "0\n" : "0 ";
        }
    }
    const auto corto = salida_de(vectores("10", 4), campos(4));
    const auto completo = salida_de(ceros_v, ceros_c);
    EXPECT_EQ(suma_tamanos(corto.first), 10);
    EXPECT_EQ(corto, completo);
}

TEST(Carga, CountSmallerThanTheRecordsUsesTheFirstOnes)
{
    const auto parte = salida_de(vectores("6", 20), campos(20));
    const auto justo = salida_de(vectores("6", 6), campos(6));
    EXPECT_EQ(suma_tamanos(parte.first), 6);
    EXPECT_EQ(parte, justo);
}

TEST(Carga, LineLayoutIsFree)
{
    std::string v = vectores("5", 5);
    std::string c = campos(5);
    std::string v_una_linea = v;
    for (char& ch : v_una_linea) {
        ch = ch == '\n' ? ' ' : ch;
    }
    std::string c_tabuladores = c;
    for (char& ch : c_tabuladores) {
        ch = ch == ' ' ? '\t' : ch == '\n' ? ' ' : ch;
    }
    EXPECT_EQ(salida_de(v, c), salida_de(v_una_linea, c_tabuladores));
}

TEST(Carga, AnUnreadableNumberStopsTheRestOfThatFile)
{
    // A letter stops every later read of the vectors file: element 1 onwards
    // keeps zeros, as when the file ends there.
    std::string v = vectores("4", 1);
    const auto con_letra = salida_de(v + "x 1 1 1\n", campos(4));
    const auto sin_mas = salida_de(v, campos(4));
    EXPECT_EQ(con_letra, sin_mas);
}

}  // namespace
