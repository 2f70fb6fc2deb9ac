// The reader against a plain loop of fscanf calls, on many generated files
// that mix well-formed numbers with every shape "%f" may meet.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ayuda.h"
#include "common/cpu.h"
#include "run/conversion.h"
#include "run/ejecucion.h"
#include "run/lector.h"

namespace {

// Tokens that are not plain decimals, or are at the edges of what a float holds.
const std::vector<std::string> RAROS = {
    "1e", "1e+", "1E-", "1.5e-x", ".e5", "e5", "0x1p3", "0X1.8P-2", "0x", "0x.p", "0x1g", "-0x10", "inf", "INF",
    "-inf", "+Inf", "infinity", "Infinity", "infinit", "in", "nan", "NaN", "-nan", "nan(123)", "nan(abc_1)",
    "nan(", "nan()", "nan(1 2)", ".", "-", "+", "+-1", "--1", "1.5.3", "1..5", "1e999", "-1e999", "3.5e38",
    "3.4028235e38", "3.4028236e38", "1e-45", "7e-46", "1e-50", "1.4e-45", "1.17549435e-38", "2e-38",
    "123456789012345678901234567890", "0.000000000000000000000000000001234567890123456789",
    "1.00000005960464477539062500001", "1.000000059604644775390625", "16777217", "16777216.5", "007",
    "-0", "-0.0", "+.5", "5.", "-5.e2", "1e0005", "1e+0", "99999999999999999999e-20", "#", "\x80", "\xff",
    ",", "1,5", "5-", "1e5e5", "0.5f", "12abc", std::string("1\0" "2", 3), "\x01", "١",
    // Near misses of the six-decimal form "d.dddddd": a byte off on either
    // side of a digit or of the point, one digit short or over, a tail.
    "1.000000x", "1.00000", "1.0000000", "1/000000", "/.000000", "1.00000/", ":.000000", "1.00000:",
    "1-000000", "-1.000000-", "+9.999999", "10.000000", "1.000000e1", "0.000000", "-0.000000",
};

const std::vector<std::string> BLANCOS = {" ", "\n", "\r\n", "\t", "\v", "\f", "  \n\n", "\r", " \t \r\n"};

std::string numero_normal(std::mt19937_64& rng)
{
    std::uniform_int_distribution<int> d(0, 99);
    std::string s;
    const int signo = d(rng);
    s += signo < 30 ? "-" : signo < 35 ? "+" : "";
    const int forma = d(rng) % 6;
    auto cifras = [&](int n) {
        std::string c;
        for (int i = 0; i < n; ++i) {
            c += static_cast<char>('0' + d(rng) % 10);
        }
        return c;
    };
    switch (forma) {
    case 0: s += cifras(1) + "." + cifras(6); break;                // the common six-decimal form
    case 1: s += cifras(1 + d(rng) % 9); break;                     // integers
    case 2: s += cifras(d(rng) % 4) + "." + cifras(d(rng) % 12); break;
    case 3: s += '.';
        s += cifras(1 + d(rng) % 8);
        break;
    case 4: s += cifras(1 + d(rng) % 3) + "." + cifras(d(rng) % 5) + (d(rng) % 2 ? "e" : "E") +
                 (d(rng) % 3 == 0 ? "-" : d(rng) % 2 ? "+" : "") + cifras(1 + d(rng) % 2);
        break;
    default: s += cifras(15 + d(rng) % 30) + "." + cifras(d(rng) % 30); break;  // long mantissas
    }
    if (s == "-" || s == "+" || s == "" || s == "." || s == "-." || s == "+.") {
        s += "1";
    }
    return s;
}

std::string fichero(uint64_t semilla, bool con_cuenta)
{
    std::mt19937_64 rng(semilla);
    std::uniform_int_distribution<int> d(0, 999);
    std::string s;
    if (con_cuenta) {
        const char* cuentas[] = {"12", "12.", "12.5", "+3", "-2", "  7", "0x10", "5e2", "3\r\n", "8 "};
        s += cuentas[d(rng) % 10];
        s += BLANCOS[d(rng) % BLANCOS.size()];
    }
    const int tokens = d(rng) % 300;
    const int raros = d(rng) % 3 == 0 ? 0 : 1 + d(rng) % 20;  // per thousand
    for (int t = 0; t < tokens; ++t) {
        s += d(rng) < raros ? RAROS[d(rng) % RAROS.size()] : numero_normal(rng);
        s += BLANCOS[d(rng) % BLANCOS.size()];
    }
    if (d(rng) % 2) {
        s.erase(s.find_last_not_of(" \t\r\n\v\f") + 1);  // no line feed at the end
    }
    return s;
}

// What a plain loop of fscanf calls loads from the file, from its start.
std::vector<float> leer_con_fscanf(const std::string& ruta, bool con_cuenta, int64_t cuantos,
                                   off_t* posicion = nullptr)
{
    std::vector<float> v(static_cast<size_t>(cuantos), -0x1.234p-99f);
    std::FILE* f = std::fopen(ruta.c_str(), "r");
    if (con_cuenta) {
        int c;
        (void)std::fscanf(f, "%d", &c);
    }
    for (float& x : v) {
        (void)std::fscanf(f, "%f", &x);
    }
    if (posicion != nullptr) {
        *posicion = ftello(f);
    }
    std::fclose(f);
    return v;
}

std::vector<float> leer_con_lector(const std::string& ruta, bool con_cuenta, int64_t cuantos)
{
    std::vector<float> v(static_cast<size_t>(cuantos), -0x1.234p-99f);
    std::FILE* f = std::fopen(ruta.c_str(), "r");
    if (con_cuenta) {
        int32_t n = 0;
        (void)leer_cuenta(f, nullptr, &n);
    }
    leer_reales(f, v.data(), cuantos);
    std::fclose(f);
    return v;
}

TEST(Lectura, EqualsFscanfBitForBitOnGeneratedFiles)
{
    directorio_temporal dir;
    const std::string ruta = dir / "f.txt";
    for (uint64_t semilla = 1; semilla <= 1500; ++semilla) {
        const bool con_cuenta = semilla % 2 == 0;
        const std::string contenido = fichero(semilla, con_cuenta);
        escribir_fichero(ruta, contenido);
        const int64_t cuantos = static_cast<int64_t>(semilla % 350);
        const std::vector<float> esperado = leer_con_fscanf(ruta, con_cuenta, cuantos);
        const std::vector<float> leido = leer_con_lector(ruta, con_cuenta, cuantos);
        ASSERT_TRUE(esperado.empty() ||
                    std::memcmp(esperado.data(), leido.data(), esperado.size() * sizeof(float)) == 0)
            << "seed " << semilla;
    }
}

TEST(Lectura, EqualsFscanfAcrossBlockBoundaries)
{
    // Over a megabyte of numbers with odd tokens here and there, so that tokens
    // straddle the reader's buffer ends.
    directorio_temporal dir;
    const std::string ruta = dir / "f.txt";
    std::mt19937_64 rng(77);
    std::string s;
    while (s.size() < 3u << 20) {
        s += rng() % 500 == 0 ? RAROS[rng() % RAROS.size()] : numero_normal(rng);
        s += BLANCOS[rng() % BLANCOS.size()];
        if (rng() % 20000 == 0) {
            s += std::string(70 + rng() % 100, rng() % 2 ? '0' : ' ');  // a long run of zeros or blanks
        }
    }
    s.resize(s.size() - 1);
    escribir_fichero(ruta, s);
    const int64_t cuantos = 600000;
    const std::vector<float> esperado = leer_con_fscanf(ruta, false, cuantos);
    const std::vector<float> leido = leer_con_lector(ruta, false, cuantos);
    EXPECT_EQ(std::memcmp(esperado.data(), leido.data(), esperado.size() * sizeof(float)), 0);
}

// Files as printf's "%f" writes them, numbers below 10 in magnitude with six
// decimals, and now and then a near miss of that shape or an odd token: the
// reader's window of eight such tokens at once and its way back to one at a
// time.
std::string fichero_de_printf(std::mt19937_64& rng, size_t bytes, int raros_por_mil)
{
    std::uniform_int_distribution<int> d(0, 999);
    std::string s;
    char t[32];
    while (s.size() < bytes) {
        if (d(rng) < raros_por_mil) {
            s += RAROS[static_cast<size_t>(d(rng)) % RAROS.size()];
        } else {
            const int signo = d(rng) % 10;
            std::snprintf(t, sizeof t, "%s%d.%06d", signo < 4 ? "-" : signo == 4 ? "+" : "", d(rng) % 10,
                          d(rng) * 1000 + d(rng));
            s += t;
        }
        s += d(rng) < 900 ? " " : BLANCOS[static_cast<size_t>(d(rng)) % BLANCOS.size()];
    }
    return s;
}

TEST(Lectura, PrintfShapedFilesEqualFscanf)
{
    directorio_temporal dir;
    const std::string ruta = dir / "f.txt";
    std::mt19937_64 rng(2026);
    for (int caso = 0; caso < 300; ++caso) {
        const std::string s = fichero_de_printf(rng, 200 + rng() % 6000, caso % 3 == 0 ? 0 : 1 + caso % 40);
        escribir_fichero(ruta, s);
        // Also a count that ends in the middle of a window of eight.
        const auto cuantos = static_cast<int64_t>(rng() % 700);
        const std::vector<float> esperado = leer_con_fscanf(ruta, false, cuantos);
        const std::vector<float> leido = leer_con_lector(ruta, false, cuantos);
        ASSERT_TRUE(esperado.empty() ||
                    std::memcmp(esperado.data(), leido.data(), esperado.size() * sizeof(float)) == 0)
            << "case " << caso;
        // Where the stream is left when the numbers end before the file:
        // just past the last one read.
        std::vector<float> v(static_cast<size_t>(cuantos));
        std::FILE* f = std::fopen(ruta.c_str(), "r");
        for (float& x : v) {
            (void)std::fscanf(f, "%f", &x);
        }
        const long tras_fscanf = std::ftell(f);
        std::rewind(f);
        leer_reales(f, v.data(), cuantos);
        const long tras_lector = std::ftell(f);
        std::fclose(f);
        if (tras_fscanf < static_cast<long>(s.size())) {
            ASSERT_EQ(tras_lector, tras_fscanf) << "case " << caso;
        }
    }
}

// The window itself against strtof: every value when all its tokens have
// printf's shape and there are at most eight; else nothing written.
TEST(Lectura, RegularWindowTakesPrintfShapesOnly)
{
    if (!cpu_avx512_bytes()) {
        GTEST_SKIP() << "no AVX-512 byte instructions on this CPU";
    }
    std::mt19937_64 rng(7);
    const auto forma_de_printf = [](const std::string& t) {
        const size_t s = t[0] == '-' || t[0] == '+' ? 1 : 0;
        if (t.size() != s + 8 || t[s + 1] != '.') {
            return false;
        }
        for (size_t i = s; i < t.size(); ++i) {
            if (i != s + 1 && (t[i] < '0' || t[i] > '9')) {
                return false;
            }
        }
        return true;
    };
    for (int caso = 0; caso < 20000; ++caso) {
        std::string w = fichero_de_printf(rng, 160, caso % 4 == 0 ? 0 : 5 + caso % 100);
        w = w.substr(rng() % 12);
        w.resize(128);
        // The tokens that end within the first 64 bytes, as the reader takes them.
        uint64_t inicios = 0;
        std::vector<std::string> tokens;
        size_t ultimo_blanco = 64;
        for (size_t i = 64; i-- > 0;) {
            if (std::isspace(static_cast<unsigned char>(w[i])) != 0) {
                ultimo_blanco = i;
                break;
            }
        }
        if (ultimo_blanco == 64) {
            continue;
        }
        for (size_t i = 0; i < ultimo_blanco; ++i) {
            const bool blanco = std::isspace(static_cast<unsigned char>(w[i])) != 0;
            if (!blanco && (i == 0 || std::isspace(static_cast<unsigned char>(w[i - 1])) != 0)) {
                inicios |= uint64_t{1} << i;
                size_t f = i;
                while (std::isspace(static_cast<unsigned char>(w[f])) == 0) {
                    ++f;
                }
                tokens.push_back(w.substr(i, f - i));
            }
        }
        bool todas = tokens.size() <= 8;
        for (const std::string& t : tokens) {
            todas = todas && forma_de_printf(t);
        }
        float leido[9];
        std::fill(std::begin(leido), std::end(leido), -0x1.234p-99f);
        const int k = ventana_regular(w.data(), inicios, leido);
        if (!todas) {
            ASSERT_EQ(k, -1) << "case " << caso << ": " << w.substr(0, 64);
            for (float x : leido) {
                ASSERT_TRUE(x == -0x1.234p-99f) << "case " << caso;
            }
            continue;
        }
        ASSERT_EQ(k, static_cast<int>(tokens.size())) << "case " << caso;
        for (size_t i = 0; i < tokens.size(); ++i) {
            const float esperado = std::strtof(tokens[i].c_str(), nullptr);
            ASSERT_EQ(std::memcmp(&leido[i], &esperado, sizeof(float)), 0)
                << "case " << caso << ", token " << tokens[i];
        }
        ASSERT_TRUE(leido[tokens.size()] == -0x1.234p-99f) << "case " << caso;
    }
}

// The reader of vecpal_p, the file cut into pieces: the same numbers, and
// the same entries left as they were, whatever the pieces' size (here the
// pieces are read one after the other).
TEST(Lectura, PiecesOfTheFileEqualFscanf)
{
    const size_t cortes[] = {1, 3, 16, 64, 100, 1000, size_t{1} << 20};
    directorio_temporal dir;
    const std::string ruta = dir / "f.txt";
    for (uint64_t semilla = 1; semilla <= 700; ++semilla) {
        const bool con_cuenta = semilla % 2 == 0 && semilla % 3 != 0;
        // A third of the files as printf writes them.
        std::mt19937_64 rng(semilla);
        escribir_fichero(ruta, semilla % 3 == 0 ? fichero_de_printf(rng, 100 + rng() % 4000, semilla % 7 == 0 ? 0 : 3)
                                                : fichero(semilla, con_cuenta));
        const int64_t cuantos = static_cast<int64_t>(semilla % 350);
        off_t posicion = 0;  // where fscanf leaves the stream
        const std::vector<float> esperado = leer_con_fscanf(ruta, con_cuenta, cuantos, &posicion);
        for (const size_t pieza_bytes : cortes) {
            std::vector<float> leido(static_cast<size_t>(cuantos), -0x1.234p-99f);
            std::FILE* f = std::fopen(ruta.c_str(), "r");
            if (con_cuenta) {
                int32_t n = 0;
                (void)leer_cuenta(f, nullptr, &n);
            }
            ASSERT_TRUE(leer_reales_por_piezas(f, leido.data(), cuantos, pieza_bytes));
            const off_t aqui = ftello(f);
            std::fclose(f);
            ASSERT_TRUE(cuantos == 0 ||
                        std::memcmp(esperado.data(), leido.data(), esperado.size() * sizeof(float)) == 0)
                << "seed " << semilla << ", pieces of " << pieza_bytes;
            // Where the numbers end before the end of the file, the stream
            // is left where fscanf leaves it (just past the last number).
            if (posicion < static_cast<off_t>(std::filesystem::file_size(ruta))) {
                EXPECT_EQ(aqui, posicion) << "seed " << semilla << ", pieces of " << pieza_bytes;
            }
        }
    }
    // One-character tokens, as many to a piece as it can hold, and reads
    // that stop anywhere within a piece.
    std::string unos;
    for (int i = 0; i < 100; ++i) {
        unos += std::to_string(i % 10) + " ";
    }
    escribir_fichero(ruta, unos);
    for (int64_t cuantos = 1; cuantos <= 100; ++cuantos) {
        const std::vector<float> esperado = leer_con_fscanf(ruta, false, cuantos);
        for (const size_t pieza_bytes : cortes) {
            std::vector<float> leido(static_cast<size_t>(cuantos), -0x1.234p-99f);
            terminar_lectura();  // each call with memory of its own size, for the sanitizers
            std::FILE* f = std::fopen(ruta.c_str(), "r");
            ASSERT_TRUE(leer_reales_por_piezas(f, leido.data(), cuantos, pieza_bytes));
            std::fclose(f);
            ASSERT_EQ(std::memcmp(esperado.data(), leido.data(), esperado.size() * sizeof(float)), 0)
                << cuantos << " numbers, pieces of " << pieza_bytes;
        }
    }
    // Numbers as printf writes them, then a run of blanks longer than a
    // window where the first piece ends, then more numbers: the stream is
    // left just past the last number of the first piece.
    std::string texto;
    for (int i = 0; i < 300; ++i) {
        char b[32];
        std::snprintf(b, sizeof b, "%.6f ", (i % 19 - 9) / 7.0);
        texto += b;
    }
    const size_t antes = texto.size();
    texto += std::string(200, ' ') + texto;
    escribir_fichero(ruta, texto);
    off_t posicion = 0;
    const std::vector<float> esperado = leer_con_fscanf(ruta, false, 300, &posicion);
    ASSERT_EQ(posicion, static_cast<off_t>(antes - 1));
    std::vector<float> leido(300, -0x1.234p-99f);
    std::FILE* f = std::fopen(ruta.c_str(), "r");
    ASSERT_TRUE(leer_reales_por_piezas(f, leido.data(), 300, antes + 100));
    EXPECT_EQ(ftello(f), posicion);
    std::fclose(f);
    EXPECT_EQ(std::memcmp(esperado.data(), leido.data(), esperado.size() * sizeof(float)), 0);
    terminar_lectura();
}

TEST(Lectura, TwoFilesInTurnEqualFscanf)
{
    // The vectors and then the fields through the one read buffer, each with
    // odd tokens that send the reader to fscanf, so that nothing of the first
    // file's reading shows in the second's; and the same with a pipe in
    // either place.
    directorio_temporal dir;
    const std::string ruta_v = dir / "v.txt";
    const std::string ruta_c = dir / "c.txt";
    std::mt19937_64 rng(91);
    std::string v;
    std::string c;
    while (v.size() < 2u << 20) {
        v += rng() % 300 == 0 ? RAROS[rng() % RAROS.size()] : numero_normal(rng);
        v += BLANCOS[rng() % BLANCOS.size()];
        c += rng() % 200 == 0 ? RAROS[rng() % RAROS.size()] : numero_normal(rng);
        c += BLANCOS[rng() % BLANCOS.size()];
    }
    escribir_fichero(ruta_v, v);
    escribir_fichero(ruta_c, c);
    const int64_t nv = 300000;
    const int64_t nc = 250000;
    const std::vector<float> esperado_v = leer_con_fscanf(ruta_v, false, nv);
    const std::vector<float> esperado_c = leer_con_fscanf(ruta_c, false, nc);
    for (const int tubo : {0, 1, 2}) {
        std::vector<float> leido_v(static_cast<size_t>(nv), -0x1.234p-99f);
        std::vector<float> leido_c(static_cast<size_t>(nc), -0x1.234p-99f);
        std::FILE* fv = tubo == 1 ? popen(("cat " + ruta_v).c_str(), "r") : std::fopen(ruta_v.c_str(), "r");
        std::FILE* fc = tubo == 2 ? popen(("cat " + ruta_c).c_str(), "r") : std::fopen(ruta_c.c_str(), "r");
        ASSERT_NE(fv, nullptr);
        ASSERT_NE(fc, nullptr);
        EXPECT_EQ(fichero_regular(fv), tubo != 1);
        EXPECT_EQ(fichero_regular(fc), tubo != 2);
        leer_reales(fv, leido_v.data(), nv);
        tubo == 1 ? pclose(fv) : std::fclose(fv);
        leer_reales(fc, leido_c.data(), nc);
        tubo == 2 ? pclose(fc) : std::fclose(fc);
        EXPECT_EQ(std::memcmp(esperado_v.data(), leido_v.data(), esperado_v.size() * sizeof(float)), 0) << tubo;
        EXPECT_EQ(std::memcmp(esperado_c.data(), leido_c.data(), esperado_c.size() * sizeof(float)), 0) << tubo;
    }
}

TEST(Lectura, EveryOddTokenAloneAndBetweenNumbers)
{
    directorio_temporal dir;
    const std::string ruta = dir / "f.txt";
    for (const std::string& raro : RAROS) {
        for (const std::string& contenido : {raro, "1.5 " + raro + " 2.5 3.5", "4 " + raro + "\r\n7", raro + "9"}) {
            escribir_fichero(ruta, contenido);
            for (const bool con_cuenta : {false, true}) {
                const std::vector<float> esperado = leer_con_fscanf(ruta, con_cuenta, 5);
                const std::vector<float> leido = leer_con_lector(ruta, con_cuenta, 5);
                EXPECT_EQ(std::memcmp(esperado.data(), leido.data(), 5 * sizeof(float)), 0) << contenido;
            }
        }
    }
}

TEST(Lectura, ShortDecimalsRoundAsStrtof)
{
    // The reader's own conversion of w * 10^e against strtof of the same
    // digits, for random mantissas and the edges: the largest, multiples of
    // powers of five (exact dyadic quotients) and values near float midpoints.
    std::mt19937_64 rng(8);
    std::vector<uint32_t> mantisas = {0, 1, 5, 25, 125, 390625, 9765625, (1u << 24) - 1, 1u << 24, 16777215, 8388609};
    for (int i = 0; i < 200000; ++i) {
        mantisas.push_back(static_cast<uint32_t>(rng() % ((1u << 24) + 1)));
    }
    for (int i = 0; i < 20000; ++i) {
        mantisas.push_back(static_cast<uint32_t>((rng() % 3356) * 5000 + 2500));  // ...25, ...5 endings
    }
    char texto[64];
    for (const uint32_t w : mantisas) {
        for (int e = -10; e <= 10; ++e) {
            std::snprintf(texto, sizeof texto, "%ue%d", w, e);
            const float esperado = std::strtof(texto, nullptr);
            const float obtenido = decimal_corto(w, e);
            ASSERT_TRUE(std::memcmp(&esperado, &obtenido, sizeof esperado) == 0) << texto;
        }
    }
}

TEST(Lectura, PipeIsReadLikeAFile)
{
    std::FILE* f = popen("printf '1.5 -2e3 nan 0x10 7'", "r");
    ASSERT_NE(f, nullptr);
    float v[6] = {9, 9, 9, 9, 9, 9};
    leer_reales(f, v, 6);
    pclose(f);
    EXPECT_EQ(v[0], 1.5f);
    EXPECT_EQ(v[1], -2000.0f);
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[3], 16.0f);
    EXPECT_EQ(v[4], 7.0f);
    EXPECT_EQ(v[5], 9.0f);
}

}  // namespace

// At a capacity raised past the default one: a file of more elements than
// the default holds loads into the program's tables as fscanf reads it.
TEST(Lectura, MoreElementsThanTheDefaultCapacityLoadAsFscanfReads)
{
    constexpr int32_t CAP_POR_DEFECTO = 211640;
    if (CAP_ELEM <= CAP_POR_DEFECTO) {
        GTEST_SKIP() << "built with the default capacity";
    }
    const int32_t n = CAP_ELEM < CAP_POR_DEFECTO + 3000 ? CAP_ELEM : CAP_POR_DEFECTO + 3000;
    directorio_temporal dir;
    const std::string v = dir / "v.txt";
    const std::string c = dir / "c.txt";
    generar_datos(n, 9, 40, v, c);
    int32_t nvec = 0;
    ASSERT_EQ(cargar(v.c_str(), c.c_str(), nullptr, CAP_ELEM, &mvec[0][0], &mcam[0][0], &nvec, leer_reales),
              carga::completa);
    ASSERT_EQ(nvec, n);
    const std::vector<float> vectores = leer_con_fscanf(v, true, static_cast<int64_t>(n) * DIM_VEC);
    const std::vector<float> campos = leer_con_fscanf(c, false, static_cast<int64_t>(n) * NUM_CAMPOS);
    EXPECT_EQ(std::memcmp(vectores.data(), &mvec[0][0], vectores.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(campos.data(), &mcam[0][0], campos.size() * sizeof(float)), 0);
}
