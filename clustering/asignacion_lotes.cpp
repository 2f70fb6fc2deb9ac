// The assignment by the batched kernels: every distance of every element,
// computed many at a time, each lane with gendist's bits, and the literal
// loop's choice among them.
#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/reparto.h"

void grupo_cercano(const variante_lote& v, int32_t nvec, const float (*mvec)[DIM_VEC],
                       const float (*cent)[DIM_VEC], int32_t* asig)
{
    if (nvec <= 0) {
        return;
    }
    const int32_t nc = ngrupos;
    const variante_lote& w =
        para_datos(v, todos_finitos(&mvec[0][0], static_cast<size_t>(nvec) * DIM_VEC) &&
                          todos_finitos(&cent[0][0], static_cast<size_t>(nc > 0 ? nc : 0) * DIM_VEC));
    alignas(64) float cent_transpuestos[DIM_VEC * PASO_CENT];
    transponer_centroides(cent, nc, cent_transpuestos);
    en_paralelo(nvec, 1024, [&](int64_t desde, int64_t hasta) {
        for (int64_t i = desde; i < hasta; ++i) {
            alignas(64) double dist[PASO_CENT];
            w.a_centroides(mvec[i], cent_transpuestos, nc, dist);
            asig[i] = primera_menor(dist, nc);
        }
    });
}

void grupo_cercano(int32_t nvec, const float (*mvec)[DIM_VEC], const float (*cent)[DIM_VEC], int32_t* asig)
{
    grupo_cercano(lote_elegido(true), nvec, mvec, cent, asig);
}
