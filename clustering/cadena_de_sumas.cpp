// vecpal_p's stretches of the bounded assignment, and the centroid sums that
// the threads form over them while they assign them (acotada.h).
#include <atomic>
#include <cstring>

#include "clustering/acotada.h"
#include "common/reserva.h"

namespace acotada {

namespace {

// In vecpal_p, the length of the stretch of the rounds that begins with
// resto elements left, hilos threads running at once: the chain of sums can
// add a stretch only once every stretch before it is assigned, so whole
// stretches while much is left, then each a (2 hilos)-th of what is left,
// at least 1024 elements, so that the chain keeps up and the last to finish
// are short.
int32_t largo_en_rondas(int32_t resto, int32_t hilos)
{
    int32_t largo = (resto / (2 * hilos) + 255) / 256 * 256;
    largo = largo > TRAMO_ELEMENTOS ? TRAMO_ELEMENTOS : largo < 1024 ? 1024 : largo;
    return largo < resto ? largo : resto;
}

// In vecpal_p, with the chain of sums (and, without it, before there are
// costs to cut by), the stretches are cut in rounds of one per thread that
// runs at once, all of one length in a round, the same at every assignment
// of the run; thread t's own are t, t + hilos, t + 2 hilos ... So each
// thread finds the bounds of its stretches in its own caches, where it left
// them at the last assignment (handed out as threads came free, they would
// as often be in another thread's). Returns how many there are, their starts
// in en unless it is null.
int32_t cortar_en_rondas(int32_t nvec, int32_t hilos, int32_t* en)
{
    int32_t k = 0;
    for (int32_t d = 0; d < nvec;) {
        const int32_t largo = largo_en_rondas(nvec - d, hilos);
        for (int32_t h = 0; h < hilos && d < nvec; ++h, ++k) {
            if (en != nullptr) {
                en[k] = d;
            }
            d = nvec - d > largo ? d + largo : nvec;
        }
    }
    return k;
}

// The least stretch of the cut by cost, in elements.
constexpr int32_t TRAMO_MINIMO = 256;

// Where nothing waits for the stretches in order, they are cut by cost: the
// last assignment's nviejos stretches, starting at viejos[j] (viejos[nviejos]
// = nvec) and costing coste[j] (none before there is one: by elements
// alone), taken as spread evenly over their elements. Each thread's first
// stretch holds nearly its whole share of the cost (15/16 of an equal one),
// the rest in rounds of the same cut, at least TRAMO_MINIMO elements each,
// in the same rounds of one per thread as with the chain, so that the cut
// moves little from one assignment to the next and each thread finds its
// bounds where it left them. A stretch pays for its centroids' tables and
// for its batches, partly empty, once per centroid, and one taken by another
// thread finds its bounds in another cache: a few stretches cost less than
// the balance more would give, and by cost the shares stay even where the
// elements that take the work gather in a part of the set
// (doc/notas/asignacion.md). Lengths are multiples of 16 elements, a cache
// line of asig. Returns how many stretches there are, their starts in en
// unless it is null.
int32_t cortar_por_coste(int32_t nvec, int32_t hilos, const int32_t* viejos, const int64_t* coste, int32_t nviejos,
                         int32_t* en)
{
    double total = 0.0;
    for (int32_t j = 0; j < nviejos; ++j) {
        total += static_cast<double>(coste[j]);
    }
    constexpr int32_t LINEA = 64 / sizeof(int32_t);
    int32_t j = 0;         // the old stretch that holds d
    double antes_j = 0.0;  // the cost of the old stretches before j
    // The running cost at element x >= viejos[j], j moving on.
    const auto coste_hasta = [&](int32_t x) {
        while (j + 1 < nviejos && viejos[j + 1] <= x) {
            antes_j += static_cast<double>(coste[j]);
            ++j;
        }
        return antes_j + static_cast<double>(coste[j]) * (x - viejos[j]) / (viejos[j + 1] - viejos[j]);
    };
    // The first element x at which the running cost reaches c, from j on.
    const auto elemento_en = [&](double c) {
        int32_t q = j;
        double antes_q = antes_j;
        while (q + 1 < nviejos && antes_q + static_cast<double>(coste[q]) < c) {
            antes_q += static_cast<double>(coste[q]);
            ++q;
        }
        const double dentro = (c - antes_q) / static_cast<double>(coste[q]) * (viejos[q + 1] - viejos[q]);
        return static_cast<int64_t>(viejos[q]) + static_cast<int64_t>(dentro > 0.0 ? dentro : 0.0);
    };
    int32_t k = 0;
    for (int32_t d = 0; d < nvec;) {
        const double objetivo = (total - coste_hasta(d)) * (15.0 / 16.0) / hilos;
        for (int32_t h = 0; h < hilos && d < nvec; ++h, ++k) {
            if (en != nullptr) {
                en[k] = d;
            }
            int64_t fin = (elemento_en(coste_hasta(d) + objetivo) + LINEA - 1) / LINEA * LINEA;
            fin = fin < d + TRAMO_MINIMO ? d + TRAMO_MINIMO : fin;
            d = fin < nvec ? static_cast<int32_t>(fin) : nvec;
        }
    }
    return k;
}

}  // namespace

tabla_tramos preparar_tramos(estado_asignacion* e, int32_t nvec, int32_t hilos, bool con_sumas)
{
    tabla_tramos t;
    t.hilos = hilos;
    if (hilos > 1) {
        // Without the chain, the last assignment's stretches and costs, and
        // room for this one's (no stretch is shorter than TRAMO_MINIMO but
        // the last).
        int32_t* viejos = nullptr;
        int64_t* coste = nullptr;
        int32_t nviejos = 0;
        if (!con_sumas) {
            const auto capacidad = static_cast<size_t>(nvec / TRAMO_MINIMO + 2);
            const size_t bytes = capacidad * sizeof(int64_t) + (capacidad + 1) * sizeof(int32_t);
            const bool tenia = e->costes.bytes >= bytes;
            coste = static_cast<int64_t*>(asegurar(e->costes, bytes));
            viejos = coste != nullptr ? reinterpret_cast<int32_t*>(coste + capacidad) : nullptr;
            nviejos = coste != nullptr && tenia && e->con_costes ? e->ntramos_costes : 0;
        }
        e->con_costes = false;
        // Without costs yet (the second assignment of a run: the first
        // computes every distance, and says nothing of the next, whose costs
        // are still falling fast), the rounds of the chain, whose last
        // stretches go to whichever thread is free.
        const bool por_coste = nviejos > 0;
        t.ntramos = !por_coste ? cortar_en_rondas(nvec, hilos, nullptr)
                              : cortar_por_coste(nvec, hilos, viejos, coste, nviejos, nullptr);
        const size_t banderas = (static_cast<size_t>(t.ntramos) + 1) * (sizeof(int32_t) + 2 * sizeof(uint8_t));
        t.inicios = static_cast<int32_t*>(
            asegurar(e->tramos, banderas + 64 + static_cast<size_t>(t.ntramos) * PASO_MARCAS));
        if (t.inicios != nullptr) {
            if (!por_coste) {
                cortar_en_rondas(nvec, hilos, t.inicios);
            } else {
                cortar_por_coste(nvec, hilos, viejos, coste, nviejos, t.inicios);
            }
            t.inicios[t.ntramos] = nvec;
            // This assignment's stretches, for the next cut.
            if (coste != nullptr) {
                std::memcpy(viejos, t.inicios, sizeof(int32_t) * (static_cast<size_t>(t.ntramos) + 1));
                e->ntramos_costes = t.ntramos;
                t.coste = coste;
            }
        }
    }
    if (t.inicios == nullptr) {
        t.ntramos = (nvec + TRAMO_ELEMENTOS - 1) / TRAMO_ELEMENTOS;
        return t;
    }
    t.tomados = reinterpret_cast<uint8_t*>(t.inicios + t.ntramos + 1);
    std::memset(t.tomados, 0, static_cast<size_t>(t.ntramos));
    if (con_sumas) {
        t.hechos = t.tomados + t.ntramos;
        // Without the memory of the partial sums, every group is added.
        t.parciales = static_cast<double(*)[DIM_VEC + 1]>(
            asegurar(e->parciales, static_cast<size_t>(t.ntramos) * ngrupos * sizeof t.parciales[0]));
        const auto tras = reinterpret_cast<uintptr_t>(t.hechos + t.ntramos);
        t.marcas = reinterpret_cast<uint8_t*>((tras + 63) / 64 * 64);
        std::memset(t.hechos, 0, static_cast<size_t>(t.ntramos));
    }
    return t;
}

void cadena_de_sumas::empezar(const uint8_t* m, double (*p)[DIM_VEC + 1], bool desde_cero)
{
    marcas = m;
    parciales = p;
    if (desde_cero) {
        std::memset(sucios, 1, static_cast<size_t>(ngrupos));
        nsucios = ngrupos;
    }
    const int32_t nc = ngrupos;
    for (int32_t g = 0; g < nc; ++g) {
        for (int j = 0; j <= DIM_VEC; ++j) {
            sumas[g][j] = 0.0;
        }
    }
}

void cadena_de_sumas::sumar_tramo(int32_t k)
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

bool cadena_de_sumas::listo(int32_t k) { return k < ntramos && std::atomic_ref<uint8_t>(hechos[k]).load() != 0; }

void cadena_de_sumas::tramo_asignado(int32_t k)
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

void cadena_de_sumas::terminar()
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

}  // namespace acotada
