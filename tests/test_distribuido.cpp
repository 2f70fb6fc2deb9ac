// vecpal_m against vecpal_s, end to end, under mpirun with 1, 2, 3 and 4
// processes (more than the machine has cores): the same console report
// printed once, its own banner and last timing label, a results file
// vecpal_m.out with the bytes of vecpal_s.out; and every failure's line once,
// status 255, the results file left alone.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ayuda.h"
#include "run/lector.h"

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

// The reader of vecpal_m's process 0 on irregular text: a vectors and a
// fields file of the generated data, each spanning many pieces of the
// reader, changed at a byte chosen from the pieces' edges (the pieces are
// cut from where the numbers begin: just past the count in the vectors
// file, at the start of the fields file), read by processes of one thread
// and by processes of two, against vecpal_s on the same files.

// A text cut into its tokens, each with the white space after it.
struct texto_en_tokens {
    std::vector<std::string> tokens;
    std::vector<std::string> blancos;
};

bool es_blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The generated files begin with a token.
texto_en_tokens partir(const std::string& texto)
{
    texto_en_tokens t;
    size_t i = 0;
    while (i < texto.size()) {
        const size_t fin = std::find_if(texto.begin() + static_cast<long>(i), texto.end(), es_blanco) - texto.begin();
        const size_t siguiente =
            std::find_if_not(texto.begin() + static_cast<long>(fin), texto.end(), es_blanco) - texto.begin();
        t.tokens.push_back(texto.substr(i, fin - i));
        t.blancos.push_back(texto.substr(fin, siguiente - fin));
        i = siguiente;
    }
    return t;
}

std::string unir(const texto_en_tokens& t)
{
    std::string texto;
    for (size_t i = 0; i < t.tokens.size(); ++i) {
        texto += t.tokens[i] + t.blancos[i];
    }
    return texto;
}

// Where each token begins.
std::vector<size_t> comienzos(const texto_en_tokens& t)
{
    std::vector<size_t> c;
    size_t pos = 0;
    for (size_t i = 0; i < t.tokens.size(); ++i) {
        c.push_back(pos);
        pos += t.tokens[i].size() + t.blancos[i].size();
    }
    return c;
}

// The white space of both files, throughout.
enum class en_todo { nada, crlf, tabuladores, blancos, sin_salto_final };

// The change of one file, at byte x of it.
enum class cambio {
    ninguno,
    token,         // a token of texto begins at x, in place of the one there
    blanco,        // white space of texto begins at x, in place of the one there
    corte,         // the file ends at x
    cola,          // texto after the file's end (x unused)
    cuenta_hasta,  // vectors: the count is the vectors whose last number ends by x, and it ends at x
};

struct caso_irregular {
    const char* nombre;
    en_todo todo = en_todo::nada;
    bool en_campos = false;  // the change in the fields file, or else in the vectors file
    cambio que = cambio::ninguno;
    int pieza = 0;  // x: the first byte of this piece of the reader ...
    int bytes = 0;  // ... and this many more (or fewer)
    const char* texto = "";
    const char* cuenta = nullptr;   // in place of the vectors file's count
    const char* num_vec = nullptr;  // the third argument
};

void PrintTo(const caso_irregular& c, std::ostream* os) { *os << c.nombre; }

void cambiar_en_todo(texto_en_tokens& t, en_todo forma)
{
    for (size_t i = 0; i < t.blancos.size(); ++i) {
        std::string& b = t.blancos[i];
        switch (forma) {
        case en_todo::nada:
            break;
        case en_todo::crlf:
            if (b == "\n") {
                b = "\r\n";
            }
            break;
        case en_todo::tabuladores:
            std::replace(b.begin(), b.end(), ' ', '\t');
            break;
        case en_todo::blancos:
            b += std::string(i % 4, ' ');  // after a line end, blanks the next line begins with
            break;
        case en_todo::sin_salto_final:
            if (i + 1 == t.blancos.size()) {
                b.clear();
            }
            break;
        }
    }
}

// Blanks inserted before token i so that it begins at x (it begins at or
// before x).
void llevar_a(texto_en_tokens& t, size_t i, size_t desde, size_t x)
{
    ASSERT_GT(i, 0u);
    t.blancos[i - 1] += std::string(x - desde, ' ');
}

// The text of one file with c's change, when it is c's file; primero is the
// first number's token, inicio where the reader's pieces begin.
std::string cambiado(texto_en_tokens t, const caso_irregular& c, bool campos, size_t primero, size_t inicio)
{
    const size_t x = inicio + static_cast<size_t>(c.pieza) * PIEZA_LECTURA_BYTES + static_cast<size_t>(c.bytes);
    const std::vector<size_t> en = comienzos(t);
    const auto ultimo_desde = [&](size_t pos) {
        return static_cast<size_t>(std::upper_bound(en.begin(), en.end(), pos) - en.begin()) - 1;
    };
    if (c.en_campos != campos) {
        return unir(t);
    }
    const std::string texto = c.texto;
    switch (c.que) {
    case cambio::ninguno:
        break;
    case cambio::token: {
        const size_t i = ultimo_desde(x);
        EXPECT_GE(i, primero);
        llevar_a(t, i, en[i], x);
        t.tokens[i] = texto;
        break;
    }
    case cambio::blanco: {
        size_t i = ultimo_desde(x);
        if (en[i] + t.tokens[i].size() > x) {
            --i;  // x within token i: the white space after the one before
        }
        t.blancos[i] = std::string(x - en[i] - t.tokens[i].size(), ' ') + texto;
        break;
    }
    case cambio::corte:
        return unir(t).substr(0, x);
    case cambio::cola:
        return unir(t) + texto;
    case cambio::cuenta_hasta: {
        size_t m = 1;
        while (primero + DIM_VEC * (m + 1) - 1 < t.tokens.size()) {
            const size_t i = primero + DIM_VEC * (m + 1) - 1;
            if (en[i] + t.tokens[i].size() > x) {
                break;
            }
            ++m;
        }
        const size_t i = primero + DIM_VEC * m - 1;
        llevar_a(t, i, en[i], x - t.tokens[i].size());
        const std::string cuenta = std::to_string(m);
        EXPECT_EQ(cuenta.size(), t.tokens[0].size()) << "the pieces would move";
        t.tokens[0] = cuenta;
        break;
    }
    }
    std::string resultado = unir(t);
    if (c.que == cambio::token || c.que == cambio::blanco) {
        EXPECT_EQ(resultado.compare(x, texto.size(), texto), 0) << "not in its place";
    }
    return resultado;
}

// c's two files in place of the generated ones of e.
void escribir_irregulares(const entradas& e, const caso_irregular& c)
{
    texto_en_tokens v = partir(leer_fichero(e.vectores));
    texto_en_tokens f = partir(leer_fichero(e.campos));
    cambiar_en_todo(v, c.todo);
    cambiar_en_todo(f, c.todo);
    if (c.cuenta != nullptr) {
        v.tokens[0] = c.cuenta;
    }
    // Enough pieces for each of three processes besides the first to have
    // several.
    const size_t inicio = v.tokens[0].size();
    EXPECT_GE(unir(v).size(), inicio + 8 * PIEZA_LECTURA_BYTES);
    EXPECT_GE(unir(f).size(), 4 * PIEZA_LECTURA_BYTES);
    escribir_fichero(e.vectores, cambiado(v, c, false, 1, inicio));
    escribir_fichero(e.campos, cambiado(f, c, true, 0, 0));
}

class DistribuidoIrregular : public ::testing::TestWithParam<caso_irregular> {};

TEST_P(DistribuidoIrregular, ProcessesReadTheTextAsTheOneProcessRun)
{
    const caso_irregular& c = GetParam();
    directorio_temporal dir;
    const entradas e = entradas_de_caso(dir, "", 7000);
    escribir_irregulares(e, c);
    std::vector<std::string> args{e.vectores, e.campos};
    if (c.num_vec != nullptr) {
        args.emplace_back(c.num_vec);
    }
    const resultado_proceso serie = ejecutar_vecpal(args, dir.ruta());
    ASSERT_EQ(serie.estado, 0) << serie.salida;
    const std::string resultados = leer_fichero(dir / "vecpal_s.out");
    const std::string esperada = enmascarar_tiempos(serie.salida);
    // One thread each: process 0 reads the files as one stream; two each:
    // by pieces, side by side.
    const std::pair<int, const char*> formas[] = {{2, "1"}, {3, "1"}, {4, "1"}, {2, "2"}};
    for (const auto& [p, hilos] : formas) {
        const std::string como = std::to_string(p) + " processes of " + hilos + " threads";
        std::filesystem::remove(dir / "vecpal_m.out");
        const resultado_proceso r = ejecutar_m(p, args, dir.ruta(), hilos);
        EXPECT_EQ(r.estado, serie.estado) << como << ": " << r.errores;
        EXPECT_EQ(enmascarar_tiempos(r.salida, "Texe_m"), como_distribuida(esperada, p)) << como;
        EXPECT_EQ(leer_fichero(dir / "vecpal_m.out"), resultados) << como;
    }
}

// Sixty digits after the point (62 bytes, converted by the reader itself),
// and a token of 64 bytes, the shortest the reader hands to fscanf.
const char* const SESENTA_CIFRAS = "0.314159265358979323846264338327950288419716939937510582097494";
const char* const TOKEN_DE_64 = "-0.3141592653589793238462643383279502884197169399375105820974944";

INSTANTIATE_TEST_SUITE_P(
    Irregular, DistribuidoIrregular,
    ::testing::Values(
        caso_irregular{.nombre = "printf_text"},
        caso_irregular{.nombre = "crlf_line_ends", .todo = en_todo::crlf},
        caso_irregular{.nombre = "tabs", .todo = en_todo::tabuladores},
        caso_irregular{.nombre = "runs_of_blanks", .todo = en_todo::blancos},
        caso_irregular{.nombre = "no_final_newline", .todo = en_todo::sin_salto_final},
        // White space placed at a piece's edge.
        caso_irregular{.nombre = "crlf_across_an_edge", .que = cambio::blanco, .pieza = 3, .bytes = -1,
                       .texto = "\r\n"},
        caso_irregular{.nombre = "tab_at_an_edge", .que = cambio::blanco, .pieza = 2, .texto = "\t"},
        caso_irregular{.nombre = "blanks_across_an_edge", .que = cambio::blanco, .pieza = 4, .bytes = -8,
                       .texto = "                 "},
        caso_irregular{.nombre = "fields_vertical_tab_and_form_feed_across_an_edge", .en_campos = true,
                       .que = cambio::blanco, .pieza = 1, .bytes = -2, .texto = "\v\f\r\n"},
        // Tokens of other shapes that fscanf reads whole.
        caso_irregular{.nombre = "plus_sign_ending_at_an_edge", .que = cambio::token, .pieza = 5, .bytes = -5,
                       .texto = "+3.25"},
        caso_irregular{.nombre = "exponent_at_an_edge", .que = cambio::token, .pieza = 1, .texto = "1e5"},
        caso_irregular{.nombre = "no_integer_digits_across_an_edge", .que = cambio::token, .pieza = 2, .bytes = -1,
                       .texto = "-.5"},
        caso_irregular{.nombre = "plus_sign_just_after_an_edge", .que = cambio::token, .pieza = 3, .bytes = 1,
                       .texto = "+3.25"},
        caso_irregular{.nombre = "hexadecimal_across_an_edge", .que = cambio::token, .pieza = 4, .bytes = -3,
                       .texto = "0x1.8p1"},
        caso_irregular{.nombre = "infinity_at_an_edge", .que = cambio::token, .pieza = 5, .texto = "inf"},
        caso_irregular{.nombre = "negative_nan_across_an_edge", .que = cambio::token, .pieza = 6, .bytes = -2,
                       .texto = "-nan"},
        caso_irregular{.nombre = "sixty_digit_mantissa_across_an_edge", .que = cambio::token, .pieza = 7,
                       .bytes = -30, .texto = SESENTA_CIFRAS},
        caso_irregular{.nombre = "sixty_four_byte_token_across_an_edge", .que = cambio::token, .pieza = 8,
                       .bytes = -1, .texto = TOKEN_DE_64},
        caso_irregular{.nombre = "leading_zeros_at_an_edge", .que = cambio::token, .pieza = 9,
                       .texto = "-0000000000.500000"},
        // The file's own byte 9 * PIEZA_LECTURA_BYTES, four before the
        // pieces' (the count "7000" before them).
        caso_irregular{.nombre = "exponent_at_a_file_offset_of_a_piece", .que = cambio::token, .pieza = 9,
                       .bytes = -4, .texto = "-7.5e-1"},
        // One number of the fields file seldom moves a group's median:
        // these catch what follows it read out of place; the shapes'
        // values show in the vectors file.
        caso_irregular{.nombre = "fields_exponent_across_an_edge", .en_campos = true, .que = cambio::token,
                       .pieza = 1, .bytes = -2, .texto = "2.5E-1"},
        caso_irregular{.nombre = "fields_overflowing_sixty_digit_integer_at_an_edge", .en_campos = true,
                       .que = cambio::token, .pieza = 2,
                       .texto = "100000000000000000000000000000000000000000000000000000000000"},
        caso_irregular{.nombre = "fields_leading_zeros_just_after_an_edge", .en_campos = true, .que = cambio::token,
                       .pieza = 3, .bytes = 1, .texto = "0000000000000000000000000000.25"},
        caso_irregular{.nombre = "fields_nan_at_an_edge", .en_campos = true, .que = cambio::token, .pieza = 4,
                       .texto = "NaN"},
        // Tokens fscanf stops at: what follows stays as it was (zeros), or
        // goes on from where it stopped.
        caso_irregular{.nombre = "letters_in_vectors_at_an_edge", .que = cambio::token, .pieza = 3, .texto = "abc"},
        caso_irregular{.nombre = "lone_minus_in_vectors_ending_at_an_edge", .que = cambio::token, .pieza = 5,
                       .bytes = -1, .texto = "-"},
        caso_irregular{.nombre = "two_points_in_vectors_across_an_edge", .que = cambio::token, .pieza = 6,
                       .bytes = -2, .texto = "1.2.3"},
        caso_irregular{.nombre = "unfinished_exponent_in_vectors_at_an_edge", .que = cambio::token, .pieza = 7,
                       .texto = "100ergs"},
        caso_irregular{.nombre = "letters_in_fields_just_after_an_edge", .en_campos = true, .que = cambio::token,
                       .pieza = 5, .bytes = 1, .texto = "abc"},
        caso_irregular{.nombre = "lone_minus_in_fields_at_an_edge", .en_campos = true, .que = cambio::token,
                       .pieza = 3, .texto = "-"},
        caso_irregular{.nombre = "two_points_in_fields_stopping_at_an_edge", .en_campos = true,
                       .que = cambio::token, .pieza = 1, .bytes = -3, .texto = "1.2.3"},
        // Fewer numbers than the count asks for.
        caso_irregular{.nombre = "vectors_ending_at_an_edge", .que = cambio::corte, .pieza = 9},
        caso_irregular{.nombre = "vectors_ending_within_a_token", .que = cambio::corte, .pieza = 9, .bytes = -2},
        caso_irregular{.nombre = "fields_ending_just_after_an_edge", .en_campos = true, .que = cambio::corte,
                       .pieza = 5, .bytes = 1},
        caso_irregular{.nombre = "fields_ending_at_an_edge", .en_campos = true, .que = cambio::corte, .pieza = 4},
        caso_irregular{.nombre = "argument_asking_for_more_vectors_than_held", .num_vec = "7500"},
        // More numbers than wanted.
        caso_irregular{.nombre = "text_after_the_vectors", .que = cambio::cola, .texto = "1.5 -2.5 abc 7\n"},
        caso_irregular{.nombre = "text_after_the_fields", .en_campos = true, .que = cambio::cola,
                       .texto = "1.5 -2.5 abc 7\n"},
        caso_irregular{.nombre = "count_of_fewer_vectors", .cuenta = "5000"},
        caso_irregular{.nombre = "count_ending_at_an_edge", .que = cambio::cuenta_hasta, .pieza = 6},
        caso_irregular{.nombre = "count_ending_just_after_an_edge", .que = cambio::cuenta_hasta, .pieza = 6,
                       .bytes = 1},
        caso_irregular{.nombre = "argument_asking_for_fewer_vectors", .num_vec = "4321"}),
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
