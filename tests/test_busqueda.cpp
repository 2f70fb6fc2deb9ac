// The stopping rule of the search over group counts, driven by given index
// sequences instead of k-means runs, and one whole search whose index falls.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ayuda.h"
#include "run/ejecucion.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct caso_busqueda {
    const char* nombre;
    std::vector<double> indices;  // index returned for the 1st, 2nd, ... count tried
    std::vector<int32_t> probados;
    int32_t retenido;
};

void PrintTo(const caso_busqueda& c, std::ostream* os) { *os << c.nombre; }

using Busqueda = con_tablas_p<caso_busqueda>;

TEST_P(Busqueda, TriesAndKeeps)
{
    const caso_busqueda& c = GetParam();
    ngrupos = GRUPOS_INICIAL;
    std::vector<int32_t> probados;
    buscar_ngrupos([&] {
        probados.push_back(ngrupos);
        return probados.size() <= c.indices.size() ? c.indices[probados.size() - 1] : 0.0 / 0.0;
    });
    const int32_t retenido = ngrupos;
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

// A whole search (elegir_ngrupos) on two elements, P and Q: seed row 41 with
// component 0 moved by +1.5 and by -1.5. Among the 35 rows of the first
// count, P is nearest row 25 and Q row 5 (checked below): two groups of one,
// which become P and Q themselves. Every group then has density 0 and sil 1,
// and the index is 1.000000. At 45 groups row 41 is seeded too and is the
// nearest to both: one group of two, at the mean of P and Q (row 41 again,
// within rounding: converged at once), with density |P - Q| > 0; the index
// falls below 1 and the search stops. It keeps the last count tried, 45, and
// that count's clustering: rows 25 and 5 are empty and back at their seeds.
using ElegirNgrupos = con_tablas;

TEST_F(ElegirNgrupos, AFallingIndexKeepsTheLastCountTriedAndItsClustering)
{
    constexpr int32_t N = 41, A = 25, B = 5;
    float semillas[45][DIM_VEC];
    filas_sembradas(45, semillas);
    float p[DIM_VEC], q[DIM_VEC];
    std::memcpy(p, semillas[N], sizeof p);
    std::memcpy(q, semillas[N], sizeof q);
    p[0] = p[0] + 1.5f;
    q[0] = q[0] - 1.5f;
    // The fixture's layout, not the program: the nearest seed row of P and Q
    // among the first 35 and among the first 45.
    auto mas_cercana = [&](const float* e, int32_t filas) {
        int32_t g = 0;
        for (int32_t k = 1; k < filas; ++k) {
            g = distancia(e, semillas[k]) < distancia(e, semillas[g]) ? k : g;
        }
        return g;
    };
    ASSERT_EQ(mas_cercana(p, 35), A);
    ASSERT_EQ(mas_cercana(q, 35), B);
    ASSERT_EQ(mas_cercana(p, 45), N);
    ASSERT_EQ(mas_cercana(q, 45), N);

    usar_elementos(2);
    usar_listas(45, 2);
    std::memcpy(mvec[0], p, sizeof p);
    std::memcpy(mvec[1], q, sizeof q);
    static float cent[CAP_GRUPOS][DIM_VEC];
    int32_t asig[2] = {-1, -1};
    float densidad[CAP_GRUPOS];
    ngrupos = GRUPOS_INICIAL;
    ::testing::internal::CaptureStdout();
    elegir_ngrupos(2, cent, asig, densidad);
    const std::string lineas = ::testing::internal::GetCapturedStdout();

    const std::string primera = "CVI/ngrupos: 1.000000 \nCVI/ngrupos: ";
    ASSERT_EQ(lineas.rfind(primera, 0), 0u) << lineas;
    ASSERT_EQ(lineas.substr(lineas.size() - 2), " \n") << lineas;
    ASSERT_EQ(lineas.find('\n', primera.size()), lineas.size() - 1) << "more than two counts tried:\n" << lineas;
    EXPECT_LT(std::strtod(lineas.c_str() + primera.size(), nullptr), 1.0) << lineas;

    EXPECT_EQ(ngrupos, 45);
    EXPECT_EQ(asig[0], N);
    EXPECT_EQ(asig[1], N);
    ASSERT_EQ(listag[N].nmiembros, 2);
    EXPECT_EQ(listag[N].miembros[0], 0);
    EXPECT_EQ(listag[N].miembros[1], 1);
    EXPECT_EQ(listag[A].nmiembros, 0);
    EXPECT_EQ(listag[B].nmiembros, 0);
    // A pair's density is its distance; here the one differing component.
    EXPECT_EQ(densidad[N], p[0] - q[0]);
    EXPECT_EQ(densidad[A], 0.0f);
    EXPECT_EQ(densidad[B], 0.0f);
    EXPECT_EQ(std::memcmp(cent[A], semillas[A], sizeof cent[A]), 0);
    EXPECT_EQ(std::memcmp(cent[B], semillas[B], sizeof cent[B]), 0);
    float media[DIM_VEC];
    std::memcpy(media, semillas[N], sizeof media);
    media[0] = static_cast<float>((static_cast<double>(p[0]) + static_cast<double>(q[0])) / 2.0);
    EXPECT_EQ(std::memcmp(cent[N], media, sizeof media), 0);
}

}  // namespace
