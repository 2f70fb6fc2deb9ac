// vecpal_p's other shared steps in process, against their one-thread form:
// the test that the vectors are bounded (parts of 8,192 rows side by side) and
// the medians of the fields (groups side by side, each thread with its own
// keys; a large group's fields shared), with 2, 3 and 8 threads as with one.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include "common/reparto.h"

#include "clustering/kmedias.h"
#include "evaluation/evaluacion.h"

namespace {

// The shares of units beside the processes' costs, a unit costing
// por_unidad / por_coste of a cost: every unit taken once, in process order,
// and every process that takes some ending at the level (or within two units
// below it), those that take none no lower.
TEST(Reparto, TheSharesBringEveryProcessTakingSomeToOneLevel)
{
    struct caso {
        int64_t total;
        std::vector<int64_t> cargas;  // of the first processes
        int np;
        int64_t por_unidad = 1;
        int64_t por_coste = 1;
    };
    const caso casos[] = {
        {10, {}, 3},  // no costs: as even as can be
        {0, {5, 1}, 2},  // nothing to share
        {5, {10, 0, 0}, 3},  // the loaded one takes none
        {7, {3, 3, 3}, 3},  // equal costs, units not a multiple
        {100, {50, 10}, 4},  // processes without costs beyond the first
        {1, {0, 0, 0, 0}, 4},  // fewer units than processes
        {1000000007, {123456789, 987654321, 5}, 15},
        {90, {0, 80}, 2, 9, 8},  // the units dearer: the loaded one takes fewer than by count
        {1000, {300, 0, 0, 0}, 4, 8, 9},  // the units cheaper
        {7, {3, 3, 3}, 3, 5, 2},
        {2, {0, 0, 0, 0, 0}, 5, 9, 8},  // fewer units than processes
        {1000000007, {123456789, 987654321, 5}, 15, 9, 8},
    };
    for (const caso& c : casos) {
        std::vector<int64_t> inicio(static_cast<size_t>(c.np) + 1, -1);
        nivelar(c.total, c.cargas.data(), static_cast<int>(c.cargas.size()), c.np, inicio.data(), c.por_unidad,
                c.por_coste);
        // Each process's cost, in por_coste-ths.
        const auto coste = [&](int p) {
            const int64_t carga = p < static_cast<int>(c.cargas.size()) ? c.cargas[p] : 0;
            return carga * c.por_coste + (inicio[p + 1] - inicio[p]) * c.por_unidad;
        };
        EXPECT_EQ(inicio[0], 0) << c.total;
        EXPECT_EQ(inicio[c.np], c.total) << c.total;
        int64_t nivel = 0;
        for (int p = 0; p < c.np; ++p) {
            ASSERT_LE(inicio[p], inicio[p + 1]) << c.total << ", process " << p;
            if (inicio[p + 1] > inicio[p]) {
                nivel = std::max(nivel, coste(p));
            }
        }
        for (int p = 0; p < c.np; ++p) {
            EXPECT_GE(coste(p), nivel - 2 * c.por_unidad + 1) << c.total << ", process " << p;
        }
    }
}

// The processes' ranges cut by their costs: contiguous, every element once,
// in order, and each new range's cost (the old ranges' spread evenly over
// their elements) within the costliest element's of an equal share (and
// the two units its ends' whole shares may fall short by).
TEST(Reparto, TheRangesCutByCostHoldEqualSharesOfIt)
{
    struct caso {
        const char* nombre;
        std::vector<int32_t> inicio;
        std::vector<int64_t> coste;
        std::vector<int32_t> esperado;  // empty: the properties alone
    };
    const caso casos[] = {
        {"equal costs keep the cut", {0, 5, 10, 15}, {7, 7, 7}, {0, 5, 10, 15}},
        {"the last range twice as costly", {0, 50, 100}, {50, 100}, {0, 63, 100}},
        {"all the cost in one range", {0, 10, 20, 30, 40}, {0, 0, 400, 0}, {0, 23, 25, 28, 40}},
        {"no cost at all", {0, 3, 6}, {0, 0}, {0, 3, 6}},
        {"more processes than elements", {0, 0, 1, 1, 2}, {0, 9, 0, 1}, {0, 0, 1, 1, 2}},
        {"a range of one element holding nearly all", {0, 1, 1000}, {1000000, 999}, {0, 1, 1000}},
        {"negative costs count as none", {0, 4, 8}, {-5, 8}, {0, 6, 8}},
        {"no elements", {0, 0, 0, 0}, {3, 2, 1}, {0, 0, 0, 0}},
        {"fifteen uneven ranges",
         {0, 6666, 13333, 20000, 26666, 33333, 40000, 46666, 53333, 60000, 66666, 73333, 80000, 86666, 93333, 100000},
         {720, 720, 720, 720, 720, 720, 720, 720, 720, 1730, 1720, 1710, 1720, 1720, 1730},
         {}},
    };
    for (const caso& c : casos) {
        const int np = static_cast<int>(c.coste.size());
        const int32_t nvec = c.inicio[static_cast<size_t>(np)];
        std::vector<int32_t> nuevo(static_cast<size_t>(np) + 1, -1);
        rangos_por_costes(nvec, np, c.inicio.data(), c.coste.data(), nuevo.data());
        if (!c.esperado.empty()) {
            EXPECT_EQ(nuevo, c.esperado) << c.nombre;
        }
        EXPECT_EQ(nuevo[0], 0) << c.nombre;
        EXPECT_EQ(nuevo[static_cast<size_t>(np)], nvec) << c.nombre;
        // The cost before element x, and of one element at x.
        const auto antes = [&](int32_t x) {
            double t = 0.0;
            for (int p = 0; p < np; ++p) {
                const int32_t a = c.inicio[static_cast<size_t>(p)];
                const int32_t b = c.inicio[static_cast<size_t>(p) + 1];
                const double por = b > a ? static_cast<double>(std::max<int64_t>(c.coste[static_cast<size_t>(p)], 0)) / (b - a) : 0.0;
                t += por * (std::clamp(x, a, b) - a);
            }
            return t;
        };
        double total = 0.0;
        double mayor = 0.0;
        for (int p = 0; p < np; ++p) {
            const int32_t a = c.inicio[static_cast<size_t>(p)];
            const int32_t b = c.inicio[static_cast<size_t>(p) + 1];
            // A cost without elements to spread it over is nobody's.
            total += b > a ? static_cast<double>(std::max<int64_t>(c.coste[static_cast<size_t>(p)], 0)) : 0.0;
            mayor = std::max(mayor, b > a ? static_cast<double>(c.coste[static_cast<size_t>(p)]) / (b - a) : 0.0);
        }
        for (int k = 0; k < np; ++k) {
            ASSERT_LE(nuevo[static_cast<size_t>(k)], nuevo[static_cast<size_t>(k) + 1]) << c.nombre << ", range " << k;
            const double parte = antes(nuevo[static_cast<size_t>(k) + 1]) - antes(nuevo[static_cast<size_t>(k)]);
            EXPECT_LE(std::abs(parte - total / np), mayor + 2.0) << c.nombre << ", range " << k;
        }
    }
}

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
        fijar_hilos(hilos);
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
    fijar_hilos(1);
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
    // Fields in [0, 1) or (-1, 1) with ties, zeros of both signs (a field
    // whose median is a zero), a NaN in a few groups' fields, and groups
    // left empty; the groups even, or one or two of them with more than an
    // equal share of the members among the threads, whose fields the
    // threads share.
    constexpr int32_t N = 30000;
    struct caso {
        const char* nombre;
        int32_t grandes[2];  // members of groups 3 and 40, the others spread over 70
    };
    const caso casos[] = {
        {"even groups", {0, 0}},
        {"one group of 20,000", {20000, 0}},
        {"groups of 12,000 and 10,000", {12000, 10000}},
    };
    for (const caso& k : casos) {
        std::mt19937 azar(5);
        std::vector<int32_t> asig(N);
        for (int32_t i = 0; i < N; ++i) {
            // The large groups' members spread over the elements.
            const unsigned r = azar() % N;
            asig[i] = r < static_cast<unsigned>(k.grandes[0])                   ? 3
                      : r < static_cast<unsigned>(k.grandes[0] + k.grandes[1]) ? 40
                                                                                : static_cast<int32_t>(azar() % 70);
        }
        for (int32_t i = 0; i < N; ++i) {
            // In groups 3 and 40 some fields' medians are zeros of either
            // sign, the least medians, so that their signs are reported.
            const bool grande = asig[i] == 3 || asig[i] == 40;
            for (int c = 0; c < NUM_CAMPOS; ++c) {
                const unsigned r = azar();
                mcam[i][c] = c % 5 == 0   ? static_cast<float>(r % 7) / 8.0f
                             : c % 5 == 1 ? (r % 4 == 0   ? (grande ? -0.5f : 0.25f)
                                             : r % 4 == 1 ? -0.0f
                                             : r % 4 == 2 ? (grande ? 0.0f : 0.5f)
                                                          : 0.5f)
                             : c % 5 == 2 ? static_cast<float>(static_cast<int>(r % 2001) - 1000) / 1000.0f
                                          : static_cast<float>(r % 100000) / 100000.0f;
            }
        }
        for (int32_t i = 0; i < N; i += 997) {
            mcam[i][2 + i % 17] = std::numeric_limits<float>::quiet_NaN();
        }
        ngrupos = 85;
        fijar_hilos(1);
        construir_listas(N, asig.data());
        analisis_campos_literal(listag, mcam, info_cam);
        const std::vector<uint8_t> literal = registros_de();
        for (const int hilos : {1, 2, 3, 8}) {
            fijar_hilos(hilos);
            std::memset(info_cam, 0x55, sizeof info_cam);
            analisis_campos(listag, mcam, info_cam);
            EXPECT_EQ(registros_de(), literal) << k.nombre << ", " << hilos << " threads";
        }
    }
    fijar_hilos(1);
}

// The separations of the index, each distance computed once for both of
// its groups, against the literal loop at every thread count: centroids with ties and duplicate rows, components whose
// differences overflow, and infinities and NaNs of both signs (the literal
// loop's own path), for one group to every group there is room for.
TEST(SeparacionesParalelo, EveryThreadCountGivesTheLiteralSeparations)
{
    struct caso {
        const char* nombre;
        int32_t k;
        float raro;  // put in a few components; 0 for none
    };
    const float INF = std::numeric_limits<float>::infinity();
    const float NAN_ = std::numeric_limits<float>::quiet_NaN();
    const caso casos[] = {
        {"one group", 1, 0.0f},          {"two groups", 2, 0.0f},
        {"35 groups", 35, 0.0f},         {"every group", CAP_GRUPOS, 0.0f},
        {"overflowing differences", 60, 3e38f}, {"infinities", 60, -INF},
        {"NaN", 60, NAN_},               {"negative NaN", 60, -NAN_},
    };
    static float cent[CAP_GRUPOS][DIM_VEC];
    for (const caso& c : casos) {
        std::mt19937 azar(11);
        for (int32_t i = 0; i < c.k; ++i) {
            for (int j = 0; j < DIM_VEC; ++j) {
                // A coarse grid, so that distances tie; some rows repeat earlier ones.
                cent[i][j] = i > 0 && azar() % 7 == 0 ? cent[azar() % static_cast<unsigned>(i)][j]
                                                      : static_cast<float>(azar() % 9) * 0.25f - 1.0f;
            }
        }
        if (c.raro != 0.0f) {
            // Groups 0 and 1 of opposite signs, so that group 1's first term
            // meets both (a NaN minus a NaN takes the first one's sign).
            cent[0][5] = c.raro;
            cent[1][5] = -c.raro;
            cent[40][0] = c.raro;
        }
        double literal[CAP_GRUPOS];
        separaciones_literal(cent, c.k, literal);
        for (const int hilos : {1, 3, 8}) {
            fijar_hilos(hilos);
            double rapidas[CAP_GRUPOS];
            std::memset(rapidas, 0x55, sizeof rapidas);
            separaciones(cent, c.k, rapidas);
            EXPECT_EQ(std::memcmp(rapidas, literal, sizeof(double) * static_cast<size_t>(c.k)), 0)
                << c.nombre << ", " << hilos << " threads";
        }
    }
    fijar_hilos(1);
}

// The items of repartir_en_orden: each worked once, en_orden seeing them
// one at a time in order, each after its own work, and its despues after
// it, all three by the thread that took it; whatever the thread count (more
// threads than slots of turns too) and however long an item's work takes.
TEST(RepartirEnOrden, EachItemIsTakenInOrderByTheThreadThatWorkedIt)
{
    for (const int64_t n : {int64_t{0}, int64_t{1}, int64_t{5}, int64_t{3000}}) {
        for (const int hilos : {1, 2, 3, 8, MAX_HILOS + 7}) {
            fijar_hilos(hilos);
            std::vector<int> trabajado(static_cast<size_t>(n), -1);
            std::vector<int> tomado(static_cast<size_t>(n), -1);
            std::vector<int> despues(static_cast<size_t>(n), -1);
            std::vector<int64_t> orden;
            int64_t fallos = 0;
            repartir_en_orden(
                n,
                [&](int64_t k) {
                    // Uneven work, so that items finish out of order.
                    volatile int64_t x = 0;
                    for (int64_t i = 0; i < (k * 7919) % 5000; ++i) {
                        x = x + i;
                    }
                    trabajado[static_cast<size_t>(k)] = este_hilo();
                },
                [&](int64_t k) {
                    orden.push_back(k);
                    if (trabajado[static_cast<size_t>(k)] != este_hilo()) {
                        ++fallos;
                    }
                    tomado[static_cast<size_t>(k)] = este_hilo();
                },
                [&](int64_t k) {
                    despues[static_cast<size_t>(k)] = tomado[static_cast<size_t>(k)] == este_hilo() ? 1 : 0;
                });
            EXPECT_EQ(fallos, 0) << n << " items, " << hilos << " threads";
            ASSERT_EQ(static_cast<int64_t>(orden.size()), n) << n << " items, " << hilos << " threads";
            for (int64_t k = 0; k < n; ++k) {
                EXPECT_EQ(orden[static_cast<size_t>(k)], k) << n << " items, " << hilos << " threads";
                EXPECT_EQ(despues[static_cast<size_t>(k)], 1) << "item " << k << ", " << hilos << " threads";
            }
        }
    }
    fijar_hilos(1);
}

// The teams asked for within con_equipo, many in a row and of every form
// (en_equipo with barriers and uno_del_equipo inside, of the program's
// threads named or not, en_paralelo), each run by every thread of the team
// once, with distinct numbers, each item once, each team over before the
// next starts and before con_equipo returns; a con_equipo within it just
// runs; and a team after it starts as before.
TEST(ConEquipo, EveryTeamWithinItIsTheWholeTeamAndEndsBeforeTheNext)
{
    constexpr int RONDAS = 300;
    for (const int hilos : {1, 2, 3, 8}) {
        fijar_hilos(hilos);
        std::vector<int> vistos(static_cast<size_t>(hilos), 0);
        std::atomic<int64_t> items{0};
        int64_t fallos = 0;  // counted by the calling thread alone
        const auto un_equipo = [&](int ronda) {
            std::atomic<int> dentro{0};
            std::atomic<int> unicos{0};
            std::atomic<int> distintos{0};
            en_equipo([&] {
                EXPECT_EQ(hilos_de_la_region(), hilos);
                std::atomic_ref<int>(vistos[static_cast<size_t>(este_hilo())]).fetch_add(1);
                dentro.fetch_add(1);
                barrera();
                // Every thread in the team by now.
                if (dentro.load() != hilos) {
                    distintos.fetch_add(1000);
                }
                uno_del_equipo([&] { unicos.fetch_add(1); });
                repartir(97, 5, [&](int64_t a, int64_t b) { items.fetch_add(b - a); });
            });
            fallos += dentro.load() != hilos || unicos.load() != 1 || distintos.load() != 0 ? 1 : 0;
            en_paralelo(1000 + ronda, 7, [&](int64_t a, int64_t b) { items.fetch_add(b - a); });
            en_equipo(hilos_del_programa(), [&] { items.fetch_add(1); });
        };
        bool dentro_corre = false;
        con_equipo([&] {
            for (int r = 0; r < RONDAS; ++r) {
                un_equipo(r);
            }
            con_equipo([&] { dentro_corre = true; });
        });
        EXPECT_TRUE(dentro_corre) << hilos << " threads";
        EXPECT_EQ(fallos, 0) << hilos << " threads";
        int64_t esperados = 0;
        for (int r = 0; r < RONDAS; ++r) {
            esperados += 97 + 1000 + r + hilos;
        }
        EXPECT_EQ(items.load(), esperados) << hilos << " threads";
        for (int t = 0; t < hilos; ++t) {
            EXPECT_EQ(vistos[static_cast<size_t>(t)], RONDAS) << "thread " << t << " of " << hilos;
        }
        // And after it, a team of its own.
        std::atomic<int> despues{0};
        en_equipo([&] { despues.fetch_add(1); });
        EXPECT_EQ(despues.load(), hilos) << hilos << " threads";
    }
    fijar_hilos(1);
}

}  // namespace
