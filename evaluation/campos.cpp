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

// What the median of each field needs to know of a stretch of a group's
// keys: their least and greatest, how many of its values are negative and
// whether one is a NaN. Stretches' summaries are joined by least, greatest,
// sum and or, which give the same whatever the order.
struct resumen_campos {
    uint32_t lo[NUM_CAMPOS];
    uint32_t hi[NUM_CAMPOS];
    int32_t negativos[NUM_CAMPOS];
    bool hay_nan[NUM_CAMPOS];
};

void vaciar(resumen_campos& r)
{
    for (int c = 0; c < NUM_CAMPOS; ++c) {
        r.lo[c] = 0xFFFFFFFFu;
        r.hi[c] = 0;
        r.negativos[c] = 0;
        r.hay_nan[c] = false;
    }
}

// The keys of members desde to hasta-1 of m, field c's at claves + c * paso
// + p, and their summary into r.
void claves_de_filas(const int32_t* m, int32_t desde, int32_t hasta, const float (*mcam)[NUM_CAMPOS], uint32_t* claves,
                     size_t paso, resumen_campos& r)
{
    // The summary in locals of its own while the keys are written: keys and
    // summary are both uint32_t, and a store through claves could otherwise
    // be taken to change r.
    uint32_t lo[NUM_CAMPOS], hi[NUM_CAMPOS];
    int32_t negativos[NUM_CAMPOS];
    bool hay_nan[NUM_CAMPOS];
    for (int c = 0; c < NUM_CAMPOS; ++c) {
        lo[c] = 0xFFFFFFFFu;
        hi[c] = 0;
        negativos[c] = 0;
        hay_nan[c] = false;
    }
    for (int32_t p = desde; p < hasta; ++p) {
        // Members lie far apart in mcam: fetch rows well ahead, or every
        // row costs a full memory latency.
        constexpr int32_t ADELANTO = 16;
        if (p + ADELANTO < hasta) {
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
        r.lo[c] = lo[c];
        r.hi[c] = hi[c];
        r.negativos[c] = negativos[c];
        r.hay_nan[c] = hay_nan[c];
    }
}

void juntar(resumen_campos& r, const resumen_campos& otro)
{
    for (int c = 0; c < NUM_CAMPOS; ++c) {
        r.lo[c] = otro.lo[c] < r.lo[c] ? otro.lo[c] : r.lo[c];
        r.hi[c] = otro.hi[c] > r.hi[c] ? otro.hi[c] : r.hi[c];
        r.negativos[c] += otro.negativos[c];
        r.hay_nan[c] |= otro.hay_nan[c];
    }
}

// Field c's median of lista's group (one with members) from its n keys at
// claves (used as scratch) and their summary r; false when the sort of a
// field with a NaN found no memory.
bool mediana_de_campo(const lista_miembros& lista, const float (*mcam)[NUM_CAMPOS], int c, uint32_t* claves,
                      const resumen_campos& r, double* mediana)
{
    const int32_t n = lista.nmiembros;
    const int32_t* m = lista.miembros;
    if (r.hay_nan[c]) {
        // With a NaN the sort works run by run: sort the buffer the
        // literal loop sorts, the field widened to double.
        double* v = static_cast<double*>(std::malloc(static_cast<size_t>(n) * sizeof(double)));
        if (v == nullptr) {
            return false;
        }
        for (int32_t p = 0; p < n; ++p) {
            v[p] = static_cast<double>(valor_de(claves[p]));
        }
        ordenar_vector(v, n);
        *mediana = v[n / 2];
        std::free(v);
        return true;
    }
    *mediana = static_cast<double>(valor_de(seleccionar(claves, n, n / 2, r.lo[c], r.hi[c])));
    if (*mediana == 0.0) {
        // The sort keeps the zeros of both signs in their order, after
        // the negatives: the median is the (n / 2 - negatives)-th zero.
        int32_t cero = n / 2 - r.negativos[c];
        for (int32_t p = 0; p < n; ++p) {
            const float x = mcam[m[p]][c];
            if (x == 0.0f && cero-- == 0) {
                *mediana = static_cast<double>(x);
                break;
            }
        }
    }
    return true;
}

// The medians of the fields of lista's group (one with members) into
// medianas, with room for paso keys per field at claves; false when the
// sort of a field with a NaN found no memory.
bool medianas_de_grupo(const lista_miembros& lista, const float (*mcam)[NUM_CAMPOS], uint32_t* claves, size_t paso,
                       double* medianas)
{
    resumen_campos r;
    claves_de_filas(lista.miembros, 0, lista.nmiembros, mcam, claves, paso, r);
    for (int c = 0; c < NUM_CAMPOS; ++c) {
        if (!mediana_de_campo(lista, mcam, c, claves + c * paso, r, &medianas[c])) {
            return false;
        }
    }
    return true;
}

// Rows of a shared group whose keys one thread takes at a time.
constexpr int32_t TROZO_FILAS = 4096;

// The analysis by at most hilos threads, with its keys in reserva_claves;
// false, having done nothing, when there is no room for them.
//
// A group with more than an equal share of the members among the threads
// would keep one thread busy while the others end: its keys are taken by
// the team in stretches of rows (each stretch summarised on its own), then
// its fields' medians are shared out, one (group, field) at a time, before
// the other groups, which are taken whole, largest first, by whichever
// thread is free, each into keys of its own thread. Each median is found from
// the same keys and the same summary whoever takes it.
bool analisis_por_seleccion(const lista_miembros* listag, const float (*mcam)[NUM_CAMPOS], info_campo* info_cam,
                            int hilos)
{
    int32_t orden[CAP_GRUPOS];
    int32_t nllenos = 0;
    int64_t miembros = 0;
    for (int32_t g = 0; g < ngrupos; ++g) {
        if (listag[g].nmiembros > 0) {
            orden[nllenos++] = g;
            miembros += listag[g].nmiembros;
        }
    }
    std::stable_sort(orden, orden + nllenos,
                     [&](int32_t a, int32_t b) { return listag[a].nmiembros > listag[b].nmiembros; });
    // The shared groups are orden[0 .. ncompartidos-1]; their keys lie one
    // after another (group k's from inicio[k] * NUM_CAMPOS), their stretches'
    // summaries likewise (from primer_trozo[k]).
    int32_t ncompartidos = 0;
    if (hilos > 1) {
        while (ncompartidos < nllenos && listag[orden[ncompartidos]].nmiembros >= 2 * TROZO_FILAS &&
               int64_t{listag[orden[ncompartidos]].nmiembros} * hilos > miembros) {
            ++ncompartidos;
        }
    }
    size_t inicio[CAP_GRUPOS + 1];
    int32_t primer_trozo[CAP_GRUPOS + 1];
    inicio[0] = 0;
    primer_trozo[0] = 0;
    for (int32_t k = 0; k < ncompartidos; ++k) {
        const int32_t n = listag[orden[k]].nmiembros;
        inicio[k + 1] = inicio[k] + static_cast<size_t>(n);
        primer_trozo[k + 1] = primer_trozo[k] + (n + TROZO_FILAS - 1) / TROZO_FILAS;
    }
    const size_t paso = ncompartidos < nllenos ? static_cast<size_t>(listag[orden[ncompartidos]].nmiembros) : 0;
    // The groups' medians are found by as many threads as can run at once,
    // side by side, each with keys of its own; with no room for every one's,
    // by one thread, none shared.
    const size_t por_hilo = NUM_CAMPOS * paso;
    const size_t bytes_resumenes = static_cast<size_t>(primer_trozo[ncompartidos]) * sizeof(resumen_campos);
    const size_t claves_compartidas = NUM_CAMPOS * inicio[ncompartidos];
    static_assert(sizeof(resumen_campos) % alignof(uint32_t) == 0);
    void* memoria = asegurar(reserva_claves, bytes_resumenes +
                                                 (claves_compartidas + static_cast<size_t>(hilos) * por_hilo) *
                                                     sizeof(uint32_t) +
                                                 1);
    if (memoria == nullptr && hilos > 1) {
        return analisis_por_seleccion(listag, mcam, info_cam, 1);
    }
    if (memoria == nullptr) {
        return false;
    }
    auto* resumenes = static_cast<resumen_campos*>(memoria);
    uint32_t* compartidas = reinterpret_cast<uint32_t*>(static_cast<char*>(memoria) + bytes_resumenes);
    uint32_t* claves = compartidas + claves_compartidas;
    // Every group's medians first, then the records: each field's records
    // see the groups in index order, so the results are those of the
    // literal loop.
    double medianas[CAP_GRUPOS][NUM_CAMPOS];
    std::atomic<bool> sin_sitio{false};
    const int32_t ntrozos = primer_trozo[ncompartidos];
    const int64_t items = int64_t{ncompartidos} * NUM_CAMPOS + (nllenos - ncompartidos);
    en_equipo(hilos, [&] {
        if (ntrozos > 0) {
            repartir(ntrozos, 1, [&](int64_t desde, int64_t hasta) {
                for (auto t = static_cast<int32_t>(desde); t < hasta; ++t) {
                    int32_t k = 0;
                    while (primer_trozo[k + 1] <= t) {
                        ++k;
                    }
                    const lista_miembros& l = listag[orden[k]];
                    const int32_t de = (t - primer_trozo[k]) * TROZO_FILAS;
                    const int32_t a = l.nmiembros - de > TROZO_FILAS ? de + TROZO_FILAS : l.nmiembros;
                    claves_de_filas(l.miembros, de, a, mcam, compartidas + inicio[k] * NUM_CAMPOS, l.nmiembros,
                                    resumenes[t]);
                }
            });
        }
        repartir(items, 1, [&](int64_t desde, int64_t hasta) {
            for (int64_t i = desde; i < hasta; ++i) {
                if (i < int64_t{ncompartidos} * NUM_CAMPOS) {
                    const auto k = static_cast<int32_t>(i / NUM_CAMPOS);
                    const auto c = static_cast<int>(i % NUM_CAMPOS);
                    const int32_t g = orden[k];
                    resumen_campos r;
                    vaciar(r);
                    for (int32_t t = primer_trozo[k]; t < primer_trozo[k + 1]; ++t) {
                        juntar(r, resumenes[t]);
                    }
                    uint32_t* suyas =
                        compartidas + inicio[k] * NUM_CAMPOS + static_cast<size_t>(c) * listag[g].nmiembros;
                    if (!mediana_de_campo(listag[g], mcam, c, suyas, r, &medianas[g][c])) {
                        sin_sitio = true;
                    }
                } else {
                    const int32_t g = orden[ncompartidos + (i - int64_t{ncompartidos} * NUM_CAMPOS)];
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
    if (!analisis_por_seleccion(listag, mcam, info_cam, hilos_a_la_vez())) {
        analisis_campos_literal(listag, mcam, info_cam);
    }
    liberar(reserva_claves);
}
