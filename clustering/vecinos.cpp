// The centroids of the bounded assignment among themselves: each one's
// separation from the nearest other (step 2's s_a) and its neighbours in
// order of distance with their bounds, which step 3's cut reads (acotada.h).
#include <algorithm>
#include <cmath>

#include "clustering/acotada.h"

namespace acotada {

namespace {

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
        // unwritten stays in both threads' caches.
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

}  // namespace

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

}  // namespace acotada
