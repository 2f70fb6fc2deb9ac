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
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "clustering/acotada.h"
#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/reparto.h"

namespace acotada {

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

namespace {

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

// The parts of steps 2 and 3 below take a chunk's arrays as arrays, not as
// pointers, so that the compiler sees them as it would in one function:
// through a pointer it counts a batch's loop as larger, and neither
// unswitches nor unrolls it.

// The own distances propia[l] of the cuantos elements el[l] of centroid a
// (at centroide), their vectors transposed into tabla, by the member kernel
// with a broadcast (c - x is -(x - c) exactly for finite floats, and squares
// to the same double).
inline void distancias_propias(const variante_lote& v, const float* centroide, const int32_t* el, int32_t cuantos,
                               const float (*mvec)[DIM_VEC], float (&tabla)[DIM_VEC * LOTE_MIEMBROS],
                               double (&propia)[LOTE_MIEMBROS])
{
    const int carriles = (cuantos + CARRILES_ELEMENTOS - 1) / CARRILES_ELEMENTOS * CARRILES_ELEMENTOS;
    for (int b = 0; b < carriles; b += CARRILES_ELEMENTOS) {
        const float* filas[CARRILES_ELEMENTOS];
        for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
            filas[l] = mvec[el[b + l < cuantos ? b + l : 0]];  // spare lanes repeat the first element
        }
        v.transponer_elementos(filas, tabla + b, LOTE_MIEMBROS);
    }
    double nada = 0.0;
    v.a_miembros(centroide, tabla, LOTE_MIEMBROS, 0, carriles, propia, nullptr, 0, &nada);
}

// Step 2's test again with each element's own distance propia[l] (por_sep is
// 2 s_a): an element stays in a if that settles it, or if the cut leaves no
// other centroid. Returns how many do not, listed in siguen by their place
// in el, with D_a CORTE_AMPLIO in radio.
// Without branches, which would be a coin toss: u becomes D_a's bound
// whatever happens (step 3 sets it again for the others), and l takes
// the bound of the centroids past a only for the elements that stay
// (l >= 0, so max(l, 0) leaves it as it is for the others).
inline int probar_con_la_propia(const double (&propia)[LOTE_MIEMBROS], const int32_t* el, int32_t cuantos,
                                double por_sep, const double* cc, int32_t nc, cotas_elemento* cotas,
                                int32_t (&siguen)[LOTE_MIEMBROS], double (&radio)[LOTE_MIEMBROS])
{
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
    return nsiguen;
}

// The cut of each element left for step 3: the first position p >= 1 of
// a's order with cc_p > fl(D_a CORTE_AMPLIO) (the infinite entry after the
// last stops it), from which on every centroid is strictly farther than a.
// By binary search over positions 1 .. nc, every element's step side by
// side and without branches (their outcome would be a coin toss); the steps
// depend only on nc.
inline void buscar_cortes(const double* cc, int32_t nc, const double (&radio)[LOTE_MIEMBROS], int nsiguen,
                          int32_t (&cortes)[LOTE_MIEMBROS])
{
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
}

// The elements left for step 3 sorted by their cut (counting), so that each
// batch's lanes need about as many positions.
inline void ordenar_por_corte(int32_t nc, int nsiguen, int32_t (&siguen)[LOTE_MIEMBROS],
                              int32_t (&cortes)[LOTE_MIEMBROS])
{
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
}

// A batch of step 3 for the kernel, its nb elements el[siguen[b + l]]: their
// vectors transposed into xt (the spare lanes repeat the first), and each
// lane's choice starting from a's own distance.
inline void cargar_lote(const variante_lote& v, int32_t a, const int32_t* el, const double (&propia)[LOTE_MIEMBROS],
                        const int32_t (&siguen)[LOTE_MIEMBROS], int b, int nb, const float (*mvec)[DIM_VEC],
                        float (&xt)[DIM_VEC * CARRILES_ELEMENTOS], eleccion_elementos& elec)
{
    const float* filas[CARRILES_ELEMENTOS];
    for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
        const int r = siguen[b + (l < nb ? l : 0)];
        filas[l] = mvec[el[r]];
        elec.mejor[l] = propia[r];
        elec.segunda[l] = DBL_MAX;
        elec.grupo[l] = static_cast<double>(a);
    }
    v.transponer_elementos(filas, xt, CARRILES_ELEMENTOS);
}

// The choices of a batch of step 3, its nb elements el[siguen[b + l]],
// computed against positions 1 to corte - 1 of a's order: each element's
// group and its bounds.
inline void tomar_lote(int32_t a, const double* cc, int32_t nc, int32_t corte, const int32_t* el,
                       const double (&propia)[LOTE_MIEMBROS], const int32_t (&siguen)[LOTE_MIEMBROS], int b, int nb,
                       const eleccion_elementos& elec, cotas_elemento* cotas, int32_t* asig, uint8_t* cambiados,
                       const variante_lote& v, const float (*mvec)[DIM_VEC], const sumas_enteras* enteras)
{
    for (int l = 0; l < nb; ++l) {
        const int r = siguen[b + l];
        cotas_elemento& c = cotas[el[r]];
        // The centroids not computed, and the computed ones other
        // than the choice.
        double inf = elec.segunda[l] * ABAJO;
        const double fuera = cota_fuera(cc, nc, corte, propia[r] * ARRIBA);
        inf = fuera < inf ? fuera : inf;
        inf = inf > 0.0 ? inf : 0.0;
        const auto g = static_cast<int32_t>(elec.grupo[l]);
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
        // The integer sums follow the element while its vector is at hand.
        if (enteras != nullptr && g != a) {
            mover_elemento(v, enteras, mvec, el[r], a, g);
        }
        asig[el[r]] = g;
        c.sup = elec.mejor[l] * ARRIBA;
        // The bound of step 1 still holds for the centroids other than a.
        c.inf = g == a && c.inf > inf ? c.inf : inf;
    }
}

// Steps 2 and 3 for the n elements of centroid a that step 2's first test
// left, their bounds after step 1 in cotas; returns the distances computed.
// In chunks of LOTE_MIEMBROS: their own distances, step 2's test with them,
// then the elements it leaves, sorted by their cut, in batches of
// CARRILES_ELEMENTOS: lanes of the element kernel against positions 1 to the
// batch's largest cut - 1 of a's order, each lane's choice starting from a's
// own distance.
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
        distancias_propias(v, cent[a], el, cuantos, mvec, tabla, propia);
        evaluaciones += cuantos;
        int32_t siguen[LOTE_MIEMBROS];
        double radio[LOTE_MIEMBROS];
        const int nsiguen = probar_con_la_propia(propia, el, cuantos, por_sep, cc, nc, cotas, siguen, radio);
        int32_t cortes[LOTE_MIEMBROS];
        buscar_cortes(cc, nc, radio, nsiguen, cortes);
        ordenar_por_corte(nc, nsiguen, siguen, cortes);
        // Two batches at a time (the second's cuts at least the first's).
        for (int b0 = 0; b0 < nsiguen; b0 += 2 * CARRILES_ELEMENTOS) {
            const int nlotes = nsiguen - b0 > CARRILES_ELEMENTOS ? 2 : 1;
            alignas(64) float xt[2][DIM_VEC * CARRILES_ELEMENTOS];
            eleccion_elementos elec[2];
            int nb[2];
            int32_t corte[2];
            int posiciones[2];
            for (int h = 0; h < nlotes; ++h) {
                const int b = b0 + h * CARRILES_ELEMENTOS;
                nb[h] = nsiguen - b < CARRILES_ELEMENTOS ? nsiguen - b : CARRILES_ELEMENTOS;
                cargar_lote(v, a, el, propia, siguen, b, nb[h], mvec, xt[h], elec[h]);
                corte[h] = cortes[b + nb[h] - 1];  // positions 1 .. corte - 1
                posiciones[h] = corte[h] - 1;
                evaluaciones += static_cast<int64_t>(corte[h] - 1) * nb[h];
            }
            v.elementos_filtrados(xt[0], cent, o + 1, posiciones, nlotes, elec);
            for (int h = 0; h < nlotes; ++h) {
                const int b = b0 + h * CARRILES_ELEMENTOS;
                tomar_lote(a, cc, nc, corte[h], el, propia, siguen, b, nb[h], elec[h], cotas, asig, cambiados, v, mvec,
                           e->enteras.en_asignacion ? &e->enteras : nullptr);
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
    int32_t dudosos[TRAMO_ELEMENTOS];  // elements whose bounds do not settle them
    int32_t por_grupo[TRAMO_ELEMENTOS];  // the same, by centroid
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

// What the threads of one assignment share: its arguments, the stretches and
// the chain of their sums.
struct asignacion_compartida {
    const variante_lote& v;
    estado_asignacion* e;
    iteracion& it;
    cotas_elemento* cotas;
    int32_t nvec;
    int32_t nc;
    const float (*mvec)[DIM_VEC];
    const float (*cent)[DIM_VEC];
    int32_t* asig;
    bool primera;
    const tabla_tramos& tramos;
    cadena_de_sumas& cadena;
    // The marks of the groups that change, for the sums kept from one
    // assignment to the next: in one thread, one set for the assignment
    // (marcas); with the partial sums, one per stretch (por_tramo).
    uint8_t* marcas;
    bool por_tramo;
};

// Stretch k, assigned by this thread, then handed to the chain of sums when
// there is one; returns the distances computed.
int64_t asignar_un_tramo(const asignacion_compartida& c, int32_t k)
{
    const tabla_tramos& tramos = c.tramos;
    const int32_t desde = tramos.inicios != nullptr ? tramos.inicios[k] : k * TRAMO_ELEMENTOS;
    const int32_t hasta = tramos.inicios != nullptr ? tramos.inicios[k + 1]
                          : c.nvec - desde < TRAMO_ELEMENTOS ? c.nvec
                                                             : desde + TRAMO_ELEMENTOS;
    uint8_t* m = c.marcas;
    if (c.por_tramo) {
        m = tramos.marcas + static_cast<size_t>(k) * PASO_MARCAS;
        std::memset(m, 0, CAP_GRUPOS + 1);
    }
    int64_t evaluaciones = 0;
    if (c.primera) {
        evaluaciones = primera_de_tramo(c.v, c.cotas, desde, hasta, c.mvec, c.cent, c.asig);
    } else {
        // A stretch cut by cost may be longer than asignar_tramo's tables:
        // in parts of TRAMO_ELEMENTOS.
        for (int32_t d = desde; d < hasta; d += TRAMO_ELEMENTOS) {
            const int32_t h = hasta - d > TRAMO_ELEMENTOS ? d + TRAMO_ELEMENTOS : hasta;
            evaluaciones += asignar_tramo(c.v, c.e, c.it, c.cotas, d, h, c.mvec, c.cent, c.asig, m);
        }
    }
    if (tramos.coste != nullptr) {
        tramos.coste[k] = (hasta - desde) + PESO_DISTANCIA * evaluaciones;
    }
    if (!c.primera && c.e->enteras.en_asignacion) {
        tomar_movidas(c.v, &c.e->enteras, c.mvec);
    }
    if (tramos.hechos != nullptr) {
        c.cadena.tramo_asignado(k);
    }
    return evaluaciones;
}

// This thread's stretches of the table: its own in order, then any not yet
// taken, also in element order: the chain of sums takes the stretches in
// that order, and one taken from the back would wait in it until the
// stretches before were done, to be added at the end by one thread alone.
// Returns the distances computed.
int64_t tramos_del_hilo(const asignacion_compartida& c)
{
    const tabla_tramos& tramos = c.tramos;
    int64_t evaluaciones = 0;
    const auto tomar = [&](int32_t k) { return std::atomic_ref<uint8_t>(tramos.tomados[k]).exchange(1) == 0; };
    const int32_t t = este_hilo();
    for (int32_t k = t; t < tramos.hilos && k < tramos.ntramos; k += tramos.hilos) {
        if (tomar(k)) {
            evaluaciones += asignar_un_tramo(c, k);
        }
    }
    for (int32_t k = 0; k < tramos.ntramos; ++k) {
        if (std::atomic_ref<uint8_t>(tramos.tomados[k]).load() == 0 && tomar(k)) {
            evaluaciones += asignar_un_tramo(c, k);
        }
    }
    return evaluaciones;
}

// The team's region: the centroids' separations unless they were made
// before it (separadas), then the stretches. Returns the distances computed.
int64_t asignar_en_equipo(const asignacion_compartida& c, bool separadas)
{
    std::atomic<int64_t> evaluaciones_equipo{0};
    en_equipo([&] {
        if (!separadas) {
            repartir(c.nc, 4, [&](int64_t desde, int64_t hasta) {
                for (auto k = static_cast<int32_t>(desde); k < hasta; ++k) {
                    separacion(c.v, c.e, c.cent, c.nc, c.primera, k, c.it);
                }
            });
        }
        int64_t evaluaciones = 0;  // this thread's
        if (c.tramos.tomados != nullptr) {
            evaluaciones += tramos_del_hilo(c);
        } else {
            repartir(c.tramos.ntramos, 1, [&](int64_t desde, int64_t hasta) {
                for (auto k = static_cast<int32_t>(desde); k < hasta; ++k) {
                    evaluaciones += asignar_un_tramo(c, k);
                }
            }, false);
        }
        evaluaciones_equipo += evaluaciones;
        // The integer sums' changes added up here, while the team is at hand.
        if (!c.primera && c.e->enteras.en_asignacion) {
            juntar_en_equipo(&c.e->enteras, hilos_de_la_region() > c.tramos.hilos);
        }
    });
    if (!c.primera && c.e->enteras.en_asignacion) {
        c.e->enteras.juntadas = true;
    }
    return evaluaciones_equipo.load();
}

}  // namespace

}  // namespace acotada

bool datos_acotados(int32_t nvec, const float (*mvec)[DIM_VEC])
{
    // A row at a time, four components side by side: |x| <= LIMITE, false
    // for NaN (the test runs once a k-means run).
    // In vecpal_p the threads test parts of 8,192 rows side by side.
    static_assert(DIM_VEC % 4 == 0);
    const __m128 sin_signo = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 limite = _mm_set1_ps(cota::LIMITE);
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
    e->con_costes = false;
    const size_t n = nvec > 0 ? static_cast<size_t>(nvec) : 0;
    return asegurar(e->cotas, n * sizeof(acotada::cotas_elemento) + 1) != nullptr;
}

void liberar_asignacion(estado_asignacion* e)
{
    liberar(e->cotas);
    liberar(e->elecciones);
    liberar(e->tramos);
    liberar(e->parciales);
    liberar(e->costes);
    e->con_costes = false;
    liberar_sumas_enteras(&e->enteras);
    e->ntramos_parciales = 0;
    e->nfilas = 0;
}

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
    auto* cotas = static_cast<acotada::cotas_elemento*>(e->cotas.datos);
    e->estadisticas.iteraciones += 1;
    e->estadisticas.posibles += static_cast<int64_t>(nvec) * nc;

    // The partial sums kept by the last assignment, if it formed them; none
    // are left until this one has.
    const int32_t guardados = e->ntramos_parciales;
    e->ntramos_parciales = 0;

    acotada::iteracion it;
    acotada::movimientos(e, cent, nc, primera, it);
    if (primera && e->recordar_semillas && acotada::primera_con_semillas(v, e, cotas, nvec, mvec, cent, asig)) {
        return false;
    }
    transponer_centroides(cent, nc, it.transpuestos);

    // The elements in stretches, each on its own (in vecpal_p, shared
    // among the threads), their sums formed meanwhile when asked for.
    const int32_t hilos = hilos_a_la_vez();
    const acotada::tabla_tramos tramos = acotada::preparar_tramos(e, nvec, hilos, sumas != nullptr);
    acotada::cadena_de_sumas cadena{v, mvec, asig, tramos.inicios, tramos.ntramos, tramos.hechos, sumas};
    if (tramos.hechos != nullptr) {
        cadena.empezar(tramos.marcas, tramos.parciales, primera || guardados != tramos.ntramos);
    }
    // First the centroids' separations (step 2's s_a and the neighbour
    // orders), then the stretches: in vecpal_p in one parallel region, the
    // separations shared too unless there are more threads than processors
    // (then the barrier between the two costs more than the work shared).
    const bool separar_en_serie = hilos_del_programa() > hilos;
    if (separar_en_serie) {
        for (int32_t k = 0; k < nc; ++k) {
            acotada::separacion(v, e, cent, nc, primera, k, it);
        }
    }
    // The marks of the groups that change, for the sums kept from one
    // assignment to the next: in one thread, one set for the assignment;
    // with the partial sums, one per stretch.
    uint8_t* marcas = e->guardar_sumas ? e->cambiados : nullptr;
    const bool por_tramo = marcas == nullptr && tramos.parciales != nullptr && !primera;
    const acotada::asignacion_compartida compartida{
        v, e, it, cotas, nvec, nc, mvec, cent, asig, primera, tramos, cadena, marcas, por_tramo};
    const int64_t evaluaciones = acotada::asignar_en_equipo(compartida, separar_en_serie);
    e->nc_orden = primera ? 0 : nc;
    // The next assignment cuts its stretches by this one's costs (those of
    // the first, every distance computed, say nothing of the next).
    e->con_costes = !primera && tramos.coste != nullptr;
    if (tramos.hechos != nullptr) {
        cadena.terminar();
        e->ntramos_parciales = tramos.parciales != nullptr ? tramos.ntramos : 0;
    }
    e->estadisticas.evaluaciones += evaluaciones;
    return tramos.hechos != nullptr;
}
