// vecpal_p's other shared steps in process, against their one-thread form:
// the member lists of an assignment (cut into parts of the elements), the
// test that the vectors are bounded (parts of the rows side by side) and the
// medians of the fields (groups side by side, each thread with its own keys),
// with 2, 3 and 8 threads as with one.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "clustering/kmedias.h"
#include "evaluation/evaluacion.h"

namespace {

constexpr int HILOS[] = {2, 3, 8};

// listag's groups 0 .. ngrupos - 1, their counts and members.
std::vector<int32_t> listas_de()
{
    std::vector<int32_t> r;
    for (int32_t k = 0; k < ngrupos; ++k) {
        r.push_back(-1 - listag[k].nmiembros);
        r.insert(r.end(), listag[k].miembros, listag[k].miembros + listag[k].nmiembros);
    }
    return r;
}

struct caso_listas {
    const char* nombre;
    int32_t nvec;
    int32_t grupos;
    int32_t usados;  // the assignment takes only groups below this (the rest stay empty)
};

void PrintTo(const caso_listas& c, std::ostream* os) { *os << c.nombre; }

class ListasParalelo : public ::testing::TestWithParam<caso_listas> {};

TEST_P(ListasParalelo, EveryThreadCountGivesTheListsOfOneWalk)
{
    const caso_listas& c = GetParam();
    std::mt19937 azar(11);
    std::vector<int32_t> asig(static_cast<size_t>(c.nvec) + 1);
    for (int32_t& a : asig) {
        a = static_cast<int32_t>(azar() % static_cast<unsigned>(c.usados));
    }
    ngrupos = c.grupos;
    // Lists left over from a larger count must not show through.
    for (int32_t k = 0; k < CAP_GRUPOS; ++k) {
        listag[k].nmiembros = 5;
        listag[k].miembros[0] = -7;
    }
    omp_set_num_threads(1);
    construir_listas(c.nvec, asig.data());
    const std::vector<int32_t> uno = listas_de();
    // One walk puts each group's members in element order.
    int32_t total = 0;
    for (int32_t k = 0; k < ngrupos; ++k) {
        total += listag[k].nmiembros;
        for (int32_t q = 0; q < listag[k].nmiembros; ++q) {
            ASSERT_EQ(asig[static_cast<size_t>(listag[k].miembros[q])], k);
            ASSERT_TRUE(q == 0 || listag[k].miembros[q - 1] < listag[k].miembros[q]);
        }
    }
    ASSERT_EQ(total, c.nvec);
    for (const int hilos : HILOS) {
        for (int32_t k = 0; k < CAP_GRUPOS; ++k) {
            listag[k].nmiembros = 5;
        }
        omp_set_num_threads(hilos);
        construir_listas(c.nvec, asig.data());
        EXPECT_EQ(listas_de(), uno) << hilos << " threads";
    }
    omp_set_num_threads(1);
}

INSTANTIATE_TEST_SUITE_P(
    Asignaciones, ListasParalelo,
    ::testing::Values(caso_listas{"no_elements", 0, 35, 35}, caso_listas{"below_two_parts", 8191, 45, 45},
                      caso_listas{"two_parts", 8192, 45, 45}, caso_listas{"uneven_parts", 70001, 95, 95},
                      // Half the groups without members.
                      caso_listas{"empty_groups", 40000, 90, 45}, caso_listas{"one_group", 30000, 35, 1}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST(AcotadosParalelo, AnUnboundedRowAnywhereIsFoundByEveryThreadCount)
{
    constexpr int32_t N = 50000;
    for (int32_t i = 0; i < N; ++i) {
        for (int j = 0; j < DIM_VEC; ++j) {
            mvec[i][j] = static_cast<float>((i * 7 + j) % 13) - 6.0f;
        }
    }
    const float malos[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -2e15f};
    for (const int hilos : {1, 2, 3, 8}) {
        omp_set_num_threads(hilos);
        EXPECT_TRUE(datos_acotados(N, mvec)) << hilos;
        EXPECT_TRUE(datos_acotados(0, mvec)) << hilos;
        // The first row, the first of a later part, the last row of all.
        for (const int32_t fila : {0, 8192, 24577, N - 1}) {
            for (const float x : malos) {
                const float antes = mvec[fila][DIM_VEC - 1];
                mvec[fila][DIM_VEC - 1] = x;
                EXPECT_FALSE(datos_acotados(N, mvec)) << hilos << " threads, row " << fila << ", " << x;
                EXPECT_EQ(datos_acotados(fila, mvec), true) << hilos << " threads, rows before " << fila;
                mvec[fila][DIM_VEC - 1] = antes;
            }
        }
    }
    omp_set_num_threads(1);
}

// The fields' records after the analysis.
std::vector<uint8_t> registros_de()
{
    std::vector<uint8_t> r(sizeof info_cam);
    std::memcpy(r.data(), info_cam, sizeof info_cam);
    return r;
}

TEST(CamposParalelo, EveryThreadCountGivesTheOneThreadMedians)
{
    // Fields in [0, 1) with ties, zeros of both signs, a NaN in a few groups'
    // fields, and groups left empty.
    constexpr int32_t N = 30000;
    std::mt19937 azar(5);
    for (int32_t i = 0; i < N; ++i) {
        for (int c = 0; c < NUM_CAMPOS; ++c) {
            const unsigned r = azar();
            mcam[i][c] = c % 5 == 0   ? static_cast<float>(r % 7) / 8.0f
                         : c % 5 == 1 ? (r % 3 == 0 ? -0.0f : r % 3 == 1 ? 0.0f : 0.5f)
                                      : static_cast<float>(r % 100000) / 100000.0f;
        }
    }
    std::vector<int32_t> asig(N);
    for (int32_t& a : asig) {
        a = static_cast<int32_t>(azar() % 70);
    }
    for (int32_t i = 0; i < N; i += 997) {
        mcam[i][2 + i % 17] = std::numeric_limits<float>::quiet_NaN();
    }
    ngrupos = 85;
    omp_set_num_threads(1);
    construir_listas(N, asig.data());
    analisis_campos_literal(listag, mcam, info_cam);
    const std::vector<uint8_t> literal = registros_de();
    for (const int hilos : {1, 2, 3, 8}) {
        omp_set_num_threads(hilos);
        std::memset(info_cam, 0x55, sizeof info_cam);
        analisis_campos(listag, mcam, info_cam);
        EXPECT_EQ(registros_de(), literal) << hilos << " threads";
    }
    omp_set_num_threads(1);
}

}  // namespace
