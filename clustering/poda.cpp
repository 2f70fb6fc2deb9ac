// The assignment of k-means with bounds (Elkan's method): the same group for
// every element as grupo_cercano gives, with most distance evaluations
// skipped once the centroids settle.
//
// Per element i, with a = asig[i]: u[i] is an upper bound on the true
// (real-number) distance T_a from x_i to centroid a, and l[i][k] a lower
// bound on its true distance T_k to centroid k. Per centroid: its movement in
// the last update (an upper bound) and its distances to the other centroids
// (lower bounds), cc[a][k]. By the triangle inequality T_k >= cc[a][k] - T_a.
// Step 1: the bounds follow the centroids (u up by a's movement, each l[i][k]
// down by k's). Step 2: a stays when no other centroid can be as near: T_k >=
// 2 s_a - T_a for all k, s_a half the distance to a's nearest centroid.
// Step 3: otherwise compute a's own distance; every centroid k whose bound
// proves its computed distance strictly above a's is skipped, the others'
// distances are computed in one batch, and the smallest, the lowest index
// among equals, wins, as in the literal loop. The first assignment of a run
// has no bounds: it computes every distance (or, within a search, those to
// the seeds that earlier counts did not have) and takes its bounds from them.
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
// factor of 2^-50, and a bound stored as a float by a factor of 2^-22 (four
// times the float rounding). A centroid k is skipped only when
// lb_k (1 - 2 EPS) > D_best, so that D_k >= lb_k (1 - EPS) > D_best: strict,
// so a centroid that could tie (the literal loop takes the lowest index) is
// never skipped. Data with a non-finite value or a magnitude above LIMITE
// take the full scan.
#include <cfloat>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/reserva.h"

namespace {

constexpr double EPS = 0x1.0p-20;
constexpr double ARRIBA = 1.0 + 2.0 * EPS;
constexpr double ABAJO = 1.0 - 2.0 * EPS;
constexpr double REDONDEO = 0x1.0p-50;
constexpr float MENOS_F = 1.0f - 0x1.0p-22f;  // exact in float
constexpr float LIMITE = 1e15f;

// Lower bounds, element by element, for the ngrupos centroids of the current
// run (row stride ngrupos), and upper bounds: allocated by reservar_cotas for
// the run's elements and count, kept for the run.
reserva reserva_cota_inf;
reserva reserva_cota_sup;
float* cota_inf = nullptr;
double* cota_sup = nullptr;
float cent_anterior[CAP_GRUPOS][DIM_VEC];
float entre_centroides[CAP_GRUPOS][CAP_GRUPOS];  // lower bounds of the true distances
alignas(64) float cent_transpuestos[DIM_VEC * PASO_CENT];

estadisticas_asignacion estadisticas;

// The first assignment of a run against the seeds. The seeding restarts the
// generator, so the seeds of a count are the first rows of every larger
// count's, and their distances from the elements are the same numbers in
// every run of a search. While a search keeps them (semillas_recordadas),
// each run computes only those of the rows that no run before it had, and
// takes the others from here: the lower bounds of every seed distance, and
// the literal loop's choice over the rows seen so far (the smallest computed
// distance, the lowest index among equals), to which the new rows, all of
// higher index, are compared in order as the loop compares them.
//
// The bounds are kept in one block per run that brought new rows: rows desde
// to hasta-1, element by element (row stride hasta - desde), allocated when
// that run comes. When a block cannot be had, the kept distances are dropped
// and that run's first assignment computes every distance.
struct bloque_semillas {
    int32_t desde = 0;
    int32_t hasta = 0;
    reserva cotas;
};
struct memoria_semillas {
    bool activa = false;
    int32_t nvec = -1;
    const float (*mvec)[DIM_VEC] = nullptr;
    int32_t nfilas = 0;  // seed rows whose distances are kept
    float filas[CAP_GRUPOS][DIM_VEC];
    int32_t nbloques = 0;
    bloque_semillas bloques[CAP_GRUPOS];
    reserva dist_elegida;     // nvec doubles
    reserva semilla_elegida;  // nvec ints
};
memoria_semillas semillas;
alignas(64) float semillas_transpuestas[DIM_VEC * PASO_CENT];

// A float no greater than x (x >= 0), or 0.
inline float float_abajo(double x)
{
    return x > 0.0 ? static_cast<float>(x * static_cast<double>(MENOS_F)) : 0.0f;
}

// Lower bounds of the true distances between centroids, and half the
// smallest for each.
void distancias_centroides(const variante_lote& v, const float (*cent)[DIM_VEC], int32_t nc, double* mitad_sep)
{
    transponer_centroides(cent, nc, cent_transpuestos);
    for (int32_t k = 0; k < nc; ++k) {
        alignas(64) double dist[PASO_CENT];
        v.a_centroides(cent[k], cent_transpuestos, nc, dist);
        double cercano = INFINITY;
        for (int32_t q = 0; q < nc; ++q) {
            entre_centroides[k][q] = float_abajo(dist[q] * ABAJO);
            if (q != k && dist[q] < cercano) {
                cercano = dist[q];
            }
        }
        mitad_sep[k] = cercano * ABAJO * 0.5;
    }
}

// l[k] = max(0, (l[k] - m[k]) * MENOS_F) for k < nc, in float as written
// (four lanes at a time, each doing the scalar steps); returns the smallest
// new l[k] over k != propio, whose bound is set aside meanwhile (infinity
// stays infinity through the steps and never is the smallest).
float actualizar_cotas(float* l, const float* m, int32_t nc, int32_t propio)
{
    const float propia = l[propio];
    l[propio] = INFINITY;
    const __m128 factor = _mm_set1_ps(MENOS_F);
    const __m128 cero = _mm_setzero_ps();
    __m128 minima4 = _mm_set1_ps(INFINITY);
    int32_t k = 0;
    for (; k + 4 <= nc; k += 4) {
        const __m128 b = _mm_max_ps(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(l + k), _mm_loadu_ps(m + k)), factor), cero);
        _mm_storeu_ps(l + k, b);
        minima4 = _mm_min_ps(minima4, b);
    }
    alignas(16) float carriles[4];
    _mm_store_ps(carriles, minima4);
    float minima = INFINITY;
    for (const float c : carriles) {
        minima = c < minima ? c : minima;
    }
    for (; k < nc; ++k) {
        const float b = (l[k] - m[k]) * MENOS_F;
        l[k] = b > 0.0f ? b : 0.0f;
        minima = l[k] < minima ? l[k] : minima;
    }
    const float b = (propia - m[propio]) * MENOS_F;
    l[propio] = b > 0.0f ? b : 0.0f;
    return minima;
}

// dist[c] = gendist(x, cent[candidatos[c]]) for c < nk, by the batched
// kernel on the candidates' rows gathered into a transposed table.
void distancias_candidatos(const variante_lote& v, const float* x, const float (*cent)[DIM_VEC],
                           const int32_t* candidatos, int32_t nk, double* dist)
{
    alignas(64) float tabla[DIM_VEC * PASO_CENT];
    const int32_t ancho = (nk + 31) / 32 * 32;
    for (int j = 0; j < DIM_VEC; ++j) {
        float* fila = tabla + j * PASO_CENT;
        for (int32_t c = 0; c < nk; ++c) {
            fila[c] = cent[candidatos[c]][j];
        }
        for (int32_t c = nk; c < ancho; ++c) {
            fila[c] = 0.0f;
        }
    }
    v.a_centroides(x, tabla, nk, dist);
}

// The first assignment of a run while a search keeps the seed distances.
// They apply when the elements are the same, rows 0 to nfilas-1 of cent are
// the kept seeds and nc >= nfilas; otherwise they are dropped and every row
// counts as new. Every element's bounds and choice then take in the new
// rows, whose distances are computed in one batch. Returns false, having
// done nothing, when no search keeps them.
bool primera_con_memoria(const variante_lote& v, int32_t nvec, const float (*mvec)[DIM_VEC],
                         const float (*cent)[DIM_VEC], int32_t* asig)
{
    memoria_semillas& m = semillas;
    const int32_t nc = ngrupos;
    if (!m.activa) {
        return false;
    }
    bool liberada = false;  // the kept blocks' memory was given back between phases
    for (int32_t b = 0; b < m.nbloques; ++b) {
        liberada = liberada || m.bloques[b].cotas.datos == nullptr;
    }
    if (liberada || m.nvec != nvec || m.mvec != mvec || nc < m.nfilas ||
        std::memcmp(m.filas, cent, static_cast<size_t>(m.nfilas) * sizeof cent[0]) != 0) {
        m.nfilas = 0;  // other elements or other seeds: start again from here
        m.nbloques = 0;
    }
    m.nvec = nvec;
    m.mvec = mvec;
    const int32_t viejas = m.nfilas;
    const int32_t nuevas = nc - viejas;
    const size_t n = static_cast<size_t>(nvec);
    auto* dist_elegida = static_cast<double*>(asegurar(m.dist_elegida, n * sizeof(double)));
    auto* semilla_elegida = static_cast<int32_t*>(asegurar(m.semilla_elegida, n * sizeof(int32_t)));
    float* nuevo_bloque = nullptr;
    if (nuevas > 0 && dist_elegida != nullptr && semilla_elegida != nullptr) {
        bloque_semillas& b = m.bloques[m.nbloques];
        nuevo_bloque = static_cast<float*>(asegurar(b.cotas, n * static_cast<size_t>(nuevas) * sizeof(float)));
        b.desde = viejas;
        b.hasta = nc;
    }
    if (dist_elegida == nullptr || semilla_elegida == nullptr || (nuevas > 0 && nuevo_bloque == nullptr)) {
        m.nfilas = 0;
        m.nbloques = 0;
        return false;
    }
    if (nuevas > 0) {
        m.nbloques += 1;
    }
    transponer_centroides(cent + viejas, nuevas, semillas_transpuestas);
    for (int32_t i = 0; i < nvec; ++i) {
        double d = viejas > 0 ? dist_elegida[i] : DBL_MAX;
        int32_t g = viejas > 0 ? semilla_elegida[i] : 0;
        if (nuevas > 0) {
            float* guardadas = nuevo_bloque + static_cast<size_t>(i) * static_cast<size_t>(nuevas);
            alignas(64) double dist[PASO_CENT];
            v.a_centroides(mvec[i], semillas_transpuestas, nuevas, dist);
            for (int32_t k = 0; k < nuevas; ++k) {
                guardadas[k] = float_abajo(dist[k] * ABAJO);
                if (dist[k] < d) {
                    d = dist[k];
                    g = viejas + k;
                }
            }
        }
        dist_elegida[i] = d;
        semilla_elegida[i] = g;
        float* l = cota_inf + static_cast<size_t>(i) * static_cast<size_t>(nc);
        for (int32_t b = 0; b < m.nbloques; ++b) {
            const bloque_semillas& bl = m.bloques[b];
            const size_t ancho = static_cast<size_t>(bl.hasta - bl.desde);
            std::memcpy(l + bl.desde, static_cast<const float*>(bl.cotas.datos) + static_cast<size_t>(i) * ancho,
                        ancho * sizeof(float));
        }
        asig[i] = g;
        cota_sup[i] = d * ARRIBA;
    }
    estadisticas.evaluaciones += static_cast<int64_t>(nvec) * nuevas;
    std::memcpy(m.filas[viejas], cent[viejas], static_cast<size_t>(nuevas) * sizeof cent[0]);
    m.nfilas = nc;
    return true;
}

}  // namespace

semillas_recordadas::semillas_recordadas()
{
    semillas.activa = true;
    semillas.nfilas = 0;
    semillas.nbloques = 0;
}

semillas_recordadas::~semillas_recordadas()
{
    semillas.activa = false;
    semillas.nfilas = 0;
    semillas.nbloques = 0;
}

bool reservar_cotas(int32_t nvec)
{
    const size_t n = nvec > 0 ? static_cast<size_t>(nvec) : 0;
    const size_t nc = ngrupos > 0 ? static_cast<size_t>(ngrupos) : 0;
    cota_inf = static_cast<float*>(asegurar(reserva_cota_inf, n * nc * sizeof(float) + 1));
    cota_sup = static_cast<double*>(asegurar(reserva_cota_sup, n * sizeof(double) + 1));
    return cota_inf != nullptr && cota_sup != nullptr;
}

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

void grupo_cercano_acotado(const variante_lote& v, int32_t nvec, const float (*mvec)[DIM_VEC],
                           const float (*cent)[DIM_VEC], int32_t* asig, bool primera)
{
    if (nvec <= 0) {
        return;
    }
    const int32_t nc = ngrupos;
    estadisticas.iteraciones += 1;
    estadisticas.posibles += static_cast<int64_t>(nvec) * nc;

    // Step 1, per centroid: movements since the last assignment, as doubles
    // and as floats rounded up.
    double movimiento[CAP_GRUPOS];
    float movimiento_f[CAP_GRUPOS];
    for (int32_t k = 0; k < nc; ++k) {
        movimiento[k] = primera ? 0.0 : gendist(cent[k], cent_anterior[k]) * ARRIBA;
        movimiento_f[k] = static_cast<float>(movimiento[k] * (1.0 + 0x1.0p-22));
    }
    std::memcpy(cent_anterior, cent, static_cast<size_t>(nc) * sizeof cent[0]);
    double mitad_sep[CAP_GRUPOS];
    distancias_centroides(v, cent, nc, mitad_sep);
    if (primera && primera_con_memoria(v, nvec, mvec, cent, asig)) {
        return;
    }

    int64_t evaluaciones = 0;
    for (int32_t i = 0; i < nvec; ++i) {
        const float* x = mvec[i];
        float* l = cota_inf + static_cast<size_t>(i) * static_cast<size_t>(nc);
        if (primera) {
            // No bounds yet: every distance, and the bounds from them.
            alignas(64) double dist[PASO_CENT];
            v.a_centroides(x, cent_transpuestos, nc, dist);
            evaluaciones += nc;
            double d = DBL_MAX;
            int32_t g = 0;
            for (int32_t k = 0; k < nc; ++k) {
                l[k] = float_abajo(dist[k] * ABAJO);
                if (dist[k] < d) {
                    d = dist[k];
                    g = k;
                }
            }
            asig[i] = g;
            cota_sup[i] = dist[g] * ARRIBA;
            continue;
        }
        int32_t mejor = asig[i];
        double u = (cota_sup[i] + movimiento[mejor]) * (1.0 + REDONDEO);
        // Each difference is rounded at most 2^-24 up and the factor takes
        // 2^-22 off, so every bound stays below the exact l - m. Step 2 needs
        // the smallest bound over the other centroids: taken in the same pass.
        const float minima = actualizar_cotas(l, movimiento_f, nc, mejor);
        const double por_sep = (2.0 * mitad_sep[mejor] - u) * (1.0 - REDONDEO);
        const double global = static_cast<double>(minima) > por_sep ? static_cast<double>(minima) : por_sep;
        if (u * ARRIBA < global * ABAJO) {
            cota_sup[i] = u;
            continue;
        }
        // Step 3: a's own distance, then every centroid that the bounds do
        // not rule out against it, all in one batch.
        double d_mejor = gendist(x, cent[mejor]);
        evaluaciones += 1;
        u = d_mejor * ARRIBA;
        l[mejor] = float_abajo(d_mejor * ABAJO);
        const float* cc = entre_centroides[mejor];
        int32_t candidatos[CAP_GRUPOS];
        int32_t nk = 0;
        for (int32_t k = 0; k < nc; ++k) {
            double lb = static_cast<double>(l[k]);
            const double por_cc = (static_cast<double>(cc[k]) - u) * (1.0 - REDONDEO);
            if (por_cc > lb) {
                lb = por_cc;
                l[k] = float_abajo(lb);
            }
            // Skipped: D_k >= lb (1 - EPS) > lb ABAJO > D_a.
            if (k != mejor && !(d_mejor < lb * ABAJO)) {
                candidatos[nk++] = k;
            }
        }
        if (nk > 0) {
            // Two thirds of the row or more: the whole row of distances costs
            // about as little as gathering theirs (measured here).
            alignas(64) double dist[PASO_CENT];
            if (3 * nk >= 2 * nc) {
                alignas(64) double todas[PASO_CENT];
                v.a_centroides(x, cent_transpuestos, nc, todas);
                for (int32_t c = 0; c < nk; ++c) {
                    dist[c] = todas[candidatos[c]];
                }
                evaluaciones += nc;
            } else {
                distancias_candidatos(v, x, cent, candidatos, nk, dist);
                evaluaciones += nk;
            }
            // The literal loop's choice among a and the candidates: every
            // centroid left out is strictly farther than a.
            for (int32_t c = 0; c < nk; ++c) {
                const int32_t k = candidatos[c];
                const double d = dist[c];
                l[k] = float_abajo(d * ABAJO);
                if (d < d_mejor || (d == d_mejor && k < mejor)) {
                    mejor = k;
                    d_mejor = d;
                }
            }
            u = d_mejor * ARRIBA;
        }
        asig[i] = mejor;
        cota_sup[i] = u;
    }
    estadisticas.evaluaciones += evaluaciones;
}

estadisticas_asignacion& estadisticas_de_asignacion() { return estadisticas; }
