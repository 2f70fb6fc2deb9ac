// vecpal_p's k-means in process, against its own one-thread run: a search's
// runs (every count tried, each run's seed distances kept for the next) end
// with the same centroids and assignment, bit for bit, with 2, 3 and 8
// threads as with one. With one thread the sums of the groups an assignment
// leaves as they were are kept whole; with more, the chain of sums keeps
// every group's sums up to each stretch and goes on only from where a group
// changed. The stretches are cut by the cost of the last assignment's, and
// are then no longer the same from one assignment to the next. The
// centroids are compared here, not only what a report prints of them, so a
// sum off by its last bit fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include "common/reparto.h"

#include "clustering/acotada.h"
#include "clustering/kmedias.h"

namespace {

struct caso_kmedias {
    const char* nombre;
    int32_t nvec;
    int centros;     // elements around this many centres, or 0: uniform in a cube
    float dispersion;  // of the elements about their centre
    int copias;      // each element repeated this many times in a row (ties, duplicates)
    int32_t densos = 0;  // the first this many elements in one tight cluster
};

void PrintTo(const caso_kmedias& c, std::ostream* os) { *os << c.nombre; }

void llenar(const caso_kmedias& c)
{
    std::mt19937 azar(7);
    std::uniform_real_distribution<float> cubo(-1.0f, 1.0f);
    std::normal_distribution<float> ruido(0.0f, c.dispersion);
    std::vector<float> centros(static_cast<size_t>(c.centros > 0 ? c.centros : 1) * DIM_VEC);
    for (float& x : centros) {
        x = cubo(azar);
    }
    std::normal_distribution<float> cerca(0.0f, 0.01f);
    for (int32_t i = 0; i < c.densos && i < c.nvec; ++i) {
        for (int j = 0; j < DIM_VEC; ++j) {
            mvec[i][j] = 0.5f + cerca(azar);
        }
    }
    for (int32_t i = c.densos; i < c.nvec;) {
        float fila[DIM_VEC];
        const int k = c.centros > 0 ? static_cast<int>(azar() % static_cast<unsigned>(c.centros)) : 0;
        for (int j = 0; j < DIM_VEC; ++j) {
            fila[j] = c.centros > 0 ? centros[static_cast<size_t>(k) * DIM_VEC + j] + ruido(azar) : cubo(azar);
        }
        for (int r = 0; r < c.copias && i < c.nvec; ++r, ++i) {
            std::memcpy(mvec[i], fila, sizeof fila);
        }
    }
}

// The centroids and assignment after each count's run of a search, and
// where the stretches of each run's last assignment began.
struct busqueda {
    std::vector<float> cent;
    std::vector<int32_t> asig;
    std::vector<std::vector<int32_t>> inicios;
};

// Where the stretches of the last assignment of e's run on nvec elements
// began, from its table of stretches (whose last start is nvec); none
// where it had no table.
std::vector<int32_t> inicios_de_tramos(const estado_asignacion& e, int32_t nvec)
{
    const auto* inicios = static_cast<const int32_t*>(e.tramos.datos);
    std::vector<int32_t> r;
    const size_t n = e.tramos.bytes / sizeof(int32_t);
    for (size_t k = 0; inicios != nullptr && k < n && inicios[k] < nvec; ++k) {
        r.push_back(inicios[k]);
    }
    return r;
}

busqueda buscar(int32_t nvec, int hilos)
{
    fijar_hilos(hilos);
    busqueda b;
    static float cent[CAP_GRUPOS][DIM_VEC];
    std::vector<int32_t> asig(static_cast<size_t>(nvec));
    estado_asignacion e;
    e.recordar_semillas = true;
    for (int32_t k = GRUPOS_INICIAL; k < CAP_GRUPOS; k += PASO_GRUPOS) {
        ngrupos = k;
        agrupar_en_busqueda(&e, nvec, cent, asig.data());
        b.cent.insert(b.cent.end(), &cent[0][0], &cent[0][0] + static_cast<size_t>(k) * DIM_VEC);
        b.asig.insert(b.asig.end(), asig.begin(), asig.end());
        b.inicios.push_back(inicios_de_tramos(e, nvec));
    }
    liberar_asignacion(&e);
    return b;
}

class KmediasParalelo : public ::testing::TestWithParam<caso_kmedias> {};

TEST_P(KmediasParalelo, EveryThreadCountGivesTheOneThreadCentroids)
{
    const caso_kmedias& c = GetParam();
    llenar(c);
    const busqueda uno = buscar(c.nvec, 1);
    int32_t mas_largo = 0;
    for (const int hilos : {2, 3, 8}) {
        const busqueda varios = buscar(c.nvec, hilos);
        ASSERT_EQ(varios.cent.size(), uno.cent.size());
        EXPECT_EQ(std::memcmp(varios.cent.data(), uno.cent.data(), uno.cent.size() * sizeof(float)), 0)
            << hilos << " threads";
        EXPECT_EQ(varios.asig, uno.asig) << hilos << " threads";
        // The cases of a cheap prefix are there for the cut by cost, and
        // would equal the one-thread run without it all the same. The cut
        // in rounds is the same at every assignment of a search, none of
        // its stretches longer than the bound tests take at once.
        if (c.densos > 0) {
            const auto& t = varios.inicios;
            EXPECT_NE(std::count(t.begin(), t.end(), t[0]), static_cast<std::ptrdiff_t>(t.size()))
                << hilos << " threads: every run's last stretches the same";
            for (const std::vector<int32_t>& inicios : t) {
                for (size_t k = 0; k + 1 < inicios.size(); ++k) {
                    mas_largo = std::max(mas_largo, inicios[k + 1] - inicios[k]);
                }
            }
        }
    }
    if (c.densos > 0) {
        EXPECT_GT(mas_largo, acotada::TRAMO_ELEMENTOS) << "no stretch longer than the bound tests take at once";
    }
    fijar_hilos(1);
}

INSTANTIATE_TEST_SUITE_P(
    Busqueda, KmediasParalelo,
    ::testing::Values(
        // Overlapping groups: many iterations, in the late ones a few elements
        // change here and there.
        caso_kmedias{"uniform_cube", 20000, 0, 0.0f, 1},
        caso_kmedias{"separate_centres", 20000, 60, 0.05f, 1},
        // Runs of equal rows: equal distances, and groups left empty.
        caso_kmedias{"duplicated_rows", 12000, 25, 0.2f, 40},
        // Fewer elements than the shortest stretch: one stretch, by one thread.
        caso_kmedias{"few_elements", 700, 10, 0.3f, 1},
        // The work gathered at the end: the elements of the tight cluster
        // first, settled by their bounds, cost little, so that the stretches
        // cut by cost hold many more of them (longer than a stretch's
        // tables) than of the others, and move from one assignment to the
        // next.
        caso_kmedias{"cheap_prefix", 30000, 40, 0.1f, 1, 20000},
        // The same with runs of equal rows among the costly elements.
        caso_kmedias{"cheap_prefix_duplicates", 24000, 20, 0.2f, 30, 12000}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
