// vecpal_p's stretches of the bounded assignment, and the centroid sums that
// the threads form over them while they assign them (acotada.h).
#include <atomic>
#include <cstring>

#include "clustering/acotada.h"
#include "common/reserva.h"

namespace acotada {

namespace {

// In vecpal_p, the length of the stretch that begins with resto elements
// left, hilos threads running at once: whole stretches while much is left,
// then each a (2 hilos)-th of what is left, at least 1024 elements, so that
// the last to finish are short and no thread waits long for them.
int32_t largo_de_tramo(int32_t resto, int32_t hilos)
{
    int32_t largo = (resto / (2 * hilos) + 255) / 256 * 256;
    largo = largo > TRAMO_ELEMENTOS ? TRAMO_ELEMENTOS : largo < 1024 ? 1024 : largo;
    return largo < resto ? largo : resto;
}

// In vecpal_p the stretches are cut in rounds of one per thread that runs
// at once, all of one length, the same at every assignment of the run;
// thread t's own are t, t + hilos, t + 2 hilos ... So each thread finds
// the bounds of its stretches in its own caches, where it left them at
// the last assignment (handed out as threads came free, they would as
// often be in another thread's). Returns how many there are, their starts
// in en unless it is null.
int32_t cortar_tramos(int32_t nvec, int32_t hilos, int32_t* en)
{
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
}

}  // namespace

tabla_tramos preparar_tramos(estado_asignacion* e, int32_t nvec, int32_t hilos, bool con_sumas)
{
    tabla_tramos t;
    t.hilos = hilos;
    if (hilos > 1) {
        t.ntramos = cortar_tramos(nvec, hilos, nullptr);
        const size_t banderas = (static_cast<size_t>(t.ntramos) + 1) * (sizeof(int32_t) + 2 * sizeof(uint8_t));
        t.inicios = static_cast<int32_t*>(
            asegurar(e->tramos, banderas + 64 + static_cast<size_t>(t.ntramos) * PASO_MARCAS));
        if (t.inicios != nullptr) {
            cortar_tramos(nvec, hilos, t.inicios);
            t.inicios[t.ntramos] = nvec;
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
