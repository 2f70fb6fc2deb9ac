// The first assignment of a k-means run of the bounded assignment, which has
// no bounds yet: every distance, or within a search over group counts only
// those to the seeds that the counts before did not have (acotada.h).
#include <cfloat>
#include <cstring>

#include "clustering/acotada.h"
#include "common/reparto.h"
#include "common/reserva.h"

namespace acotada {

// The literal loop's choice over the rows seen so far: the smallest
// distance and its row, the lowest index among equals, and the smallest
// distance to the other rows.
struct eleccion {
    double mejor;
    double segunda;
    int32_t grupo;
};

namespace {

// The bounds of an element from its choice over every row.
inline void cotas_de(const eleccion& e, cotas_elemento& c)
{
    c.sup = e.mejor * ARRIBA;
    c.inf = e.segunda * ABAJO;
}

}  // namespace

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

}  // namespace acotada
