// Distance, assignment, seeding, centroid update and member lists.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "clustering/kmedias.h"

namespace {

using vector_t = float[DIM_VEC];

class Kmedias : public ::testing::Test {
protected:
    void SetUp() override
    {
        guardado_ = ngrupos;
        std::memset(cent, 0, sizeof cent);
    }
    void TearDown() override { ngrupos = guardado_; }

    float cent[CAP_GRUPOS][DIM_VEC];
    int32_t guardado_ = 0;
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

TEST(Gendist, SymmetricAndZeroOnItself)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int caso = 0; caso < 200; ++caso) {
        vector_t a, b;
        for (int j = 0; j < DIM_VEC; ++j) {
            a[j] = u(rng);
            b[j] = u(rng);
        }
        EXPECT_EQ(gendist(a, b), gendist(b, a));
        EXPECT_EQ(gendist(a, a), 0.0);
    }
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
    listag[50].nmiembros = 0;
}

TEST_F(Kmedias, RunSeparatesTwoClearGroups)
{
    // Two tight clouds far apart: after a run every element of a cloud shares
    // its group, and the clouds are in different groups.
    ngrupos = 35;
    constexpr int32_t n = 200;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.01f, 0.01f);
    for (int32_t i = 0; i < n; ++i) {
        for (int j = 0; j < DIM_VEC; ++j) {
            mvec[i][j] = (i < n / 2 ? 0.5f : -0.5f) + u(rng);
        }
    }
    static int32_t asig[n];
    agrupar(n, cent, asig);
    for (int32_t i = 1; i < n; ++i) {
        EXPECT_EQ(asig[i] == asig[0], i < n / 2) << i;
    }
    std::memset(mvec, 0, n * sizeof mvec[0]);
}

}  // namespace
