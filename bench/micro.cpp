// Micro-benchmarks of each hot routine, literal loop beside fast path:
// nanoseconds per pair for the density, per element and centroid for the
// assignment, per number for reading, per element for the medians.
#include <immintrin.h>
#include <unistd.h>

#include <cfloat>
#include <cstring>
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

// A group whose transposed members (3.2 MB) do not fit in the second-level
// cache, as the largest groups of a full-capacity run.
constexpr int32_t MIEMBROS_GRANDE = 20000;

void densidad_grande(benchmark::State& s, const variante_lote* v)
{
    llenar(MIEMBROS_GRANDE);
    lista_miembros& l = listag[1];
    l.nmiembros = MIEMBROS_GRANDE;
    for (int32_t i = 0; i < MIEMBROS_GRANDE; ++i) {
        l.miembros[i] = i;
    }
    for (auto _ : s) {
        benchmark::DoNotOptimize(densidad_grupo(*v, mvec, l));
    }
    por_item(s, s.iterations() * int64_t{MIEMBROS_GRANDE} * (MIEMBROS_GRANDE - 1) / 2);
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

// The floor of the fused AVX-512 density kernel: its own instruction mix
// with no loads and independent chains, on this machine. A pass of the
// kernel takes 64 pairs through the 40 components: per component 8 float
// differences (half of them as a * 1 - b on the multiply-add pipes), 8
// widenings to double and 8 fused square-and-adds, and beside them 64
// additions of the previous batch's distances to the running sum (here as
// their x * 1 + s), and spread over it the 8 square roots of the pass
// before. One loop of the probe is 5
// components of that pass, that is 8 pairs' work: 40 of each vector
// instruction, 8 scalar additions and one square root. The counter gives
// its time per pair, to set beside densidad/avx512_fma.
#define SONDA_COMPONENTE                                                                                          \
    "vsubps %%ymm31, %%ymm0, %%ymm0\n"                                                                            \
    "vsubps %%ymm31, %%ymm1, %%ymm1\n"                                                                            \
    "vsubps %%ymm31, %%ymm2, %%ymm2\n"                                                                            \
    "vsubps %%ymm31, %%ymm3, %%ymm3\n"                                                                            \
    "vfmsub132ps %%ymm30, %%ymm31, %%ymm4\n"                                                                      \
    "vfmsub132ps %%ymm30, %%ymm31, %%ymm5\n"                                                                      \
    "vfmsub132ps %%ymm30, %%ymm31, %%ymm6\n"                                                                      \
    "vfmsub132ps %%ymm30, %%ymm31, %%ymm7\n"                                                                      \
    "vcvtps2pd %%ymm0, %%zmm8\n"                                                                                  \
    "vcvtps2pd %%ymm1, %%zmm9\n"                                                                                  \
    "vcvtps2pd %%ymm2, %%zmm10\n"                                                                                 \
    "vcvtps2pd %%ymm3, %%zmm11\n"                                                                                 \
    "vcvtps2pd %%ymm4, %%zmm12\n"                                                                                 \
    "vcvtps2pd %%ymm5, %%zmm13\n"                                                                                 \
    "vcvtps2pd %%ymm6, %%zmm14\n"                                                                                 \
    "vcvtps2pd %%ymm7, %%zmm15\n"                                                                                 \
    "vfmadd231pd %%zmm8, %%zmm8, %%zmm16\n"                                                                       \
    "vfmadd231pd %%zmm9, %%zmm9, %%zmm17\n"                                                                       \
    "vfmadd231pd %%zmm10, %%zmm10, %%zmm18\n"                                                                     \
    "vfmadd231pd %%zmm11, %%zmm11, %%zmm19\n"                                                                     \
    "vfmadd231pd %%zmm12, %%zmm12, %%zmm20\n"                                                                     \
    "vfmadd231pd %%zmm13, %%zmm13, %%zmm21\n"                                                                     \
    "vfmadd231pd %%zmm14, %%zmm14, %%zmm22\n"                                                                     \
    "vfmadd231pd %%zmm15, %%zmm15, %%zmm23\n"
#define SONDA_SUMA(r) "vfmadd231sd %%xmm29, %%xmm28, %%xmm" #r "\n"

// Whether this CPU runs the fused AVX-512 kernels; if not, s is skipped.
bool con_avx512(benchmark::State& s)
{
    for (const variante_lote* v : lotes_disponibles()) {
        if (std::string(v->nombre) == "avx512_fma") {
            return true;
        }
    }
    s.SkipWithError("no AVX-512 on this CPU");
    return false;
}

__attribute__((target("avx512f,avx512vl,fma"))) void sonda_avx512(benchmark::State& s)
{
    if (!con_avx512(s)) {
        return;
    }
    constexpr int64_t VUELTAS = 1 << 18;
    for (auto _ : s) {
        int64_t n = VUELTAS;
        // The running sum is one chain in the kernel, but its additions
        // overlap the vector work of the pass; here they are 8 chains, and
        // the square root one of its own, so that only throughput counts.
        asm volatile(
            "vxorps %%ymm31, %%ymm31, %%ymm31\n"
            "vxorps %%ymm30, %%ymm30, %%ymm30\n"
            "vxorps %%ymm29, %%ymm29, %%ymm29\n"
            "vxorps %%ymm28, %%ymm28, %%ymm28\n"
            "vxorps %%ymm27, %%ymm27, %%ymm27\n"
            "1:\n" SONDA_COMPONENTE SONDA_SUMA(24) SONDA_SUMA(25) SONDA_COMPONENTE SONDA_SUMA(26) SONDA_SUMA(27)
                SONDA_COMPONENTE SONDA_SUMA(24) SONDA_SUMA(25) SONDA_COMPONENTE SONDA_SUMA(26) SONDA_SUMA(27)
                    SONDA_COMPONENTE
            "vsqrtpd %%zmm27, %%zmm26\n"
            "dec %0\n"
            "jnz 1b\n"
            : "+r"(n)
            :
            : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
              "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21",
              "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
    }
    por_item(s, s.iterations() * VUELTAS * 8);
}

// The same mix with the kernel's loads and its loop, from tables in the
// first-level cache: per component the broadcast of a's component, the 8
// float differences taking the members' row from memory (a * 1 - b
// through a copy of a, as the compiler emits it), the widenings and the
// square-and-adds, 2 pending distances loaded and added, the pointers
// advanced; a square root every 5 components. What it takes beyond sonda
// is the cost of feeding the mix, which the kernel cannot avoid: the
// floor of this formulation, set beside densidad/avx512_fma.
#define SONDA_CARGA_COMPONENTE                                                                                    \
    "vbroadcastss (%2), %%ymm30\n"                                                                                \
    "vsubps (%1), %%ymm30, %%ymm0\n"                                                                              \
    "vmovaps %%ymm30, %%ymm4\n"                                                                                   \
    "vfmsub213ps 32(%1), %%ymm29, %%ymm4\n"                                                                       \
    "vsubps 64(%1), %%ymm30, %%ymm1\n"                                                                            \
    "vmovaps %%ymm30, %%ymm5\n"                                                                                   \
    "vfmsub213ps 96(%1), %%ymm29, %%ymm5\n"                                                                       \
    "vsubps 128(%1), %%ymm30, %%ymm2\n"                                                                           \
    "vmovaps %%ymm30, %%ymm6\n"                                                                                   \
    "vfmsub213ps 160(%1), %%ymm29, %%ymm6\n"                                                                      \
    "vsubps 192(%1), %%ymm30, %%ymm3\n"                                                                           \
    "vmovaps %%ymm30, %%ymm7\n"                                                                                   \
    "vfmsub213ps 224(%1), %%ymm29, %%ymm7\n"                                                                      \
    "vcvtps2pd %%ymm0, %%zmm8\n"                                                                                  \
    "vfmadd231pd %%zmm8, %%zmm8, %%zmm16\n"                                                                       \
    "vcvtps2pd %%ymm4, %%zmm9\n"                                                                                  \
    "vfmadd231pd %%zmm9, %%zmm9, %%zmm17\n"                                                                       \
    "vcvtps2pd %%ymm1, %%zmm10\n"                                                                                 \
    "vfmadd231pd %%zmm10, %%zmm10, %%zmm18\n"                                                                     \
    "vcvtps2pd %%ymm5, %%zmm11\n"                                                                                 \
    "vfmadd231pd %%zmm11, %%zmm11, %%zmm19\n"                                                                     \
    "vcvtps2pd %%ymm2, %%zmm12\n"                                                                                 \
    "vfmadd231pd %%zmm12, %%zmm12, %%zmm20\n"                                                                     \
    "vcvtps2pd %%ymm6, %%zmm13\n"                                                                                 \
    "vfmadd231pd %%zmm13, %%zmm13, %%zmm21\n"                                                                     \
    "vcvtps2pd %%ymm3, %%zmm14\n"                                                                                 \
    "vfmadd231pd %%zmm14, %%zmm14, %%zmm22\n"                                                                     \
    "vcvtps2pd %%ymm7, %%zmm15\n"                                                                                 \
    "vfmadd231pd %%zmm15, %%zmm15, %%zmm23\n"                                                                     \
    "vfmadd231sd (%3), %%xmm28, %%xmm24\n"                                                                        \
    "vfmadd231sd 8(%3), %%xmm28, %%xmm25\n"                                                                       \
    "add $256, %1\n"                                                                                              \
    "add $4, %2\n"                                                                                                \
    "add $16, %3\n"
#define SONDA_CARGA_CINCO                                                                                          \
    SONDA_CARGA_COMPONENTE SONDA_CARGA_COMPONENTE SONDA_CARGA_COMPONENTE SONDA_CARGA_COMPONENTE                   \
        SONDA_CARGA_COMPONENTE "vsqrtpd (%4), %%zmm26\n"

alignas(64) float sonda_miembros[DIM_VEC * 64];
alignas(64) float sonda_fila[DIM_VEC];
alignas(64) double sonda_pendientes[2 * DIM_VEC];
alignas(64) double sonda_raices[8];

__attribute__((target("avx512f,avx512vl,fma"))) void sonda_cargas_avx512(benchmark::State& s)
{
    if (!con_avx512(s)) {
        return;
    }
    for (int i = 0; i < DIM_VEC * 64; ++i) {
        sonda_miembros[i] = static_cast<float>(i % 97) * 0.01f;
    }
    for (int j = 0; j < DIM_VEC; ++j) {
        sonda_fila[j] = static_cast<float>(j) * 0.02f;
        sonda_pendientes[2 * j] = sonda_pendientes[2 * j + 1] = 1.0;
    }
    constexpr int64_t PASADAS = 1 << 15;  // of 64 pairs
    for (auto _ : s) {
        int64_t n = PASADAS;
        const float* t = sonda_miembros;
        const float* a = sonda_fila;
        const double* pend = sonda_pendientes;
        asm volatile(
            "vxorps %%ymm28, %%ymm28, %%ymm28\n"
            "vxorps %%ymm29, %%ymm29, %%ymm29\n"
            "1:\n" SONDA_CARGA_CINCO SONDA_CARGA_CINCO SONDA_CARGA_CINCO SONDA_CARGA_CINCO SONDA_CARGA_CINCO
                SONDA_CARGA_CINCO SONDA_CARGA_CINCO SONDA_CARGA_CINCO
            "sub $10240, %1\n"
            "sub $160, %2\n"
            "sub $640, %3\n"
            "dec %0\n"
            "jnz 1b\n"
            : "+r"(n), "+r"(t), "+r"(a), "+r"(pend)
            : "r"(sonda_raices)
            : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
              "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21",
              "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
    }
    por_item(s, s.iterations() * PASADAS * 64);
}

// The density's kernel alone, called as the density calls it: full passes
// of 64 lanes through the blocks of a MIEMBROS-member table (transposed as
// the density transposes it), each block for 8 rows, every call adding 64
// pending distances and taking the roots of the previous call's sums. What
// the whole density takes beyond it (densidad/avx512_fma) is its loop
// around the calls: the rows' buffers, the pending segments, the blocks'
// bounds.
void nucleo_densidad(benchmark::State& s, const variante_lote* v)
{
    llenar(MIEMBROS);
    constexpr int32_t BLOQUES = MIEMBROS / LOTE_MIEMBROS;
    constexpr size_t TAM = static_cast<size_t>(DIM_VEC) * LOTE_MIEMBROS;
    static std::vector<float> tabla(BLOQUES * TAM);
    for (int32_t q0 = 0; q0 < BLOQUES * LOTE_MIEMBROS; q0 += CARRILES_ELEMENTOS) {
        const float* filas[CARRILES_ELEMENTOS];
        for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
            filas[l] = mvec[q0 + l];
        }
        v->transponer_elementos(filas, tabla.data() + static_cast<size_t>(q0 / LOTE_MIEMBROS) * TAM + q0 % LOTE_MIEMBROS,
                                LOTE_MIEMBROS);
    }
    alignas(64) static double dist[2][LOTE_MIEMBROS];
    alignas(64) static double pend[LOTE_MIEMBROS];
    for (int l = 0; l < LOTE_MIEMBROS; ++l) {
        pend[l] = 1.0 / (l + 1);
    }
    double suma = 0.0;
    int actual = 0;
    int nraices = 0;
    for (auto _ : s) {
        for (int32_t b = 0; b < BLOQUES; ++b) {
            for (int32_t r = 0; r < 8; ++r) {
                v->a_miembros_diferidos(mvec[MIEMBROS - 1 - r], tabla.data() + static_cast<size_t>(b) * TAM,
                                        LOTE_MIEMBROS, 0, LOTE_MIEMBROS, dist[actual], pend, LOTE_MIEMBROS, &suma,
                                        dist[1 - actual], nraices);
                nraices = LOTE_MIEMBROS;
                actual = 1 - actual;
            }
        }
        benchmark::DoNotOptimize(suma);
    }
    por_item(s, s.iterations() * BLOQUES * 8 * LOTE_MIEMBROS);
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

// The floor of a density's one chain of additions: dependent double
// additions, one after another, as a sum in pair order makes them (the
// figure per pair of a group whose distances other cores would compute).
void sonda_cadena(benchmark::State& s)
{
    constexpr int64_t SUMAS = 1 << 22;
    const double x = 1.0;
    for (auto _ : s) {
        double suma = 0.0;
        int64_t quedan = SUMAS / 4;
        // Four additions a turn of the loop, each on the one before; the
        // sum stays in its register.
        asm volatile("1:\n"
                     "addsd %2, %0\n"
                     "addsd %2, %0\n"
                     "addsd %2, %0\n"
                     "addsd %2, %0\n"
                     "dec %1\n"
                     "jnz 1b\n"
                     : "+x"(suma), "+r"(quedan)
                     : "x"(x));
        benchmark::DoNotOptimize(suma);
    }
    por_item(s, s.iterations() * SUMAS);
}

// Step 3's float pass against its floor. filtrados: the kernel of the
// assignment's step 3 on two batches of 8 elements against 40 centroids
// none of which any lane can take (the common case), per lane and centroid.
// sonda_flotante: its instruction mix alone, from the first-level cache:
// per component of 8 centroids, the 16 lanes' floats loaded once and 8
// subtractions of a broadcast centroid component with 8 fused square-and-adds
// on independent chains; per lane and centroid.
constexpr int POSICIONES = 40;

void filtrados(benchmark::State& s, const variante_lote* v)
{
    llenar(2 * CARRILES_ELEMENTOS);
    static float cent_f[CAP_GRUPOS][DIM_VEC];
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& fila : cent_f) {
        for (float& c : fila) {
            c = 4.0f * u(rng);
        }
    }
    alignas(64) float xt[2][DIM_VEC * CARRILES_ELEMENTOS];
    const float* filas[CARRILES_ELEMENTOS];
    for (int b = 0; b < 2; ++b) {
        for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
            filas[l] = mvec[b * CARRILES_ELEMENTOS + l];
        }
        v->transponer_elementos(filas, xt[b], CARRILES_ELEMENTOS);
    }
    int32_t k[POSICIONES];
    for (int p = 0; p < POSICIONES; ++p) {
        k[p] = p + 1;
    }
    const int m[2] = {POSICIONES, POSICIONES};
    for (auto _ : s) {
        eleccion_elementos e[2];
        for (int b = 0; b < 2; ++b) {
            for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
                e[b].mejor[l] = 1.0;  // nearer than every centroid of k
                e[b].segunda[l] = DBL_MAX;
                e[b].grupo[l] = 0.0;
            }
        }
        v->elementos_filtrados(xt[0], cent_f, k, m, 2, e);
        benchmark::DoNotOptimize(e);
    }
    por_item(s, s.iterations() * 2 * CARRILES_ELEMENTOS * POSICIONES);
}

__attribute__((target("avx512f,avx512vl,avx512dq,fma"))) void sonda_flotante(benchmark::State& s)
{
    if (!con_avx512(s)) {
        return;
    }
    alignas(64) static float x[DIM_VEC][16];
    alignas(64) static float c[8][DIM_VEC];
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& fila : x) {
        for (float& v : fila) {
            v = u(rng);
        }
    }
    for (auto& fila : c) {
        for (float& v : fila) {
            v = u(rng);
        }
    }
    for (auto _ : s) {
        for (int p = 0; p < POSICIONES; p += 8) {
            // (The tables as memory the compiler cannot see into.)
            asm volatile("" : : "r"(&x[0][0]), "r"(&c[0][0]) : "memory");
            __m512 suma[8];
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) {
                suma[m] = _mm512_setzero_ps();
            }
            for (int j = 0; j < DIM_VEC; ++j) {
                const __m512 xj = _mm512_load_ps(x[j]);
#pragma GCC unroll 8
                for (int m = 0; m < 8; ++m) {
                    const __m512 d = _mm512_sub_ps(xj, _mm512_set1_ps(c[m][j]));
                    suma[m] = _mm512_fmadd_ps(d, d, suma[m]);
                }
            }
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) {
                benchmark::DoNotOptimize(suma[m]);
            }
        }
    }
    por_item(s, s.iterations() * 16 * POSICIONES);
}

// The centroid sums of an assignment over a full-capacity table, every
// group summed (as at the first assignments of a run), per element: a walk
// over all the rows in order, which the memory's speed bounds.
void sumas_completas(benchmark::State& s, const variante_lote* v)
{
    llenar(CAP_ELEM);
    static int32_t grupos[CAP_ELEM];
    std::mt19937_64 rng(4);
    for (int32_t i = 0; i < CAP_ELEM; ++i) {
        grupos[i] = static_cast<int32_t>(rng() % 95);
    }
    static double acum[CAP_GRUPOS][DIM_VEC + 1];
    for (auto _ : s) {
        std::memset(acum, 0, sizeof acum);
        v->acumular(mvec, grupos, CAP_ELEM, 0, 95, acum, nullptr);
        benchmark::DoNotOptimize(acum);
    }
    por_item(s, s.iterations() * int64_t{CAP_ELEM});
}

// nombre/<variant> for each variant this CPU runs (the fused ones only, with
// solo_fusionadas), timing f(state, variant).
void por_variante(const char* nombre, void (*f)(benchmark::State&, const variante_lote*), bool solo_fusionadas,
                  benchmark::TimeUnit unidad)
{
    for (const variante_lote* v : lotes_disponibles()) {
        if (v->fusionada || !solo_fusionadas) {
            benchmark::RegisterBenchmark((std::string(nombre) + "/" + v->nombre).c_str(), f, v)->Unit(unidad);
        }
    }
}

int registrar()
{
    benchmark::RegisterBenchmark("sonda/avx512_fma", sonda_avx512)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sonda_con_cargas/avx512_fma", sonda_cargas_avx512)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sonda/cadena_de_sumas", sonda_cadena)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("densidad/literal", densidad_literal)->Unit(benchmark::kMillisecond);
    por_variante("densidad", densidad_rapida, false, benchmark::kMillisecond);
    por_variante("nucleo_densidad", nucleo_densidad, true, benchmark::kMillisecond);
    benchmark::RegisterBenchmark("densidad_grande/avx512_fma", densidad_grande, lotes_disponibles()[0])
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("densidades/literal", densidades_literal)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("densidades/rapidas", densidades_rapidas)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sonda_flotante/avx512_fma", sonda_flotante)->Unit(benchmark::kMicrosecond);
    por_variante("filtrados", filtrados, true, benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("sumas_completas/avx512_fma", sumas_completas, lotes_disponibles()[0])
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("asignacion/literal", asignacion_literal)->Unit(benchmark::kMillisecond);
    por_variante("asignacion", asignacion_rapida, false, benchmark::kMillisecond);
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
