// Micro-benchmarks of each hot routine, literal loop beside fast path:
// nanoseconds per pair for the density, per element and centroid for the
// assignment, per number for reading, per element for the medians.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "evaluation/evaluacion.h"
#include "run/ejecucion.h"
#include "run/lector.h"

namespace {

void llenar(int32_t n)
{
    static int32_t hecho = 0;
    if (hecho >= n) {
        return;
    }
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int32_t i = 0; i < n; ++i) {
        for (int j = 0; j < DIM_VEC; ++j) {
            mvec[i][j] = u(rng);
        }
        for (int j = 0; j < NUM_CAMPOS; ++j) {
            mcam[i][j] = (u(rng) + 1.0f) / 2.0f;
        }
    }
    hecho = n;
}

constexpr int32_t MIEMBROS = 3000;

void preparar_grupo()
{
    llenar(MIEMBROS);
    listag[0].nmiembros = MIEMBROS;
    for (int32_t i = 0; i < MIEMBROS; ++i) {
        listag[0].miembros[i] = i;
    }
}

// Sets the items processed and a counter "ns_por_item" of nanoseconds per item (shown with an "s" unit).
void por_item(benchmark::State& s, int64_t items)
{
    s.SetItemsProcessed(items);
    s.counters["ns_por_item"] = benchmark::Counter(static_cast<double>(items) / 1e9,
                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void pares(benchmark::State& s)
{
    por_item(s, s.iterations() * int64_t{MIEMBROS} * (MIEMBROS - 1) / 2);
}

void densidad_literal(benchmark::State& s)
{
    preparar_grupo();
    for (auto _ : s) {
        benchmark::DoNotOptimize(densidad_grupo_literal(mvec, listag[0]));
    }
    pares(s);
}

void densidad_rapida(benchmark::State& s, const variante_lote* v)
{
    preparar_grupo();
    for (auto _ : s) {
        benchmark::DoNotOptimize(densidad_grupo(*v, mvec, listag[0]));
    }
    pares(s);
}

// The densities of a whole clustering, eight groups of MIEMBROS, per pair:
// the literal loop against the program's.
constexpr int32_t GRUPOS = 8;

void preparar_grupos()
{
    llenar(GRUPOS * MIEMBROS);
    for (int32_t g = 0; g < GRUPOS; ++g) {
        listag[g].nmiembros = MIEMBROS;
        for (int32_t i = 0; i < MIEMBROS; ++i) {
            listag[g].miembros[i] = g * MIEMBROS + i;
        }
    }
}

void densidades_literal(benchmark::State& s)
{
    preparar_grupos();
    float densidad[GRUPOS];
    for (auto _ : s) {
        for (int32_t g = 0; g < GRUPOS; ++g) {
            densidad[g] = densidad_grupo_literal(mvec, listag[g]);
        }
        benchmark::DoNotOptimize(densidad);
    }
    por_item(s, s.iterations() * GRUPOS * int64_t{MIEMBROS} * (MIEMBROS - 1) / 2);
}

void densidades_rapidas(benchmark::State& s)
{
    preparar_grupos();
    float densidad[GRUPOS];
    for (auto _ : s) {
        densidades(lote_elegido(true), mvec, listag, GRUPOS, densidad);
        benchmark::DoNotOptimize(densidad);
    }
    por_item(s, s.iterations() * GRUPOS * int64_t{MIEMBROS} * (MIEMBROS - 1) / 2);
}

constexpr int32_t ELEMENTOS = 20000;
int32_t asig[ELEMENTOS];
float cent[CAP_GRUPOS][DIM_VEC];

void preparar_asignacion()
{
    llenar(ELEMENTOS);
    ngrupos = 95;
    inicializar_centroides(cent);
}

void asignacion_literal(benchmark::State& s)
{
    preparar_asignacion();
    for (auto _ : s) {
        grupo_cercano_literal(ELEMENTOS, mvec, cent, asig);
        benchmark::ClobberMemory();
    }
    por_item(s, s.iterations() * int64_t{ELEMENTOS} * ngrupos);
}

void asignacion_rapida(benchmark::State& s, const variante_lote* v)
{
    preparar_asignacion();
    for (auto _ : s) {
        grupo_cercano(*v, ELEMENTOS, mvec, cent, asig);
        benchmark::ClobberMemory();
    }
    por_item(s, s.iterations() * int64_t{ELEMENTOS} * ngrupos);
}

constexpr int64_t NUMEROS = 400000;

std::string fichero_numeros()
{
    static std::string ruta;
    if (ruta.empty()) {
        char plantilla[] = "/tmp/vecpal_micro.XXXXXX";
        const int fd = mkstemp(plantilla);
        std::FILE* f = fdopen(fd, "w");
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int64_t i = 0; i < NUMEROS; ++i) {
            std::fprintf(f, i % 40 == 39 ? "%.6f\n" : "%.6f ", u(rng));
        }
        std::fclose(f);
        ruta = plantilla;
        std::atexit([] { std::remove(ruta.c_str()); });
    }
    return ruta;
}

template <void (*Leer)(std::FILE*, float*, int64_t)>
void lectura(benchmark::State& s)
{
    const std::string ruta = fichero_numeros();
    static std::vector<float> destino(NUMEROS);
    for (auto _ : s) {
        std::FILE* f = std::fopen(ruta.c_str(), "r");
        Leer(f, destino.data(), NUMEROS);
        std::fclose(f);
        benchmark::ClobberMemory();
    }
    por_item(s, s.iterations() * NUMEROS);
}

// The median of one field over a group of n elements, as the analysis does it.
template <void (*Ordenar)(double*, int32_t)>
void medianas(benchmark::State& s)
{
    const auto n = static_cast<int32_t>(s.range(0));
    llenar(n);
    std::vector<double> v(static_cast<size_t>(n));
    for (auto _ : s) {
        for (int32_t p = 0; p < n; ++p) {
            v[static_cast<size_t>(p)] = static_cast<double>(mcam[p][3]);
        }
        Ordenar(v.data(), n);
        benchmark::DoNotOptimize(v[static_cast<size_t>(n / 2)]);
    }
    por_item(s, s.iterations() * n);
}

// The whole analysis over 40,000 elements in 18 groups of uneven sizes, per
// element and field.
template <void (*Analizar)(const lista_miembros*, const float (*)[NUM_CAMPOS], info_campo*)>
void analisis(benchmark::State& s)
{
    constexpr int32_t n = 40000;
    llenar(n);
    const int32_t guardado = ngrupos;
    ngrupos = 18;
    for (int32_t g = 0; g < ngrupos; ++g) {
        listag[g].nmiembros = 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        lista_miembros& l = listag[(i * 7 + i / 3) % 18 % (1 + i % 18)];
        l.miembros[l.nmiembros++] = i;
    }
    info_campo r[NUM_CAMPOS];
    for (auto _ : s) {
        Analizar(listag, mcam, r);
        benchmark::DoNotOptimize(r);
    }
    ngrupos = guardado;
    por_item(s, s.iterations() * n * NUM_CAMPOS);
}

int registrar()
{
    benchmark::RegisterBenchmark("densidad/literal", densidad_literal)->Unit(benchmark::kMillisecond);
    for (const variante_lote* v : lotes_disponibles()) {
        benchmark::RegisterBenchmark((std::string("densidad/") + v->nombre).c_str(), densidad_rapida, v)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("densidades/literal", densidades_literal)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("densidades/rapidas", densidades_rapidas)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("asignacion/literal", asignacion_literal)->Unit(benchmark::kMillisecond);
    for (const variante_lote* v : lotes_disponibles()) {
        benchmark::RegisterBenchmark((std::string("asignacion/") + v->nombre).c_str(), asignacion_rapida, v)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("lectura/literal", lectura<leer_reales_literal>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("lectura/rapida", lectura<leer_reales>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("medianas/literal", medianas<ordenar_vector_literal>)->Arg(3000)->Arg(20000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("medianas/rapida", medianas<ordenar_vector>)->Arg(3000)->Arg(20000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("analisis/literal", analisis<analisis_campos_literal>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("analisis/rapida", analisis<analisis_campos>)->Unit(benchmark::kMillisecond);
    return 0;
}

const int registrado = registrar();

}  // namespace

BENCHMARK_MAIN();
