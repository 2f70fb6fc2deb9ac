// The validity index with its densities, the sorting routine and the medians.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ayuda.h"
#include "evaluation/evaluacion.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class Globales : public con_tablas {
protected:
    // Puts the given groups of element indices into listag and sets ngrupos
    // to their number; the elements' rows are those of the indices given.
    void poner_grupos(const std::vector<std::vector<int32_t>>& grupos)
    {
        ngrupos = static_cast<int32_t>(grupos.size());
        for (size_t g = 0; g < grupos.size(); ++g) {
            const int32_t n = static_cast<int32_t>(grupos[g].size());
            usar_listas(static_cast<int32_t>(g + 1), n);
            for (const int32_t e : grupos[g]) {
                usar_elementos(e + 1);
            }
            listag[g].nmiembros = n;
            std::copy(grupos[g].begin(), grupos[g].end(), listag[g].miembros);
        }
    }
};

// Elements and centroids all lie on the line of component 0, so every
// distance is the difference of two coordinates.
struct caso_indice {
    const char* nombre;
    std::vector<std::vector<float>> grupos;  // coordinates of each group's members
    std::vector<float> centroides;           // coordinate of each centroid
    std::vector<float> densidades;
    double indice;
    const char* linea;
};

void PrintTo(const caso_indice& c, std::ostream* os) { *os << c.nombre; }

class Indice : public Globales, public ::testing::WithParamInterface<caso_indice> {};

TEST_P(Indice, DensitiesIndexAndLine)
{
    const caso_indice& c = GetParam();
    std::vector<std::vector<int32_t>> grupos;
    int32_t e = 0;
    for (const auto& g : c.grupos) {
        grupos.emplace_back();
        for (const float x : g) {
            mvec[e][0] = x;
            grupos.back().push_back(e++);
        }
    }
    poner_grupos(grupos);
    static float cent[CAP_GRUPOS][DIM_VEC];
    std::memset(cent, 0, sizeof cent);
    for (size_t k = 0; k < c.centroides.size(); ++k) {
        cent[k][0] = c.centroides[k];
    }
    float densidad[CAP_GRUPOS];
    ::testing::internal::CaptureStdout();
    const double indice = silhouette_simple(mvec, listag, cent, densidad);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.linea);
    EXPECT_EQ(indice, c.indice);
    for (size_t g = 0; g < c.densidades.size(); ++g) {
        EXPECT_EQ(densidad[g], c.densidades[g]) << "group " << g;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Silueta, Indice,
    ::testing::Values(
        // Mutual distances 1, 3 and 2: density 6 / 3 = 2. Both separations are
        // 8: sil = (8 - 2) / 8 = 0.75 and, for the singleton, (8 - 0) / 8 = 1.
        caso_indice{"three_members_and_a_singleton", {{0, 1, 3}, {10}}, {0, 8}, {2.0f, 0.0f}, 0.875,
                    "CVI/ngrupos: 0.875000 \n"},
        // A pair's density is its distance, 2.5, equal to the separation: sil 0;
        // the empty group has sil 1.
        caso_indice{"density_equal_to_separation", {{0, 2.5f}, {}}, {0, 2.5f}, {2.5f, 0.0f}, 0.5,
                    "CVI/ngrupos: 0.500000 \n"},
        // Density 4 against separation 2: (2 - 4) / 4 = -0.5; (-0.5 + 1) / 2.
        caso_indice{"density_above_separation", {{0, 4}, {}}, {0, 2}, {4.0f, 0.0f}, 0.25,
                    "CVI/ngrupos: 0.250000 \n"},
        // One group has no other centroid: separation 0, sil (0 - 1) / 1.
        caso_indice{"single_group", {{0, 1}}, {0}, {1.0f}, -1.0, "CVI/ngrupos: -1.000000 \n"},
        // Coinciding centroids and no density: 0 / 0 is taken as 0.
        caso_indice{"density_and_separation_zero", {{7}, {}}, {5, 5}, {0.0f, 0.0f}, 0.0,
                    "CVI/ngrupos: 0.000000 \n"},
        // Distances 1, 2 and 1: the density 4 / 3 is stored as a float, and
        // that float, not the double mean, enters the index.
        caso_indice{"index_uses_the_stored_density", {{0, 1, 2}, {}}, {0, 10}, {static_cast<float>(4.0 / 3.0), 0.0f},
                    ((10.0 - static_cast<double>(static_cast<float>(4.0 / 3.0))) / 10.0 + 1.0) / 2.0,
                    "CVI/ngrupos: 0.933333 \n"}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Globales, DensitySumsPairsInOrderIntoOneDouble)
{
    // Four members whose pair distances need the exact summation order: the
    // literal double loop is the reference.
    const float xs[5] = {0.0f, 1e-7f, 3.3f, 1e7f, -2.25f};
    for (int i = 0; i < 5; ++i) {
        mvec[i][0] = xs[i];
        mvec[i][5] = xs[(i + 2) % 5] / 3.0f;
    }
    poner_grupos({{0, 1, 2, 3, 4}, {}});
    static float cent[CAP_GRUPOS][DIM_VEC] = {};
    cent[1][0] = 1.0f;
    double suma = 0.0;
    for (int p = 0; p < 4; ++p) {
        for (int q = p + 1; q < 5; ++q) {
            double s = 0.0;
            for (int j = 0; j < DIM_VEC; ++j) {
                const double d = static_cast<double>(mvec[p][j] - mvec[q][j]);
                s = s + d * d;
            }
            suma = suma + std::sqrt(s);
        }
    }
    float densidad[CAP_GRUPOS];
    ::testing::internal::CaptureStdout();
    silhouette_simple(mvec, listag, cent, densidad);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(densidad[0], static_cast<float>(suma / 10.0));
}

TEST(OrdenarVector, SortsAscendingLikeTheInsertionSort)
{
    struct caso {
        std::vector<double> entrada, salida;
    };
    const std::vector<caso> casos = {
        {{}, {}},
        {{5.0}, {5.0}},
        {{4, 1, 3, 2}, {1, 2, 3, 4}},
        {{5, 1, 3}, {1, 3, 5}},
        {{2, 2, 1, 1, 2}, {1, 1, 2, 2, 2}},
        {{-1e300, 1e300, -INFINITY, INFINITY, 0}, {-INFINITY, -1e300, 0, 1e300, INFINITY}},
    };
    for (const caso& c : casos) {
        std::vector<double> v = c.entrada;
        ordenar_vector(v.data(), static_cast<int32_t>(v.size()));
        EXPECT_EQ(v, c.salida);
    }
}

TEST(OrdenarVector, KeepsTheOrderOfEqualZerosAndLeavesNaNInPlace)
{
    std::vector<double> v = {0.0, 3.0, -0.0, 1.0, 0.0, -0.0};
    ordenar_vector(v.data(), 6);
    const bool negativo[6] = {false, true, false, true, false, false};  // 0, -0, 0, -0, then 1, 3
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i], 0.0);
        EXPECT_EQ(std::signbit(v[i]), negativo[i]) << i;
    }
    EXPECT_EQ(v[4], 1.0);
    EXPECT_EQ(v[5], 3.0);

    // A NaN never moves and nothing moves past it: each run between NaNs is
    // sorted on its own.
    std::vector<double> w = {3, 1, NaN, 2, 0, -1, NaN, 5, 4};
    ordenar_vector(w.data(), 9);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[1], 3);
    EXPECT_TRUE(std::isnan(w[2]));
    EXPECT_EQ(w[3], -1);
    EXPECT_EQ(w[4], 0);
    EXPECT_EQ(w[5], 2);
    EXPECT_TRUE(std::isnan(w[6]));
    EXPECT_EQ(w[7], 4);
    EXPECT_EQ(w[8], 5);
}

struct caso_mediana {
    const char* nombre;
    std::vector<std::vector<float>> grupos;  // field values of each group's members
    float mmax;
    int32_t gmax;
    float mmin;
    int32_t gmin;
};

void PrintTo(const caso_mediana& c, std::ostream* os) { *os << c.nombre; }

class Medianas : public Globales, public ::testing::WithParamInterface<caso_mediana> {};

TEST_P(Medianas, LargestAndSmallestGroupMedian)
{
    const caso_mediana& c = GetParam();
    std::vector<std::vector<int32_t>> grupos;
    int32_t e = 0;
    for (const auto& g : c.grupos) {
        grupos.emplace_back();
        for (const float x : g) {
            for (int campo = 0; campo < NUM_CAMPOS; ++campo) {
                mcam[e][campo] = x;
            }
            grupos.back().push_back(e++);
        }
    }
    poner_grupos(grupos);
    for (info_campo& r : info_cam) {
        r = {5.0f, 5.0f, 9, 9};  // every record is overwritten
    }
    analisis_campos(listag, mcam, info_cam);
    for (int campo = 0; campo < NUM_CAMPOS; ++campo) {
        EXPECT_EQ(info_cam[campo].mmax, c.mmax) << campo;
        EXPECT_EQ(info_cam[campo].gmax, c.gmax) << campo;
        EXPECT_EQ(info_cam[campo].mmin, c.mmin) << campo;
        EXPECT_EQ(info_cam[campo].gmin, c.gmin) << campo;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Campos, Medianas,
    ::testing::Values(
        caso_mediana{"even_count_takes_upper_middle", {{0.4f, 0.1f, 0.3f, 0.2f}}, 0.3f, 0, 0.3f, 0},
        caso_mediana{"odd_count", {{0.5f, 0.1f, 0.3f}}, 0.3f, 0, 0.3f, 0},
        caso_mediana{"single_member", {{}, {0.7f}}, 0.7f, 1, 0.7f, 1},
        caso_mediana{"all_groups_empty", {{}, {}, {}}, -1.0f, 0, 2.0f, 0},
        caso_mediana{"one_group_is_both", {{}, {}, {0.5f, 0.5f}, {}}, 0.5f, 2, 0.5f, 2},
        caso_mediana{"minus_one_sets_only_the_minimum", {{}, {-1.0f}}, -1.0f, 0, -1.0f, 1},
        caso_mediana{"spread_medians", {{0.2f}, {0.5f}, {0.9f}}, 0.9f, 2, 0.2f, 0},
        caso_mediana{"medians_at_or_above_two", {{2.0f}, {3.0f, 2.5f}}, 3.0f, 1, 2.0f, 0},
        caso_mediana{"equal_medians_keep_lowest_group", {{}, {0.4f}, {0.4f}, {0.1f, 0.4f, 0.9f}}, 0.4f, 1,
                     0.4f, 1},
        caso_mediana{"median_narrowed_to_float", {{0.123456789f, 0.1f, 0.9f}}, 0.123456789f, 0, 0.123456789f,
                     0}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
