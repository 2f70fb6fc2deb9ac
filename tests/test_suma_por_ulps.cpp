// The chain of additions by whole numbers of ulps against the chain itself:
// sequences made to cross binades, to tie, to be subnormal, zero, huge, NaN
// or infinite, for 1, 2, 3 and 8 threads; a run's record at the edges of its
// binade, by every form of its loop; and the densities of groups large
// enough to be shared, with duplicates, ties, empty groups and non-finite
// components, against the literal loop.
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "clustering/lote.h"
#include "common/reparto.h"
#include "common/suma.h"
#include "evaluation/evaluacion.h"
#include "evaluation/suma_por_ulps.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
const double NAN_ = std::numeric_limits<double>::quiet_NaN();

double cadena(const std::vector<double>& d, double s = 0.0)
{
    for (const double x : d) {
        s = sumar(s, x);
    }
    return s;
}

double por_ulps(const std::vector<double>& d, bool sin_nan, cuenta_ulps* cuenta = nullptr,
                desvio_binada desvio = nullptr)
{
    return suma_por_ulps(
        static_cast<int64_t>(d.size()),
        [&](int64_t desde, int64_t hasta, double* t) {
            for (int64_t i = desde; i < hasta; ++i) {
                *t++ = d[static_cast<size_t>(i)];
            }
        },
        sin_nan, cuenta, desvio);
}

struct caso_suma {
    const char* nombre;
    std::function<std::vector<double>()> terminos;
    bool sin_nan = true;
    bool casi_sin_cadena = false;  // most terms must go through the records
};

void PrintTo(const caso_suma& c, std::ostream* os) { *os << c.nombre; }

std::vector<double> uniformes(size_t n, double escala, uint64_t semilla)
{
    std::mt19937_64 rng(semilla);
    std::uniform_real_distribution<double> u(0.0, escala);
    std::vector<double> d(n);
    for (double& x : d) {
        x = u(rng);
    }
    return d;
}

// After a first term of 2^53 (ulp 2), whole terms: every odd one is a tie.
std::vector<double> empates()
{
    std::mt19937_64 rng(3);
    std::vector<double> d{0x1p53};
    for (int i = 0; i < 200000; ++i) {
        d.push_back(static_cast<double>(rng() % 8));
    }
    return d;
}

std::vector<double> con(std::vector<double> d, size_t donde, double x)
{
    d[donde] = x;
    return d;
}

const caso_suma CASOS_SUMA[] = {
    {"uniform_terms_crossing_many_binades", [] { return uniformes(400000, 1.0, 1); }, true, true},
    {"growing_terms", [] {
         std::vector<double> d(300000);
         for (size_t i = 0; i < d.size(); ++i) {
             d[i] = std::ldexp(1.0 + static_cast<double>(i % 977) / 977.0, static_cast<int>(i / 4000));
         }
         return d;
     }},
    {"magnitudes_from_2_to_the_minus_60_to_2_to_the_60", [] {
         std::mt19937_64 rng(7);
         std::vector<double> d(200000);
         for (double& x : d) {
             x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 113);
         }
         return d;
     }},
    {"exact_half_integer_ties", empates},
    {"all_equal", [] { return std::vector<double>(300000, 0.1); }, true, true},
    {"all_zero", [] { return std::vector<double>(100000, 0.0); }, true, true},
    {"zeros_of_both_signs_then_ones", [] {
         std::vector<double> d(150000, 1.0);
         for (size_t i = 0; i < 70000; ++i) {
             d[i] = i % 3 == 0 ? -0.0 : 0.0;
         }
         return d;
     }},
    {"first_term_zero", [] { return con(uniformes(100000, 2.0, 4), 0, 0.0); }},
    {"subnormal_terms", [] {
         std::vector<double> d(120000, 0x1p-1074);
         for (size_t i = 60000; i < d.size(); ++i) {
             d[i] = i % 2 == 0 ? 0x1p-1030 : 0x1.8p-1000;
         }
         return d;
     }},
    {"tiny_normal_terms", [] { return uniformes(100000, 0x1p-1000, 5); }},
    {"huge_terms_to_infinity", [] { return uniformes(100000, 1e304, 6); }},
    {"a_term_of_2_to_the_60_later", [] { return con(uniformes(100000, 1.0, 8), 50000, 0x1p60); }},
    {"an_infinity_in_the_middle", [] { return con(uniformes(100000, 1.0, 9), 40000, INF); }},
    {"a_nan_in_the_middle", [] { return con(con(uniformes(100000, 1.0, 10), 40000, NAN_), 41000, -NAN_); }, false},
    {"an_infinity_then_a_nan", [] { return con(con(uniformes(100000, 1.0, 11), 20000, INF), 70000, NAN_); }, false},
    {"ones_up_to_2_to_the_53_where_they_tie", [] {
         // The sum crosses 2^52 and reaches 2^53 within pieces; from there
         // each 1 is a tie and the chain stays at 2^53.
         std::vector<double> d(200000, 1.0);
         d[0] = 0x1p52 - 70000.0;
         d[90000] = 0x1p52 - 40000.0;
         return d;
     }},
    {"few_terms", [] { return uniformes(3, 1.0, 12); }},
    {"no_terms", [] { return std::vector<double>(); }},
};

class SumaPorUlps : public ::testing::TestWithParam<caso_suma> {};

TEST_P(SumaPorUlps, EveryThreadCountGivesTheChainsBits)
{
    const caso_suma& c = GetParam();
    const std::vector<double> d = c.terminos();
    const double esperada = cadena(d);
    for (const int hilos : {1, 2, 3, 8}) {
        fijar_hilos(hilos);
        cuenta_ulps cuenta;
        const double s = por_ulps(d, c.sin_nan, &cuenta);
        EXPECT_EQ(std::bit_cast<uint64_t>(s), std::bit_cast<uint64_t>(esperada))
            << hilos << " threads: " << s << " for " << esperada;
        EXPECT_EQ(cuenta.terminos, static_cast<int64_t>(d.size()));
        if (c.casi_sin_cadena) {
            EXPECT_LT(cuenta.en_cadena * 10, cuenta.terminos) << hilos << " threads";
        }
    }
    fijar_hilos(1);
}

INSTANTIATE_TEST_SUITE_P(Secuencias, SumaPorUlps, ::testing::ValuesIn(CASOS_SUMA),
                         [](const auto& info) { return std::string(info.param.nombre); });

// Predictions of the running sum forced wrong: the binades a piece's
// records are computed for, from the estimate's.
struct caso_desvio {
    const char* nombre;
    desvio_binada desvio;
    bool todo_en_cadena;  // no record can serve: every term re-added one by one
};

const caso_desvio DESVIOS[] = {
    {"far_too_low", [](int32_t, int64_t, int e0) { return e0 - 60; }, true},
    {"far_too_high", [](int32_t, int64_t, int e0) { return e0 + 60; }, false},
    {"one_binade_low", [](int32_t, int64_t, int e0) { return e0 - 1; }, false},
    {"two_binades_high", [](int32_t, int64_t, int e0) { return e0 + 2; }, false},
    {"wrong_for_some_pieces_only",
     [](int32_t, int64_t c, int e0) { return c % 3 == 1 ? e0 + 5 : c % 7 == 2 ? e0 - 3 : e0; }, false},
    {"beyond_every_binade", [](int32_t, int64_t c, int) { return c % 2 == 0 ? -5000 : 5000; }, true},
};

TEST(SumaPorUlps, APredictionForcedWrongStillGivesTheChainsBits)
{
    for (const caso_suma& c : CASOS_SUMA) {
        const std::vector<double> d = c.terminos();
        const double esperada = cadena(d);
        for (const caso_desvio& x : DESVIOS) {
            for (const int hilos : {1, 3, 8}) {
                fijar_hilos(hilos);
                cuenta_ulps cuenta;
                const double s = por_ulps(d, c.sin_nan, &cuenta, x.desvio);
                EXPECT_EQ(std::bit_cast<uint64_t>(s), std::bit_cast<uint64_t>(esperada))
                    << c.nombre << ", " << x.nombre << ", " << hilos << " threads: " << s << " for " << esperada;
                // Where the records would serve (and not only zeros), a
                // prediction none can meet leaves every term to the chain.
                if (x.todo_en_cadena && c.casi_sin_cadena && esperada != 0.0) {
                    EXPECT_EQ(cuenta.en_cadena, cuenta.terminos) << c.nombre << ", " << x.nombre;
                }
            }
        }
    }
    fijar_hilos(1);
}

TEST(SumaPorUlps, ARunIsTakenWhenItsSumStaysInItsBinadeAndRefusedWhenItLeaves)
{
    // From s = 1 (ulp 2^-52): a run of 2^52 - 1 ulps ends at the largest
    // double below 2; one more ulp would reach 2, the next binade.
    const double u = 0x1p-52;
    std::vector<double> d(PARES_CORRIDA, 0.0);
    d[0] = (0x1p52 - 1.0 - (PARES_CORRIDA - 1)) * u;
    for (int32_t i = 1; i < PARES_CORRIDA; ++i) {
        d[i] = u;
    }
    registro_corrida r;
    registrar_corrida(d.data(), PARES_CORRIDA, 0, &r);
    double s = 1.0;
    ASSERT_TRUE(sumar_corrida(&s, 0, r));
    EXPECT_EQ(s, std::nextafter(2.0, 0.0));
    EXPECT_EQ(s, cadena(d, 1.0));
    d[1] = 2 * u;
    registrar_corrida(d.data(), PARES_CORRIDA, 0, &r);
    s = 1.0;
    EXPECT_FALSE(sumar_corrida(&s, 0, r));
    EXPECT_EQ(s, 1.0);
    // From the next binade (ulp 2u) these terms of one u are ties; terms of
    // three u are one and a half ulps there too; of four, two ulps.
    s = 2.0;
    EXPECT_FALSE(sumar_corrida(&s, 0, r));
    std::vector<double> tres(PARES_CORRIDA, 3 * u);
    registrar_corrida(tres.data(), PARES_CORRIDA, 0, &r);
    EXPECT_FALSE(sumar_corrida(&s, 0, r));
    std::vector<double> cuatro(PARES_CORRIDA, 4 * u);
    registrar_corrida(cuatro.data(), PARES_CORRIDA, 0, &r);
    ASSERT_TRUE(sumar_corrida(&s, 0, r));
    EXPECT_EQ(s, cadena(cuatro, 2.0));
    // A sum in neither binade of the record, or not normal, is refused.
    for (const double otra : {0.5, 4.0, 0x1p-1060, -1.0, INF, NAN_}) {
        s = otra;
        EXPECT_FALSE(sumar_corrida(&s, 0, r)) << otra;
    }
}

TEST(SumaPorUlps, EveryRunTakenFromAnySumGivesTheChainsResult)
{
    // Random sums and runs of terms near the sums' ulps: whole, half-integer
    // and fractional multiples, zeros and a few larger ones. Whenever a
    // record is taken, it must give what the chain gives.
    std::mt19937_64 rng(21);
    int tomadas = 0;
    for (int caso = 0; caso < 4000; ++caso) {
        const int e = static_cast<int>(rng() % 1980) - 957;
        const double s0 = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, e);
        int e0 = 0;
        ASSERT_TRUE(binada_de(s0, &e0));
        e0 -= static_cast<int>(rng() % 2);  // the sum in the record's first or second binade
        const double u = std::ldexp(1.0, e - 52);
        const auto m = static_cast<int32_t>(1 + rng() % PARES_CORRIDA);
        std::vector<double> d(static_cast<size_t>(m));
        const int tipo = caso % 4;
        for (double& x : d) {
            const double entero = static_cast<double>(rng() % (tipo == 3 ? (uint64_t{1} << 45) : 6));
            switch (rng() % 4) {
                case 0: x = entero * u; break;
                case 1: x = (entero + (tipo == 1 ? 0.5 : 0.25)) * u; break;
                case 2: x = std::ldexp(static_cast<double>(rng() >> 11), e - 52 - 53 + static_cast<int>(rng() % 4)); break;
                default: x = tipo == 2 ? 0.0 : static_cast<double>(rng() >> 11) * u * 0x1p-53; break;
            }
        }
        // Every form of the records' loop this CPU runs gives the same
        // records, and a record taken gives the chain's result.
        registro_corrida r;
        registrar_corrida(d.data(), m, e0, &r);
        for (const forma_registro& f : formas_registro()) {
            registro_corrida rf;
            registrar_corrida(d.data(), m, e0, &rf, f);
            ASSERT_EQ(rf.ulps[0], r.ulps[0]) << f.nombre << ", case " << caso;
            ASSERT_EQ(rf.ulps[1], r.ulps[1]) << f.nombre << ", case " << caso;
            ASSERT_EQ(rf.ceros, r.ceros) << f.nombre << ", case " << caso;
        }
        double s = s0;
        if (sumar_corrida(&s, e0, r)) {
            ++tomadas;
            ASSERT_EQ(std::bit_cast<uint64_t>(s), std::bit_cast<uint64_t>(cadena(d, s0))) << "case " << caso;
        } else {
            EXPECT_EQ(s, s0);
        }
    }
    EXPECT_GT(tomadas, 1000);
    EXPECT_FALSE(formas_registro().empty());
}

// ---- Densities of shared groups ----

void llenar(int32_t n, uint64_t semilla, float escala)
{
    std::mt19937_64 rng(semilla);
    for (int32_t i = 0; i < n; ++i) {
        for (int j = 0; j < DIM_VEC; ++j) {
            // A coarse grid, so that distances repeat and sums of ulps tie.
            mvec[i][j] = escala * static_cast<float>(static_cast<int>(rng() % 9) - 4);
        }
    }
}

struct caso_densidad {
    const char* nombre;
    float especial;  // put in one component of a few members of the large group; 0 for none
    float escala = 1.0f;
    bool duplicados = false;  // the large group's members mostly one element
    bool dos_grandes = false;  // a second large group, shared beside the first where the threads are enough
};

void PrintTo(const caso_densidad& c, std::ostream* os) { *os << c.nombre; }

class DensidadCompartida : public ::testing::TestWithParam<caso_densidad> {};

TEST_P(DensidadCompartida, EveryThreadCountGivesTheLiteralDensities)
{
    const caso_densidad& c = GetParam();
    constexpr int32_t N = 3000;
    llenar(N, 17, c.escala);
    std::mt19937_64 rng(31);
    // Group 0 holds most pairs, then groups empty, of one member, small (and
    // group 5 large, in some cases).
    const int32_t k = 9;
    for (int32_t g = 0; g < k; ++g) {
        lista_miembros& l = listag[g];
        l.nmiembros = g == 0                      ? 2500
                      : g == 2                    ? 1
                      : g == 5 && c.dos_grandes   ? 1800
                      : g % 3 == 1                ? 0
                                                  : static_cast<int32_t>(20 + rng() % 300);
        for (int32_t p = 0; p < l.nmiembros; ++p) {
            l.miembros[p] = c.duplicados && g == 0 && p % 10 != 9 ? 7 : static_cast<int32_t>(rng() % N);
        }
    }
    if (c.especial != 0.0f) {
        for (const int32_t p : {0, 1300, 2499}) {
            mvec[listag[0].miembros[p]][5] = c.especial;
        }
    }
    float literal[CAP_GRUPOS];
    for (int32_t g = 0; g < k; ++g) {
        literal[g] = densidad_grupo_literal(mvec, listag[g]);
    }
    for (const variante_lote* v : lotes_disponibles()) {
        for (const int hilos : {1, 2, 3, 8}) {
            fijar_hilos(hilos);
            float rapidas[CAP_GRUPOS];
            densidades(*v, mvec, listag, k, rapidas);
            for (int32_t g = 0; g < k; ++g) {
                EXPECT_EQ(std::bit_cast<uint32_t>(rapidas[g]), std::bit_cast<uint32_t>(literal[g]))
                    << v->nombre << ", " << hilos << " threads, group " << g << ": " << rapidas[g] << " for "
                    << literal[g];
            }
        }
    }
    fijar_hilos(1);
}

INSTANTIATE_TEST_SUITE_P(
    Grupos, DensidadCompartida,
    ::testing::Values(caso_densidad{"grid_values", 0.0f}, caso_densidad{"duplicated_members", 0.0f, 1.0f, true},
                      caso_densidad{"all_members_alike", 0.0f, 0.0f},
                      caso_densidad{"a_nan_component", std::numeric_limits<float>::quiet_NaN()},
                      caso_densidad{"an_infinite_component", std::numeric_limits<float>::infinity()},
                      caso_densidad{"overflowing_differences", 0.0f, 8e37f},
                      caso_densidad{"tiny_values", 0.0f, 0x1p-140f},
                      caso_densidad{"two_large_groups", 0.0f, 1.0f, false, true},
                      caso_densidad{"two_large_groups_one_with_a_nan", std::numeric_limits<float>::quiet_NaN(), 1.0f,
                                    false, true}),
    [](const auto& info) { return std::string(info.param.nombre); });

}  // namespace
