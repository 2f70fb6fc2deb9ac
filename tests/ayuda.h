// Helpers of the tests: scratch directories, files and runs of the built programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tablas.h"

// A fresh directory under $TMPDIR (or /tmp), removed with its contents at the end.
class directorio_temporal {
public:
    directorio_temporal();
    ~directorio_temporal();
    directorio_temporal(const directorio_temporal&) = delete;
    directorio_temporal& operator=(const directorio_temporal&) = delete;
    const std::string& ruta() const { return ruta_; }
    std::string operator/(const std::string& nombre) const { return ruta_ + "/" + nombre; }

private:
    std::string ruta_;
};

void escribir_fichero(const std::string& ruta, const std::string& contenido);
std::string leer_fichero(const std::string& ruta);
bool existe(const std::string& ruta);

struct resultado_proceso {
    std::string salida;   // standard output
    std::string errores;  // standard error
    int estado = -1;      // exit status, or -1 if the process did not exit normally
};

// Runs programa with the arguments args (args[0] is the argv[0] it receives) in
// the working directory dir.
resultado_proceso ejecutar(const std::string& programa, const std::vector<std::string>& args,
                           const std::string& dir);

// Runs the built vecpal_s, named "vecpal_s" in its argv[0], in dir.
// The program the complete runs start: vecpal_s, or the literal program when
// VECPAL_BAJO_PRUEBA is "literal" (the same tests, run again on it).
const char* vecpal_bajo_prueba();

resultado_proceso ejecutar_vecpal(const std::vector<std::string>& argumentos, const std::string& dir);

// Generates a data pair with the project's generator.
void generar_datos(long n, long semilla, long ncentros, const std::string& vectores,
                   const std::string& campos);

// Unequal groups (some of them empty in a clustering): n elements, the first
// four fifths around 2 centres (drawn from semilla), the rest around 25,
// written as a vectors and a fields file.
void generar_desiguales(long n, const std::string& vectores, const std::string& campos, int semilla = 41);

// The input files of a case run by vecpal_p or vecpal_m against vecpal_s:
// those of the directory datos under tests/datos, or, when datos is "",
// n elements in unequal groups (generar_desiguales, from semilla) written
// in dir.
struct entradas {
    std::string vectores;
    std::string campos;
};
entradas entradas_de_caso(const directorio_temporal& dir, const char* datos, long n, int semilla = 41);

// Replaces the four timing values at the end of a complete run's output by
// "#"; fails the current test if those lines are not label, comma and six-decimal
// seconds, in the program's order.
std::string enmascarar_tiempos(const std::string& salida, const std::string& etiqueta = "Texe_s");

// The sum of the group sizes in a results file: the element count of the
// run; -1 if the section is missing.
long suma_tamanos(const std::string& resultados);

// A test that writes the global tables. SetUp records ngrupos; TearDown puts
// it back, zeroes every record of info_cam and zeroes again the rows of mvec,
// mcam and listag that the test declares it wrote, so that a later test in
// the same process finds them as a run starts with them. The tables are large
// (about 138 MB): only the declared rows are touched, never the whole tables.
class con_tablas : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The test writes rows 0 to n-1 of mvec and of mcam.
    void usar_elementos(int32_t n);
    // The test writes records 0 to grupos-1 of listag: their nmiembros and
    // their first miembros member entries.
    void usar_listas(int32_t grupos, int32_t miembros);

private:
    int32_t ngrupos_ = 0;
    int32_t elementos_ = 0;
    int32_t grupos_ = 0;
    int32_t miembros_ = 0;
};

// The same for a parameterised test.
template <class T>
class con_tablas_p : public con_tablas, public ::testing::WithParamInterface<T> {};

// Rows 0 to n-1 of a seeding as the C library generator gives it for the
// seed 147: 20 draws per row, row after row, draw j giving components j and
// j + 20 the value ((r % 10000) / 10000.0) * 2.0 - 1.0 narrowed to float.
// This is the platform's sequence put through the seeding rule, not the
// program's output.
void filas_sembradas(int32_t n, float (*filas)[DIM_VEC]);

// The Euclidean distance of two vectors, float differences squared and summed
// in double in component order: the tests' own check of a fixture's layout.
double distancia(const float* a, const float* b);
