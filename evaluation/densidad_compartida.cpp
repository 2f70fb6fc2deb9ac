// Groups too large for one owner: the pairs of each in pair order are the
// terms of one chain of additions summed by whole numbers of ulps
// (suma_por_ulps.h), their distances computed by every thread of every
// process in one pass, with the bits of one thread's sum.
#include <atomic>
#include <cmath>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/suma.h"
#include "common/reparto.h"
#include "common/reserva.h"
#include "evaluation/densidades_internas.h"
#include "evaluation/evaluacion.h"
#include "evaluation/suma_por_ulps.h"

namespace {

// The runs of a group of n members: row p's pairs (p, q), q from p + 1 to
// n - 1, cut where q is a multiple of PARES_CORRIDA, so that run j of a row
// holds its pairs with q from j * L to (j + 1) * L - 1 (L = PARES_CORRIDA):
// rows side by side share the members of their run j, read once from memory
// for FILAS_JUNTAS rows. Rows p take runs (p + 1) / L to J - 1, J =
// columnas(n); runs are numbered in the pairs' order.
constexpr int64_t L = PARES_CORRIDA;
constexpr int32_t FILAS_JUNTAS = 8;

inline int64_t columnas(int64_t n) { return (n - 1) / L + 1; }

// (1 / L) + (2 / L) + ... + (m / L), each quotient whole.
inline int64_t suma_de_cocientes(int64_t m)
{
    const int64_t q = m / L;
    return L * q * (q - 1) / 2 + q * (m % L + 1);
}

// The runs of rows 0 .. p-1.
inline int64_t corridas_antes(int64_t p, int64_t n) { return p * columnas(n) - suma_de_cocientes(p); }

// The row of run c: the last p with corridas_antes(p) <= c.
int32_t fila_de(int64_t c, int32_t n)
{
    int32_t bajo = 0;
    int32_t alto = n - 2;
    while (bajo < alto) {
        const int32_t medio = bajo + (alto - bajo + 1) / 2;
        if (corridas_antes(medio, n) <= c) {
            bajo = medio;
        } else {
            alto = medio - 1;
        }
    }
    return bajo;
}

// The distances of the member at a to members q0 .. q1-1 of the group
// transposed at tabla, in that order, into d: the kernel's whole stretches
// of lanes around them, block by block, each lane one gendist.
void tramo_de_distancias(const variante_lote& v, const float* a, const float* tabla, int32_t q0, int32_t q1,
                         double* d)
{
    double nada = 0.0;
    for (int32_t b = q0 / LOTE_MIEMBROS; b * LOTE_MIEMBROS < q1; ++b) {
        const int32_t primero = b * LOTE_MIEMBROS;
        const int32_t desde = (q0 > primero ? q0 : primero) - primero;
        const int32_t hasta = (q1 < primero + LOTE_MIEMBROS ? q1 : primero + LOTE_MIEMBROS) - primero;
        const int32_t de = desde / CARRILES_TRAMO * CARRILES_TRAMO;
        const int32_t fin = (hasta + CARRILES_TRAMO - 1) / CARRILES_TRAMO * CARRILES_TRAMO;
        alignas(64) double dist[LOTE_MIEMBROS];
        v.a_miembros(a, tabla + static_cast<size_t>(b) * FLOATS_POR_BLOQUE, LOTE_MIEMBROS, static_cast<size_t>(de),
                     fin - de, dist + de, nullptr, 0, &nada);
        for (int32_t l = desde; l < hasta; ++l) {
            *d++ = dist[l];
        }
    }
}

// A group's runs and how to compute their distances: by the kernel of
// variant v from the transposed members at tabla.
struct corridas_de_grupo {
    const variante_lote* v;
    const float* tabla;
    const float (*mvec)[DIM_VEC];
    const lista_miembros* lista;
    int32_t n;

    // The members of run j of row p: q from *q0 to *q1 - 1.
    void miembros_de(int32_t p, int64_t j, int32_t* q0, int32_t* q1) const
    {
        const int64_t a = j * L > p + 1 ? j * L : p + 1;
        const int64_t b = (j + 1) * L < n ? (j + 1) * L : n;
        *q0 = static_cast<int32_t>(a);
        *q1 = static_cast<int32_t>(b);
    }

    void distancias(int32_t p, int32_t q0, int32_t q1, double* d) const
    {
        tramo_de_distancias(*v, mvec[lista->miembros[p]], tabla, q0, q1, d);
    }

    // The records of runs c0 .. c1-1 into r: FILAS_JUNTAS rows at a time,
    // run j of each of them side by side, block by block of members.
    void registrar(int64_t c0, int64_t c1, int e0, registro_corrida* r) const
    {
        alignas(64) double d[FILAS_JUNTAS][L];
        const int64_t J = columnas(n);
        for (int32_t p0 = fila_de(c0, n); p0 < n - 1 && corridas_antes(p0, n) < c1; p0 += FILAS_JUNTAS) {
            // Rows p0 .. p1-1, and of each its runs j_desde[f] .. j_hasta[f] - 1 in c0 .. c1-1.
            const int32_t p1 = n - 1 - p0 < FILAS_JUNTAS ? n - 1 : p0 + FILAS_JUNTAS;
            int64_t j_desde[FILAS_JUNTAS];
            int64_t j_hasta[FILAS_JUNTAS];
            int64_t jmin = J;
            int64_t jmax = 0;
            for (int32_t p = p0; p < p1; ++p) {
                const int64_t antes = corridas_antes(p, n);
                const int64_t primera = (p + 1) / L;
                const int64_t desde = c0 > antes ? c0 - antes : 0;
                const int64_t hasta = c1 - antes < J - primera ? c1 - antes : J - primera;
                j_desde[p - p0] = primera + desde;
                j_hasta[p - p0] = hasta > desde ? primera + hasta : primera + desde;
                jmin = j_desde[p - p0] < j_hasta[p - p0] && j_desde[p - p0] < jmin ? j_desde[p - p0] : jmin;
                jmax = j_hasta[p - p0] > jmax ? j_hasta[p - p0] : jmax;
            }
            for (int64_t j = jmin; j < jmax; ++j) {
                // Each kernel call leaves its sums of squares to the next,
                // which takes their roots; the tile's last call's are taken
                // after it. Every lane lands at its member's place in the
                // row's buffer, which holds the tile's L members.
                double* sin_raiz = nullptr;
                int nsin_raiz = 0;
                for (int64_t b = j * L; b < (j + 1) * L && b < n; b += LOTE_MIEMBROS) {
                    for (int32_t p = p0; p < p1; ++p) {
                        if (j < j_desde[p - p0] || j >= j_hasta[p - p0]) {
                            continue;
                        }
                        int32_t q0 = 0;
                        int32_t q1 = 0;
                        miembros_de(p, j, &q0, &q1);
                        const int32_t a = b > q0 ? static_cast<int32_t>(b) : q0;
                        const int32_t z = b + LOTE_MIEMBROS < q1 ? static_cast<int32_t>(b + LOTE_MIEMBROS) : q1;
                        if (a >= z) {
                            continue;
                        }
                        const auto de = static_cast<int32_t>((a - b) / CARRILES_TRAMO * CARRILES_TRAMO);
                        const auto fin = static_cast<int32_t>((z - b + CARRILES_TRAMO - 1) / CARRILES_TRAMO *
                                                              CARRILES_TRAMO);
                        double* dist = d[p - p0] + (b - j * L) + de;
                        double nada = 0.0;
                        v->a_miembros_diferidos(mvec[lista->miembros[p]],
                                                tabla + static_cast<size_t>(b / LOTE_MIEMBROS) * FLOATS_POR_BLOQUE,
                                                LOTE_MIEMBROS, static_cast<size_t>(de), fin - de, dist, nullptr, 0,
                                                &nada, sin_raiz, nsin_raiz);
                        sin_raiz = dist;
                        nsin_raiz = fin - de;
                    }
                }
                for (int l = 0; l < nsin_raiz; ++l) {
                    sin_raiz[l] = std::sqrt(sin_raiz[l]);
                }
                for (int32_t p = p0; p < p1; ++p) {
                    if (j >= j_desde[p - p0] && j < j_hasta[p - p0]) {
                        int32_t q0 = 0;
                        int32_t q1 = 0;
                        miembros_de(p, j, &q0, &q1);
                        const int64_t c = corridas_antes(p, n) + (j - (p + 1) / L);
                        registrar_corrida(d[p - p0] + (q0 - j * L), q1 - q0, e0, &r[c - c0]);
                    }
                }
            }
        }
    }

    // The pairs of runs 0 .. c-1: those of rows 0 .. p-1 (row i has n-1-i),
    // then those of row p's runs before c.
    int64_t antes(int64_t c) const
    {
        if (c >= corridas_antes(n - 1, n)) {
            return int64_t{n} * (n - 1) / 2;
        }
        const int32_t p = fila_de(c, n);
        const int64_t filas = int64_t{p} * (n - 1) - int64_t{p} * (p - 1) / 2;
        const int64_t k = c - corridas_antes(p, n);
        const int64_t fin = ((p + 1) / L + k) * L < n ? ((p + 1) / L + k) * L : n;
        return filas + (k > 0 ? fin - (p + 1) : 0);
    }

    // A pair of run c chosen by t, its distance by gendist.
    double muestra(int64_t c, int32_t t) const
    {
        const int32_t p = fila_de(c, n);
        int32_t q0 = 0;
        int32_t q1 = 0;
        miembros_de(p, (p + 1) / L + (c - corridas_antes(p, n)), &q0, &q1);
        const int32_t q = q0 + static_cast<int32_t>((int64_t{t} * 613 + c) % (q1 - q0));
        return gendist(mvec[lista->miembros[p]], mvec[lista->miembros[q]]);
    }

    // Run c's distances added one by one to *s; returns how many.
    int64_t encadenar(int64_t c, double* s) const
    {
        double d[L];
        const int32_t p = fila_de(c, n);
        int32_t q0 = 0;
        int32_t q1 = 0;
        miembros_de(p, (p + 1) / L + (c - corridas_antes(p, n)), &q0, &q1);
        distancias(p, q0, q1, d);
        for (int32_t i = 0; i < q1 - q0; ++i) {
            *s = sumar(*s, d[i]);
        }
        return q1 - q0;
    }
};

}  // namespace

namespace {

// The groups of the pass, their transposed members side by side in one
// block (the threads that take whole groups meanwhile use their own tables).
corridas_de_grupo compartidos[CAP_GRUPOS];
int32_t grupo_compartido[CAP_GRUPOS];
int32_t ncompartidos = 0;
reserva transpuestos_compartidos;

}  // namespace

int32_t preparar_compartidos(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                             int32_t* grupos, int32_t n, int32_t ntodos, bool uno_a_la_vez)
{
    // Group i's blocks from primer_bloque[i] of the one table.
    int32_t primer_bloque[CAP_GRUPOS + 1];
    primer_bloque[0] = 0;
    for (int32_t i = 0; i < n; ++i) {
        primer_bloque[i + 1] = primer_bloque[i] + bloques_de(listag[grupos[i]]);
    }
    // One table for the processes of a host, each of which reads every
    // block: every process has it or none shares the groups.
    auto* tabla = static_cast<float*>(tabla_del_anfitrion(
        transpuestos_compartidos, static_cast<size_t>(primer_bloque[n]) * FLOATS_POR_BLOQUE * sizeof(float)));
    if (tabla == nullptr) {
        return 0;
    }
    // Every group's blocks transposed by the host's processes and their
    // threads, a few at a time; a group with a component that is not finite
    // is left whole (its distances may be NaN, and the pass is for chains
    // without), as every process learns from those that transposed it.
    std::atomic<bool> finito[CAP_GRUPOS];
    for (int32_t i = 0; i < n; ++i) {
        finito[i].store(true, std::memory_order_relaxed);
    }
    en_paralelo_del_anfitrion(primer_bloque[n], 4, [&](int64_t a, int64_t b) {
        for (int32_t i = 0; a < b; ++i) {
            if (a >= primer_bloque[i + 1]) {
                continue;
            }
            const int32_t hasta = b < primer_bloque[i + 1] ? static_cast<int32_t>(b) : primer_bloque[i + 1];
            float* suya = tabla + static_cast<size_t>(primer_bloque[i]) * FLOATS_POR_BLOQUE;
            if (!transponer_bloques(v, mvec, listag[grupos[i]], suya, static_cast<int32_t>(a) - primer_bloque[i],
                                    hasta - primer_bloque[i])) {
                finito[i].store(false, std::memory_order_relaxed);
            }
            a = hasta;
        }
    });
    uint64_t no_finitos[(CAP_GRUPOS + 63) / 64] = {};
    for (int32_t i = 0; i < n; ++i) {
        no_finitos[i / 64] |= finito[i].load(std::memory_order_relaxed) ? 0 : uint64_t{1} << (i % 64);
    }
    int64_t ninguna = 0;
    combinar_enteros(&ninguna, 1, no_finitos, (n + 63) / 64);
    for (int32_t i = 0; i < n; ++i) {
        finito[i].store((no_finitos[i / 64] >> (i % 64) & 1) == 0, std::memory_order_relaxed);
    }
    cadena_ulps cadenas[CAP_GRUPOS];
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!finito[i].load(std::memory_order_relaxed)) {
            continue;
        }
        const lista_miembros& lista = listag[grupos[i]];
        compartidos[m] = {&v, tabla + static_cast<size_t>(primer_bloque[i]) * FLOATS_POR_BLOQUE, mvec, &lista,
                          lista.nmiembros};
        grupo_compartido[m] = grupos[i];
        cadenas[m] = {
            lista.nmiembros < 2 ? 0 : corridas_antes(lista.nmiembros - 1, lista.nmiembros),
            FILAS_JUNTAS * columnas(lista.nmiembros),
            &compartidos[m],
            [](const void* g, int64_t c) { return static_cast<const corridas_de_grupo*>(g)->antes(c); },
            [](const void* g, int64_t c, int32_t t) { return static_cast<const corridas_de_grupo*>(g)->muestra(c, t); },
            [](const void* g, int64_t c0, int64_t c1, int e0, registro_corrida* r) {
                static_cast<const corridas_de_grupo*>(g)->registrar(c0, c1, e0, r);
            },
            [](const void* g, int64_t c, double* s) {
                return static_cast<const corridas_de_grupo*>(g)->encadenar(c, s);
            },
            true};
        ++m;
    }
    // The groups computed whole beside the pass, in the order they are
    // dealt: those left whole here, then the others.
    int32_t otros[CAP_GRUPOS];
    int32_t notros = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!finito[i].load(std::memory_order_relaxed)) {
            otros[notros++] = grupos[i];
        }
    }
    for (int32_t i = n; i < ntodos; ++i) {
        otros[notros + (i - n)] = grupos[i];
    }
    const auto pares = [&](int32_t g) { return pares_de(listag[g]); };
    // Where each process runs one thread at a time, a pair of a shared
    // group's pieces costs more than a whole group's pair, and the processes
    // with most pieces ended last; with more threads a process the pairs
    // cost alike. The weight is measured (doc/notas/escalado.md). Only who
    // computes what follows from it, never a bit.
    constexpr int64_t PIEZA_POR = 9;
    constexpr int64_t ENTERO_POR = 8;
    const trabajo_aparte enteros{otros, notros + (ntodos - n), pares, uno_a_la_vez ? PIEZA_POR : 1,
                                 uno_a_la_vez ? ENTERO_POR : 1};
    if (m == 0 || !preparar_sumas(cadenas, m, nullptr, &enteros)) {
        return 0;
    }
    // The shared groups first, in their order, then the others in theirs.
    for (int32_t i = 0; i < n; ++i) {
        grupos[i] = i < m ? grupo_compartido[i] : otros[i - m];
    }
    ncompartidos = m;
    return m;
}

void terminar_compartidos(float* densidad, cuenta_ulps* cuenta)
{
    double sumas[CAP_GRUPOS];
    terminar_sumas(sumas, cuenta);
    for (int32_t i = 0; i < ncompartidos; ++i) {
        const lista_miembros& lista = *compartidos[i].lista;
        const int64_t pares = pares_de(lista);
        if (cuenta != nullptr) {
            cuenta->terminos += pares;
        }
        densidad[grupo_compartido[i]] = pares > 0 ? static_cast<float>(sumas[i] / static_cast<double>(pares)) : 0.0f;
    }
    ncompartidos = 0;
}

int64_t pares_por_pieza(const lista_miembros& lista) { return FILAS_JUNTAS * columnas(lista.nmiembros) * L; }

void liberar_compartidos() { soltar_tabla_del_anfitrion(transpuestos_compartidos); }
