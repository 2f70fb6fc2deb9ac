// The assignment of k-means with one upper and one lower bound per element
// (Hamerly's method): the same group for every element as grupo_cercano
// gives, with most distance evaluations skipped once the centroids settle,
// and a bound upkeep of a few operations per element.
//
// Per element i, with a = asig[i]: u[i] is an upper bound on the true
// (real-number) distance T_a from x_i to centroid a, and l[i] a lower bound
// on its true distance T_k to every other centroid k. Per centroid: its
// movement in the last update (an upper bound), and s_a, a lower bound on half
// the true distance from a to its nearest other centroid, so that by the
// triangle inequality T_k >= 2 s_a - T_a for every k != a.
// Step 1: the bounds follow the centroids: u up by a's movement, l down by the
// largest movement of the other centroids.
// Step 2: a stays when no other centroid can be as near: u (1 + 2 EPS) <
// max(l, 2 s_a - u) (1 - 2 EPS). Otherwise a's own distance is computed, u
// becomes it, and the test is made again.
// Step 3: otherwise the distances to the centroids that the annular filter
// leaves (those near enough to a) are computed; the smallest, the lowest
// index among equals, wins, as in the literal loop; u and l come from the
// smallest and the next.
// Steps 2 and 3 run on batches: the elements of a stretch that step 2's
// first test leaves are sorted by their centroid; each centroid's elements
// go through the kernels as lanes, first for their own distance (the
// centroid broadcast), then, sorted by how many they need, against the
// centroids of a's order, broadcast eight at a time, two batches together:
// first in float, whose sums bound the true distances from below with a
// margin, then exactly against the centroids that some lane of a batch may
// still take (nucleos/filtrados.cpp).
// The first assignment of a run has no bounds: it computes every distance (or,
// within a search, those to the seeds that earlier counts did not have) and
// takes its bounds from them.
//
// Rounding. gendist computes the float differences (relative error at most
// 2^-24 each, none if the result is subnormal), squares them exactly in
// double (24-bit by 24-bit mantissas), adds 40 non-negative terms (relative
// error below 40 * 2^-53) and takes the root (half the relative error, plus
// 2^-53). So for finite data below 2^60 in magnitude, where nothing
// overflows or underflows, the computed distance D and the true distance T
// of the same two float vectors satisfy |D - T| <= EPS * T with EPS = 2^-20,
// sixteen times the 6e-8 the steps above can reach. Every bound is kept on
// true distances and widened outwards by 2 * EPS when it is taken from a
// computed distance (T <= D / (1 - EPS) < D (1 + 2 EPS), T >= D / (1 + EPS)
// > D (1 - 2 EPS)); double arithmetic on bounds is rounded outwards by a
// factor of 2^-50. An element stays in a only when every other centroid's
// bound proves D_k >= lb (1 - EPS) > lb (1 - 2 EPS) > u (1 + 2 EPS) > D_a:
// strict, so a centroid that could tie (the literal loop takes the lowest
// index) never lets the test pass. Data with a non-finite value or a
// magnitude above LIMITE take the full scan.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/reparto.h"
#include "common/suma.h"

namespace {

using cota::EPS;
constexpr double ARRIBA = 1.0 + 2.0 * EPS;
constexpr double ABAJO = 1.0 - 2.0 * EPS;
constexpr double REDONDEO = 0x1.0p-50;
// LIMITE: with every component at most 1e15 in magnitude, a difference is at
// most 2e15, a square at most 4e30 and a sum of DIM_VEC of them at most
// 1.6e32: nothing overflows. Subnormal differences square to exact doubles
// (above 2^-298), so the relative error bound of gendist holds for every
// distance, and it comes to (DIM_VEC + 4) * 2^-53 + 2 * 2^-24 < EPS.
using cota::LIMITE;
static_assert((DIM_VEC + 4) * 0x1.0p-53 + 2 * 0x1.0p-24 < EPS, "EPS must cover the rounding of gendist");
static_assert(2.0 * LIMITE < FLT_MAX, "a difference of two components must not overflow");
static_assert(DIM_VEC * (2.0 * LIMITE) * (2.0 * LIMITE) < 0x1.0p-60 * DBL_MAX,
              "a sum of squares, and the bounds made from it, must stay far from overflow");
static_assert(PASO_CENT >= CAP_GRUPOS, "a centroid row of the kernels holds every group");

struct cotas_elemento {
    double sup;  // u
    double inf;  // l
};

// The literal loop's choice over the rows seen so far: the smallest
// distance and its row, the lowest index among equals, and the smallest
// distance to the other rows.
struct eleccion {
    double mejor;
    double segunda;
    int32_t grupo;
};

// The bounds of an element from its choice over every row.
inline void cotas_de(const eleccion& e, cotas_elemento& c)
{
    c.sup = e.mejor * ARRIBA;
    c.inf = e.segunda * ABAJO;
}

// The first assignment of elements i0 .. i0 + cuantos - 1 (cuantos at most
// CARRILES_ELEMENTOS), as the lanes of the element kernel: each one's choice
// over rows 0 .. viejas - 1, kept in elecciones (none when viejas is 0, and
// elecciones may then be null), taken on over the nuevas rows listed in
// filas, all of higher index. The kernel compares (distance, row) pairs, so
// a new row wins only when strictly nearer, as in the literal loop; its
// bound on the others is at most their nearest distance, which is all the
// bounds need. The choices go back to elecciones, the rows to asig and the
// bounds to cotas. The spare lanes repeat the first element, and are not
// taken.
void primera_de_lote(const variante_lote& v, int32_t i0, int32_t cuantos, const float (*mvec)[DIM_VEC],
                     const float (*cent)[DIM_VEC], const int32_t* filas, int32_t viejas, int32_t nuevas,
                     eleccion* elecciones, int32_t* asig, cotas_elemento* cotas)
{
    eleccion_elementos lote;
    const float* vectores[CARRILES_ELEMENTOS];
    for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
        const int32_t i = i0 + (l < cuantos ? l : 0);
        const eleccion el = viejas == 0 ? eleccion{DBL_MAX, DBL_MAX, 0} : elecciones[i];
        vectores[l] = mvec[i];
        lote.mejor[l] = el.mejor;
        lote.segunda[l] = el.segunda;
        lote.grupo[l] = static_cast<double>(el.grupo);
    }
    if (nuevas > 0) {
        alignas(64) float xt[DIM_VEC * CARRILES_ELEMENTOS];
        v.transponer_elementos(vectores, xt, CARRILES_ELEMENTOS);
        v.elementos_a_centroides(xt, cent, filas, nuevas, &lote);
    }
    for (int l = 0; l < cuantos; ++l) {
        const eleccion el{lote.mejor[l], lote.segunda[l], static_cast<int32_t>(lote.grupo[l])};
        if (elecciones != nullptr) {
            elecciones[i0 + l] = el;
        }
        asig[i0 + l] = el.grupo;
        cotas_de(el, cotas[i0 + l]);
    }
}

// The first assignment of a run against the seeds, within a search. The
// seeding restarts the generator, so the seeds of a count are the first rows
// of every larger count's, and their distances from the elements are the
// same numbers in every run of the search. Each run computes only the
// distances to the rows that no run before it had, and takes in the choice
// kept per element over the others: the new rows, all of higher index, are
// compared in order as the literal loop compares them. The kept choices
// apply when the elements are the same, rows 0 to nfilas-1 of cent are the
// kept seeds and nc >= nfilas; otherwise every row counts as new. Returns
// false, having done nothing, when the memory cannot be had.
bool primera_con_semillas(const variante_lote& v, estado_asignacion* e, cotas_elemento* cotas, int32_t nvec,
                          const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC], int32_t* asig)
{
    const int32_t nc = ngrupos;
    const bool tenia = e->elecciones.datos != nullptr;
    auto* elecciones =
        static_cast<eleccion*>(asegurar(e->elecciones, static_cast<size_t>(nvec) * sizeof(eleccion)));
    if (elecciones == nullptr) {
        e->nfilas = 0;
        return false;
    }
    if (!tenia || e->nvec_semillas != nvec || e->mvec_semillas != mvec || nc < e->nfilas ||
        std::memcmp(e->filas, cent, static_cast<size_t>(e->nfilas) * sizeof cent[0]) != 0) {
        e->nfilas = 0;  // other elements or other seeds: start again from here
    }
    e->nvec_semillas = nvec;
    e->mvec_semillas = mvec;
    const int32_t viejas = e->nfilas;
    const int32_t nuevas = nc - viejas;
    int32_t filas_nuevas[CAP_GRUPOS];
    for (int32_t k = 0; k < nuevas; ++k) {
        filas_nuevas[k] = viejas + k;
    }
    const int32_t lotes = (nvec + CARRILES_ELEMENTOS - 1) / CARRILES_ELEMENTOS;
    en_paralelo(lotes, 128, [&](int64_t desde, int64_t hasta) {
        for (int64_t b = desde; b < hasta; ++b) {
            const auto i0 = static_cast<int32_t>(b * CARRILES_ELEMENTOS);
            const int32_t cuantos = nvec - i0 < CARRILES_ELEMENTOS ? nvec - i0 : CARRILES_ELEMENTOS;
            primera_de_lote(v, i0, cuantos, mvec, cent, filas_nuevas, viejas, nuevas, elecciones, asig, cotas);
        }
    });
    e->estadisticas.evaluaciones += static_cast<int64_t>(nvec) * nuevas;
    std::memcpy(e->filas[viejas], cent[viejas], static_cast<size_t>(nuevas) * sizeof cent[0]);
    e->nfilas = nc;
    return true;
}

// What every element of one assignment reads: each centroid's movement
// since the last one and the two largest (step 1), s_a (step 2); and the
// centroids transposed, for their separations.
struct iteracion {
    double movimiento[CAP_GRUPOS];
    double mayor = 0.0;
    double segundo = 0.0;
    int32_t el_mayor = -1;
    double mov_otros[CAP_GRUPOS];  // the largest movement of the others
    double sep[CAP_GRUPOS];  // 2 s_a
    alignas(64) float transpuestos[DIM_VEC * PASO_CENT];
};


// Step 3 by neighbours (the annular filter). For each centroid a, orden[a]
// lists a first and then the other centroids in ascending order of their
// distance from a, and cota_cc[a][p] is a lower bound on the true distance
// from a to orden[a][p] (0 for a itself), so non-decreasing in p; the
// entry after the last is infinite. For an element x of a with computed
// distance D_a to a, |D - T| <= EPS T gives T_a <= D_a / (1 - EPS), and the
// triangle inequality T_k >= T_cc - T_a; so D_k >= T_k (1 - EPS) >=
// cc (1 - EPS) - D_a, which exceeds D_a when cc > 2 D_a / (1 - EPS) =
// D_a (2 + 2 EPS + ...). With CORTE = 2 + 4 EPS, fl(D_a CORTE) is larger
// than that (4 EPS - 2^-52 > 2 EPS + 4 EPS^2), so every centroid from the
// first position p with cc_p > fl(D_a CORTE) on is strictly farther than a
// and cannot be chosen, nor tie: the literal loop's choice is the choice
// over the positions before it. Computing more positions than that changes
// nothing, since those centroids lose to a. The centroids left out are at
// least T_k >= cc_p - T_a >= (cc_p - u_a)(1 - 2^-50) from x, the bound of
// their nearest.
constexpr double CORTE = 2.0 + 4.0 * EPS;
// The cut that step 3 takes is wider: from the first position with cc_p >
// fl(D_a CORTE_AMPLIO), at or after the first past fl(D_a CORTE) (rounding
// is monotonic), so the choice is the same. The centroids between cost
// their distances now, and the bound left on those after the cut is then
// about 1.25 D_a instead of just over D_a, so that fewer elements fail
// the next assignments' tests. (Against the narrow cut, measured: about 6%
// less k-means time on the generated sets, 3% on the real-data set; factors
// from 2.1 to 2.5 did about as well, 3 worse on the real-data set; with
// the float pass of step 3, 2.1, 2.5 and 3 did no better than 2.25.)
constexpr double CORTE_AMPLIO = 2.25;
static_assert(CORTE_AMPLIO >= CORTE, "the cut of step 3 keeps every centroid that can be chosen");

// a's order and bounds from dist[k] = gendist(cent[a], cent[k]). The
// bounds stay in double: T >= D / (1 + EPS) > fl(D ABAJO) for every
// computed distance D, subnormal ones too (a difference that is subnormal
// is exact, and so is its square).
void ordenar_vecinos(estado_asignacion* e, int32_t nc, int32_t a, const double* dist)
{
    int32_t* o = e->orden[a];
    const auto antes = [&](int32_t p, int32_t q) { return dist[p] < dist[q] || (dist[p] == dist[q] && p < q); };
    if (e->nc_orden != nc) {
        for (int32_t k = 0; k < nc; ++k) {
            o[k] = k;
        }
        std::swap(o[0], o[a]);
        std::sort(o + 1, o + nc, antes);
    } else {
        // From the last assignment's order: the centroids move little
        // from one to the next, so an insertion sort has little to do.
        // (distance, index) is a total order, so the result is the same.
        // A centroid already in place is not written again: in vecpal_p
        // every thread reads the orders in its stretches, and a line left
        // unwritten stays in both threads' caches. (The separations of a
        // run of the 40,000-element set, measured: 3.9 ms of each of two
        // threads' time against 5.0 with every centroid written, and 4.9
        // against 6.1 ms in one thread.)
        for (int32_t p = 2; p < nc; ++p) {
            const int32_t k = o[p];
            int32_t q = p;
            for (; q > 1 && antes(k, o[q - 1]); --q) {
                o[q] = o[q - 1];
            }
            if (q != p) {
                o[q] = k;
            }
        }
    }
    double* cc = e->cota_cc[a];
    cc[0] = 0.0;
    for (int32_t p = 1; p < nc; ++p) {
        cc[p] = dist[o[p]] * ABAJO;
    }
    cc[nc] = INFINITY;
}

// x > y ? x : y, and s ? x : 0, without branches (maxsd, and a mask).
inline double mayor_de(double x, double y) { return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(x), _mm_set_sd(y))); }
inline double solo_si(bool s, double x)
{
    const __m128d mascara = _mm_castsi128_pd(_mm_set1_epi64x(-static_cast<int64_t>(s)));
    return _mm_cvtsd_f64(_mm_and_pd(mascara, _mm_set_sd(x)));
}

// The bound on the centroids from position p of a's order on, for an
// element with u_a >= T_a: T_k >= cc_p - T_a (none past the last).
inline double cota_fuera(const double* cc, int32_t nc, int32_t p, double u_a)
{
    return p < nc ? (cc[p] - u_a) * (1.0 - REDONDEO) : INFINITY;
}

// Steps 2 and 3 for the n elements of centroid a that step 2's first test
// left, their bounds after step 1 in cotas; returns the distances computed.
// In chunks of LOTE_MIEMBROS: their vectors transposed, their own distances
// by the member kernel with a broadcast (c - x is -(x - c) exactly for
// finite floats, and squares to the same double). An element then stays in
// a if step 2's test with that distance settles it, or if the cut leaves no
// other centroid. The others, sorted by their cut, go on in batches of
// CARRILES_ELEMENTOS: lanes of the element kernel against positions 1 to
// the batch's largest cut - 1 of a's order, each lane's choice starting
// from a's own distance.
int64_t dudosos_de_grupo(const variante_lote& v, const estado_asignacion* e, const iteracion& it, int32_t a,
                         const int32_t* elementos, int32_t n, cotas_elemento* cotas, const float (*mvec)[DIM_VEC],
                         const float (*cent)[DIM_VEC], int32_t* asig, uint8_t* cambiados)
{
    const int32_t nc = ngrupos;
    const int32_t* o = e->orden[a];
    const double* cc = e->cota_cc[a];
    const double por_sep = it.sep[a];
    int64_t evaluaciones = 0;
    alignas(64) float tabla[DIM_VEC * LOTE_MIEMBROS];
    alignas(64) double propia[LOTE_MIEMBROS];
    for (int32_t desde = 0; desde < n; desde += LOTE_MIEMBROS) {
        const int32_t cuantos = n - desde < LOTE_MIEMBROS ? n - desde : LOTE_MIEMBROS;
        const int32_t* el = elementos + desde;
        const int carriles = (cuantos + CARRILES_ELEMENTOS - 1) / CARRILES_ELEMENTOS * CARRILES_ELEMENTOS;
        for (int b = 0; b < carriles; b += CARRILES_ELEMENTOS) {
            const float* filas[CARRILES_ELEMENTOS];
            for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
                filas[l] = mvec[el[b + l < cuantos ? b + l : 0]];  // spare lanes repeat the first element
            }
            v.transponer_elementos(filas, tabla + b, LOTE_MIEMBROS);
        }
        double nada = 0.0;
        v.a_miembros(cent[a], tabla, LOTE_MIEMBROS, 0, carriles, propia, nullptr, 0, &nada);
        evaluaciones += cuantos;
        // The elements left for step 3, with their cut: the first position
        // p >= 1 of a's order with cc_p > fl(D_a CORTE_AMPLIO) (the infinite
        // entry after the last stops it), from which on every centroid is
        // strictly farther than a.
        // Without branches, which would be a coin toss: u becomes D_a's bound
        // whatever happens (step 3 sets it again for the others), and l takes
        // the bound of the centroids past a only for the elements that stay
        // (l >= 0, so max(l, 0) leaves it as it is for the others).
        int32_t siguen[LOTE_MIEMBROS];
        double radio[LOTE_MIEMBROS];
        int nsiguen = 0;
        for (int l = 0; l < cuantos; ++l) {
            cotas_elemento& c = cotas[el[l]];
            const double u_a = propia[l] * ARRIBA;
            const double por_sep_a = (por_sep - u_a) * (1.0 - REDONDEO);
            const double r = propia[l] * CORTE;
            // a stays, and every other centroid is strictly farther.
            const bool queda = (u_a * ARRIBA < mayor_de(c.inf, por_sep_a) * ABAJO) | (cc[1] > r);
            const double fuera = cota_fuera(cc, nc, 1, u_a);
            c.sup = u_a;
            c.inf = mayor_de(c.inf, solo_si(queda, fuera));
            siguen[nsiguen] = l;
            radio[nsiguen] = propia[l] * CORTE_AMPLIO;
            nsiguen += queda ? 0 : 1;
        }
        // The cuts by binary search over positions 1 .. nc, every element's
        // step side by side and without branches (their outcome would be a
        // coin toss); the steps depend only on nc.
        int32_t cortes[LOTE_MIEMBROS];
        for (int q = 0; q < nsiguen; ++q) {
            cortes[q] = 1;
        }
        for (int32_t largo = nc; largo > 1;) {
            const int32_t mitad = largo / 2;
            for (int q = 0; q < nsiguen; ++q) {
                cortes[q] += cc[cortes[q] + mitad - 1] <= radio[q] ? mitad : 0;
            }
            largo -= mitad;
        }
        for (int q = 0; q < nsiguen; ++q) {
            cortes[q] += cc[cortes[q]] <= radio[q] ? 1 : 0;
        }
        // Sorted by their cut (counting), so that each batch's lanes need
        // about as many positions.
        int32_t por_corte[CAP_GRUPOS + 2] = {};
        for (int q = 0; q < nsiguen; ++q) {
            ++por_corte[cortes[q] + 1];
        }
        for (int32_t k = 1; k <= nc + 1; ++k) {
            por_corte[k] += por_corte[k - 1];
        }
        int32_t orden_q[LOTE_MIEMBROS];
        int32_t cortes_q[LOTE_MIEMBROS];
        for (int q = 0; q < nsiguen; ++q) {
            const int32_t r = por_corte[cortes[q]]++;
            orden_q[r] = siguen[q];
            cortes_q[r] = cortes[q];
        }
        std::memcpy(siguen, orden_q, sizeof(int32_t) * static_cast<size_t>(nsiguen));
        std::memcpy(cortes, cortes_q, sizeof(int32_t) * static_cast<size_t>(nsiguen));
        // Two batches at a time (the second's cuts at least the first's).
        for (int b0 = 0; b0 < nsiguen; b0 += 2 * CARRILES_ELEMENTOS) {
            const int nlotes = nsiguen - b0 > CARRILES_ELEMENTOS ? 2 : 1;
            alignas(64) float xt[2][DIM_VEC * CARRILES_ELEMENTOS];
            eleccion_elementos elec[2];
            int nb[2];
            int32_t hasta[2];
            int posiciones[2];
            for (int h = 0; h < nlotes; ++h) {
                const int b = b0 + h * CARRILES_ELEMENTOS;
                nb[h] = nsiguen - b < CARRILES_ELEMENTOS ? nsiguen - b : CARRILES_ELEMENTOS;
                const float* filas[CARRILES_ELEMENTOS];
                for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
                    const int r = siguen[b + (l < nb[h] ? l : 0)];
                    filas[l] = mvec[el[r]];
                    elec[h].mejor[l] = propia[r];
                    elec[h].segunda[l] = DBL_MAX;
                    elec[h].grupo[l] = static_cast<double>(a);
                }
                v.transponer_elementos(filas, xt[h], CARRILES_ELEMENTOS);
                hasta[h] = cortes[b + nb[h] - 1];  // positions 1 .. hasta - 1
                posiciones[h] = hasta[h] - 1;
                evaluaciones += static_cast<int64_t>(hasta[h] - 1) * nb[h];
            }
            v.elementos_filtrados(xt[0], cent, o + 1, posiciones, nlotes, elec);
            for (int h = 0; h < nlotes; ++h) {
                const int b = b0 + h * CARRILES_ELEMENTOS;
                for (int l = 0; l < nb[h]; ++l) {
                    const int r = siguen[b + l];
                    cotas_elemento& c = cotas[el[r]];
                    // The centroids not computed, and the computed ones other
                    // than the choice.
                    double inf = elec[h].segunda[l] * ABAJO;
                    const double fuera = cota_fuera(cc, nc, hasta[h], propia[r] * ARRIBA);
                    inf = fuera < inf ? fuera : inf;
                    inf = inf > 0.0 ? inf : 0.0;
                    const auto g = static_cast<int32_t>(elec[h].grupo[l]);
                    // a and g changed if they differ; otherwise the mark goes to
                    // the spare entry past the groups (no branch). The marks are
                    // the assignment's in one thread, the stretch's own with
                    // more (never one set written by two threads, which would
                    // pass its cache line back and forth), and none when
                    // nothing keeps sums (cambiados null).
                    if (cambiados != nullptr) {
                        cambiados[g != a ? a : CAP_GRUPOS] = 1;
                        cambiados[g != a ? g : CAP_GRUPOS] = 1;
                    }
                    asig[el[r]] = g;
                    c.sup = elec[h].mejor[l] * ARRIBA;
                    // The bound of step 1 still holds for the centroids other than a.
                    c.inf = g == a && c.inf > inf ? c.inf : inf;
                }
            }
        }
    }
    return evaluaciones;
}

// Step 1, per centroid: its movement since the last assignment (none at the
// first), the largest movement and the next; the centroids are kept for the
// next assignment.
void movimientos(estado_asignacion* e, const float (*cent)[DIM_VEC], int32_t nc, bool primera, iteracion& it)
{
    for (int32_t k = 0; k < nc; ++k) {
        it.movimiento[k] = primera ? 0.0 : gendist(cent[k], e->cent_anterior[k]) * ARRIBA;
        if (it.movimiento[k] > it.mayor) {
            it.segundo = it.mayor;
            it.mayor = it.movimiento[k];
            it.el_mayor = k;
        } else if (it.movimiento[k] > it.segundo) {
            it.segundo = it.movimiento[k];
        }
    }
    for (int32_t k = 0; k < nc; ++k) {
        it.mov_otros[k] = k == it.el_mayor ? it.segundo : it.mayor;
    }
    std::memcpy(e->cent_anterior, cent, static_cast<size_t>(nc) * sizeof cent[0]);
}

// 2 s_k, the distance from centroid k to the nearest other as a lower
// bound, and after the first assignment k's neighbours by distance, from
// the centroids transposed in it. Each k on its own.
void separacion(const variante_lote& v, estado_asignacion* e, const float (*cent)[DIM_VEC], int32_t nc,
                bool primera, int32_t k, iteracion& it)
{
    alignas(64) double dist[PASO_CENT];
    v.a_centroides(cent[k], it.transpuestos, nc, dist);
    double cercano = INFINITY;
    for (int32_t q = 0; q < nc; ++q) {
        if (q != k && dist[q] < cercano) {
            cercano = dist[q];
        }
    }
    it.sep[k] = cercano * ABAJO;
    if (!primera) {
        ordenar_vecinos(e, nc, k, dist);
    }
}

// A prefetch of the line at p into the second-level cache, as an asm
// statement: GCC takes a function whose only statements are prefetch
// builtins (such as asignar_tramo's lambda) for one without effects, and
// drops every call of it.
inline void traer_linea(const void* p)
{
#if defined(__x86_64__)
    asm volatile("prefetcht1 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 0, 2);
#endif
}

// Elements per stretch: enough that each centroid's undecided elements fill
// whole batches, few enough that their vectors stay in the second-level
// cache while they are gathered.
constexpr int32_t TRAMO = 8192;

// The first assignment, elements desde to hasta-1: every distance.
int64_t primera_de_tramo(const variante_lote& v, cotas_elemento* cotas, int32_t desde, int32_t hasta,
                         const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC], int32_t* asig)
{
    const int32_t nc = ngrupos;
    int32_t filas[CAP_GRUPOS];
    for (int32_t k = 0; k < nc; ++k) {
        filas[k] = k;
    }
    for (int32_t i0 = desde; i0 < hasta; i0 += CARRILES_ELEMENTOS) {
        const int32_t cuantos = hasta - i0 < CARRILES_ELEMENTOS ? hasta - i0 : CARRILES_ELEMENTOS;
        primera_de_lote(v, i0, cuantos, mvec, cent, filas, 0, nc, nullptr, asig, cotas);
    }
    return static_cast<int64_t>(hasta - desde) * nc;
}

// The elements desde to hasta-1 after the first assignment: every bound test
// (steps 1 and 2), then the elements left, by their centroid, in batches.
// Returns the distances computed.
int64_t asignar_tramo(const variante_lote& v, const estado_asignacion* e, const iteracion& it, cotas_elemento* cotas,
                      int32_t desde, int32_t hasta, const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC],
                      int32_t* asig, uint8_t* cambiados)
{
    const int32_t nc = ngrupos;
    int32_t dudosos[TRAMO];  // elements whose bounds do not settle them
    int32_t por_grupo[TRAMO];  // the same, by centroid
    int32_t cuantos[CAP_GRUPOS + 1] = {};
    int32_t ndudosos = 0;
    // Without branches: whether an element is settled is a coin toss for
    // the branch predictor.
    for (int32_t i = desde; i < hasta; ++i) {
        cotas_elemento& c = cotas[i];
        const int32_t a = asig[i];
        const double u = (c.sup + it.movimiento[a]) * (1.0 + REDONDEO);
        const double l = mayor_de((c.inf - it.mov_otros[a]) * (1.0 - REDONDEO), 0.0);
        c.sup = u;
        c.inf = l;
        const double por_sep = (it.sep[a] - u) * (1.0 - REDONDEO);
        const bool dudoso = !(u * ARRIBA < mayor_de(l, por_sep) * ABAJO);
        dudosos[ndudosos] = i;
        ndudosos += dudoso;
    }
    for (int32_t p = 0; p < ndudosos; ++p) {
        ++cuantos[asig[dudosos[p]] + 1];
    }
    for (int32_t k = 0; k < nc; ++k) {
        cuantos[k + 1] += cuantos[k];
    }
    int32_t sitio[CAP_GRUPOS];
    std::memcpy(sitio, cuantos, sizeof(int32_t) * static_cast<size_t>(nc));
    for (int32_t p = 0; p < ndudosos; ++p) {
        por_grupo[sitio[asig[dudosos[p]]]++] = dudosos[p];
    }
    int64_t evaluaciones = 0;
    // Each centroid's vectors are fetched while the two before it are worked on.
    const auto traer = [&](int32_t a) {
        for (int32_t p = cuantos[a]; p < cuantos[a + 1]; ++p) {
            const char* fila = reinterpret_cast<const char*>(mvec[por_grupo[p]]);
            for (size_t b = 0; b < sizeof mvec[0]; b += 64) {
                traer_linea(fila + b);
            }
            traer_linea(fila + sizeof mvec[0] - 1);
        }
    };
    for (int32_t a = 0; a < nc && a < 2; ++a) {
        traer(a);
    }
    for (int32_t a = 0; a < nc; ++a) {
        if (a + 2 < nc) {
            traer(a + 2);
        }
        if (cuantos[a + 1] > cuantos[a]) {
            evaluaciones += dudosos_de_grupo(v, e, it, a, por_grupo + cuantos[a], cuantos[a + 1] - cuantos[a], cotas,
                                             mvec, cent, asig, cambiados);
        }
    }
    return evaluaciones;
}

}  // namespace

bool datos_acotados(int32_t nvec, const float (*mvec)[DIM_VEC])
{
    // A row at a time, four components side by side: |x| <= LIMITE, false
    // for NaN (the test runs once a k-means run).
    // In vecpal_p the threads test parts of 8,192 rows side by side.
    static_assert(DIM_VEC % 4 == 0);
    const __m128 sin_signo = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 limite = _mm_set1_ps(LIMITE);
    constexpr int32_t POR_PARTE = 8192;
    const int32_t partes = nvec > 0 ? (nvec + POR_PARTE - 1) / POR_PARTE : 0;
    // Each part stops at its first unbounded row, and clears the flag.
    std::atomic<bool> acotados{true};
    const auto probar = [&](int64_t desde, int64_t hasta_parte) {
        for (int64_t t = desde; t < hasta_parte; ++t) {
            const int32_t hasta = nvec - t * POR_PARTE > POR_PARTE ? static_cast<int32_t>((t + 1) * POR_PARTE) : nvec;
            bool bien = true;
            for (int32_t i = static_cast<int32_t>(t * POR_PARTE); i < hasta && bien; ++i) {
                __m128 fila = _mm_castsi128_ps(_mm_set1_epi32(-1));
                for (int j = 0; j < DIM_VEC; j += 4) {
                    fila = _mm_and_ps(fila, _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(&mvec[i][j]), sin_signo), limite));
                }
                bien = _mm_movemask_ps(fila) == 0xF;
            }
            if (!bien) {
                acotados.store(false, std::memory_order_relaxed);
                return;
            }
        }
    };
    if (partes > 1) {
        en_paralelo(partes, 1, probar);
    } else {
        probar(0, partes);
    }
    return acotados.load();
}

bool iniciar_asignacion(estado_asignacion* e, int32_t nvec)
{
    e->nc_orden = 0;
    e->ntramos_parciales = 0;
    const size_t n = nvec > 0 ? static_cast<size_t>(nvec) : 0;
    return asegurar(e->cotas, n * sizeof(cotas_elemento) + 1) != nullptr;
}

void liberar_asignacion(estado_asignacion* e)
{
    liberar(e->cotas);
    liberar(e->elecciones);
    liberar(e->tramos);
    liberar(e->parciales);
    e->ntramos_parciales = 0;
    e->nfilas = 0;
}

namespace {

// A stretch's marks of the groups that change (every group and the spare
// entry), on cache lines of their own: the thread that assigns the stretch
// writes them.
constexpr size_t PASO_MARCAS = (CAP_GRUPOS + 1 + 63) / 64 * 64;
static_assert(PASO_MARCAS >= CAP_GRUPOS + 1 && PASO_MARCAS % 64 == 0, "a stretch's marks fill whole lines of their own");

// In vecpal_p, the length of the stretch that begins with resto elements
// left, hilos threads running at once: whole stretches while much is left,
// then each a (2 hilos)-th of what is left, at least 1024 elements, so that
// the last to finish are short and no thread waits long for them.
int32_t largo_de_tramo(int32_t resto, int32_t hilos)
{
    int32_t largo = (resto / (2 * hilos) + 255) / 256 * 256;
    largo = largo > TRAMO ? TRAMO : largo < 1024 ? 1024 : largo;
    return largo < resto ? largo : resto;
}

// The centroid sums of an assignment made in stretches, formed while the
// stretches are assigned: stretch after stretch in element order, each as
// soon as it and every stretch before it are assigned, by whichever thread
// is free then (it takes the chain for as long as the next stretch is
// ready). Every group's component sums are then the chains of one walk over
// the elements in order, as nuevos_centroides forms them. No thread ever
// waits for the chain: one that finds it taken goes back to its stretches,
// and the taker sees the stretch it left (both the flags and the chain's
// lock are sequentially consistent, so either the taker's last look at the
// flag comes after the flag was set, or the other thread's try at the lock
// came after the taker let go, and it took the chain itself). What is left
// after the last stretch, terminar adds.
//
// With the partial sums of the last assignment (every group's sums up to the
// end of each stretch, kept from one assignment of the run to the next on
// the same stretches), only the groups that this assignment changed are
// added, each from the first stretch where it changed on: before it, the
// group has the same members as at the last assignment, so its chains up to
// there are those kept, bit for bit, and they go on from them. The other
// groups' sums are the kept ones after the last stretch. (In one thread,
// the sums of the changed groups are formed again over all their members.)
struct cadena_de_sumas {
    const variante_lote& v;
    const float (*mvec)[DIM_VEC];
    const int32_t* asig;
    const int32_t* inicios;  // where stretch k begins, and ends (inicios[k + 1])
    int32_t ntramos;
    uint8_t* hechos;  // per stretch, 1 once assigned
    double (*sumas)[DIM_VEC + 1];
    // Per stretch, PASO_MARCAS apart, the groups its assignment changed.
    const uint8_t* marcas = nullptr;
    // ntramos rows of ngrupos partial sums, or null: every group is added
    // over every stretch.
    double (*parciales)[DIM_VEC + 1] = nullptr;
    uint8_t sucios[CAP_GRUPOS] = {};  // the groups changed in a stretch added so far
    int32_t nsucios = 0;
    double en_sucios = 0.0;  // their members at the last assignment
    int32_t siguiente = 0;  // the next stretch to add, while holding ocupada
    std::atomic<bool> ocupada{false};

    // desde_cero: the partial sums kept are not this run's last, or there are
    // none (the first assignment): every group is added from the first
    // stretch on.
    void empezar(const uint8_t* m, double (*p)[DIM_VEC + 1], bool desde_cero)
    {
        marcas = m;
        parciales = p;
        if (desde_cero) {
            std::memset(sucios, 1, static_cast<size_t>(ngrupos));
            nsucios = ngrupos;
        }
    }

    // Group g's partial sums up to the end of stretch k.
    double* parcial(int32_t k, int32_t g) { return parciales[static_cast<size_t>(k) * ngrupos + g]; }

    void sumar_tramo(int32_t k)
    {
        const int32_t desde = inicios[k];
        const int32_t n = inicios[k + 1] - desde;
        const int32_t nc = ngrupos;
        if (parciales == nullptr) {
            v.acumular(mvec + desde, asig + desde, n, 0, nc, sumas, nullptr);
            return;
        }
        // The groups first changed here go on from their sums up to the
        // stretch before (from 0, as set, at the first).
        const uint8_t* m = marcas + static_cast<size_t>(k) * PASO_MARCAS;
        for (int32_t g = 0; g < nc && nsucios < nc; ++g) {
            if (sucios[g] == 0 && m[g] != 0) {
                sucios[g] = 1;
                ++nsucios;
                en_sucios += parcial(ntramos - 1, g)[DIM_VEC];
                if (k > 0) {
                    std::memcpy(sumas[g], parcial(k - 1, g), sizeof sumas[g]);
                }
            }
        }
        if (nsucios == 0) {
            return;
        }
        // When the changed groups hold most of the elements (as in one
        // thread), every group is added, and the others' sums, which are not
        // kept, are left for the chain to set again should the group change
        // later.
        const int32_t nvec = inicios[ntramos];
        const bool todos = nsucios == nc || en_sucios > PARTE_PARA_TODOS * nvec;
        v.acumular(mvec + desde, asig + desde, n, 0, nc, sumas, todos ? nullptr : sucios);
        for (int32_t g = 0; g < nc; ++g) {
            if (sucios[g] != 0) {
                std::memcpy(parcial(k, g), sumas[g], sizeof sumas[g]);
            }
        }
    }

    bool listo(int32_t k) { return k < ntramos && std::atomic_ref<uint8_t>(hechos[k]).load() != 0; }

    void tramo_asignado(int32_t k)
    {
        std::atomic_ref<uint8_t>(hechos[k]).store(1);
        while (!ocupada.exchange(true)) {
            while (listo(siguiente)) {
                sumar_tramo(siguiente);
                ++siguiente;
            }
            const int32_t visto = siguiente;
            ocupada.store(false);
            if (!listo(visto)) {
                return;
            }
        }
    }

    // After every stretch is assigned, by one thread.
    void terminar()
    {
        for (; siguiente < ntramos; ++siguiente) {
            sumar_tramo(siguiente);
        }
        if (parciales != nullptr) {
            const int32_t nc = ngrupos;
            for (int32_t g = 0; g < nc; ++g) {
                if (sucios[g] == 0) {
                    std::memcpy(sumas[g], parcial(ntramos - 1, g), sizeof sumas[g]);
                }
            }
        }
    }
};

}  // namespace

bool grupo_cercano_hamerly(const variante_lote& v, estado_asignacion* e, int32_t nvec,
                           const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC], int32_t* asig,
                           bool primera, double (*sumas)[DIM_VEC + 1])
{
    // Every group changes at the first assignment; afterwards those that an
    // element enters or leaves in step 3 are marked there.
    std::memset(e->cambiados, primera ? 1 : 0, static_cast<size_t>(ngrupos));
    if (nvec <= 0) {
        return false;
    }
    const int32_t nc = ngrupos;
    auto* cotas = static_cast<cotas_elemento*>(e->cotas.datos);
    e->estadisticas.iteraciones += 1;
    e->estadisticas.posibles += static_cast<int64_t>(nvec) * nc;

    // The partial sums kept by the last assignment, if it formed them; none
    // are left until this one has.
    const int32_t guardados = e->ntramos_parciales;
    e->ntramos_parciales = 0;

    iteracion it;
    movimientos(e, cent, nc, primera, it);
    if (primera && e->recordar_semillas && primera_con_semillas(v, e, cotas, nvec, mvec, cent, asig)) {
        return false;
    }
    transponer_centroides(cent, nc, it.transpuestos);

    // The elements in stretches, each on its own (in vecpal_p, shared
    // among the threads).
    const int32_t hilos = hilos_a_la_vez();
    int32_t ntramos = 0;
    int32_t* inicios = nullptr;  // in vecpal_p, where each stretch begins, then nvec
    // In vecpal_p the stretches are cut in rounds of one per thread that runs
    // at once, all of one length, the same at every assignment of the run;
    // thread t's own are t, t + hilos, t + 2 hilos ... So each thread finds
    // the bounds of its stretches in its own caches, where it left them at
    // the last assignment (handed out as threads came free, they were in the
    // other's half the time: the assignment's own code then took 1.6 times
    // as long as with both threads on one processor, measured).
    const auto cortar = [&](int32_t* en) {
        int32_t k = 0;
        for (int32_t d = 0; d < nvec;) {
            const int32_t largo = largo_de_tramo(nvec - d, hilos);
            for (int32_t h = 0; h < hilos && d < nvec; ++h, ++k) {
                if (en != nullptr) {
                    en[k] = d;
                }
                d = nvec - d > largo ? d + largo : nvec;
            }
        }
        return k;
    };
    if (hilos > 1) {
        ntramos = cortar(nullptr);
        const size_t banderas = (static_cast<size_t>(ntramos) + 1) * (sizeof(int32_t) + 2 * sizeof(uint8_t));
        inicios = static_cast<int32_t*>(
            asegurar(e->tramos, banderas + 64 + static_cast<size_t>(ntramos) * PASO_MARCAS));
        if (inicios != nullptr) {
            cortar(inicios);
            inicios[ntramos] = nvec;
        }
    }
    // Without that table (in vecpal_s, or when its memory cannot be had),
    // stretches of TRAMO.
    const int32_t tramo = TRAMO;
    if (inicios == nullptr) {
        ntramos = (nvec + tramo - 1) / tramo;
    }
    // After the starts, a flag per stretch, set by the thread that takes it;
    // then, for the sums when asked for, a flag per stretch assigned, the
    // stretches' marks from the next cache line on, and the chain's state.
    uint8_t* tomados = inicios != nullptr ? reinterpret_cast<uint8_t*>(inicios + ntramos + 1) : nullptr;
    uint8_t* hechos = sumas != nullptr && inicios != nullptr ? tomados + ntramos : nullptr;
    uint8_t* marcas_tramos = nullptr;
    double(*parciales)[DIM_VEC + 1] = nullptr;
    if (tomados != nullptr) {
        std::memset(tomados, 0, static_cast<size_t>(ntramos));
    }
    cadena_de_sumas cadena{v, mvec, asig, inicios, ntramos, hechos, sumas};
    if (hechos != nullptr) {
        // Without the memory of the partial sums, every group is added.
        parciales = static_cast<double(*)[DIM_VEC + 1]>(
            asegurar(e->parciales, static_cast<size_t>(ntramos) * nc * sizeof sumas[0]));
        const auto tras = reinterpret_cast<uintptr_t>(hechos + ntramos);
        marcas_tramos = reinterpret_cast<uint8_t*>((tras + 63) / 64 * 64);
        cadena.empezar(marcas_tramos, parciales, primera || guardados != ntramos);
        std::memset(hechos, 0, static_cast<size_t>(ntramos));
        for (int32_t g = 0; g < nc; ++g) {
            for (int j = 0; j <= DIM_VEC; ++j) {
                sumas[g][j] = 0.0;
            }
        }
    }
    // First the centroids' separations (step 2's s_a and the neighbour
    // orders), then the stretches: in vecpal_p in one parallel region, the
    // separations shared too unless there are more threads than processors
    // (then the barrier between the two costs more than the work shared).
    const bool separar_en_serie = hilos_del_programa() > hilos;
    if (separar_en_serie) {
        for (int32_t k = 0; k < nc; ++k) {
            separacion(v, e, cent, nc, primera, k, it);
        }
    }
    // The marks of the groups that change, for the sums kept from one
    // assignment to the next: in one thread, one set for the assignment;
    // with the partial sums, one per stretch.
    uint8_t* marcas = e->guardar_sumas ? e->cambiados : nullptr;
    const bool por_tramo = marcas == nullptr && parciales != nullptr && !primera;
    std::atomic<int64_t> evaluaciones_equipo{0};
    en_equipo([&] {
        if (!separar_en_serie) {
            repartir(nc, 4, [&](int64_t desde, int64_t hasta) {
                for (auto k = static_cast<int32_t>(desde); k < hasta; ++k) {
                    separacion(v, e, cent, nc, primera, k, it);
                }
            });
        }
        int64_t evaluaciones = 0;  // this thread's
        const auto asignar = [&](int32_t k) {
            const int32_t desde = inicios != nullptr ? inicios[k] : k * tramo;
            const int32_t hasta = inicios != nullptr ? inicios[k + 1] : nvec - desde < tramo ? nvec : desde + tramo;
            uint8_t* m = marcas;
            if (por_tramo) {
                m = marcas_tramos + static_cast<size_t>(k) * PASO_MARCAS;
                std::memset(m, 0, CAP_GRUPOS + 1);
            }
            evaluaciones += primera ? primera_de_tramo(v, cotas, desde, hasta, mvec, cent, asig)
                                    : asignar_tramo(v, e, it, cotas, desde, hasta, mvec, cent, asig, m);
            if (hechos != nullptr) {
                cadena.tramo_asignado(k);
            }
        };
        if (tomados != nullptr) {
            // Its own stretches in order, then any not yet taken, also in
            // element order: the chain of sums takes the stretches in that
            // order, and one taken from the back would wait in it until the
            // stretches before were done, to be added at the end by one
            // thread alone (taken from the back, the threads' waiting
            // doubled, measured).
            const auto tomar = [&](int32_t k) { return std::atomic_ref<uint8_t>(tomados[k]).exchange(1) == 0; };
            const int32_t t = este_hilo();
            for (int32_t k = t; t < hilos && k < ntramos; k += hilos) {
                if (tomar(k)) {
                    asignar(k);
                }
            }
            for (int32_t k = 0; k < ntramos; ++k) {
                if (std::atomic_ref<uint8_t>(tomados[k]).load() == 0 && tomar(k)) {
                    asignar(k);
                }
            }
        } else {
            repartir(ntramos, 1, [&](int64_t desde, int64_t hasta) {
                for (auto k = static_cast<int32_t>(desde); k < hasta; ++k) {
                    asignar(k);
                }
            }, false);
        }
        evaluaciones_equipo += evaluaciones;
    });
    const int64_t evaluaciones = evaluaciones_equipo.load();
    e->nc_orden = primera ? 0 : nc;
    if (hechos != nullptr) {
        cadena.terminar();
        e->ntramos_parciales = parciales != nullptr ? ntramos : 0;
    }
    e->estadisticas.evaluaciones += evaluaciones;
    return hechos != nullptr;
}
