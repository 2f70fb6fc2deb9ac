// The centroid sums in fixed point. The literal update sums each group's
// component j as one chain of double additions, from +0.0, of the members'
// floats in element order. This file forms the same doubles from exact
// integer sums wherever the chain cannot round, which lets any thread or
// process add any elements in any order, and lets an update start from the
// last one's sums and take in only the elements that moved.
//
// Why the chain is exact. Every float x is a multiple of 2^q(x), q(x) the
// place of its lowest set bit (q >= -149). Let e_j be the lowest q over the
// nonzero component-j floats of all the elements, and u = x 2^-e_j: an
// integer, computed exactly as x * 2^-e_j in double (a power-of-two scaling
// of a 24-bit significand, far from double's limits) and exactly converted
// to int64 when |u| < 2^63. Take a group, its members' integers u_1 .. u_n
// in element order, M = sum |u_i| and b the lowest set bit over the u_i
// (the trailing zeros of their or). Every partial sum of the chain, the
// exact sum P_k = (u_1 + ... + u_k) 2^e_j, is a multiple of 2^(e_j + b)
// with |P_k| <= M 2^e_j. When M < 2^(b + 53), P_k is an integer below 2^53
// times 2^(e_j + b): a double (its exponent is within double's range). So
// each addition's exact result is a double, rounding leaves it as it is,
// and by induction the chain computes P_1, P_2, ..., P_n: its result is the
// exact sum S 2^e_j, S = u_1 + ... + u_n, whatever order S was formed in.
// Converting back: S is a multiple of 2^b below 2^(b + 53) in magnitude, so
// (double) S is exact, and so is its scaling by the power of two 2^e_j.
// The sign of zero: the chain starts from +0.0, and in rounding to nearest
// a sum is -0.0 only when both operands are; so no partial sum is -0.0 (a
// -0.0 term adds nothing, as its integer 0), and an exact sum of 0 is +0.0,
// which is what (double) 0 * 2^e_j gives. Where M >= 2^(b + 53) some
// partial sum may round (values near zero beside large ones), and that
// component of the group takes the chain itself, in element order.
//
// Per component. The argument above is about one chain: component j of one
// group, its own terms, its own M and b. The literal update's 41 chains of
// a group never meet: chain j adds only the members' component j (and the
// count, position 40, adds ones: exact below 2^53). So each (group,
// component) pair is tested on its own, and only the pairs that fail take
// the chain; the others take their exact sums. A pair's chain is the same
// additions in the same order whoever runs it, so different pairs run on
// different threads at once (cadena_de_pares), each walking its group's
// members in element order. Non-finite data take the chain for every group
// (iniciar_sumas_enteras).
//
// The bits kept for a group are the or of its members' integers, but also
// of members that have left it since the bits were formed over its members
// alone: an or cannot take a term out. They still have no set bit below the
// members' lowest, so the test M < 2^(b + 53) with their b holds only where
// the chain is exact; where it fails after a departure (salidas), the
// group's row is formed again over its members and tested again.
//
// The integers' width. iniciar_sumas_enteras takes the integers only when,
// for every component, T_j = sum over all the elements of |u| < 2^62. Every
// integer kept is then a sum over a set of distinct elements (a group's
// members, of one process or of all, or what one thread's moves add and
// take from a group: elements that entered less elements that left), so its
// magnitude is at most T_j, and each addition that forms one adds two such
// values: nothing leaves int64 (|a + b| <= 2 T_j < 2^63). T_j is checked
// from the double sum t_j of the magnitudes, whose rounding error is at most
// (n - 1) 2^-53 of the true sum in any order and grouping of the additions
// (n < 2^26; each process's own, then those passed on): t_j
// 2^-e_j <= 2^61 gives T_j < 2^61 (1 + 2^-26) < 2^62. As M < 2^62, the test
// M < 2^(b + 53) always holds for b >= 9.
#include "clustering/sumas_enteras.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include <xmmintrin.h>

#include "clustering/actualizacion.h"
#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/reparto.h"

static_assert(static_cast<int64_t>(CAP_ELEM) < (int64_t{1} << 26), "the error bound of the magnitudes' double sum");

namespace {

// The elements of a piece of work taken by one thread at a time.
constexpr int32_t PIEZA_ELEMENTOS = 2048;

// The place of the lowest set bit of a nonzero finite float of magnitude
// bits b: the float is an odd integer times 2^q.
int bit_mas_bajo(uint32_t b)
{
    // The significand with its leading bit (none for a subnormal, whose
    // exponent is that of the smallest normal), and its lowest set bit
    // isolated: a power of two below 2^24, whose exponent as a float is its
    // place.
    const uint32_t exponente = b >> 23;
    const uint32_t significando = (b & 0x7FFFFFu) | (exponente != 0 ? 0x800000u : 0u);
    const uint32_t bajo = significando & (0u - significando);
    const auto lugar = static_cast<int>(std::bit_cast<uint32_t>(static_cast<float>(static_cast<int32_t>(bajo))) >> 23) - 127;
    return static_cast<int>(exponente != 0 ? exponente : 1) - 150 + lugar;
}

// The chain without rounding: M < 2^(b + 53), b the lowest set bit of the
// or of the terms (none for an or of 0: every term 0, the sum +0.0).
bool sin_redondeo(int64_t magnitud, uint64_t bits)
{
    const int b = std::countr_zero(bits);  // 64 for no bit
    return b + 53 >= 63 || magnitud < (int64_t{1} << (b + 53));
}

bool grupo_sin_redondeo(const fila_entera& f, const uint64_t* bits)
{
    for (int j = 0; j < DIM_VEC; ++j) {
        if (!sin_redondeo(f.magnitud[j], bits[j])) {
            return false;
        }
    }
    return true;
}

void sumar_a(fila_entera& a, const fila_entera& d)
{
    for (int j = 0; j < DIM_VEC; ++j) {
        a.suma[j] += d.suma[j];
        a.magnitud[j] += d.magnitud[j];
    }
    a.cuenta += d.cuenta;
    a.salidas += d.salidas;
    a.movidos += d.movidos;
}

// Row g of c, cleared when c first touches it.
inline void tocar(cambios_hilo& c, int32_t g)
{
    if (c.tocado[g] == 0) {
        c.tocado[g] = 1;
        std::memset(&c.filas[g], 0, sizeof c.filas[g]);
        std::memset(c.bits[g], 0, sizeof c.bits[g]);
    }
}

// Group g's row of c, if c touched it, added to this process's.
void juntar_grupo(sumas_enteras* s, const cambios_hilo& c, int32_t g)
{
    if (c.tocado[g] != 0) {
        sumar_a(s->propias[g], c.filas[g]);
        for (int j = 0; j < DIM_VEC; ++j) {
            s->bits_propios[g][j] |= c.bits[g][j];
        }
    }
}

// The rows c touched, added to this process's.
void juntar(sumas_enteras* s, const cambios_hilo& c)
{
    const int32_t ng = ngrupos;
    for (int32_t g = 0; g < ng; ++g) {
        juntar_grupo(s, c, g);
    }
}

// How this process's rows follow an assignment, over its elements.
enum class recorrido {
    todo,      // every element added to rows from zero (the first update of a run)
    movidos,   // the elements whose group changed since the last update
    rehechos,  // the members of the groups marked, added to their rows from zero
};

// This process's rows after the assignment asig, in pieces by whichever
// thread is free; each thread keeps what it adds and takes apart, and adds
// it to the rows at the end (integers: in any order, the same sums).
void recorrer(const variante_lote& v, sumas_enteras* s, const float (*mvec)[DIM_VEC], const int32_t* asig,
              recorrido r, const uint8_t* marcados)
{
    const int32_t ng = ngrupos;
    const size_t filas = sizeof(fila_entera) * static_cast<size_t>(ng);
    const size_t bits = sizeof s->bits_propios[0] * static_cast<size_t>(ng);
    auto* anterior = static_cast<int32_t*>(s->anterior.datos);
    const int32_t desde = s->desde;
    if (r == recorrido::todo) {
        std::memset(s->propias, 0, filas);
        std::memset(s->bits_propios, 0, bits);
    }
    for (int32_t g = 0; g < ng; ++g) {
        if (r == recorrido::rehechos && marcados[g] != 0) {
            const int64_t movidos = s->propias[g].movidos;
            std::memset(&s->propias[g], 0, sizeof s->propias[g]);
            std::memset(s->bits_propios[g], 0, sizeof s->bits_propios[g]);
            s->propias[g].movidos = movidos;
        } else if (r != recorrido::rehechos) {
            s->propias[g].movidos = 0;
        }
    }
    en_equipo([&] {
        // Only the rows this thread touches are cleared and added up.
        cambios_hilo& c = static_cast<cambios_hilo*>(s->cambios.datos)[este_hilo()];
        std::memset(c.tocado, 0, sizeof c.tocado);
        const auto tocar = [&](int32_t g) { ::tocar(c, g); };
        fila_entera* d = c.filas;
        uint64_t (*b)[DIM_VEC] = c.bits;
        if (r == recorrido::rehechos) {
            for (int32_t g = 0; g < ng; ++g) {
                if (marcados[g] != 0) {
                    tocar(g);
                }
            }
        }
        repartir(s->hasta - desde, PIEZA_ELEMENTOS, [&](int64_t i0, int64_t i1) {
            // (A run may be longer than a piece: with one thread it is every element.)
            for (int64_t j0 = i0; j0 < i1; j0 += PIEZA_ELEMENTOS) {
                const int64_t j1 = i1 - j0 < PIEZA_ELEMENTOS ? i1 : j0 + PIEZA_ELEMENTOS;
                // The piece's elements to add (and, of those that moved, to
                // take from their group) listed by group, counting, then each
                // group's run handed to the kernel.
                int32_t lista[2][PIEZA_ELEMENTOS];
                int32_t grupo[2][PIEZA_ELEMENTOS];
                int32_t n[2] = {0, 0};
                for (int64_t p = j0; p < j1; ++p) {
                    const auto i = static_cast<int32_t>(desde + p);
                    const int32_t g = asig[i];
                    if (r == recorrido::todo) {
                        lista[0][n[0]] = i;
                        grupo[0][n[0]++] = g;
                        anterior[p] = g;
                    } else if (r == recorrido::rehechos) {
                        lista[0][n[0]] = i;
                        grupo[0][n[0]] = g;
                        n[0] += marcados[g] != 0 ? 1 : 0;
                    } else if (const int32_t a = anterior[p]; a != g) {
                        lista[0][n[0]] = i;
                        grupo[0][n[0]++] = g;
                        lista[1][n[1]] = i;
                        grupo[1][n[1]++] = a;
                        tocar(a);
                        tocar(g);
                        d[a].movidos += 1;
                        d[g].movidos += 1;
                        anterior[p] = g;
                    }
                }
                for (int q = 0; q < 2; ++q) {
                    int32_t inicio[CAP_GRUPOS + 1] = {};
                    for (int32_t k = 0; k < n[q]; ++k) {
                        ++inicio[grupo[q][k] + 1];
                    }
                    for (int32_t g = 0; g < ng; ++g) {
                        inicio[g + 1] += inicio[g];
                    }
                    int32_t sitio[CAP_GRUPOS];
                    std::memcpy(sitio, inicio, sizeof(int32_t) * static_cast<size_t>(ng));
                    int32_t por_grupo[PIEZA_ELEMENTOS];
                    for (int32_t k = 0; k < n[q]; ++k) {
                        por_grupo[sitio[grupo[q][k]]++] = lista[q][k];
                    }
                    for (int32_t g = 0; g < ng; ++g) {
                        if (inicio[g + 1] > inicio[g]) {
                            tocar(g);
                            v.acumular_enteros(mvec, por_grupo + inicio[g], inicio[g + 1] - inicio[g], q == 1, s->escala,
                                               &d[g], b[g]);
                        }
                    }
                }
            }
        }, false);
        // Then every thread's rows added up group by group, each thread an
        // equal run of the groups, once all have added their pieces: one
        // thread after another, each adding all its rows, took 15 threads
        // longer than one thread's whole pass (doc/notas/asignacion.md).
        barrera();
        const auto* todos = static_cast<const cambios_hilo*>(s->cambios.datos);
        const int nt = hilos_de_la_region();
        const int t = este_hilo();
        for (int32_t g = ng * t / nt; g < ng * (t + 1) / nt; ++g) {
            for (int h = 0; h < nt; ++h) {
                juntar_grupo(s, todos[h], g);
            }
        }
    });
}

// Every process's rows together, in every process; copiadas: this process's
// are already in them.
void combinar(sumas_enteras* s, bool copiadas = false)
{
    const int32_t ng = ngrupos;
    if (!copiadas) {
        std::memcpy(s->todas, s->propias, sizeof(fila_entera) * static_cast<size_t>(ng));
        std::memcpy(s->bits, s->bits_propios, sizeof s->bits[0] * static_cast<size_t>(ng));
    }
    static_assert(sizeof(fila_entera) % sizeof(int64_t) == 0);
    combinar_enteros(&s->todas[0].suma[0], static_cast<int64_t>(ng) * (sizeof(fila_entera) / sizeof(int64_t)),
                     &s->bits[0][0], static_cast<int64_t>(ng) * DIM_VEC);
}

// The chain of the groups marked (sumar), over this process's elements
// (after the running sums of the processes before), by the batched chain in
// element order, every component of them (where a pair passes the test, its
// chain is its exact sum: the same bits). In this thread alone: the form
// without the memory of cadena_de_pares.
void cadena_de_marcados(const variante_lote& v, const sumas_enteras* s, const float (*mvec)[DIM_VEC],
                        const int32_t* asig, const uint8_t* sumar, double (*acum)[DIM_VEC + 1])
{
    v.acumular(mvec + s->desde, asig + s->desde, s->hasta - s->desde, 0, ngrupos, acum, sumar);
}

// The most pieces of chains one update hands out: every pair on its own.
constexpr int32_t MAX_PIEZAS = CAP_GRUPOS * DIM_VEC;

// The chains of the pairs marked (sumar[g][j]) over this process's elements
// (after the running sums of the processes before, in acum), shared among
// the threads of one team:
//   1. each thread t of T counts the members of the marked groups in its
//      own contiguous part of the elements (the parts in element order,
//      t's before t + 1's);
//   2. the members listed group after group, each group's part after part,
//      each part's in element order: every group's list is its members in
//      ascending element order;
//   3. the pairs in pieces (a group and a run of its marked components),
//      largest first to whichever thread is free: each piece walks its
//      group's list in order, adding component j of each member to the
//      running sum of (g, j): the literal loop's additions, in its order.
// A pair is in one piece alone, so each running sum has one owner.
void cadena_de_pares(const sumas_enteras* s, const float (*mvec)[DIM_VEC], const int32_t* asig,
                     const uint8_t (*sumar)[DIM_VEC], double (*acum)[DIM_VEC + 1])
{
    const int32_t ng = ngrupos;
    const int32_t desde = s->desde;
    const int64_t n = s->hasta - desde;
    uint8_t con_pares[CAP_GRUPOS] = {};
    uint8_t componentes[CAP_GRUPOS][DIM_VEC];
    int32_t ncomponentes[CAP_GRUPOS] = {};
    int64_t trabajo = 0;
    for (int32_t g = 0; g < ng; ++g) {
        for (int j = 0; j < DIM_VEC; ++j) {
            if (sumar[g][j] != 0) {
                componentes[g][ncomponentes[g]++] = static_cast<uint8_t>(j);
            }
        }
        con_pares[g] = ncomponentes[g] > 0 ? 1 : 0;
        trabajo += s->propias[g].cuenta * ncomponentes[g];
    }
    // Pieces of about an eighth of a thread's share of the terms, so that the
    // last to finish are short.
    const int64_t objetivo = std::max<int64_t>(trabajo / (8 * hilos_del_programa()), 1);
    int32_t pieza_grupo[MAX_PIEZAS];
    uint8_t pieza_desde[MAX_PIEZAS];
    uint8_t pieza_hasta[MAX_PIEZAS];
    int64_t pieza_trabajo[MAX_PIEZAS];
    int32_t npiezas = 0;
    for (int32_t g = 0; g < ng; ++g) {
        const int32_t m = ncomponentes[g];
        const int64_t miembros = std::max<int64_t>(s->propias[g].cuenta, 1);
        const auto por_pieza = static_cast<int32_t>(std::clamp<int64_t>(objetivo / miembros, 1, DIM_VEC));
        for (int32_t q = 0; q < m; q += por_pieza) {
            pieza_grupo[npiezas] = g;
            pieza_desde[npiezas] = static_cast<uint8_t>(q);
            pieza_hasta[npiezas] = static_cast<uint8_t>(std::min(q + por_pieza, m));
            pieza_trabajo[npiezas] = miembros * (pieza_hasta[npiezas] - q);
            ++npiezas;
        }
    }
    int32_t orden[MAX_PIEZAS];
    for (int32_t p = 0; p < npiezas; ++p) {
        orden[p] = p;
    }
    std::stable_sort(orden, orden + npiezas, [&](int32_t a, int32_t b) { return pieza_trabajo[a] > pieza_trabajo[b]; });

    auto* miembros = static_cast<int32_t*>(s->cadena.datos);
    auto* cuentas = reinterpret_cast<int32_t (*)[CAP_GRUPOS]>(miembros + (n + 15) / 16 * 16);
    en_equipo([&] {
        const int32_t t = este_hilo();
        const int32_t nt = hilos_de_la_region();
        const auto i0 = static_cast<int32_t>(desde + n * t / nt);
        const auto i1 = static_cast<int32_t>(desde + n * (t + 1) / nt);
        int32_t* cuenta = cuentas[t];
        std::memset(cuenta, 0, sizeof(int32_t) * static_cast<size_t>(ng));
        for (int32_t i = i0; i < i1; ++i) {
            cuenta[asig[i]] += con_pares[asig[i]];
        }
        barrera();
        int32_t inicio[CAP_GRUPOS + 1];
        int32_t sitio[CAP_GRUPOS];
        int32_t hasta_aqui = 0;
        for (int32_t g = 0; g < ng; ++g) {
            inicio[g] = hasta_aqui;
            for (int32_t h = 0; h < nt; ++h) {
                if (h == t) {
                    sitio[g] = hasta_aqui;
                }
                hasta_aqui += cuentas[h][g];
            }
        }
        inicio[ng] = hasta_aqui;
        for (int32_t i = i0; i < i1; ++i) {
            const int32_t g = asig[i];
            if (con_pares[g] != 0) {
                miembros[sitio[g]++] = i;
            }
        }
        barrera();
        repartir(npiezas, 1, [&](int64_t p0, int64_t p1) {
            for (int64_t o = p0; o < p1; ++o) {
                const int32_t p = orden[o];
                const int32_t g = pieza_grupo[p];
                const uint8_t* c = componentes[g] + pieza_desde[p];
                const int m = pieza_hasta[p] - pieza_desde[p];
                double suma[DIM_VEC];
                for (int q = 0; q < m; ++q) {
                    suma[q] = acum[g][c[q]];
                }
                // The member ADELANTE places on is fetched while this one is
                // added: members' rows are apart, in no pattern the hardware
                // follows.
                constexpr int32_t ADELANTE = 64;
                const int32_t fin = inicio[g + 1];
                for (int32_t k = inicio[g]; k < fin; ++k) {
                    const float* lejos = mvec[miembros[k + ADELANTE < fin ? k + ADELANTE : k]];
                    _mm_prefetch(reinterpret_cast<const char*>(lejos + c[0]), _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(lejos + c[m - 1]), _MM_HINT_T0);
                    const float* x = mvec[miembros[k]];
                    for (int q = 0; q < m; ++q) {
                        suma[q] = suma[q] + static_cast<double>(x[c[q]]);
                    }
                }
                for (int q = 0; q < m; ++q) {
                    acum[g][c[q]] = suma[q];
                }
            }
        }, false);
    });
}

}  // namespace

bool enteros_en_un_proceso(const sumas_enteras* s, int hilos)
{
    const auto sumados = static_cast<double>(s->terminos_sumados);
    const double pares = s->terminos_sumados > 0 ? static_cast<double>(s->terminos_en_cadena) / sumados
                                                 : s->parte_en_cadena;
    const double grupos = s->terminos_sumados > 0 ? static_cast<double>(s->terminos_de_grupos_en_cadena) / sumados
                                                  : s->parte_de_grupos_en_cadena;
    return pares <= PARTE_EN_CADENA && (hilos >= HILOS_PARA_PARES || grupos <= PARTE_EN_CADENA);
}

bool iniciar_sumas_enteras(sumas_enteras* s, int32_t nvec, const float (*mvec)[DIM_VEC], int32_t desde,
                           int32_t hasta, bool recordar)
{
    if (s->terminos_sumados > 0) {
        const auto sumados = static_cast<double>(s->terminos_sumados);
        s->parte_en_cadena = static_cast<double>(s->terminos_en_cadena) / sumados;
        s->parte_de_grupos_en_cadena = static_cast<double>(s->terminos_de_grupos_en_cadena) / sumados;
    }
    s->terminos_sumados = 0;
    s->terminos_en_cadena = 0;
    s->terminos_de_grupos_en_cadena = 0;
    s->desde = desde;
    s->hasta = hasta;
    s->con_anterior = false;
    std::memset(s->guardada, 0, sizeof s->guardada);
    std::memset(s->fallo_exacto, 0, sizeof s->fallo_exacto);
    if (!recordar || s->nvec_datos != nvec || s->mvec_datos != mvec) {
        // Per component, the lowest set bit and the magnitudes' double sum,
        // of this process's own elements in parts by whichever thread is
        // free; a non-finite value ends it. Then those of every process, passed
        // from process to process, so that every one ends with the same.
        int menor[DIM_VEC];
        double magnitudes[DIM_VEC] = {};
        bool finitos = true;
        for (int j = 0; j < DIM_VEC; ++j) {
            menor[j] = 1000;
        }
        std::mutex juntar;
        en_paralelo(hasta > desde ? hasta - desde : 0, PIEZA_ELEMENTOS, [&](int64_t a, int64_t b) {
            const int64_t i0 = desde + a;
            const int64_t i1 = desde + b;
            // Component by component side by side, without branches.
            int m[DIM_VEC];
            double t[DIM_VEC] = {};
            uint32_t mayor = 0;  // the largest magnitude's bits: infinity and NaN are above all finite
            for (int j = 0; j < DIM_VEC; ++j) {
                m[j] = 1000;
            }
            for (int64_t i = i0; i < i1; ++i) {
                for (int j = 0; j < DIM_VEC; ++j) {
                    const uint32_t b = std::bit_cast<uint32_t>(mvec[i][j]) & 0x7FFFFFFFu;
                    mayor = std::max(mayor, b);
                    t[j] += static_cast<double>(std::bit_cast<float>(b));
                    m[j] = std::min(m[j], b != 0 ? bit_mas_bajo(b) : 1000);
                }
            }
            const bool f = mayor < 0x7F800000u;
            const std::lock_guard<std::mutex> cerrado(juntar);
            finitos = finitos && f;
            for (int j = 0; j < DIM_VEC; ++j) {
                menor[j] = m[j] < menor[j] ? m[j] : menor[j];
                magnitudes[j] += t[j];
            }
        });
        // The running values: each component's lowest bit and magnitudes,
        // then whether all were finite (exact small integers in doubles).
        double corriendo[2 * DIM_VEC + 1];
        for (int j = 0; j < DIM_VEC; ++j) {
            corriendo[j] = 1000.0;
            corriendo[DIM_VEC + j] = 0.0;
        }
        corriendo[2 * DIM_VEC] = 1.0;
        valores_en_cadena(corriendo, 2 * DIM_VEC + 1, [&] {
            for (int j = 0; j < DIM_VEC; ++j) {
                corriendo[j] = std::min(corriendo[j], static_cast<double>(menor[j]));
                corriendo[DIM_VEC + j] += magnitudes[j];
            }
            corriendo[2 * DIM_VEC] = finitos ? corriendo[2 * DIM_VEC] : 0.0;
        });
        for (int j = 0; j < DIM_VEC; ++j) {
            menor[j] = static_cast<int>(corriendo[j]);
            magnitudes[j] = corriendo[DIM_VEC + j];
        }
        finitos = corriendo[2 * DIM_VEC] != 0.0;
        s->cubiertos = finitos;
        for (int j = 0; j < DIM_VEC; ++j) {
            const int e = menor[j] == 1000 ? 0 : menor[j];  // every value 0: any unit
            s->escala[j] = std::ldexp(1.0, -e);
            s->unidad[j] = std::ldexp(1.0, e);
            s->cubiertos = s->cubiertos && magnitudes[j] * s->escala[j] <= 0x1.0p61;
        }
        s->nvec_datos = nvec;
        s->mvec_datos = mvec;
    }
    const size_t n = hasta > desde ? static_cast<size_t>(hasta - desde) : 0;
    const auto hilos = static_cast<size_t>(hilos_del_programa());
    if (!s->cubiertos || asegurar(s->anterior, n * sizeof(int32_t) + 1) == nullptr ||
        asegurar(s->cambios, hilos * sizeof(cambios_hilo)) == nullptr) {
        return false;
    }
    // The members' lists of cadena_de_pares and the threads' counts; without
    // them the pairs' chains are one thread's.
    s->con_cadena = asegurar(s->cadena, ((n + 15) / 16 * 16 + hilos * CAP_GRUPOS) * sizeof(int32_t)) != nullptr;
    return true;
}

namespace {

// Whether group g is to be formed again over its members alone: its test
// fails with bits of members that left.
bool por_rehacer(const sumas_enteras* s, int32_t g)
{
    const fila_entera& f = s->todas[g];
    return f.cuenta > 0 && f.salidas > 0 && s->fallo_exacto[g] == 0 && !grupo_sin_redondeo(f, s->bits[g]);
}

// Group g's components whose chain may round (en_cadena) and, of them, those
// whose chain is to be formed now (sumar): the others' are kept from the
// last update, as no member of the group has moved since (the same chain,
// the same bits). Returns how many may round.
int32_t probar_grupo(const sumas_enteras* s, int32_t g, uint8_t* en_cadena, uint8_t* sumar)
{
    const fila_entera& f = s->todas[g];
    int32_t fallan = 0;
    for (int j = 0; j < DIM_VEC; ++j) {
        en_cadena[j] = f.cuenta > 0 && !sin_redondeo(f.magnitud[j], s->bits[g][j]) ? 1 : 0;
        sumar[j] = en_cadena[j] != 0 && (s->guardada[g][j] == 0 || f.movidos != 0) ? 1 : 0;
        fallan += en_cadena[j];
    }
    return fallan;
}

// Group g's sums and count in fila, where it holds the chains of the
// components in sumar (kept for the next update): the kept chains for the
// other components that may round, the integers' exact sums for the rest.
void formar_fila(sumas_enteras* s, int32_t g, const uint8_t* en_cadena, const uint8_t* sumar, int32_t fallan,
                 double* fila)
{
    const fila_entera& f = s->todas[g];
    for (int j = 0; j < DIM_VEC; ++j) {
        if (sumar[j] != 0) {
            s->guardadas[g][j] = fila[j];
        } else if (en_cadena[j] != 0) {
            fila[j] = s->guardadas[g][j];
        } else {
            fila[j] = static_cast<double>(f.suma[j]) * s->unidad[j];
        }
        s->guardada[g][j] = en_cadena[j];
    }
    fila[DIM_VEC] = static_cast<double>(f.cuenta);
    // A group that failed with the bits of its members alone is not formed
    // again until it passes.
    s->fallo_exacto[g] = fallan > 0 && (f.salidas == 0 || s->fallo_exacto[g] != 0) ? 1 : 0;
}

// By the thread that has just added up group g's rows (one process: they
// are the whole sums): its centroid moved, as the update would move it,
// unless the group is to be formed again or a chain is to be formed (hecho
// says which). The same routines on the same rows as the update's own
// loop, each group's state its own: the same bits whoever runs it.
void mover_en_equipo(sumas_enteras* s, int32_t g)
{
    s->hecho[g] = 0;
    if (por_rehacer(s, g)) {
        return;
    }
    uint8_t en_cadena[DIM_VEC];
    uint8_t sumar[DIM_VEC];
    const int32_t fallan = probar_grupo(s, g, en_cadena, sumar);
    for (int j = 0; j < DIM_VEC; ++j) {
        if (sumar[j] != 0) {
            return;
        }
    }
    double fila[DIM_VEC + 1];
    formar_fila(s, g, en_cadena, sumar, fallan, fila);
    s->lejos[g] = mover_centroide(s->mover[g], fila) ? 1 : 0;
    s->fallan[g] = static_cast<uint8_t>(fallan);
    s->hecho[g] = 1;
}

}  // namespace

int nuevos_centroides_en_enteros(const variante_lote& v, sumas_enteras* s, const float (*mvec)[DIM_VEC],
                                 float (*cent)[DIM_VEC], const int32_t* asig)
{
    const int32_t ng = ngrupos;
    const bool copiadas = s->en_asignacion && s->juntadas;
    // The groups whose centroids the assignment's team has moved.
    const uint8_t* hecho = copiadas && s->mover != nullptr ? s->hecho : nullptr;
    const auto movido = [&](int32_t g) { return hecho != nullptr && hecho[g] != 0; };
    if (copiadas) {
        // The moves, taken and added up by the threads of the assignment.
        s->en_asignacion = false;
    } else if (s->en_asignacion) {
        // The moves, taken by the threads of the assignment.
        for (int32_t g = 0; g < ng; ++g) {
            s->propias[g].movidos = 0;
        }
        const auto* c = static_cast<const cambios_hilo*>(s->cambios.datos);
        for (int h = 0; h < hilos_del_programa(); ++h) {
            juntar(s, c[h]);
        }
        s->en_asignacion = false;
    } else {
        recorrer(v, s, mvec, asig, s->con_anterior ? recorrido::movidos : recorrido::todo, nullptr);
    }
    s->con_anterior = true;
    combinar(s, copiadas);
    // The groups whose test fails with bits of members that left: formed
    // again over their members alone, and tested again.
    uint8_t marcados[CAP_GRUPOS + 1] = {};
    bool rehacer = false;
    for (int32_t g = 0; g < ng; ++g) {
        marcados[g] = !movido(g) && por_rehacer(s, g) ? 1 : 0;
        rehacer = rehacer || marcados[g] != 0;
    }
    if (rehacer) {
        recorrer(v, s, mvec, asig, recorrido::rehechos, marcados);
        combinar(s);
    }
    // The pairs left to the chain: formed by it now, or kept from the last
    // update.
    uint8_t en_cadena[CAP_GRUPOS][DIM_VEC] = {};
    uint8_t sumar[CAP_GRUPOS][DIM_VEC] = {};
    int32_t fallan[CAP_GRUPOS];
    uint8_t grupo_a_sumar[CAP_GRUPOS + 1] = {};
    bool alguno = false;
    for (int32_t g = 0; g < ng; ++g) {
        const fila_entera& f = s->todas[g];
        fallan[g] = movido(g) ? s->fallan[g] : probar_grupo(s, g, en_cadena[g], sumar[g]);
        for (int j = 0; j < DIM_VEC; ++j) {
            grupo_a_sumar[g] |= sumar[g][j];
        }
        s->terminos_sumados += f.cuenta * DIM_VEC;
        s->terminos_en_cadena += f.cuenta * fallan[g];
        s->terminos_de_grupos_en_cadena += fallan[g] > 0 ? f.cuenta * DIM_VEC : 0;
        alguno = alguno || grupo_a_sumar[g] != 0;
    }
    return nuevos_centroides_por(cent, [&](double (*acum)[DIM_VEC + 1]) {
        if (alguno) {
            sumas_en_cadena(acum, ng, [&] {
                if (s->con_cadena) {
                    cadena_de_pares(s, mvec, asig, sumar, acum);
                } else {
                    cadena_de_marcados(v, s, mvec, asig, grupo_a_sumar, acum);
                }
            });
        }
        for (int32_t g = 0; g < ng; ++g) {
            if (!movido(g)) {
                formar_fila(s, g, en_cadena[g], sumar[g], fallan[g], acum[g]);
            }
        }
    }, hecho, s->lejos);
}

void tomar_en_asignacion(sumas_enteras* s, float (*mover)[DIM_VEC])
{
    s->mover = mover;
    auto* c = static_cast<cambios_hilo*>(s->cambios.datos);
    for (int h = 0; h < hilos_del_programa(); ++h) {
        std::memset(c[h].tocado, 0, sizeof c[h].tocado);
        c[h].nmovidas = 0;
    }
    s->en_asignacion = s->con_anterior;
    s->juntadas = false;
}

void juntar_en_equipo(sumas_enteras* s, bool a_los_libres)
{
    barrera();
    const auto* c = static_cast<const cambios_hilo*>(s->cambios.datos);
    const int hilos = hilos_del_programa();
    const auto juntar_grupos = [&](int64_t g0, int64_t g1) {
        for (auto g = static_cast<int32_t>(g0); g < g1; ++g) {
            fila_entera& f = s->propias[g];
            f.movidos = 0;
            for (int h = 0; h < hilos; ++h) {
                juntar_grupo(s, c[h], g);
            }
            // What combinar copies, while the row is at hand.
            s->todas[g] = f;
            std::memcpy(s->bits[g], s->bits_propios[g], sizeof s->bits[g]);
            if (s->mover != nullptr) {
                mover_en_equipo(s, g);
            }
        }
    };
    if (a_los_libres) {
        repartir(ngrupos, 4, juntar_grupos, false);
        return;
    }
    // Each thread an equal run of the groups, about the same cost each: the
    // last to finish has not taken a second run while others had none.
    const int t = este_hilo();
    const int nt = hilos_de_la_region();
    juntar_grupos(int64_t{ngrupos} * t / nt, int64_t{ngrupos} * (t + 1) / nt);
}

namespace {

// The moves listed in c taken into its rows: each group's departures, then
// its arrivals, as runs of the kernel.
void aplicar_movidas(const variante_lote& v, const sumas_enteras* s, const float (*mvec)[DIM_VEC], cambios_hilo& c)
{
    const int32_t ng = ngrupos;
    const int32_t n = c.nmovidas;
    auto* anterior = static_cast<int32_t*>(s->anterior.datos);
    int32_t por_grupo[MOVIDAS_POR_TANDA];
    for (const int32_t* grupo : {c.de, c.a}) {
        int32_t inicio[CAP_GRUPOS + 1] = {};
        for (int32_t k = 0; k < n; ++k) {
            ++inicio[grupo[k] + 1];
        }
        for (int32_t g = 0; g < ng; ++g) {
            inicio[g + 1] += inicio[g];
        }
        int32_t sitio[CAP_GRUPOS];
        std::memcpy(sitio, inicio, sizeof(int32_t) * static_cast<size_t>(ng));
        for (int32_t k = 0; k < n; ++k) {
            por_grupo[sitio[grupo[k]]++] = c.el[k];
        }
        const bool quitar = grupo == c.de;
        for (int32_t g = 0; g < ng; ++g) {
            const int32_t m = inicio[g + 1] - inicio[g];
            if (m > 0) {
                tocar(c, g);
                v.acumular_enteros(mvec, por_grupo + inicio[g], m, quitar, s->escala, &c.filas[g], c.bits[g]);
                c.filas[g].movidos += m;
            }
        }
    }
    for (int32_t k = 0; k < n; ++k) {
        anterior[c.el[k]] = c.a[k];
    }
    c.nmovidas = 0;
}

}  // namespace

void mover_elemento(const variante_lote& v, const sumas_enteras* s, const float (*mvec)[DIM_VEC], int32_t i,
                    int32_t de, int32_t a)
{
    cambios_hilo& c = static_cast<cambios_hilo*>(s->cambios.datos)[este_hilo()];
    c.el[c.nmovidas] = i;
    c.de[c.nmovidas] = de;
    c.a[c.nmovidas] = a;
    if (++c.nmovidas == MOVIDAS_POR_TANDA) {
        aplicar_movidas(v, s, mvec, c);
    }
}

void tomar_movidas(const variante_lote& v, const sumas_enteras* s, const float (*mvec)[DIM_VEC])
{
    cambios_hilo& c = static_cast<cambios_hilo*>(s->cambios.datos)[este_hilo()];
    if (c.nmovidas > 0) {
        aplicar_movidas(v, s, mvec, c);
    }
}

void liberar_sumas_enteras(sumas_enteras* s)
{
    liberar(s->anterior);
    liberar(s->cambios);
    liberar(s->cadena);
    s->con_cadena = false;
    s->en_asignacion = false;
    s->con_anterior = false;
    s->nvec_datos = -1;
    s->mvec_datos = nullptr;
    s->terminos_sumados = 0;
    s->terminos_en_cadena = 0;
    s->terminos_de_grupos_en_cadena = 0;
    s->parte_en_cadena = 0.0;
    s->parte_de_grupos_en_cadena = 0.0;
}
