// The centroid update with the sums in integers (clustering/sumas_enteras.cpp)
// against the literal update, bit for bit, over a run of assignments: the
// first formed from every element, the later ones by the elements that
// moved, found by comparing assignments or handed over one by one as the
// assignment moves them (and then added up by the threads of its team or by
// the update; and with the centroids moved by that team where they can be),
// by 1 to 8 threads and with every kernel variant the CPU runs. The data are those where the integers' argument has its edges:
// values near zero beside large ones (the chain rounds, and the group takes
// it), exact cancellation, the largest magnitudes, subnormals, duplicates,
// empty groups and a group of one; and those the integers do not take
// (non-finite values, magnitudes too far apart).
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "clustering/sumas_enteras.h"
#include "common/reparto.h"

namespace {

constexpr int32_t NGRUPOS = 12;

struct caso_sumas {
    const char* nombre;
    int32_t nvec;
    float (*valor)(std::mt19937& azar, int32_t i, int j);  // mvec[i][j]
    bool enteros;  // whether the integers take these data
};

void PrintTo(const caso_sumas& c, std::ostream* os) { *os << c.nombre; }

float uniforme(std::mt19937& azar, int32_t, int)
{
    return std::uniform_real_distribution<float>(-1.0f, 1.0f)(azar);
}

// Most values between 500 and 1000, a few k 2^-36 (the unit) or 0: the
// groups' sums pass 2^17, and where a group has one of the small ones its
// chain rounds, and the group takes it.
float cerca_de_cero(std::mt19937& azar, int32_t, int)
{
    const auto r = azar() % 4000;
    const float x = std::uniform_real_distribution<float>(500.0f, 1000.0f)(azar);
    const float pequeno = std::ldexp(static_cast<float>(1 + azar() % 7), -36);
    return r == 0 ? pequeno : r == 1 ? -pequeno : r < 50 ? (r % 2 == 0 ? 0.0f : -0.0f) : x;
}

// Each value followed by its negation: sums that cancel to zero exactly.
float cancelan(std::mt19937& azar, int32_t i, int j)
{
    static float ultimo[DIM_VEC];
    if (i % 2 == 1) {
        return -ultimo[j];
    }
    ultimo[j] = std::uniform_real_distribution<float>(-1.0f, 1.0f)(azar);
    return ultimo[j];
}

// Magnitudes up to the largest float, all of them multiples of 2^100.
float grandes(std::mt19937& azar, int32_t, int)
{
    const auto r = azar() % 4;
    const float m = static_cast<float>(azar() % (1u << 24));
    return r == 0 ? FLT_MAX : r == 1 ? -FLT_MAX : std::ldexp(r == 2 ? m : -m, 104);
}

// Subnormals beside the smallest normals.
float subnormales(std::mt19937& azar, int32_t, int)
{
    const auto m = static_cast<float>(azar() % (1u << 23));
    const auto r = azar() % 3;
    return std::ldexp(r == 0 ? m : -m, -149) + (r == 2 ? FLT_MIN : 0.0f);
}

// Runs of equal rows, few distinct values.
float duplicados(std::mt19937&, int32_t i, int j)
{
    return static_cast<float>((i / 50 + j) % 7) * 0.25f - 0.75f;
}

// The largest float beside 1: no int64 holds both in one unit.
float lejanos(std::mt19937& azar, int32_t i, int)
{
    return i == 3 ? FLT_MAX : uniforme(azar, i, 0);
}

float no_finitos(std::mt19937& azar, int32_t i, int j)
{
    if (i == 5 && j == 2) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return i == 9 && j == 0 ? -INFINITY : uniforme(azar, i, j);
}

void llenar(const caso_sumas& c)
{
    std::mt19937 azar(11);
    for (int32_t i = 0; i < c.nvec; ++i) {
        for (int j = 0; j < DIM_VEC; ++j) {
            mvec[i][j] = c.valor(azar, i, j);
        }
    }
}

// The assignments of a run, elements 2p and 2p+1 always together: the
// first with groups NGRUPOS-2 and NGRUPOS-1 empty and group 0 of one
// element (the last); then rounds that move about a tenth of the pairs, one
// that moves most, and one that moves none.
std::vector<std::vector<int32_t>> asignaciones(int32_t nvec)
{
    std::mt19937 azar(5);
    std::vector<std::vector<int32_t>> r(1, std::vector<int32_t>(static_cast<size_t>(nvec)));
    for (int32_t i = 0; i < nvec; i += 2) {
        const auto g = 1 + static_cast<int32_t>(azar() % (NGRUPOS - 3));
        for (int32_t k = i; k < i + 2 && k < nvec; ++k) {
            r[0][static_cast<size_t>(k)] = k == nvec - 1 ? 0 : g;
        }
    }
    for (const unsigned parte : {10u, 10u, 90u, 0u, 10u}) {
        std::vector<int32_t> a = r.back();
        for (int32_t i = 0; i < nvec; i += 2) {
            if (azar() % 100 < parte) {
                const auto g = static_cast<int32_t>(azar() % NGRUPOS);
                for (int32_t k = i; k < i + 2 && k < nvec; ++k) {
                    a[static_cast<size_t>(k)] = g;
                }
            }
        }
        r.push_back(a);
    }
    return r;
}

class SumasEnteras : public ::testing::TestWithParam<caso_sumas> {};

TEST_P(SumasEnteras, EveryUpdateEqualsTheLiteralOne)
{
    const caso_sumas& c = GetParam();
    llenar(c);
    ngrupos = NGRUPOS;
    const auto rondas = asignaciones(c.nvec);
    for (const variante_lote* v : lotes_disponibles()) {
        for (const int hilos : {1, 2, 3, 8}) {
            fijar_hilos(hilos);
            // Five runs side by side from the same centroids: the literal
            // one, the integers finding the moves by comparing assignments,
            // and the integers handed the moves as an assignment makes them,
            // added up by the update or by the assignment's team, the last
            // with the centroids moved by that team too.
            static float cent[5][CAP_GRUPOS][DIM_VEC];
            for (int k = 0; k < NGRUPOS; ++k) {
                for (int j = 0; j < DIM_VEC; ++j) {
                    for (auto& c : cent) {
                        c[k][j] = static_cast<float>(k - j) * 0.125f;
                    }
                }
            }
            static sumas_enteras hallados;
            static sumas_enteras entregados;
            static sumas_enteras juntados;
            static sumas_enteras movidos;
            const bool toman = iniciar_sumas_enteras(&hallados, c.nvec, mvec, 0, c.nvec, false);
            ASSERT_EQ(toman, c.enteros) << v->nombre;
            ASSERT_EQ(iniciar_sumas_enteras(&entregados, c.nvec, mvec, 0, c.nvec, false), c.enteros);
            ASSERT_EQ(iniciar_sumas_enteras(&juntados, c.nvec, mvec, 0, c.nvec, false), c.enteros);
            ASSERT_EQ(iniciar_sumas_enteras(&movidos, c.nvec, mvec, 0, c.nvec, false), c.enteros);
            // The chains of the pairs that may round: in this thread for the
            // first, as without the memory of their members' lists; shared
            // among the threads for the others.
            hallados.con_cadena = false;
            if (!toman) {
                continue;
            }
            // The groups the assignment's team moved, over the rounds: none
            // would leave the fifth run equal to the literal one all the same.
            int32_t movidos_en_equipo = 0;
            for (size_t r = 0; r < rondas.size(); ++r) {
                const int32_t* asig = rondas[r].data();
                const int literal = nuevos_centroides_literal(mvec, cent[0], asig, c.nvec);
                const int por_comparacion = nuevos_centroides_en_enteros(*v, &hallados, mvec, cent[1], asig);
                // Only this round's marks counted.
                std::memset(movidos.hecho, 0, sizeof movidos.hecho);
                for (sumas_enteras* s : {&entregados, &juntados, &movidos}) {
                    if (r == 0) {
                        continue;
                    }
                    // Each thread hands over the moves of its own elements.
                    tomar_en_asignacion(s, s == &movidos ? cent[4] : nullptr);
                    const std::vector<int32_t>& antes = rondas[r - 1];
                    en_equipo([&] {
                        const int32_t t = este_hilo();
                        const int32_t n = hilos_de_la_region();
                        for (int32_t i = c.nvec * t / n; i < c.nvec * (t + 1) / n; ++i) {
                            if (antes[static_cast<size_t>(i)] != asig[i]) {
                                mover_elemento(*v, s, mvec, i, antes[static_cast<size_t>(i)], asig[i]);
                            }
                        }
                        tomar_movidas(*v, s, mvec);
                        if (s != &entregados) {
                            juntar_en_equipo(s);
                        }
                    });
                    s->juntadas = s != &entregados;
                }
                const int por_entrega = nuevos_centroides_en_enteros(*v, &entregados, mvec, cent[2], asig);
                const int por_equipo = nuevos_centroides_en_enteros(*v, &juntados, mvec, cent[3], asig);
                const int movidos_por_equipo = nuevos_centroides_en_enteros(*v, &movidos, mvec, cent[4], asig);
                for (int32_t g = 0; g < NGRUPOS; ++g) {
                    movidos_en_equipo += movidos.hecho[g];
                }
                const std::string donde = std::string(v->nombre) + ", " + std::to_string(hilos) +
                                          " threads, assignment " + std::to_string(r);
                EXPECT_EQ(por_comparacion, literal) << donde;
                EXPECT_EQ(por_entrega, literal) << donde;
                EXPECT_EQ(por_equipo, literal) << donde;
                EXPECT_EQ(movidos_por_equipo, literal) << donde;
                EXPECT_EQ(std::memcmp(cent[1], cent[0], sizeof cent[0]), 0) << donde << ", moves found";
                EXPECT_EQ(std::memcmp(cent[2], cent[0], sizeof cent[0]), 0) << donde << ", moves handed over";
                EXPECT_EQ(std::memcmp(cent[3], cent[0], sizeof cent[0]), 0) << donde << ", added up by the team";
                EXPECT_EQ(std::memcmp(cent[4], cent[0], sizeof cent[0]), 0) << donde << ", moved by the team";
            }
            EXPECT_GT(movidos_en_equipo, 0) << v->nombre << ", " << hilos << " threads: no group moved by the team";
            liberar_sumas_enteras(&hallados);
            liberar_sumas_enteras(&entregados);
            liberar_sumas_enteras(&juntados);
            liberar_sumas_enteras(&movidos);
        }
    }
    fijar_hilos(1);
}

// A chain that rounds where it shows in a centroid. Group 0's component 0:
// 2, 2 + 2^-22, 2^-51 and 2^-51. The chain reaches 4 + 2^-22 exactly; each
// 2^-51 is half the spacing of doubles at 4, a tie, and rounds away to the
// even neighbour, so the mean is 1 + 2^-24, halfway between two floats,
// narrowed to the even one, 1. The exact sum, 4 + 2^-22 + 2^-50, a double,
// has its mean above halfway, 1 + 2^-23 as a float: the group must take the
// chain. Then both small ones leave (the group's bits still hold them), and
// the two left have sums that do not round.
TEST(SumasEnteras, AChainThatRoundsIsTakenAndLeftWhenItNoLongerRounds)
{
    ngrupos = 2;
    constexpr int32_t N = 8;
    const float componente[N] = {2.0f, 2.0f + 0x1.0p-22f, 0x1.0p-51f, 0x1.0p-51f, 0.5f, 0.25f, 0.75f, 1.0f};
    for (int32_t i = 0; i < N; ++i) {
        for (int j = 0; j < DIM_VEC; ++j) {
            mvec[i][j] = j == 0 ? componente[i] : static_cast<float>(i);
        }
    }
    std::vector<int32_t> asig = {0, 0, 0, 0, 1, 1, 1, 1};
    const variante_lote& v = lote_elegido(true);
    // Group 0's other components and group 1's do not round: only the pair
    // (0, 0) takes the chain, its members in the parts of up to 8 threads.
    for (const int hilos : {1, 2, 3, 8}) {
        fijar_hilos(hilos);
        static float cent[2][CAP_GRUPOS][DIM_VEC];
        std::memset(cent, 0, sizeof cent);
        static sumas_enteras s;
        ASSERT_TRUE(iniciar_sumas_enteras(&s, N, mvec, 0, N, false));
        for (const bool mueve : {false, true}) {
            if (mueve) {
                asig[2] = 1;
                asig[3] = 1;
            }
            nuevos_centroides_literal(mvec, cent[0], asig.data(), N);
            nuevos_centroides_en_enteros(v, &s, mvec, cent[1], asig.data());
            EXPECT_EQ(std::memcmp(cent[1], cent[0], sizeof cent[0]), 0) << hilos << " threads, moved " << mueve;
        }
        liberar_sumas_enteras(&s);
        asig[2] = 0;
        asig[3] = 0;
    }
    fijar_hilos(1);
    float cent[CAP_GRUPOS][DIM_VEC] = {};
    nuevos_centroides_literal(mvec, cent, asig.data(), N);
    EXPECT_EQ(cent[0][0], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Datos, SumasEnteras,
    ::testing::Values(caso_sumas{"uniform", 30000, uniforme, true},
                      caso_sumas{"values_near_zero_beside_large_ones", 30000, cerca_de_cero, true},
                      caso_sumas{"exact_cancellation", 6000, cancelan, true},
                      caso_sumas{"largest_magnitudes", 6000, grandes, true},
                      caso_sumas{"subnormals", 6000, subnormales, true},
                      caso_sumas{"duplicates", 6000, duplicados, true},
                      caso_sumas{"one_element", 1, uniforme, true},
                      caso_sumas{"magnitudes_too_far_apart", 600, lejanos, false},
                      caso_sumas{"nan_and_infinities", 600, no_finitos, false}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
