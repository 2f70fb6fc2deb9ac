// Medians of the element fields per group.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/reparto.h"
#include "common/reserva.h"
#include "evaluation/evaluacion.h"
#include "evaluation/medianas.h"

void ordenar_vector(double* v, int32_t n)
{
    // Under the strict comparison of the insertion sort a NaN never moves and
    // no number moves past one, so each run between NaNs is sorted on its own;
    // within a run the insertion sort is stable, and so is this sort, so equal
    // values (-0.0 and 0.0 among them) keep their order.
    int32_t inicio = 0;
    for (int32_t i = 0; i <= n; ++i) {
        if (i == n || std::isnan(v[i])) {
            if (i - inicio > 1) {
                std::stable_sort(v + inicio, v + i);
            }
            inicio = i + 1;
        }
    }
}

namespace {

// The fast analysis reads each member's row of fields once per group, not
// once per field, and finds each median by selection instead of sorting.

// Ordering keys of one group's values, field by field: the float bits turned
// so that unsigned order is the order of "<" (-0.0 just below 0.0). Field c's
// keys from claves + c * paso, paso being the largest group's size (such
// keys for each thread that runs at once); allocated by the analysis and
// freed at its end.
reserva reserva_claves;

inline uint32_t clave(float x)
{
    const uint32_t b = std::bit_cast<uint32_t>(x);
    return (b >> 31) != 0 ? ~b : b | 0x80000000u;
}

inline float valor_de(uint32_t k) { return std::bit_cast<float>((k >> 31) != 0 ? k & 0x7FFFFFFFu : ~k); }

// The key of rank r among the n keys at claves, which lie between lo and
// hi: a radix selection, eight bits at a time from the highest bit in which
// lo and hi differ (the bits above it all keys share); claves is used as
// scratch.
uint32_t seleccionar(uint32_t* claves, int32_t n, int32_t r, uint32_t lo, uint32_t hi)
{
    if (lo == hi) {
        return lo;
    }
    const int alto = 31 - std::countl_zero(lo ^ hi);
    uint32_t elegida = alto == 31 ? 0 : lo & ~((uint32_t{2} << alto) - 1);
    for (int desp = alto - 7;; desp -= 8) {
        const int d = desp < 0 ? 0 : desp;
        const uint32_t mascara = desp < 0 ? (uint32_t{1} << (desp + 8)) - 1 : 0xFF;
        // Four histograms in turn, so that equal digits in a row do not wait
        // on each other's increments.
        int32_t cuenta[4][256] = {};
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++cuenta[0][(claves[i] >> d) & mascara];
            ++cuenta[1][(claves[i + 1] >> d) & mascara];
            ++cuenta[2][(claves[i + 2] >> d) & mascara];
            ++cuenta[3][(claves[i + 3] >> d) & mascara];
        }
        for (; i < n; ++i) {
            ++cuenta[0][(claves[i] >> d) & mascara];
        }
        uint32_t b = 0;
        int32_t en_b = cuenta[0][0] + cuenta[1][0] + cuenta[2][0] + cuenta[3][0];
        while (r >= en_b) {
            r -= en_b;
            ++b;
            en_b = cuenta[0][b] + cuenta[1][b] + cuenta[2][b] + cuenta[3][b];
        }
        elegida |= b << d;
        if (d == 0) {
            return elegida;
        }
        if (en_b != n) {
            int32_t j = 0;
            for (i = 0; i < n; ++i) {
                claves[j] = claves[i];
                j += ((claves[i] >> d) & mascara) == b;
            }
            n = j;
        }
    }
}

// The medians of the fields of lista's group (one with members) into
// medianas, with room for paso keys per field at claves; false when the
// sort of a field with a NaN found no memory.
bool medianas_de_grupo(const lista_miembros& lista, const float (*mcam)[NUM_CAMPOS], uint32_t* claves, size_t paso,
                       double* medianas)
{
    const int32_t n = lista.nmiembros;
    const int32_t* m = lista.miembros;
    uint32_t lo[NUM_CAMPOS], hi[NUM_CAMPOS];
    int32_t negativos[NUM_CAMPOS];
    bool hay_nan[NUM_CAMPOS];
    for (int c = 0; c < NUM_CAMPOS; ++c) {
        lo[c] = 0xFFFFFFFFu;
        hi[c] = 0;
        negativos[c] = 0;
        hay_nan[c] = false;
    }
    for (int32_t p = 0; p < n; ++p) {
        // Members lie far apart in mcam: fetch rows well ahead, or every
        // row costs a full memory latency.
        constexpr int32_t ADELANTO = 16;
        if (p + ADELANTO < n) {
            const char* siguiente = reinterpret_cast<const char*>(mcam[m[p + ADELANTO]]);
            __builtin_prefetch(siguiente);
            __builtin_prefetch(siguiente + sizeof mcam[0] - 1);
        }
        const float* fila = mcam[m[p]];
        for (int c = 0; c < NUM_CAMPOS; ++c) {
            const float x = fila[c];
            const uint32_t k = clave(x);
            claves[c * paso + p] = k;
            lo[c] = k < lo[c] ? k : lo[c];
            hi[c] = k > hi[c] ? k : hi[c];
            negativos[c] += x < 0.0f;
            hay_nan[c] |= x != x;
        }
    }
    for (int c = 0; c < NUM_CAMPOS; ++c) {
        double mediana;
        if (hay_nan[c]) {
            // With a NaN the sort works run by run: sort the buffer the
            // literal loop sorts, the field widened to double.
            double* v = static_cast<double*>(std::malloc(static_cast<size_t>(n) * sizeof(double)));
            if (v == nullptr) {
                return false;
            }
            for (int32_t p = 0; p < n; ++p) {
                v[p] = static_cast<double>(valor_de(claves[c * paso + p]));
            }
            ordenar_vector(v, n);
            mediana = v[n / 2];
            std::free(v);
        } else {
            mediana = static_cast<double>(valor_de(seleccionar(claves + c * paso, n, n / 2, lo[c], hi[c])));
            if (mediana == 0.0) {
                // The sort keeps the zeros of both signs in their order, after
                // the negatives: the median is the (n / 2 - negatives)-th zero.
                int32_t cero = n / 2 - negativos[c];
                for (int32_t p = 0; p < n; ++p) {
                    const float x = mcam[m[p]][c];
                    if (x == 0.0f && cero-- == 0) {
                        mediana = static_cast<double>(x);
                        break;
                    }
                }
            }
        }
        medianas[c] = mediana;
    }
    return true;
}

// The analysis with room for paso keys per field for each thread; false,
// having done nothing, when there is no such room.
bool analisis_por_seleccion(const lista_miembros* listag, const float (*mcam)[NUM_CAMPOS], info_campo* info_cam)
{
    size_t paso = 0;
    for (int32_t g = 0; g < ngrupos; ++g) {
        paso = listag[g].nmiembros > 0 && static_cast<size_t>(listag[g].nmiembros) > paso
                   ? static_cast<size_t>(listag[g].nmiembros)
                   : paso;
    }
    // The groups' medians are found by as many threads as can run at once,
    // side by side, each with keys of its own; with no room for every one's,
    // by one thread.
    const size_t por_hilo = NUM_CAMPOS * paso;
    int hilos = hilos_a_la_vez();
    auto* claves = static_cast<uint32_t*>(
        asegurar(reserva_claves, static_cast<size_t>(hilos) * por_hilo * sizeof(uint32_t) + 1));
    if (claves == nullptr && hilos > 1) {
        hilos = 1;
        claves = static_cast<uint32_t*>(asegurar(reserva_claves, por_hilo * sizeof(uint32_t) + 1));
    }
    if (claves == nullptr) {
        return false;
    }
    // Every group's medians first, then the records: each field's records
    // see the groups in index order, so the results are those of the
    // literal loop.
    double medianas[CAP_GRUPOS][NUM_CAMPOS];
    std::atomic<bool> sin_sitio{false};
    en_equipo(hilos, [&] {
        repartir(ngrupos, 1, [&](int64_t desde, int64_t hasta) {
            for (auto g = static_cast<int32_t>(desde); g < hasta; ++g) {
                if (listag[g].nmiembros > 0) {
                    uint32_t* mias = claves + static_cast<size_t>(este_hilo()) * por_hilo;
                    if (!medianas_de_grupo(listag[g], mcam, mias, paso, medianas[g])) {
                        sin_sitio = true;
                    }
                }
            }
        });
    });
    if (sin_sitio) {
        sin_memoria();
    }
    for (int c = 0; c < NUM_CAMPOS; ++c) {
        info_cam[c] = {-1.0f, 2.0f, 0, 0};
    }
    for (int32_t g = 0; g < ngrupos; ++g) {
        if (listag[g].nmiembros > 0) {
            for (int c = 0; c < NUM_CAMPOS; ++c) {
                anotar_mediana(info_cam[c], medianas[g][c], g);
            }
        }
    }
    return true;
}

}  // namespace

void analisis_campos(const lista_miembros* listag, const float (*mcam)[NUM_CAMPOS], info_campo* info_cam)
{
    if (!analisis_por_seleccion(listag, mcam, info_cam)) {
        analisis_campos_literal(listag, mcam, info_cam);
    }
    liberar(reserva_claves);
}
