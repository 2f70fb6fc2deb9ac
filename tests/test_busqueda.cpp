// The stopping rule of the search over group counts, driven by given index
// sequences instead of k-means runs.
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "run/ejecucion.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct caso_busqueda {
    const char* nombre;
    std::vector<double> indices;  // index returned for the 1st, 2nd, ... count tried
    std::vector<int32_t> probados;
    int32_t retenido;
};

class Busqueda : public ::testing::TestWithParam<caso_busqueda> {};

TEST_P(Busqueda, TriesAndKeeps)
{
    const caso_busqueda& c = GetParam();
    const int32_t guardado = ngrupos;
    ngrupos = GRUPOS_INICIAL;
    std::vector<int32_t> probados;
    buscar_ngrupos([&] {
        probados.push_back(ngrupos);
        return probados.size() <= c.indices.size() ? c.indices[probados.size() - 1] : 0.0 / 0.0;
    });
    const int32_t retenido = ngrupos;
    ngrupos = guardado;
    ASSERT_LE(probados.size(), c.indices.size()) << "tried more counts than the case gives";
    EXPECT_EQ(probados, c.probados);
    EXPECT_EQ(retenido, c.retenido);
}

INSTANTIATE_TEST_SUITE_P(
    ElegirNgrupos, Busqueda,
    ::testing::Values(
        caso_busqueda{"fall_keeps_last_tried", {0.30, 0.35, 0.20}, {35, 45, 55}, 55},
        caso_busqueda{"small_gain_stops", {0.30, 0.309}, {35, 45}, 45},
        caso_busqueda{"gain_just_below_threshold_stops", {0.34, 0.35}, {35, 45}, 45},
        caso_busqueda{"gain_equal_to_threshold_goes_on", {0.0, 0.01, 0.0}, {35, 45, 55}, 55},
        caso_busqueda{"gains_always_enough_stop_at_95",
                      {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7},
                      {35, 45, 55, 65, 75, 85, 95},
                      95},
        caso_busqueda{"nan_gain_goes_on", {0.3, NaN, 0.5, 0.1}, {35, 45, 55, 65}, 65},
        caso_busqueda{"first_index_below_minus_0_99_stops", {-0.995}, {35}, 35},
        caso_busqueda{"first_index_minus_0_99_goes_on", {-0.99, -0.995}, {35, 45}, 45},
        caso_busqueda{"empty_data_index_one_keeps_45", {1.0, 1.0}, {35, 45}, 45}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
