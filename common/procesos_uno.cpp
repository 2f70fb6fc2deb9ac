// The run in one process: there is nothing to send, and every piece handed
// out goes to this process's threads.
#include <atomic>
#include <cstdlib>

#include "common/reparto.h"

void iniciar_procesos(int*, char***) {}

int este_proceso() { return 0; }

int procesos() { return 1; }

void esperar_carga() {}

void compartir_carga(int32_t*, float (*)[DIM_VEC]) {}

bool lectura_en_paginas_grandes() { return true; }

void difundir_real(double*) {}

// The chain has a single link: sumar_propios() adds to acum as the caller left it, and nothing
// here zeroes it.
void sumas_en_cadena(double (*)[DIM_VEC + 1], int32_t, tarea<void()> sumar_propios) { sumar_propios(); }
void valores_en_cadena(double*, int32_t, tarea<void()> propios) { propios(); }

// Process 0 of 1 gets 0 to nvec; a negative nvec gives the empty range 0 to 0.
void rango_propio(int32_t nvec, int32_t* desde, int32_t* hasta) { rango_del_proceso(nvec, 0, 1, desde, hasta); }

void coste_del_rango(int64_t) {}

void reunir_asignacion(int32_t*, int32_t) {}

void calcular_repartidos(const int32_t* indice, int32_t n, float* valores, tarea<float(int32_t)> calcular,
                         tarea<int64_t(int32_t)> coste, tarea<bool()> pieza, int64_t coste_pieza)
{
    std::atomic<int32_t> siguiente{0};
    por_turnos([&] {
        // Only a peek: another thread may take this item first, so the fetch_add below decides who
        // owns it.
        const int32_t visto = siguiente.load(std::memory_order_relaxed);
        // With coste_pieza 100, a next item costing 250 is taken at once, while one costing 40
        // waits until pieza() returns false. Past the last item, visto < n keeps indice in bounds
        // and the remaining pieces are still done.
        if (!(visto < n && coste(indice[visto]) >= coste_pieza) && pieza()) {
            return true;
        }
        const int32_t c = siguiente.fetch_add(1);
        if (c >= n) {
            return false;
        }
        valores[indice[c]] = calcular(indice[c]);
        return true;
    });
}

void compartir_con_repartidos(int64_t total, const int32_t*, int32_t, tarea<int64_t(int32_t)>, int64_t* inicio, int64_t,
                              int64_t)
{
    // One process takes every unit, whatever its items cost; inicio needs two entries.
    inicio[0] = 0;
    inicio[1] = total;
}

void terminar_procesos(int estado) { std::exit(estado); }

void reunir_por_procesos(uint64_t*, int32_t, tarea<int32_t(int)>) {}
void combinar_enteros(int64_t*, int64_t, uint64_t*, int64_t) {}

void* tabla_del_anfitrion(reserva& propia, size_t bytes) { return asegurar(propia, bytes); }

void en_paralelo_del_anfitrion(int64_t n, int64_t bloque, tarea<void(int64_t, int64_t)> f) { en_paralelo(n, bloque, f); }

void soltar_tabla_del_anfitrion(reserva& propia) { liberar(propia); }
