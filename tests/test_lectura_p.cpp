// vecpal_p's reading by pieces with OpenMP's threads, against a plain loop of
// fscanf calls: the pieces are read side by side and handed on in order as
// they are read, so a fault of the hand-over (a piece taken twice or out of
// order, numbers copied after the reading ended, the wrong piece re-read
// where the numbers wanted end) shows as numbers out of place, entries
// written that fscanf leaves, or the stream left elsewhere.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/reparto.h"
#include "run/lector.h"

namespace {

constexpr float CENTINELA = -0x1.234p-99f;

// n numbers as printf's "%f" writes them, with the odd tokens of raros (in
// order of place) at the places they give.
std::string numeros(int64_t n, const std::vector<std::pair<int64_t, std::string>>& raros = {})
{
    std::mt19937_64 rng(static_cast<uint64_t>(n) * 31 + raros.size());
    std::string s;
    size_t r = 0;
    char t[32];
    for (int64_t i = 0; i < n; ++i) {
        if (r < raros.size() && raros[r].first == i) {
            s += raros[r++].second;
        } else {
            const auto millonesimas = static_cast<int64_t>(rng() % 4000001) - 2000000;
            std::snprintf(t, sizeof t, "%.6f", static_cast<double>(millonesimas) / 1e6);
            s += t;
        }
        s += rng() % 10 == 0 ? "\n" : " ";
    }
    return s;
}

struct leido {
    std::vector<float> valores;
    off_t posicion;  // where the stream is left
};

leido con_fscanf(const std::string& ruta, int64_t cuantos)
{
    leido r{std::vector<float>(static_cast<size_t>(cuantos), CENTINELA), 0};
    std::FILE* f = std::fopen(ruta.c_str(), "r");
    for (float& x : r.valores) {
        (void)std::fscanf(f, "%f", &x);
    }
    r.posicion = ftello(f);
    std::fclose(f);
    return r;
}

leido por_piezas(const std::string& ruta, int64_t cuantos, size_t pieza_bytes)
{
    leido r{std::vector<float>(static_cast<size_t>(cuantos), CENTINELA), 0};
    std::FILE* f = std::fopen(ruta.c_str(), "r");
    EXPECT_TRUE(leer_reales_por_piezas(f, r.valores.data(), cuantos, pieza_bytes));
    r.posicion = ftello(f);
    std::fclose(f);
    return r;
}

struct caso {
    const char* nombre;
    std::string texto;
    int64_t cuantos;
    std::vector<size_t> cortes;  // the pieces' sizes
};

TEST(LecturaParalelo, PiecesReadSideBySideEqualFscanf)
{
    const std::vector<size_t> cortes = {16, 100, 1000, 4096};
    const std::string corto = numeros(4000);  // some 36 KB
    // Numbers whose table spans several of the stretches made present ahead
    // (and the stretches of numbers not wanted left alone).
    const std::string largo = numeros(1200000);
    const std::vector<size_t> cortes_largo = {4096, PIEZA_LECTURA_BYTES};
    const caso casos[] = {
        {"every number", corto, 4000, cortes},
        {"fewer numbers than the file holds", corto, 2345, cortes},
        {"more numbers than the file holds", corto, 5000, cortes},
        {"one number", corto, 1, cortes},
        // The reading handed to the one-stream reader from an odd token in
        // the first piece, one in the middle, the last number of all.
        {"odd token first", numeros(4000, {{0, "nan"}}), 4000, cortes},
        {"odd token in the middle", numeros(4000, {{1777, "0x1p3"}}), 4000, cortes},
        {"odd token last", numeros(4000, {{3999, "1e5e5"}}), 4000, cortes},
        // A read that fails and consumes nothing: the later pieces, read
        // side by side already, must leave every entry after it as it was.
        {"a character no number begins with", numeros(4000, {{2100, "#"}}), 4000, cortes},
        {"odd tokens and then the end wanted", numeros(4000, {{900, "inf"}, {3000, "-nan"}}), 3100, cortes},
        {"no numbers", std::string(3000, ' '), 10, cortes},
        {"a table of several stretches", largo, 1200000, cortes_largo},
        {"part of a table of several stretches", largo, 700001, cortes_largo},
        {"several stretches, then a character no number begins with", numeros(1200000, {{1100000, "#"}}), 1200000,
         cortes_largo},
    };
    const std::string ruta = (std::filesystem::temp_directory_path() /
                              ("vecpal_lectura_p_" + std::to_string(::getpid()) + ".txt"))
                                 .string();
    for (const caso& c : casos) {
        {
            std::FILE* f = std::fopen(ruta.c_str(), "w");
            std::fwrite(c.texto.data(), 1, c.texto.size(), f);
            std::fclose(f);
        }
        const leido esperado = con_fscanf(ruta, c.cuantos);
        for (const int hilos : {2, 3, 8}) {
            fijar_hilos(hilos);
            for (const size_t pieza_bytes : c.cortes) {
                const leido r = por_piezas(ruta, c.cuantos, pieza_bytes);
                EXPECT_EQ(std::memcmp(r.valores.data(), esperado.valores.data(), r.valores.size() * sizeof(float)),
                          0)
                    << c.nombre << ", " << hilos << " threads, pieces of " << pieza_bytes;
                EXPECT_EQ(r.posicion, esperado.posicion)
                    << c.nombre << ", " << hilos << " threads, pieces of " << pieza_bytes;
            }
        }
    }
    fijar_hilos(1);
    terminar_lectura();
    std::filesystem::remove(ruta);
}

}  // namespace
