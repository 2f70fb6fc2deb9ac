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
// Step 3: otherwise every distance of the element is computed in one batch;
// the smallest, the lowest index among equals, wins, as in the literal loop;
// u and l come from the smallest and the next.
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
#include <cfloat>
#include <cmath>
#include <cstring>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/paralelo.h"
#include "common/suma.h"

namespace {

constexpr double EPS = 0x1.0p-20;
constexpr double ARRIBA = 1.0 + 2.0 * EPS;
constexpr double ABAJO = 1.0 - 2.0 * EPS;
constexpr double REDONDEO = 0x1.0p-50;
// LIMITE: with every component at most 1e15 in magnitude, a difference is at
// most 2e15, a square at most 4e30 and a sum of DIM_VEC of them at most
// 1.6e32: nothing overflows. Subnormal differences square to exact doubles
// (above 2^-298), so the relative error bound of gendist holds for every
// distance, and it comes to (DIM_VEC + 4) * 2^-53 + 2 * 2^-24 < EPS.
constexpr float LIMITE = 1e15f;
static_assert((DIM_VEC + 4) * 0x1.0p-53 + 2 * 0x1.0p-24 < EPS, "EPS must cover the rounding of gendist");
static_assert(2.0 * LIMITE * 2.0 * LIMITE * DIM_VEC < DBL_MAX);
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

// The choice over dist[0 .. n-1] taken in after e's rows, all of lower index,
// the new rows numbered from desde.
inline void elegir(eleccion& e, const double* dist, int32_t n, int32_t desde)
{
    for (int32_t k = 0; k < n; ++k) {
        const double d = dist[k];
        if (d < e.mejor) {
            e.segunda = e.mejor;
            e.mejor = d;
            e.grupo = desde + k;
        } else if (d < e.segunda) {
            e.segunda = d;
        }
    }
}

// The bounds of an element from its choice over every row.
inline void cotas_de(const eleccion& e, cotas_elemento& c)
{
    c.sup = e.mejor * ARRIBA;
    c.inf = e.segunda * ABAJO;
}

// d[r] = gendist(x[r], c[r]) for r < 4: gendist's steps for each pair, the
// four chains of additions side by side instead of one after the other.
void gendist_4(const float* const* x, const float* const* c, double* d)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int j = 0; j < DIM_VEC; ++j) {
        const float d0 = x[0][j] - c[0][j];
        const float d1 = x[1][j] - c[1][j];
        const float d2 = x[2][j] - c[2][j];
        const float d3 = x[3][j] - c[3][j];
        s0 = sumar(s0, static_cast<double>(d0) * static_cast<double>(d0));
        s1 = sumar(s1, static_cast<double>(d1) * static_cast<double>(d1));
        s2 = sumar(s2, static_cast<double>(d2) * static_cast<double>(d2));
        s3 = sumar(s3, static_cast<double>(d3) * static_cast<double>(d3));
    }
    d[0] = std::sqrt(s0);
    d[1] = std::sqrt(s1);
    d[2] = std::sqrt(s2);
    d[3] = std::sqrt(s3);
}

// Step 3 by neighbours (the annular filter). For each centroid a, the
// centroids in ascending order of a lower bound on their true distance from
// a (lowest index first among equals), and transposed in that order for the
// batched kernel: column p of a's table is centroid orden[a][p]. An element
// of a with computed distance D_a, and u_a = D_a (1 + 2 EPS) >= T_a, needs
// only the centroids k that the triangle inequality does not put strictly
// farther than a: T_k >= cc_a,k - T_a >= (cc_a,k - u_a) (1 - 2^-50) = b_k,
// and D_k >= b_k (1 - EPS) > b_k (1 - 2 EPS) > D_a skips k. Since b_k grows
// with cc_a,k, the centroids needed are the first ones of a's order.
// Rebuilt at every assignment after the first; without their memory, step
// 3 takes the whole row.
constexpr size_t TAM_VECINOS = static_cast<size_t>(DIM_VEC) * PASO_CENT;  // floats per centroid

// a's order and table from dist[k] = gendist(cent[a], cent[k]).
void ordenar_vecinos(estado_asignacion* e, float* vecinos, const float (*cent)[DIM_VEC], int32_t nc, int32_t a,
                     const double* dist)
{
    int32_t* o = e->orden[a];
    for (int32_t k = 0; k < nc; ++k) {
        o[k] = k;
    }
    std::sort(o, o + nc, [&](int32_t p, int32_t q) { return dist[p] < dist[q] || (dist[p] == dist[q] && p < q); });
    for (int32_t p = 0; p < nc; ++p) {
        // Rounded down to float: four times the float rounding off.
        e->cota_cc[a][p] = static_cast<float>(dist[o[p]] * ABAJO * (1.0 - 0x1.0p-22));
    }
    float* tabla = vecinos + static_cast<size_t>(a) * TAM_VECINOS;
    for (int j = 0; j < DIM_VEC; ++j) {
        float* fila = tabla + static_cast<size_t>(j) * PASO_CENT;
        for (int32_t p = 0; p < nc; ++p) {
            fila[p] = cent[o[p]][j];
        }
        for (int32_t p = nc; p < PASO_CENT; ++p) {
            fila[p] = 0.0f;
        }
    }
}

// Step 3 for element x of a, with its computed distance d_a: the literal
// loop's choice among the centroids that a's neighbours leave, into grupo,
// and its bounds into c. Returns the distances computed.
int32_t por_vecinos(const variante_lote& v, const estado_asignacion* e, const float* vecinos, const float* x,
                    int32_t a, double d_a, int32_t nc, int32_t& grupo, cotas_elemento& c)
{
    const double u_a = d_a * ARRIBA;
    const float* cc = e->cota_cc[a];
    // nk: the first position whose centroid is skipped (the test is
    // monotone along the order, so a binary search finds it).
    int32_t nk = 0;
    int32_t fin = nc;
    while (nk < fin) {
        const int32_t medio = nk + (fin - nk) / 2;
        if (d_a < (static_cast<double>(cc[medio]) - u_a) * (1.0 - REDONDEO) * ABAJO) {
            fin = medio;
        } else {
            nk = medio + 1;
        }
    }
    alignas(64) double dist[PASO_CENT];
    v.a_centroides(x, vecinos + static_cast<size_t>(a) * TAM_VECINOS, nk, dist);
    // The smallest distance, the lowest index among equals, as the literal
    // loop takes it over every centroid (those left out are strictly farther
    // than a); and the smallest of the others.
    const int32_t* o = e->orden[a];
    double mejor = DBL_MAX;
    double segunda = DBL_MAX;
    int32_t g = a;
    for (int32_t p = 0; p < nk; ++p) {
        const double d = dist[p];
        const int32_t k = o[p];
        if (d < mejor || (d == mejor && k < g)) {
            segunda = mejor;
            mejor = d;
            g = k;
        } else if (d < segunda) {
            segunda = d;
        }
    }
    // The centroids left out: T_k >= cc_a,k - u_a for each, the first of
    // them the nearest.
    double inf = segunda * ABAJO;
    if (nk < nc) {
        const double fuera = (static_cast<double>(cc[nk]) - u_a) * (1.0 - REDONDEO);
        inf = fuera < inf ? fuera : inf;
    }
    grupo = g;
    c.sup = mejor * ARRIBA;
    c.inf = inf > 0.0 ? inf : 0.0;
    return nk;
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
    alignas(64) float transpuestas[DIM_VEC * PASO_CENT];
    transponer_centroides(cent + viejas, nuevas, transpuestas);
    EN_PARALELO("omp parallel for schedule(static, 1024)")
    for (int32_t i = 0; i < nvec; ++i) {
        eleccion& el = elecciones[i];
        if (viejas == 0) {
            el = {DBL_MAX, DBL_MAX, 0};
        }
        if (nuevas > 0) {
            alignas(64) double dist[PASO_CENT];
            v.a_centroides(mvec[i], transpuestas, nuevas, dist);
            elegir(el, dist, nuevas, viejas);
        }
        asig[i] = el.grupo;
        cotas_de(el, cotas[i]);
    }
    e->estadisticas.evaluaciones += static_cast<int64_t>(nvec) * nuevas;
    std::memcpy(e->filas[viejas], cent[viejas], static_cast<size_t>(nuevas) * sizeof cent[0]);
    e->nfilas = nc;
    return true;
}

// What every element of one assignment reads: each centroid's movement
// since the last one and the two largest (step 1), s_a (step 2), the
// centroids transposed and each centroid's neighbours (step 3).
struct iteracion {
    double movimiento[CAP_GRUPOS];
    double mayor = 0.0;
    double segundo = 0.0;
    int32_t el_mayor = -1;
    double mitad_sep[CAP_GRUPOS];
    alignas(64) float transpuestos[DIM_VEC * PASO_CENT];
    float* vecinos = nullptr;  // nullptr: step 3 by whole rows
};

constexpr int32_t TRAMO = 256;  // elements of a stretch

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
    std::memcpy(e->cent_anterior, cent, static_cast<size_t>(nc) * sizeof cent[0]);
}

// s_a, half the distance to the nearest other centroid as a lower bound, and
// after the first assignment each centroid's neighbours by distance.
void separaciones(const variante_lote& v, estado_asignacion* e, const float (*cent)[DIM_VEC], int32_t nc,
                  bool primera, iteracion& it)
{
    transponer_centroides(cent, nc, it.transpuestos);
    if (!primera) {
        it.vecinos =
            static_cast<float*>(asegurar(e->vecinos, static_cast<size_t>(nc) * TAM_VECINOS * sizeof(float)));
    }
    for (int32_t k = 0; k < nc; ++k) {
        alignas(64) double dist[PASO_CENT];
        v.a_centroides(cent[k], it.transpuestos, nc, dist);
        double cercano = INFINITY;
        for (int32_t q = 0; q < nc; ++q) {
            if (q != k && dist[q] < cercano) {
                cercano = dist[q];
            }
        }
        it.mitad_sep[k] = cercano * ABAJO * 0.5;
        if (it.vecinos != nullptr) {
            ordenar_vecinos(e, it.vecinos, cent, nc, k, dist);
        }
    }
}

// The elements desde to hasta-1: first every bound test (steps 1 and 2),
// then a's own distance for the elements left, four at a time, then step 3.
// Returns the distances computed.
int64_t asignar_tramo(const variante_lote& v, const estado_asignacion* e, const iteracion& it, cotas_elemento* cotas,
                      int32_t desde, int32_t hasta, const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC],
                      int32_t* asig, bool primera)
{
    const int32_t nc = ngrupos;
    int64_t evaluaciones = 0;
    int32_t dudosos[TRAMO];    // elements whose bounds do not settle them
    int32_t completos[TRAMO];  // elements for step 3
    double d_propia[TRAMO];    // of the elements in completos, after the first assignment
    int32_t ndudosos = 0;
    int32_t ncompletos = 0;
    for (int32_t i = desde; i < hasta; ++i) {
        if (primera) {
            completos[ncompletos++] = i;
            continue;
        }
        cotas_elemento& c = cotas[i];
        const int32_t a = asig[i];
        const double u = (c.sup + it.movimiento[a]) * (1.0 + REDONDEO);
        const double m_otros = a == it.el_mayor ? it.segundo : it.mayor;
        const double l0 = (c.inf - m_otros) * (1.0 - REDONDEO);
        const double l = l0 > 0.0 ? l0 : 0.0;
        c.sup = u;
        c.inf = l;
        const double por_sep = (2.0 * it.mitad_sep[a] - u) * (1.0 - REDONDEO);
        if (!(u * ARRIBA < (l > por_sep ? l : por_sep) * ABAJO)) {
            dudosos[ndudosos++] = i;
        }
    }
    // Step 2 again with a's own distance as u.
    for (int32_t p = 0; p < ndudosos; p += 4) {
        int32_t el[4];
        const float* x[4];
        const float* ca[4];
        for (int r = 0; r < 4; ++r) {
            el[r] = dudosos[p + r < ndudosos ? p + r : p];
            x[r] = mvec[el[r]];
            ca[r] = cent[asig[el[r]]];
        }
        double d[4];
        gendist_4(x, ca, d);
        for (int r = 0; r < 4 && p + r < ndudosos; ++r) {
            cotas_elemento& c = cotas[el[r]];
            const int32_t a = asig[el[r]];
            const double u_a = d[r] * ARRIBA;
            const double por_sep_a = (2.0 * it.mitad_sep[a] - u_a) * (1.0 - REDONDEO);
            if (u_a * ARRIBA < (c.inf > por_sep_a ? c.inf : por_sep_a) * ABAJO) {
                c.sup = u_a;
            } else {
                d_propia[ncompletos] = d[r];
                completos[ncompletos++] = el[r];
            }
        }
        evaluaciones += ndudosos - p < 4 ? ndudosos - p : 4;
    }
    // Step 3 (and the first assignment, by whole rows).
    for (int32_t p = 0; p < ncompletos; ++p) {
        const int32_t i = completos[p];
        if (it.vecinos != nullptr) {
            evaluaciones += por_vecinos(v, e, it.vecinos, mvec[i], asig[i], d_propia[p], nc, asig[i], cotas[i]);
            continue;
        }
        alignas(64) double dist[PASO_CENT];
        v.a_centroides(mvec[i], it.transpuestos, nc, dist);
        eleccion el{DBL_MAX, DBL_MAX, 0};
        elegir(el, dist, nc, 0);
        asig[i] = el.grupo;
        cotas_de(el, cotas[i]);
        evaluaciones += nc;
    }
    return evaluaciones;
}

}  // namespace

bool datos_acotados(int32_t nvec, const float (*mvec)[DIM_VEC])
{
    for (int32_t i = 0; i < nvec; ++i) {
        for (int j = 0; j < DIM_VEC; ++j) {
            if (!(std::fabs(mvec[i][j]) <= LIMITE)) {  // also false for NaN
                return false;
            }
        }
    }
    return true;
}

bool iniciar_asignacion(estado_asignacion* e, int32_t nvec)
{
    const size_t n = nvec > 0 ? static_cast<size_t>(nvec) : 0;
    return asegurar(e->cotas, n * sizeof(cotas_elemento) + 1) != nullptr;
}

void liberar_asignacion(estado_asignacion* e)
{
    liberar(e->cotas);
    liberar(e->vecinos);
    liberar(e->elecciones);
    e->nfilas = 0;
}

void grupo_cercano_hamerly(const variante_lote& v, estado_asignacion* e, int32_t nvec,
                           const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC], int32_t* asig,
                           bool primera)
{
    if (nvec <= 0) {
        return;
    }
    const int32_t nc = ngrupos;
    auto* cotas = static_cast<cotas_elemento*>(e->cotas.datos);
    e->estadisticas.iteraciones += 1;
    e->estadisticas.posibles += static_cast<int64_t>(nvec) * nc;

    iteracion it;
    movimientos(e, cent, nc, primera, it);
    if (primera && e->recordar_semillas && primera_con_semillas(v, e, cotas, nvec, mvec, cent, asig)) {
        return;
    }
    separaciones(v, e, cent, nc, primera, it);

    // The elements in stretches, each on its own (in vecpal_p, shared
    // among the threads).
    int64_t evaluaciones = 0;
    EN_PARALELO("omp parallel for schedule(dynamic, 4) reduction(+ : evaluaciones)")
    for (int32_t desde = 0; desde < nvec; desde += TRAMO) {
        const int32_t hasta = nvec - desde < TRAMO ? nvec : desde + TRAMO;
        evaluaciones += asignar_tramo(v, e, it, cotas, desde, hasta, mvec, cent, asig, primera);
    }
    e->estadisticas.evaluaciones += evaluaciones;
}
