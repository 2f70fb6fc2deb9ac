// Distance, assignment, seeding, centroid update and member lists.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ayuda.h"
#include "clustering/kmedias.h"

namespace {

using vector_t = float[DIM_VEC];

class Kmedias : public con_tablas {
protected:
    void SetUp() override
    {
        con_tablas::SetUp();
        std::memset(cent, 0, sizeof cent);
    }

    float cent[CAP_GRUPOS][DIM_VEC];
};

TEST(Gendist, ExactValues)
{
    vector_t a{}, b{}, unos{};
    a[7] = 3.0f;
    b[7] = 4.0f;
    EXPECT_EQ(gendist(a, b), 1.0);
    for (float& x : unos) {
        x = 1.0f;
    }
    vector_t ceros{};
    EXPECT_EQ(gendist(ceros, unos), std::sqrt(40.0));
    EXPECT_EQ(gendist(unos, unos), 0.0);
}

TEST(Gendist, AddsTheSquaresInComponentOrderIntoOneDouble)
{
    // One difference of 2^27, whose square 2^54 is where doubles lie 4
    // apart, and 39 differences of 1. In component order into one double,
    // each 1 added to 2^54 rounds away: the distance is 2^27 exactly. Any
    // other order, or partial sums added at the end, lets some of the ones
    // add up first and survive.
    vector_t a{}, b{};
    for (float& x : a) {
        x = 1.0f;
    }
    a[0] = 0x1.0p27f;
    EXPECT_EQ(gendist(a, b), 0x1.0p27);
    EXPECT_EQ(gendist(b, a), 0x1.0p27);
    EXPECT_EQ(gendist(a, a), 0.0);
    // The large difference last: the ones come first and sum to 39, and
    // 2^54 + 39 rounds to 2^54 + 40.
    a[0] = 1.0f;
    a[DIM_VEC - 1] = 0x1.0p27f;
    EXPECT_EQ(gendist(a, b), std::sqrt(0x1.0p54 + 40.0));
    EXPECT_EQ(gendist(b, a), std::sqrt(0x1.0p54 + 40.0));
}

TEST(Gendist, RoundsEachStepOnItsOwn)
{
    // The difference is taken in float before widening: 1 - 2^-30 is 1.0f.
    vector_t a{}, b{};
    a[0] = 1.0f;
    b[0] = 0x1.0p-30f;
    EXPECT_EQ(gendist(a, b), static_cast<double>(1.0f - 0x1.0p-30f));
    EXPECT_EQ(gendist(a, b), 1.0);
}

TEST_F(Kmedias, EquidistantElementGoesToLowerIndex)
{
    ngrupos = 3;
    cent[0][0] = 5.0f;
    cent[1][0] = 1.0f;
    cent[2][0] = -1.0f;
    static float elementos[2][DIM_VEC] = {};
    elementos[1][0] = 3.0f;  // between centroids 0 and 1, at distance 2 from both
    int32_t asig[2] = {-7, -7};
    grupo_cercano(2, elementos, cent, asig);
    EXPECT_EQ(asig[0], 1);
    EXPECT_EQ(asig[1], 0);
}

TEST_F(Kmedias, NoElementLeavesAssignmentUntouched)
{
    ngrupos = 2;
    static float elementos[1][DIM_VEC] = {};
    for (const int32_t n : {0, -1, -211640}) {
        int32_t asig[1] = {-7};
        grupo_cercano(n, elementos, cent, asig);
        EXPECT_EQ(asig[0], -7) << n;
    }
}

TEST_F(Kmedias, NonFiniteDistancesGoToGroupZero)
{
    ngrupos = 4;
    static float elementos[3][DIM_VEC] = {};
    elementos[0][3] = std::numeric_limits<float>::quiet_NaN();
    elementos[1][0] = std::numeric_limits<float>::infinity();
    elementos[2][0] = 3e38f;
    for (int k = 0; k < 4; ++k) {
        cent[k][0] = -3e38f;  // the float difference overflows for element 2
    }
    int32_t asig[3] = {-7, -7, -7};
    grupo_cercano(3, elementos, cent, asig);
    EXPECT_EQ(asig[0], 0);
    EXPECT_EQ(asig[1], 0);
    EXPECT_EQ(asig[2], 0);
}

TEST_F(Kmedias, SeededComponentsHaveTheirForm)
{
    ngrupos = 95;
    inicializar_centroides(cent);
    for (int k = 0; k < ngrupos; ++k) {
        for (int j = 0; j < DIM_VEC / 2; ++j) {
            const float x = cent[k][j];
            ASSERT_EQ(std::memcmp(&x, &cent[k][j + 20], sizeof x), 0) << k << "," << j;
            // Recover v from x and check that the float rounding of its formula gives x back.
            const long v = std::lround((static_cast<double>(x) + 1.0) / 2.0 * 10000.0);
            ASSERT_GE(v, 0);
            ASSERT_LE(v, 9999);
            ASSERT_EQ(static_cast<float>(static_cast<double>(v) / 10000.0 * 2.0 - 1.0), x) << k << "," << j;
        }
    }
}

TEST_F(Kmedias, SeedingRestartsTheGenerator)
{
    float otra[CAP_GRUPOS][DIM_VEC];
    ngrupos = 35;
    inicializar_centroides(cent);
    std::rand();  // whatever happened in between, the next seeding starts afresh
    ngrupos = 45;
    inicializar_centroides(otra);
    EXPECT_EQ(std::memcmp(cent, otra, 35 * sizeof cent[0]), 0);
    float tercera[CAP_GRUPOS][DIM_VEC];
    inicializar_centroides(tercera);
    EXPECT_EQ(std::memcmp(otra, tercera, 45 * sizeof cent[0]), 0);
}

TEST_F(Kmedias, EmptyGroupKeepsCentroidAndDoesNotBlockConvergence)
{
    ngrupos = 3;
    static float elementos[4][DIM_VEC] = {};
    elementos[0][0] = 1.0f;
    elementos[1][0] = 3.0f;  // group 0: mean 2
    elementos[2][1] = 5.0f;
    elementos[3][1] = 5.0f;  // group 2: mean 5 in component 1
    const int32_t asig[4] = {0, 0, 2, 2};
    cent[0][0] = 2.0f;
    cent[1][0] = 100.0f;  // group 1 has no member
    cent[2][1] = 5.0f;
    EXPECT_EQ(nuevos_centroides(elementos, cent, asig, 4), 1);
    EXPECT_EQ(cent[1][0], 100.0f);

    cent[0][0] = 2.5f;  // group 0 moves by 0.5: not converged
    EXPECT_EQ(nuevos_centroides(elementos, cent, asig, 4), 0);
    EXPECT_EQ(cent[0][0], 2.0f);
    EXPECT_EQ(cent[1][0], 100.0f);
}

TEST_F(Kmedias, OnlyTheOneOccupiedCentroidMoves)
{
    ngrupos = 35;
    inicializar_centroides(cent);
    float antes[CAP_GRUPOS][DIM_VEC];
    std::memcpy(antes, cent, sizeof cent);
    static float elementos[5][DIM_VEC] = {};
    for (int i = 0; i < 5; ++i) {
        elementos[i][i] = static_cast<float>(i + 1);
    }
    const int32_t asig[5] = {7, 7, 7, 7, 7};
    EXPECT_EQ(nuevos_centroides(elementos, cent, asig, 5), 0);
    for (int k = 0; k < ngrupos; ++k) {
        if (k != 7) {
            EXPECT_EQ(std::memcmp(antes[k], cent[k], sizeof cent[k]), 0) << k;
        }
    }
    EXPECT_EQ(cent[7][2], static_cast<float>(3.0 / 5.0));
    EXPECT_EQ(cent[7][10], 0.0f);
}

TEST_F(Kmedias, NoElementConvergesAtOnceAndEmptiesTheLists)
{
    ngrupos = 35;
    inicializar_centroides(cent);
    float antes[CAP_GRUPOS][DIM_VEC];
    std::memcpy(antes, cent, sizeof cent);
    int32_t asig[1] = {-7};
    EXPECT_EQ(nuevos_centroides(mvec, cent, asig, 0), 1);
    EXPECT_EQ(std::memcmp(antes, cent, sizeof cent), 0);
    agrupar(0, cent, asig);
    EXPECT_EQ(asig[0], -7);
    usar_listas(ngrupos, 0);
    listag[3].nmiembros = 12;
    construir_listas(0, asig);
    for (int k = 0; k < ngrupos; ++k) {
        EXPECT_EQ(listag[k].nmiembros, 0);
    }
}

TEST_F(Kmedias, ListsAreAscendingAndAddUpToTheCount)
{
    ngrupos = 45;
    constexpr int32_t n = 5000;
    static int32_t asig[n];
    std::mt19937 rng(11);
    for (int32_t i = 0; i < n; ++i) {
        asig[i] = static_cast<int32_t>(rng() % 40);  // groups 40 to 44 stay empty
    }
    usar_listas(51, n);
    listag[50].nmiembros = 99;  // beyond ngrupos: not touched
    construir_listas(n, asig);
    int64_t total = 0;
    for (int k = 0; k < ngrupos; ++k) {
        const lista_miembros& l = listag[k];
        total += l.nmiembros;
        for (int32_t p = 0; p < l.nmiembros; ++p) {
            EXPECT_EQ(asig[l.miembros[p]], k);
            if (p > 0) {
                EXPECT_LT(l.miembros[p - 1], l.miembros[p]);
            }
        }
        if (k >= 40) {
            EXPECT_EQ(l.nmiembros, 0);
        }
    }
    EXPECT_EQ(total, n);
    EXPECT_EQ(listag[50].nmiembros, 99);
}

// Whole k-means runs (agrupar) with two groups, on elements that lie on the
// axis of component 0, (x, 0, ..., 0). The seeds are the platform's rows 0
// and 1; x = 0 is nearer row 0 and every x from 1 up nearer row 1 (checked
// below), so the first assignment splits the elements there. From the first
// update on both centroids lie on the axis, each at the mean of its members'
// x, and every distance is the difference of two x.
struct caso_corrida {
    const char* nombre;
    std::vector<std::pair<float, int32_t>> elementos;  // x and how many elements in a row have it
    std::vector<int32_t> grupos;                       // the group the elements of each x end in
    float centro0;                                     // component 0 of the centroids at the end
    float centro1;
};

void PrintTo(const caso_corrida& c, std::ostream* os) { *os << c.nombre; }

class Corrida : public Kmedias, public ::testing::WithParamInterface<caso_corrida> {};

TEST_P(Corrida, EndsWithTheAssignmentAndCentroidsWorkedOut)
{
    const caso_corrida& c = GetParam();
    float semillas[2][DIM_VEC];
    filas_sembradas(2, semillas);
    int32_t n = 0;
    for (const auto& [x, copias] : c.elementos) {
        float e[DIM_VEC] = {};
        e[0] = x;
        // The fixture's layout, not the program: the seed row nearer to e.
        ASSERT_EQ(distancia(e, semillas[0]) < distancia(e, semillas[1]), x < 1.0f) << x;
        n += copias;
    }
    usar_elementos(n);
    int32_t i = 0;
    for (const auto& [x, copias] : c.elementos) {
        for (int32_t k = 0; k < copias; ++k) {
            mvec[i++][0] = x;
        }
    }
    ngrupos = 2;
    static int32_t asig[CAP_ELEM];
    agrupar(n, cent, asig);
    i = 0;
    for (size_t e = 0; e < c.elementos.size(); ++e) {
        for (int32_t k = 0; k < c.elementos[e].second; ++k, ++i) {
            ASSERT_EQ(asig[i], c.grupos[e]) << "x = " << c.elementos[e].first << ", element " << i;
        }
    }
    float centro0[DIM_VEC] = {}, centro1[DIM_VEC] = {};
    centro0[0] = c.centro0;
    centro1[0] = c.centro1;
    EXPECT_EQ(std::memcmp(cent[0], centro0, sizeof centro0), 0) << cent[0][0];
    EXPECT_EQ(std::memcmp(cent[1], centro1, sizeof centro1), 0) << cent[1][0];
}

INSTANTIATE_TEST_SUITE_P(
    Kmedias, Corrida,
    ::testing::Values(
        // First assignment 0 | 4, 12; update: 0 and 8. Second assignment: 4 is
        // at 4 from both centroids and goes to group 0, the lower index:
        // 0, 4 | 12; update: 2 and 12. The third assignment is the same and
        // nothing moves: converged. Had the tie gone to group 1, the second
        // assignment would have repeated the first, and the run would have
        // ended there with 0 | 4, 12 at 0 and 8.
        caso_corrida{"tie_goes_to_the_lower_index", {{0.0f, 1}, {4.0f, 1}, {12.0f, 1}}, {0, 0, 1}, 2.0f, 12.0f},
        // 1000 elements at 0, 3000 at 10, one at 4.9 and one at 4.9995.
        // First assignment: the zeros | the rest; update: 0 and
        // (30000 + 4.9 + 4.9995) / 3002 = 9.99663. Second assignment, with the
        // midpoint at 4.99832: 4.9 goes to group 0, 4.9995 stays in group 1;
        // update: 4.9 / 1001 = 0.004895 and (30000 + 4.9995) / 3001 = 9.99833,
        // moves of 0.0049 and 0.0017, both within 0.01: converged. The run
        // ends with the assignment it made before that update: against the
        // final centroids 4.9995 would be nearer group 0 (4.9946 against
        // 4.9988), but no assignment follows the last update.
        caso_corrida{"assignment_made_before_the_last_update",
                     {{0.0f, 1000}, {10.0f, 3000}, {4.9f, 1}, {4.9995f, 1}},
                     {0, 1, 0, 1},
                     static_cast<float>(static_cast<double>(4.9f) / 1001.0),
                     static_cast<float>((3000 * 10.0 + static_cast<double>(4.9995f)) / 3001.0)}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
