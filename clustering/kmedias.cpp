// Seeding, centroid update, one k-means run and the member lists.
#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/distribuido.h"
#include "common/paralelo.h"
#include "common/suma.h"

void inicializar_centroides(float (*cent)[DIM_VEC])
{
    // Restarting the generator on every call makes every seeding draw the same
    // sequence: seeding 45 groups repeats the 35 of a seeding for 35 first.
    std::srand(SEMILLA);
    for (int32_t k = 0; k < ngrupos; ++k) {
        for (int j = 0; j < DIM_VEC / 2; ++j) {
            const int r = std::rand();
            const double x = static_cast<double>(r % 10000) / 10000.0 * 2.0 - 1.0;
            cent[k][j] = static_cast<float>(x);
            cent[k][j + DIM_VEC / 2] = static_cast<float>(x);
        }
    }
}

namespace {

// nuevos_centroides with the member sums and counts formed by sumar_en(acum):
// the literal loop or the batched one.
template <class Sumar>
int nuevos_centroides_por(float (*cent)[DIM_VEC], Sumar sumar_en)
{
    // Position DIM_VEC of each row holds the member count.
    double acum[CAP_GRUPOS][DIM_VEC + 1];
    float nuevo[CAP_GRUPOS][DIM_VEC];

    for (int32_t k = 0; k < ngrupos; ++k) {
        for (int j = 0; j <= DIM_VEC; ++j) {
            acum[k][j] = 0.0;
        }
    }
    sumar_en(acum);

    int convergido = 1;
    for (int32_t k = 0; k < ngrupos; ++k) {
        const double cuenta = acum[k][DIM_VEC];
        if (!(cuenta > 0.0)) {
            continue;  // no members: the centroid stays and has no say in convergence
        }
        for (int j = 0; j < DIM_VEC; ++j) {
            nuevo[k][j] = static_cast<float>(acum[k][j] / cuenta);
        }
        const double m = gendist(nuevo[k], cent[k]);
        if (m > UMBRAL_MOV) {
            convergido = 0;
        }
        std::memcpy(cent[k], nuevo[k], sizeof nuevo[k]);
    }
    return convergido;
}

// The literal sums of elements desde to hasta-1 added to acum: each
// component's sum runs over the elements in index order; the components are
// independent of each other.
void sumar_elementos(const float (*mvec)[DIM_VEC], const int32_t* asig, int32_t desde, int32_t hasta,
                     double (*acum)[DIM_VEC + 1])
{
    for (int32_t i = desde; i < hasta; ++i) {
        double* a = acum[asig[i]];
        for (int j = 0; j < DIM_VEC; ++j) {
            a[j] = sumar(a[j], static_cast<double>(mvec[i][j]));
        }
        a[DIM_VEC] = sumar(a[DIM_VEC], 1.0);
    }
}

}  // namespace

int nuevos_centroides(const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC], const int32_t* asig,
                      int32_t nvec)
{
    return nuevos_centroides_por(cent, [&](double (*acum)[DIM_VEC + 1]) { sumar_elementos(mvec, asig, 0, nvec, acum); });
}

int nuevos_centroides(const variante_lote& v, const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC],
                      const int32_t* asig, int32_t nvec)
{
    // Sums of at most CAP_ELEM finite floats in double never overflow, so no
    // NaN and no infinity arises and the operand order cannot show.
    static_assert(static_cast<double>(CAP_ELEM) * FLT_MAX < DBL_MAX / 2);
    return nuevos_centroides_por(cent, [&](double (*acum)[DIM_VEC + 1]) {
        // In vecpal_p each thread sums the groups it owns, over every
        // element in order.
        const int32_t ng = ngrupos;
        EN_PARALELO("omp parallel")
        {
            const int32_t t = este_hilo();
            const int32_t n = hilos_de_la_region();
            v.acumular(mvec, asig, nvec, ng * t / n, ng * (t + 1) / n, acum, nullptr);
        }
    });
}

int nuevos_centroides(const variante_lote& v, estado_asignacion* e, const float (*mvec)[DIM_VEC],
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

int nuevos_centroides(float (*cent)[DIM_VEC], const double (*sumas)[DIM_VEC + 1])
{
    return nuevos_centroides_por(cent, [&](double (*acum)[DIM_VEC + 1]) {
        std::memcpy(acum, sumas, sizeof(sumas[0]) * static_cast<size_t>(ngrupos));
    });
}

#if VECPAL_DISTRIBUIDO
namespace {

// nuevos_centroides in vecpal_m: the sums of the processes before this one,
// then this one's elements desde to hasta-1 added in order (by the batched
// loop of *v, or by the literal one without v), passed on; every process
// takes the final sums and moves the centroids alike.
int nuevos_centroides_en_cadena(const variante_lote* v, const float (*mvec)[DIM_VEC], float (*cent)[DIM_VEC],
                                const int32_t* asig, int32_t desde, int32_t hasta)
{
    return nuevos_centroides_por(cent, [&](double (*acum)[DIM_VEC + 1]) {
        recibir_sumas(acum, ngrupos);
        if (v != nullptr) {
            v->acumular(mvec + desde, asig + desde, hasta - desde, 0, ngrupos, acum, nullptr);
        } else {
            sumar_elementos(mvec, asig, desde, hasta, acum);
        }
        pasar_sumas(acum, ngrupos);
    });
}

}  // namespace
#endif

void agrupar_en_busqueda(estado_asignacion* e, int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig)
{
    inicializar_centroides(cent);
#if VECPAL_DISTRIBUIDO
    // Each process assigns its own range of the elements, with its own
    // bounds; the sums go from process to process; every process ends with
    // the whole assignment.
    int32_t desde = 0;
    int32_t hasta = 0;
    rango_del_proceso(nvec, este_proceso(), procesos(), &desde, &hasta);
    const int32_t n = hasta - desde;
#if VECPAL_LITERAL
    (void)e;  // the literal loops keep no bounds
    for (int iter = 0; iter < MAX_ITERACIONES; ++iter) {
        grupo_cercano(n, mvec + desde, cent, asig + desde);
        if (nuevos_centroides_en_cadena(nullptr, mvec, cent, asig, desde, hasta) == 1) {
            break;
        }
    }
#else
    // The kind of sums depends on the data alone, the same in every
    // process; the bounds also on this process's memory.
    const bool finitos = datos_acotados(nvec, mvec);
    const bool acotado = finitos && iniciar_asignacion(e, n);
    const variante_lote& v = lote_elegido(finitos);
    for (int iter = 0; iter < MAX_ITERACIONES; ++iter) {
        if (acotado) {
            grupo_cercano_hamerly(v, e, n, mvec + desde, cent, asig + desde, iter == 0);
        } else {
            grupo_cercano(n, mvec + desde, cent, asig + desde);
        }
        if (nuevos_centroides_en_cadena(finitos ? &v : nullptr, mvec, cent, asig, desde, hasta) == 1) {
            break;
        }
    }
#endif
    reunir_asignacion(asig, nvec);
#elif VECPAL_LITERAL
    for (int iter = 0; iter < MAX_ITERACIONES; ++iter) {
        // Every distance, as the benchmark counts them.
        const int64_t todas = static_cast<int64_t>(nvec > 0 ? nvec : 0) * ngrupos;
        e->estadisticas.iteraciones += 1;
        e->estadisticas.posibles += todas;
        e->estadisticas.evaluaciones += todas;
        grupo_cercano(nvec, mvec, cent, asig);
        if (nuevos_centroides(mvec, cent, asig, nvec) == 1) {
            break;
        }
    }
#else
    // The assignment of each iteration, with bounds carried from the one
    // before when the data allow them and their memory can be had; every
    // run starts without bounds. Such data are finite, and so are their
    // means: the fused kernels apply.
    const bool acotado = datos_acotados(nvec, mvec) && iniciar_asignacion(e, nvec);
    const variante_lote& v = lote_elegido(acotado);
    // In vecpal_p the centroid sums are formed while the elements are
    // assigned, by whichever thread is free.
    double sumas[VECPAL_PARALELO ? CAP_GRUPOS : 1][DIM_VEC + 1];
    // In one thread the sums of the groups that an assignment leaves as they
    // were are kept instead.
    e->guardar_sumas = hilos_del_programa() == 1;
    for (int iter = 0; iter < MAX_ITERACIONES; ++iter) {
        bool con_sumas = false;
        if (acotado) {
            con_sumas = grupo_cercano_hamerly(v, e, nvec, mvec, cent, asig, iter == 0, VECPAL_PARALELO ? sumas : nullptr);
        } else {
            grupo_cercano(nvec, mvec, cent, asig);
        }
        const int convergido = con_sumas                     ? nuevos_centroides(cent, sumas)
                               : acotado && e->guardar_sumas ? nuevos_centroides(v, e, mvec, cent, asig, nvec)
                               : acotado                     ? nuevos_centroides(v, mvec, cent, asig, nvec)
                                                             : nuevos_centroides(mvec, cent, asig, nvec);
        if (convergido == 1) {
            break;
        }
    }
#endif
}

void agrupar(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig)
{
    // A lone run: its own assignment state, with nothing kept for another.
    estado_asignacion e;
    agrupar_en_busqueda(&e, nvec, cent, asig);
    liberar_asignacion(&e);
}

void construir_listas(int32_t nvec, const int32_t* asig)
{
    for (int32_t k = 0; k < ngrupos; ++k) {
        listag[k].nmiembros = 0;
    }
    for (int32_t i = 0; i < nvec; ++i) {
        lista_miembros& l = listag[asig[i]];
        l.miembros[l.nmiembros] = i;
        l.nmiembros = l.nmiembros + 1;
    }
}
