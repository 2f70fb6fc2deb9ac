// Every fast path against its literal loop, bit for bit, on generated data
// with ties, duplicates, empty and single-member groups, sizes that are not
// multiples of the lane count, NaN of both signs, infinities, values near the
// float limits and subnormals. Every kernel variant this CPU runs is checked.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ayuda.h"
#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/suma.h"
#include "evaluation/evaluacion.h"

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// A value drawn from a mixture of ordinary numbers, grid points (so that
// distances tie exactly), and the special values: NaN of both signs and
// infinities unless finitos, the largest floats (whose differences overflow),
// subnormals (whose differences and squares are tiny) and signed zeros.
float valor(std::mt19937_64& rng, int especiales_por_mil, bool finitos = false)
{
    std::uniform_int_distribution<int> d(0, 999);
    if (d(rng) < especiales_por_mil) {
        constexpr float MAX = std::numeric_limits<float>::max();
        const float raros[] = {3e38f, -3e38f, MAX, -MAX, 1e-45f, -1e-45f, 1e-40f, -3e-39f, 0.0f, -0.0f,
                               std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                               INF, -INF};
        constexpr int FINITOS = 10;  // the first ten
        return raros[d(rng) % (finitos ? FINITOS : 14)];
    }
    if (d(rng) < 300) {
        return static_cast<float>(d(rng) % 5) * 0.25f - 0.5f;  // a coarse grid
    }
    return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
}

bool mismos_bits(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

using Diferencial = con_tablas_p<const variante_lote*>;

// Fills rows 0 .. n-1 of mvec; a share of them repeat earlier rows exactly.
void llenar_elementos(std::mt19937_64& rng, int32_t n, int especiales_por_mil)
{
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0 && rng() % 8 == 0) {
            std::memcpy(mvec[i], mvec[rng() % static_cast<uint64_t>(i)], sizeof mvec[i]);
            continue;
        }
        for (int j = 0; j < DIM_VEC; ++j) {
            mvec[i][j] = valor(rng, especiales_por_mil);
        }
    }
}

// Both entries of the member kernel: a_miembros with its square roots, and
// a_miembros_diferidos, which leaves its sums of squares (whose roots must
// be gendist's) and meanwhile takes the roots of an earlier call's. Pending
// counts past two a component too, so that every split of the additions runs.
TEST_P(Diferencial, MemberKernelEqualsGendist)
{
    const variante_lote& v = *GetParam();
    std::mt19937_64 rng(1);
    constexpr size_t paso = 200;
    constexpr int MAX_PEND = 2 * DIM_VEC + 20;
    std::vector<float> t(DIM_VEC * paso);
    std::vector<float> filas(paso * DIM_VEC);
    for (int caso = 0; caso < 600; ++caso) {
        const bool diferidos = caso % 2 == 1;
        // A fused variant is for finite components only (lote.h).
        const int especiales = caso % 3 == 0 ? 0 : 40;
        float a[DIM_VEC];
        for (float& x : a) {
            x = valor(rng, especiales, v.fusionada);
        }
        for (size_t q = 0; q < paso; ++q) {
            for (int j = 0; j < DIM_VEC; ++j) {
                filas[q * DIM_VEC + j] = rng() % 10 == 0 ? a[j] : valor(rng, especiales, v.fusionada);
                t[j * paso + q] = filas[q * DIM_VEC + j];
            }
        }
        const size_t q0 = static_cast<size_t>(caso) % (paso - LOTE_MIEMBROS);
        // The pending sum the kernel carries along: the same additions in order.
        double pend[MAX_PEND];
        for (double& x : pend) {
            x = gendist(a, &filas[(rng() % paso) * DIM_VEC]);
        }
        const int npend = (caso / 2) % (MAX_PEND + 1);
        double suma = caso % 7 == 0 ? -std::numeric_limits<double>::quiet_NaN() : 0.5;
        double esperada = suma;
        for (int l = 0; l < npend; ++l) {
            esperada = sumar(esperada, pend[l]);
        }
        // An earlier call's sums of squares, and one value past them that
        // must stay as it is.
        const int nraices = CARRILES_TRAMO * static_cast<int>(rng() % (LOTE_MIEMBROS / CARRILES_TRAMO + 1));
        double raices[LOTE_MIEMBROS + 1];
        double raices_esperadas[LOTE_MIEMBROS + 1];
        for (int l = 0; l <= nraices; ++l) {
            const double d = gendist(a, &filas[(rng() % paso) * DIM_VEC]);
            raices[l] = l % 5 == 4 ? 0.0 : d * d;
            raices_esperadas[l] = l < nraices ? std::sqrt(raices[l]) : raices[l];
        }
        // Every stretch length, from any member on.
        const int carriles = CARRILES_TRAMO * (1 + caso % (LOTE_MIEMBROS / CARRILES_TRAMO));
        double dist[LOTE_MIEMBROS];
        if (diferidos) {
            v.a_miembros_diferidos(a, t.data(), paso, q0, carriles, dist, pend, npend, &suma, raices, nraices);
            ASSERT_TRUE(mismos_bits(raices, raices_esperadas, sizeof(double) * static_cast<size_t>(nraices + 1)))
                << v.nombre << " case " << caso;
        } else {
            v.a_miembros(a, t.data(), paso, q0, carriles, dist, pend, npend, &suma);
        }
        ASSERT_TRUE(mismos_bits(&suma, &esperada, sizeof suma)) << v.nombre << " case " << caso;
        for (int l = 0; l < carriles; ++l) {
            const double obtenida = diferidos ? std::sqrt(dist[l]) : dist[l];
            const double esperado = gendist(a, &filas[(q0 + l) * DIM_VEC]);
            ASSERT_TRUE(mismos_bits(&obtenida, &esperado, sizeof esperado))
                << v.nombre << " case " << caso << " lane " << l << ": " << obtenida << " vs " << esperado;
        }
    }
}

// The element kernel: eight elements as lanes against centroids taken in a
// shuffled order, each lane's choice the literal loop's (the smallest
// distance, the lowest index among equals) and the smallest of the others,
// from gendist; grid data, so that distances tie. Finite data only for a
// fused variant.
TEST_P(Diferencial, ElementKernelChoosesAsTheLiteralLoop)
{
    const variante_lote& v = *GetParam();
    std::mt19937_64 rng(41);
    usar_elementos(CARRILES_ELEMENTOS);
    static float cent[CAP_GRUPOS][DIM_VEC];
    for (int caso = 0; caso < 300; ++caso) {
        const int32_t nc = 1 + static_cast<int32_t>(rng() % CAP_GRUPOS);
        for (int32_t k = 0; k < nc; ++k) {
            for (int j = 0; j < DIM_VEC; ++j) {
                cent[k][j] = valor(rng, 20, v.fusionada);
            }
        }
        const float* filas[CARRILES_ELEMENTOS];
        for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
            for (int j = 0; j < DIM_VEC; ++j) {
                mvec[l][j] = rng() % 3 == 0 ? cent[rng() % static_cast<uint64_t>(nc)][j] : valor(rng, 20, v.fusionada);
            }
            filas[l] = mvec[l];
        }
        int32_t orden[CAP_GRUPOS];
        for (int32_t k = 0; k < nc; ++k) {
            orden[k] = k;
        }
        std::shuffle(orden, orden + nc, rng);
        alignas(64) float xt[DIM_VEC * CARRILES_ELEMENTOS];
        v.transponer_elementos(filas, xt, CARRILES_ELEMENTOS);
        eleccion_elementos e;
        for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
            e.mejor[l] = DBL_MAX;
            e.segunda[l] = DBL_MAX;
            e.grupo[l] = 0.0;
        }
        // In two calls, as the assignment makes them.
        const int32_t primeros = static_cast<int32_t>(rng() % static_cast<uint64_t>(nc + 1));
        v.elementos_a_centroides(xt, cent, orden, primeros, &e);
        v.elementos_a_centroides(xt, cent, orden + primeros, nc - primeros, &e);
        for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
            double d[CAP_GRUPOS];
            for (int32_t k = 0; k < nc; ++k) {
                d[k] = gendist(mvec[l], cent[k]);
            }
            if (!todos_finitos(mvec[l], DIM_VEC)) {
                continue;  // only finite lanes are asked of the kernel
            }
            const int32_t g = primera_menor(d, nc);
            double otra = DBL_MAX;
            for (int32_t k = 0; k < nc; ++k) {
                if (k != g && d[k] < otra) {
                    otra = d[k];
                }
            }
            ASSERT_EQ(static_cast<int32_t>(e.grupo[l]), g) << v.nombre << " case " << caso << " lane " << l;
            ASSERT_TRUE(mismos_bits(&e.mejor[l], &d[g], sizeof(double))) << v.nombre << " case " << caso;
            // The smallest of the others, or a bound just below it.
            const double piso = otra * (1.0 - 0x1.0p-44);
            ASSERT_TRUE(e.segunda[l] <= otra && e.segunda[l] >= piso)
                << v.nombre << " case " << caso << " lane " << l << ": " << e.segunda[l] << " vs " << otra;
        }
    }
}

// The element kernel of step 3, with its float pass: one or two batches of
// eight lanes, every lane of a batch starting from its distance to the same
// centroid a, against the other centroids in a shuffled order, the first
// batch taking fewer of them; bounded data on a grid (so that distances
// tie, elements sit exactly between centroids or on them; on the fine grid
// the float sums of those ties round), scaled so that
// the float squares are ordinary, partly below the normal floats, all
// subnormal, or near the largest magnitude the bounds take. Each lane's choice is
// the literal loop's over a and the centroids it takes, and its bound on the
// others is at most their smallest distance.
TEST_P(Diferencial, FilteredElementKernelChoosesAsTheLiteralLoop)
{
    const variante_lote& v = *GetParam();
    std::mt19937_64 rng(43);
    constexpr int L = CARRILES_ELEMENTOS;
    usar_elementos(2 * L);
    static float cent[CAP_GRUPOS][DIM_VEC];
    const float escalas[] = {1.0f, 0x1.0p-66f, 0x1.0p-70f, 0x1.0p-74f, 0x1.0p-146f, 0x1.0p49f};
    for (int caso = 0; caso < 400; ++caso) {
        const float escala = escalas[caso % 6];
        const int32_t nc = 2 + static_cast<int32_t>(rng() % (CAP_GRUPOS - 1));
        for (int32_t k = 0; k < nc; ++k) {
            if (k > 0 && rng() % 6 == 0) {
                std::memcpy(cent[k], cent[rng() % static_cast<uint64_t>(k)], sizeof cent[k]);
                continue;
            }
            // A coarse grid, or a fine one whose midpoints are exact too
            // and whose squares' float sums round.
            for (int j = 0; j < DIM_VEC; ++j) {
                cent[k][j] = caso % 4 < 2 ? static_cast<float>(static_cast<int>(rng() % 9) - 4) * 0.25f * escala
                                          : static_cast<float>(static_cast<int>(rng() % 2049) - 1024) * 0x1.0p-10f * escala;
            }
        }
        const int32_t a = static_cast<int32_t>(rng() % static_cast<uint64_t>(nc));
        const float* filas[2 * L];
        for (int l = 0; l < 2 * L; ++l) {
            // Half the midpoints are between a and another centroid: ties
            // with the distance each lane starts from.
            const float* c1 = cent[rng() % 2 == 0 ? a : rng() % static_cast<uint64_t>(nc)];
            const float* c2 = cent[rng() % static_cast<uint64_t>(nc)];
            const uint64_t forma = rng() % 3;
            for (int j = 0; j < DIM_VEC; ++j) {
                mvec[l][j] = forma == 0   ? c1[j]
                             : forma == 1 ? (c1[j] + c2[j]) * 0.5f
                                          : c1[j] + static_cast<float>(static_cast<int>(rng() % 3) - 1) * 0.25f * escala;
            }
            filas[l] = mvec[l];
        }
        int32_t orden[CAP_GRUPOS];
        int32_t n = 0;
        for (int32_t k = 0; k < nc; ++k) {
            if (k != a) {
                orden[n++] = k;
            }
        }
        std::shuffle(orden, orden + n, rng);
        const int nlotes = 1 + caso % 2;
        int m[2];
        m[nlotes - 1] = static_cast<int>(rng() % static_cast<uint64_t>(n + 1));
        m[0] = static_cast<int>(rng() % static_cast<uint64_t>(m[nlotes - 1] + 1));
        alignas(64) float xt[2][DIM_VEC * L];
        eleccion_elementos e[2];
        for (int b = 0; b < nlotes; ++b) {
            v.transponer_elementos(filas + b * L, xt[b], L);
            for (int l = 0; l < L; ++l) {
                e[b].mejor[l] = gendist(mvec[b * L + l], cent[a]);
                e[b].segunda[l] = DBL_MAX;
                e[b].grupo[l] = static_cast<double>(a);
            }
        }
        v.elementos_filtrados(xt[0], cent, orden, m, nlotes, e);
        for (int b = 0; b < nlotes; ++b) {
            for (int l = 0; l < L; ++l) {
                const float* x = mvec[b * L + l];
                double mejor = gendist(x, cent[a]);
                int32_t g = a;
                for (int p = 0; p < m[b]; ++p) {
                    const double d = gendist(x, cent[orden[p]]);
                    if (d < mejor || (d == mejor && orden[p] < g)) {
                        mejor = d;
                        g = orden[p];
                    }
                }
                double otra = DBL_MAX;
                for (int p = -1; p < m[b]; ++p) {
                    const int32_t k = p < 0 ? a : orden[p];
                    if (k != g) {
                        otra = std::min(otra, gendist(x, cent[k]));
                    }
                }
                const auto donde = ::testing::Message() << v.nombre << " case " << caso << " batch " << b << " lane " << l;
                ASSERT_EQ(static_cast<int32_t>(e[b].grupo[l]), g) << donde;
                ASSERT_TRUE(mismos_bits(&e[b].mejor[l], &mejor, sizeof mejor)) << donde;
                ASSERT_TRUE(e[b].segunda[l] <= otra && e[b].segunda[l] >= 0.0)
                    << donde << ": " << e[b].segunda[l] << " vs " << otra;
            }
        }
    }
}

TEST_P(Diferencial, DensityEqualsTheLiteralLoop)
{
    const variante_lote& v = *GetParam();
    std::mt19937_64 rng(2);
    const int32_t tamanos[] = {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 129, 250, 777};
    usar_elementos(1000);
    usar_listas(1, 777);
    for (const int32_t n : tamanos) {
        for (const int especiales : {0, 2, 30}) {
            llenar_elementos(rng, 1000, especiales);
            lista_miembros& l = listag[0];
            l.nmiembros = n;
            for (int32_t p = 0; p < n; ++p) {
                l.miembros[p] = static_cast<int32_t>(rng() % 1000);  // any order, repeats allowed
            }
            const float rapida = densidad_grupo(v, mvec, l);
            const float literal = densidad_grupo_literal(mvec, l);
            ASSERT_TRUE(mismos_bits(&rapida, &literal, sizeof literal))
                << v.nombre << " n=" << n << " specials=" << especiales << ": " << rapida << " vs " << literal;
        }
    }
}

TEST_P(Diferencial, DensitiesOfAClusteringEqualTheLiteralLoop)
{
    // Every group of a clustering through the one transposed table, sized
    // for the largest: one large group, many small, empty and single-member
    // ones, and equal sizes.
    const variante_lote& v = *GetParam();
    std::mt19937_64 rng(5);
    usar_elementos(4000);
    usar_listas(99, 900);
    llenar_elementos(rng, 4000, 10);
    for (const int32_t k : {1, 2, 3, 40, 99}) {
        for (int32_t g = 0; g < k; ++g) {
            lista_miembros& l = listag[g];
            l.nmiembros = g == 0       ? 900
                          : g % 7 == 3 ? 0
                          : g % 5 == 1 ? 1
                          : g % 4 == 0 ? 70
                                       : static_cast<int32_t>(rng() % 200);
            for (int32_t p = 0; p < l.nmiembros; ++p) {
                l.miembros[p] = static_cast<int32_t>(rng() % 4000);
            }
        }
        float rapidas[CAP_GRUPOS];
        densidades(v, mvec, listag, k, rapidas);
        for (int32_t g = 0; g < k; ++g) {
            const float literal = densidad_grupo_literal(mvec, listag[g]);
            ASSERT_TRUE(mismos_bits(&rapidas[g], &literal, sizeof literal)) << v.nombre << " k=" << k << " group " << g;
        }
    }
}

TEST_P(Diferencial, DensitiesKeptFromEarlierCountsAreTakenOnlyForTheSameMembers)
{
    // Counts of a search over 600 elements, each count's lists sharing them
    // out in rising order. A group takes a kept density only when an earlier
    // count had exactly its members; the near misses below (same first
    // member and size, the same set in another order, a subset) are computed.
    const variante_lote& v = *GetParam();
    constexpr int32_t N = 600;
    std::mt19937_64 rng(8);
    usar_elementos(N);
    usar_listas(6, N);
    llenar_elementos(rng, N, 10);
    const auto repartir = [&](const std::vector<std::vector<int32_t>>& grupos) {
        ngrupos = static_cast<int32_t>(grupos.size());
        for (size_t g = 0; g < grupos.size(); ++g) {
            listag[g].nmiembros = static_cast<int32_t>(grupos[g].size());
            std::copy(grupos[g].begin(), grupos[g].end(), listag[g].miembros);
        }
    };
    const auto de_a = [](int32_t desde, int32_t hasta) {
        std::vector<int32_t> m;
        for (int32_t i = desde; i < hasta; ++i) {
            m.push_back(i);
        }
        return m;
    };
    const auto pares = [](int64_t n) { return n * (n - 1) / 2; };
    std::vector<int32_t> a = de_a(0, 100);        // found again at count 2, and at 4 in another order
    std::vector<int32_t> b = de_a(100, 250);      // kept whole at count 1 only, found again at count 3
    std::vector<int32_t> c = de_a(250, 400);
    std::vector<int32_t> d = de_a(400, 600);
    // Count 2: c and d with one element each swapped (same first members and
    // sizes as c and d), b in two parts.
    std::vector<int32_t> c2 = c, d2 = d;
    std::swap(c2.back(), d2.back());
    std::sort(c2.begin(), c2.end());
    std::sort(d2.begin(), d2.end());
    std::vector<int32_t> b1 = de_a(100, 200), b2 = de_a(200, 250);
    // Count 4: a's members in falling order (the same set, another list).
    std::vector<int32_t> a_al_reves(a.rbegin(), a.rend());
    const struct {
        std::vector<std::vector<int32_t>> grupos;
        int64_t tomados;  // pairs whose density comes from an earlier count
    } cuentas[] = {
        {{a, b, c, d}, 0},
        {{d2, a, b1, c2, b2}, pares(100)},
        {{c, b, de_a(0, 50), de_a(50, 100), d}, pares(150) * 2 + pares(200)},
        {{a_al_reves, b1, b2, de_a(250, 600)}, pares(100) + pares(50)},
    };
    densidades_vistas vistas;
    vistas.nvec = N;
    int64_t tomados = 0;
    for (const auto& cuenta : cuentas) {
        repartir(cuenta.grupos);
        float rapidas[CAP_GRUPOS];
        densidades(v, mvec, listag, ngrupos, rapidas, &vistas);
        for (int32_t g = 0; g < ngrupos; ++g) {
            const float literal = densidad_grupo_literal(mvec, listag[g]);
            ASSERT_TRUE(mismos_bits(&rapidas[g], &literal, sizeof literal)) << v.nombre << " group " << g;
        }
        tomados += cuenta.tomados;
        EXPECT_EQ(vistas.pares_evitados, tomados) << v.nombre;
    }
    olvidar_densidades(&vistas);
}

TEST_P(Diferencial, AssignmentEqualsTheLiteralLoop)
{
    const variante_lote& v = *GetParam();
    std::mt19937_64 rng(3);
    usar_elementos(4096);
    static float cent[CAP_GRUPOS][DIM_VEC];
    static int32_t rapida[4096], literal[4096];
    for (const int32_t k : {1, 2, 7, 16, 17, 33, 35, 45, 64, 95, 100}) {
        for (const int especiales : {0, 1, 20}) {
            ngrupos = k;
            llenar_elementos(rng, 4096, especiales);
            for (int32_t c = 0; c < k; ++c) {
                // Some centroids repeat others (exact ties) or an element.
                const uint64_t r = rng() % 6;
                if (c > 0 && r == 0) {
                    std::memcpy(cent[c], cent[rng() % static_cast<uint64_t>(c)], sizeof cent[c]);
                } else if (r == 1) {
                    std::memcpy(cent[c], mvec[rng() % 4096], sizeof cent[c]);
                } else {
                    for (int j = 0; j < DIM_VEC; ++j) {
                        cent[c][j] = valor(rng, especiales);
                    }
                }
            }
            std::fill(std::begin(rapida), std::end(rapida), -1);
            std::fill(std::begin(literal), std::end(literal), -1);
            grupo_cercano(v, 4096, mvec, cent, rapida);
            grupo_cercano_literal(4096, mvec, cent, literal);
            ASSERT_TRUE(mismos_bits(rapida, literal, sizeof literal)) << v.nombre << " k=" << k;
        }
    }
}

TEST_P(Diferencial, CentroidUpdateOfFiniteDataEqualsTheLiteralLoop)
{
    // Finite data with the largest floats and subnormals, empty groups and
    // groups of one; the centroids after the update and the converged flag.
    const variante_lote& v = *GetParam();
    std::mt19937_64 rng(17);
    usar_elementos(4096);
    static float cent_lit[CAP_GRUPOS][DIM_VEC], cent_rap[CAP_GRUPOS][DIM_VEC];
    static int32_t asig[4096];
    for (const int32_t k : {1, 3, 35, 95, 100}) {
        for (const int especiales : {0, 30}) {
            ngrupos = k;
            for (int32_t i = 0; i < 4096; ++i) {
                for (int j = 0; j < DIM_VEC; ++j) {
                    mvec[i][j] = valor(rng, especiales, true);
                }
                // Group 0 and every seventh stay empty for k > 7.
                int32_t g = static_cast<int32_t>(rng() % static_cast<uint64_t>(k));
                asig[i] = k > 7 && (g == 0 || g % 7 == 0) ? 1 : g;
            }
            for (int32_t c = 0; c < k; ++c) {
                for (int j = 0; j < DIM_VEC; ++j) {
                    cent_lit[c][j] = cent_rap[c][j] = valor(rng, 0);
                }
            }
            for (const int32_t n : {0, 1, 100, 4096}) {
                const int lit = nuevos_centroides_literal(mvec, cent_lit, asig, n);
                const int rap = nuevos_centroides(v, mvec, cent_rap, asig, n);
                EXPECT_EQ(lit, rap) << v.nombre << " k=" << k << " n=" << n;
                ASSERT_TRUE(mismos_bits(cent_lit, cent_rap, sizeof cent_lit)) << v.nombre << " k=" << k << " n=" << n;
            }
        }
    }
}

}  // namespace

// Each kernel variant by its name in the test list.
void PrintTo(const variante_lote* v, std::ostream* os) { *os << v->nombre; }

namespace {

INSTANTIATE_TEST_SUITE_P(Variantes, Diferencial, ::testing::ValuesIn(lotes_disponibles().begin(), lotes_disponibles().end()),
                         [](const auto& info) { return std::string(info.param->nombre); });

// The bounds of the assignment take finite data up to 1e15 in magnitude: a
// difference of two such components stays far from overflowing.
using DiferencialCotas = con_tablas;

TEST_F(DiferencialCotas, BoundedDataReachUpToTheLimit)
{
    usar_elementos(3);
    struct caso {
        float x;
        bool acotado;
    };
    const caso casos[] = {{0.0f, true},
                          {1e15f, true},
                          {-1e15f, true},
                          {std::nextafter(1e15f, INF), false},
                          {-std::nextafter(1e15f, INF), false},
                          {0x1.0p-149f, true},
                          {INF, false},
                          {-INF, false},
                          {std::numeric_limits<float>::quiet_NaN(), false},
                          {-std::numeric_limits<float>::quiet_NaN(), false}};
    for (const caso& c : casos) {
        for (int32_t i = 0; i < 3; ++i) {
            for (int j = 0; j < DIM_VEC; ++j) {
                mvec[i][j] = 0.5f;
            }
        }
        mvec[2][DIM_VEC - 1] = c.x;  // the last component of the last element
        EXPECT_EQ(datos_acotados(3, mvec), c.acotado) << c.x;
        EXPECT_TRUE(datos_acotados(2, mvec)) << "only the first two elements count";
    }
}

TEST(DiferencialOrden, SortEqualsTheInsertionSort)
{
    std::mt19937_64 rng(4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int caso = 0; caso < 3000; ++caso) {
        const int32_t n = static_cast<int32_t>(rng() % 300);
        std::vector<double> v(static_cast<size_t>(n));
        for (double& x : v) {
            const uint64_t r = rng() % 100;
            x = r < 2 ? nan : r < 3 ? -nan : r < 10 ? 0.0 : r < 17 ? -0.0 : r < 20 ? INFINITY : r < 22 ? -INFINITY
                : r < 60 ? static_cast<double>(rng() % 8) : static_cast<double>(static_cast<float>(valor(rng, 0)));
        }
        std::vector<double> w = v;
        ordenar_vector(v.data(), n);
        ordenar_vector_literal(w.data(), n);
        ASSERT_TRUE(mismos_bits(v.data(), w.data(), v.size() * sizeof(double))) << "case " << caso;
    }
}

}  // namespace

namespace {

using DiferencialCampos = con_tablas;

TEST_F(DiferencialCampos, MediansEqualTheLiteralAnalysis)
{
    std::mt19937_64 rng(6);
    usar_elementos(3000);
    usar_listas(CAP_GRUPOS, 3000);
    for (int caso = 0; caso < 60; ++caso) {
        constexpr int32_t n = 3000;
        const int especiales = caso % 3 == 0 ? 0 : caso % 3 == 1 ? 3 : 60;
        for (int32_t i = 0; i < n; ++i) {
            for (int c = 0; c < NUM_CAMPOS; ++c) {
                // Few distinct values in some fields, so medians tie and zeros of both signs meet.
                mcam[i][c] = c % 4 == 0 ? static_cast<float>(rng() % 3) * 0.5f * (rng() % 2 ? 1.0f : -1.0f)
                                        : valor(rng, especiales);
            }
        }
        ngrupos = 1 + static_cast<int32_t>(rng() % CAP_GRUPOS);
        for (int32_t g = 0; g < ngrupos; ++g) {
            listag[g].nmiembros = 0;
        }
        for (int32_t i = 0; i < n; ++i) {
            // Skewed sizes: many small and empty groups, some large ones.
            const int32_t g = static_cast<int32_t>((rng() % static_cast<uint64_t>(ngrupos)) * (rng() % 4 == 0) +
                                                   (rng() % 2) * (rng() % 3));
            lista_miembros& l = listag[g % ngrupos];
            l.miembros[l.nmiembros++] = i;
        }
        info_campo rapido[NUM_CAMPOS];
        info_campo literal[NUM_CAMPOS];
        analisis_campos(listag, mcam, rapido);
        analisis_campos_literal(listag, mcam, literal);
        ASSERT_EQ(std::memcmp(rapido, literal, sizeof rapido), 0) << "case " << caso;
    }
}

}  // namespace

namespace {

// Runs k-means iterations from the given centroids, assigning each time both
// with the literal loop and with the bounds, and checks that both agree after
// every iteration, and so do the centroid updates, literal and with the sums
// kept in e for the groups the assignment left as they were; the centroids
// then move as the run would move them. The run's state is e's.
void comparar_iteraciones(estado_asignacion* e, int32_t n, float (*cent)[DIM_VEC], int iteraciones,
                          const variante_lote& v)
{
    static int32_t literal[CAP_ELEM], acotada[CAP_ELEM];
    static float cent_e[CAP_GRUPOS][DIM_VEC];
    ASSERT_TRUE(datos_acotados(n, mvec));
    ASSERT_TRUE(iniciar_asignacion(e, n));
    std::memcpy(cent_e, cent, sizeof cent_e);
    const size_t filas = static_cast<size_t>(ngrupos) * sizeof cent_e[0];
    for (int it = 0; it < iteraciones; ++it) {
        grupo_cercano_literal(n, mvec, cent, literal);
        grupo_cercano_hamerly(v, e, n, mvec, cent, acotada, it == 0);
        ASSERT_EQ(std::memcmp(literal, acotada, static_cast<size_t>(n) * sizeof literal[0]), 0)
            << v.nombre << " iteration " << it;
        const int convergido = nuevos_centroides_literal(mvec, cent, literal, n);
        ASSERT_EQ(nuevos_centroides_guardados(v, e, mvec, cent_e, acotada, n), convergido) << v.nombre << " iteration " << it;
        ASSERT_EQ(std::memcmp(cent, cent_e, filas), 0) << v.nombre << " iteration " << it;
        if (convergido == 1) {
            break;
        }
    }
}

// Rows 0 .. nc-1 of cent on a coarse grid, some repeating earlier rows exactly.
void centroides_en_rejilla(std::mt19937_64& rng, int32_t nc, float (*cent)[DIM_VEC])
{
    for (int32_t k = 0; k < nc; ++k) {
        if (k > 0 && rng() % 5 == 0) {
            std::memcpy(cent[k], cent[rng() % static_cast<uint64_t>(k)], sizeof cent[k]);
            continue;
        }
        for (int j = 0; j < DIM_VEC; ++j) {
            cent[k][j] = static_cast<float>(static_cast<int>(rng() % 9) - 4) * 0.25f;
        }
    }
}

// Rows 0 .. n-1 of mvec around the first nc rows of cent: duplicates, exact
// midpoints of two centroids and points one float step off them, copies of
// centroids, and clouds (on the grid when en_rejilla).
void elementos_alrededor(std::mt19937_64& rng, int32_t n, const float (*cent)[DIM_VEC], int32_t nc, bool en_rejilla)
{
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t r = rng() % 10;
        if (i > 0 && r == 0) {
            std::memcpy(mvec[i], mvec[rng() % static_cast<uint64_t>(i)], sizeof mvec[i]);  // duplicates
        } else if (r == 1) {
            // Exactly between two centroids of the grid (the midpoint of
            // two grid points is exact), or one float step off it.
            const float* a = cent[rng() % static_cast<uint64_t>(nc)];
            const float* b = cent[rng() % static_cast<uint64_t>(nc)];
            for (int j = 0; j < DIM_VEC; ++j) {
                mvec[i][j] = (a[j] + b[j]) * 0.5f;
            }
            if (rng() % 2) {
                const int j = static_cast<int>(rng() % DIM_VEC);
                mvec[i][j] = std::nextafter(mvec[i][j], rng() % 2 ? 1.0f : -1.0f);
            }
        } else if (r == 2) {
            std::memcpy(mvec[i], cent[rng() % static_cast<uint64_t>(nc)], sizeof mvec[i]);
        } else {
            // Clouds around a few centres, on the grid or not.
            const float* c = cent[rng() % 4 % static_cast<uint64_t>(nc)];
            for (int j = 0; j < DIM_VEC; ++j) {
                const float ruido = std::uniform_real_distribution<float>(-0.3f, 0.3f)(rng);
                mvec[i][j] = c[j] + (en_rejilla ? std::round(ruido * 4.0f) * 0.25f : ruido);
            }
        }
    }
}

TEST_P(Diferencial, BoundedAssignmentEqualsTheLiteralOneEveryIteration)
{
    const variante_lote& v = *GetParam();
    std::mt19937_64 rng(12);
    usar_elementos(4096);
    static float cent[CAP_GRUPOS][DIM_VEC];
    for (int caso = 0; caso < 12; ++caso) {
        constexpr int32_t n = 4096;
        ngrupos = 1 + static_cast<int32_t>(rng() % 99);
        centroides_en_rejilla(rng, ngrupos, cent);
        elementos_alrededor(rng, n, cent, ngrupos, caso % 2 == 1);
        estado_asignacion e;
        comparar_iteraciones(&e, n, cent, 25, v);
        liberar_asignacion(&e);
    }
}

// The same as BoundedAssignmentEqualsTheLiteralOneEveryIteration with the
// data and centroids scaled: by 2^-146, so that every coordinate, difference
// and distance is subnormal (the bounds of tiny distances must hold though
// float rounding of them is absolute, not relative); by 2^49, near the
// largest magnitude the bounds accept; and a run of several stretches of
// elements.
TEST_P(Diferencial, BoundedAssignmentEqualsTheLiteralOneOnTinyHugeAndManyElements)
{
    const variante_lote& v = *GetParam();
    struct caso {
        float escala;
        int32_t n;
    };
    const caso casos[] = {{0x1.0p-146f, 4096}, {0x1.0p-146f, 3001}, {0x1.0p49f, 4096}, {1.0f, 30000}};
    std::mt19937_64 rng(77);
    static float cent[CAP_GRUPOS][DIM_VEC];
    for (const caso& c : casos) {
        usar_elementos(c.n);
        for (int repeticion = 0; repeticion < 3; ++repeticion) {
            ngrupos = 2 + static_cast<int32_t>(rng() % 97);
            centroides_en_rejilla(rng, ngrupos, cent);
            elementos_alrededor(rng, c.n, cent, ngrupos, repeticion % 2 == 1);
            for (int32_t k = 0; k < ngrupos; ++k) {
                for (int j = 0; j < DIM_VEC; ++j) {
                    cent[k][j] *= c.escala;
                }
            }
            for (int32_t i = 0; i < c.n; ++i) {
                for (int j = 0; j < DIM_VEC; ++j) {
                    mvec[i][j] *= c.escala;
                }
            }
            estado_asignacion e;
            comparar_iteraciones(&e, c.n, cent, 20, v);
            liberar_asignacion(&e);
        }
    }
}

// Whole k-means runs of a search over counts, as the program makes them
// (bounds carried between iterations, distances to the seeds kept from one
// run to the next, the sums of the groups that change formed again and the
// others' kept), against the literal runs: the iteration count, the
// assignment and the centroids of each run, bit for bit. Several stretches
// of elements; uniform data (the runs go on for about a hundred iterations,
// and in the last ones few groups change) and clouds around a grid (ties).
using DiferencialCorrida = con_tablas;

TEST_F(DiferencialCorrida, SearchRunsEqualTheLiteralRuns)
{
    constexpr int32_t n = 12000;
    usar_elementos(n);
    std::mt19937_64 rng(5);
    static float cent_lit[CAP_GRUPOS][DIM_VEC], cent_rap[CAP_GRUPOS][DIM_VEC];
    static int32_t asig_lit[CAP_ELEM], asig_rap[CAP_ELEM];
    for (const bool nubes : {false, true}) {
        if (nubes) {
            ngrupos = 12;
            centroides_en_rejilla(rng, ngrupos, cent_lit);
            elementos_alrededor(rng, n, cent_lit, ngrupos, false);
        } else {
            for (int32_t i = 0; i < n; ++i) {
                for (int j = 0; j < DIM_VEC; ++j) {
                    mvec[i][j] = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
                }
            }
        }
        estado_asignacion e;
        e.recordar_semillas = true;
        for (const int32_t k : {35, 45}) {
            ngrupos = k;
            inicializar_centroides(cent_lit);
            int iteraciones = 0;
            for (; iteraciones < MAX_ITERACIONES; ++iteraciones) {
                grupo_cercano_literal(n, mvec, cent_lit, asig_lit);
                if (nuevos_centroides_literal(mvec, cent_lit, asig_lit, n) == 1) {
                    ++iteraciones;
                    break;
                }
            }
            const int64_t antes = e.estadisticas.iteraciones;
            agrupar_en_busqueda(&e, n, cent_rap, asig_rap);
            EXPECT_EQ(e.estadisticas.iteraciones - antes, iteraciones) << "k=" << k << (nubes ? " clouds" : "");
            EXPECT_TRUE(mismos_bits(asig_lit, asig_rap, sizeof asig_lit[0] * n)) << "k=" << k << (nubes ? " clouds" : "");
            EXPECT_TRUE(mismos_bits(cent_lit, cent_rap, sizeof cent_lit[0] * static_cast<size_t>(k)))
                << "k=" << k << (nubes ? " clouds" : "");
        }
        liberar_asignacion(&e);
    }
}

// At a capacity raised past the default one: the bounded assignment and a
// density whose members lie past the default capacity, on more elements than
// it holds, against their literal loops.
TEST_P(Diferencial, MoreElementsThanTheDefaultCapacity)
{
    constexpr int32_t CAP_POR_DEFECTO = 211640;
    if (CAP_ELEM <= CAP_POR_DEFECTO) {
        GTEST_SKIP() << "built with the default capacity";
    }
    const variante_lote& v = *GetParam();
    const int32_t n = CAP_ELEM < CAP_POR_DEFECTO + 4000 ? CAP_ELEM : CAP_POR_DEFECTO + 4000;
    const int32_t mas_alla = n > CAP_POR_DEFECTO ? n - CAP_POR_DEFECTO : 1;  // the elements past it
    std::mt19937_64 rng(11);
    static float cent[CAP_GRUPOS][DIM_VEC];
    usar_elementos(n);
    ngrupos = 35;
    centroides_en_rejilla(rng, ngrupos, cent);
    elementos_alrededor(rng, n, cent, ngrupos, false);
    estado_asignacion e;
    comparar_iteraciones(&e, n, cent, 4, v);
    liberar_asignacion(&e);
    usar_listas(1, 3000);
    lista_miembros& l = listag[0];
    l.nmiembros = 3000;
    for (int32_t p = 0; p < l.nmiembros; ++p) {
        l.miembros[p] = p < 2000 ? static_cast<int32_t>(rng() % static_cast<uint64_t>(n))
                                 : CAP_POR_DEFECTO + static_cast<int32_t>(rng() % static_cast<uint64_t>(mas_alla));
    }
    const float rapida = densidad_grupo(v, mvec, l);
    const float literal = densidad_grupo_literal(mvec, l);
    EXPECT_TRUE(mismos_bits(&rapida, &literal, sizeof literal)) << v.nombre << ": " << rapida << " vs " << literal;
}

// An element at (1, 1) 2^-149 equidistant (sqrt 2 2^-149) from centroids 0 at
// the origin and 1 at (2, 2) 2^-149, after an assignment to 1 at (1, 1)
// 2^-149: the literal loop takes 0, the lower index. The distance between
// the centroids, sqrt 8 2^-149, rounds to 3 2^-149 as a float: a bound kept
// as that float would rule centroid 0 out.
TEST_P(Diferencial, SubnormalTieGoesToTheLowerIndex)
{
    const variante_lote& v = *GetParam();
    usar_elementos(1);
    static float cent[CAP_GRUPOS][DIM_VEC];
    std::memset(cent, 0, sizeof cent);
    std::memset(mvec[0], 0, sizeof mvec[0]);
    constexpr float T = 0x1.0p-149f;
    mvec[0][0] = T;
    mvec[0][1] = T;
    ngrupos = 2;
    cent[1][0] = T;
    cent[1][1] = T;
    estado_asignacion e;
    ASSERT_TRUE(datos_acotados(1, mvec));
    ASSERT_TRUE(iniciar_asignacion(&e, 1));
    int32_t asig[1] = {-1};
    grupo_cercano_hamerly(v, &e, 1, mvec, cent, asig, true);
    ASSERT_EQ(asig[0], 1);
    cent[1][0] = 2 * T;
    cent[1][1] = 2 * T;
    ASSERT_EQ(gendist(mvec[0], cent[0]), gendist(mvec[0], cent[1]));
    grupo_cercano_hamerly(v, &e, 1, mvec, cent, asig, false);
    EXPECT_EQ(asig[0], 0) << v.nombre;
    liberar_asignacion(&e);
}

TEST_P(Diferencial, KeptSeedDistancesGiveTheLiteralFirstAssignment)
{
    // A search over counts keeps the distances to the seed rows between runs.
    // Later seed rows repeat earlier ones, so the new rows of a count tie
    // exactly with kept ones. Counts that go down, fewer elements and a seed
    // row changed by one float step must not take what was kept for others.
    const variante_lote& v = *GetParam();
    std::mt19937_64 rng(31);
    usar_elementos(4096);
    static float semillas[CAP_GRUPOS][DIM_VEC];
    static float cent[CAP_GRUPOS][DIM_VEC];
    static int32_t asig[4096];
    static int32_t literal[4096];
    centroides_en_rejilla(rng, CAP_GRUPOS, semillas);
    elementos_alrededor(rng, 4096, semillas, CAP_GRUPOS, false);
    estado_asignacion e;
    e.recordar_semillas = true;
    struct paso {
        int32_t cuenta;
        int32_t n;
        bool cambiada;     // a seed row differs from the kept one
        int32_t nuevas;    // seed rows whose distances the first assignment computes
    };
    const paso pasos[] = {{20, 4096, false, 20}, {35, 4096, false, 15}, {35, 4096, false, 0},
                          {60, 4096, true, 60},  {70, 4096, false, 10}, {10, 4096, false, 10},
                          {50, 3000, false, 50}, {99, 3000, false, 49}};
    for (const paso& p : pasos) {
        ngrupos = p.cuenta;
        std::memcpy(cent, semillas, sizeof cent);
        if (p.cambiada) {
            cent[5][7] = std::nextafter(cent[5][7], 2.0f);
            semillas[5][7] = cent[5][7];  // from here on, the seed row as it now is
        }
        const int64_t antes = e.estadisticas.evaluaciones;
        ASSERT_TRUE(iniciar_asignacion(&e, p.n));
        grupo_cercano_hamerly(v, &e, p.n, mvec, cent, asig, true);
        EXPECT_EQ(e.estadisticas.evaluaciones - antes, int64_t{p.n} * p.nuevas) << p.cuenta;
        grupo_cercano_literal(p.n, mvec, cent, literal);
        ASSERT_EQ(std::memcmp(literal, asig, static_cast<size_t>(p.n) * sizeof asig[0]), 0) << p.cuenta;
        std::memcpy(cent, semillas, sizeof cent);
        comparar_iteraciones(&e, p.n, cent, 8, v);
    }
    liberar_asignacion(&e);
}

TEST_P(Diferencial, FirstAssignmentBoundsHoldForTinyMoves)
{
    // The bounds the first assignment leaves, with and without seed
    // distances kept from a run before, decide the next assignments while the centroids barely
    // move: here every centroid moves a float step in a few components each
    // time. Elements at exact midpoints of two centroids tie, and one of the
    // two coming a step nearer must take them; bounds a trace too tight keep
    // them where they were.
    const variante_lote& v = *GetParam();
    std::mt19937_64 rng(41);
    constexpr int32_t n = 4096;
    usar_elementos(n);
    static float cent[CAP_GRUPOS][DIM_VEC];
    static int32_t asig[n];
    static int32_t literal[n];
    for (const bool semillas : {false, true}) {
        ngrupos = 24;
        centroides_en_rejilla(rng, ngrupos, cent);
        elementos_alrededor(rng, n, cent, ngrupos, true);
        estado_asignacion e;
        e.recordar_semillas = semillas;
        ASSERT_TRUE(datos_acotados(n, mvec));
        if (semillas) {
            // A run of 16 groups before, whose seed distances this one keeps.
            ngrupos = 16;
            ASSERT_TRUE(iniciar_asignacion(&e, n));
            grupo_cercano_hamerly(v, &e, n, mvec, cent, asig, true);
            ngrupos = 24;
        }
        ASSERT_TRUE(iniciar_asignacion(&e, n));
        for (int paso = 0; paso < 8; ++paso) {
            for (int32_t k = 0; paso > 0 && k < ngrupos; ++k) {
                for (int r = 0; r < 3; ++r) {
                    const int j = static_cast<int>(rng() % DIM_VEC);
                    cent[k][j] = std::nextafter(cent[k][j], rng() % 2 ? 2.0f : -2.0f);
                }
            }
            grupo_cercano_hamerly(v, &e, n, mvec, cent, asig, paso == 0);
            grupo_cercano_literal(n, mvec, cent, literal);
            ASSERT_EQ(std::memcmp(literal, asig, sizeof asig), 0)
                << v.nombre << (semillas ? ", seed distances kept" : "") << ", move " << paso;
        }
        liberar_asignacion(&e);
    }
}

}  // namespace
