// The centroid update of the fast paths: the member sums by the batched
// loop (each component's sum still one chain over the members in element
// order), kept from one update to the next for the groups an assignment
// left as they were, or formed while the elements were assigned.
#include <cfloat>
#include <cstring>

#include "clustering/actualizacion.h"
#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/reparto.h"

namespace {

// The sums of elements desde to hasta-1 added to acum by the batched loop
// of v: with several threads, each sums the groups it owns, over every one
// of the elements in order, so each sum keeps its one chain.
void sumar_por_grupos(const variante_lote& v, const float (*mvec)[DIM_VEC], const int32_t* asig, int32_t desde,
                      int32_t hasta, double (*acum)[DIM_VEC + 1])
{
    const int32_t ng = ngrupos;
    en_equipo([&] {
        const int32_t t = este_hilo();
        const int32_t n = hilos_de_la_region();
        v.acumular(mvec + desde, asig + desde, hasta - desde, ng * t / n, ng * (t + 1) / n, acum, nullptr);
    });
}

}  // namespace

int nuevos_centroides(const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC], const int32_t* asig,
                      int32_t nvec)
{
    // Data with a non-finite component take the literal sums, whose operand
    // order fixes the sign of a NaN.
    if (!todos_finitos(&mvec[0][0], static_cast<size_t>(nvec > 0 ? nvec : 0) * DIM_VEC)) {
        return nuevos_centroides_literal(mvec, cent, asig, nvec);
    }
    return nuevos_centroides(lote_elegido(true), mvec, cent, asig, nvec);
}

int nuevos_centroides(const variante_lote& v, const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC],
                      const int32_t* asig, int32_t nvec)
{
    // Sums of at most CAP_ELEM finite floats in double never overflow, so no
    // NaN and no infinity arises and the operand order cannot show.
    static_assert(static_cast<double>(CAP_ELEM) * FLT_MAX < DBL_MAX / 2);
    return nuevos_centroides_por(cent, [&](double (*acum)[DIM_VEC + 1]) {
        sumar_por_grupos(v, mvec, asig, 0, nvec, acum);
    });
}

int nuevos_centroides_guardados(const variante_lote& v, estado_asignacion* e, const float (*mvec)[DIM_VEC],
                      float (*cent)[DIM_VEC], const int32_t* asig, int32_t nvec)
{
    // A group's sums are one chain of additions over its members in index
    // order: with the same members, the same chain and the same bits.
    return nuevos_centroides_por(cent, [&](double (*acum)[DIM_VEC + 1]) {
        const int32_t ng = ngrupos;
        // Above PARTE_PARA_TODOS of the elements in changed groups, every
        // group is summed again. Every group changes at the first assignment
        // of a run, so after it each group has sums kept from the run.
        bool todos = true;
        for (int32_t g = 0; g < ng; ++g) {
            todos = todos && e->cambiados[g] != 0;
        }
        if (!todos) {
            double en_cambiados = 0.0;
            for (int32_t g = 0; g < ng; ++g) {
                en_cambiados += e->cambiados[g] != 0 ? e->sumas[g][DIM_VEC] : 0.0;
            }
            todos = en_cambiados > PARTE_PARA_TODOS * nvec;
        }
        v.acumular(mvec, asig, nvec, 0, ng, acum, todos ? nullptr : e->cambiados);
        for (int32_t g = 0; g < ng; ++g) {
            if (todos || e->cambiados[g] != 0) {
                std::memcpy(e->sumas[g], acum[g], sizeof acum[g]);
            } else {
                std::memcpy(acum[g], e->sumas[g], sizeof acum[g]);
            }
        }
    });
}

int nuevos_centroides_de_sumas(float (*cent)[DIM_VEC], const double (*sumas)[DIM_VEC + 1])
{
    return nuevos_centroides_por(cent, [&](double (*acum)[DIM_VEC + 1]) {
        std::memcpy(acum, sumas, sizeof(sumas[0]) * static_cast<size_t>(ngrupos));
    });
}

// The centroid update from the sums of the elements in element order, each
// process adding its range desde to hasta-1 to the running sums of the
// processes before it (all of them in one process): by the batched loop of
// *v, or by the literal one without v (data with a non-finite component,
// where the operand order could show in a NaN's sign).
int nuevos_centroides_en_cadena(const variante_lote* v, const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC],
                                const int32_t* asig, int32_t desde, int32_t hasta)
{
    return nuevos_centroides_por(cent, [&](double (*acum)[DIM_VEC + 1]) {
        sumas_en_cadena(acum, ngrupos, [&] {
            if (v != nullptr) {
                sumar_por_grupos(*v, mvec, asig, desde, hasta, acum);
            } else {
                sumar_elementos(mvec, asig, desde, hasta, acum);
            }
        });
    });
}
