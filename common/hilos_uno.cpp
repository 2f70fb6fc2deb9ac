// The threads of a process that runs in one: every team is this thread, and
// every piece of work runs here, in order.
#include "common/reparto.h"

void iniciar_hilos(char**) {}

int hilos_del_programa() { return 1; }

void fijar_hilos(int) {}

int hilos_a_la_vez() { return 1; }

int este_hilo() { return 0; }

int hilos_de_la_region() { return 1; }

void en_equipo(tarea<void()> f) { f(); }

void en_equipo(int, tarea<void()> f) { f(); }

void repartir(int64_t n, int64_t, tarea<void(int64_t, int64_t)> f, bool)
{
    if (n > 0) {
        f(0, n);
    }
}

void uno_del_equipo(tarea<void()> f) { f(); }

void barrera() {}

void en_paralelo(int64_t n, int64_t, tarea<void(int64_t, int64_t)> f)
{
    if (n > 0) {
        f(0, n);
    }
}

void con_equipo(tarea<void()> f) { f(); }

void repartir_en_orden(int64_t n, tarea<void(int64_t)> trabajar, tarea<void(int64_t)> en_orden,
                       tarea<void(int64_t)> despues)
{
    for (int64_t k = 0; k < n; ++k) {
        trabajar(k);
        en_orden(k);
        despues(k);
    }
}

void por_turnos(tarea<bool()> paso)
{
    while (paso()) {
    }
}
