// The threads of a process as OpenMP threads: a team is a parallel region,
// the items of repartir an orphaned worksharing loop of that region.
#include <omp.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <semaphore>
#include <string>

#include "common/reparto.h"

namespace {

// How long a waiting thread spins before it sleeps, in rounds of libgomp's
// spin: the same for the program's own waits.
constexpr int VUELTAS_ESPERA = 10000;

// The program's own waits on a word another thread changes: spin while
// listo(its value) is false, then sleep until the word changes, as libgomp's
// threads wait. Returns the value that was ready.
template <class T, class Listo>
T esperar_a(const std::atomic<T>& palabra, Listo listo)
{
    int vueltas = 0;
    for (T visto = palabra.load(std::memory_order_acquire);; visto = palabra.load(std::memory_order_acquire)) {
        if (listo(visto)) {
            return visto;
        }
        if (vueltas < VUELTAS_ESPERA) {
            ++vueltas;
            __builtin_ia32_pause();
        } else {
            palabra.wait(visto, std::memory_order_acquire);
        }
    }
}

}  // namespace

void iniciar_hilos(char** argv)
{
    // A thread that waits (for the rest of its team at a barrier, or for the
    // next region) first spins. libgomp's spin when the user has chosen no
    // policy lasts longer than most of this program's regions and of the
    // serial steps between them, so on a machine whose processors other work
    // keeps busy the waiting threads take them from the thread that still
    // works: with as many threads as processors, a run became many times
    // slower (doc/notas/escalado.md). A short spin costs nothing measurable
    // where processors are free. libgomp reads the spin from the
    // environment once, before main, so the program sets it and starts
    // itself again, unless the user chose a policy or a spin; if it cannot
    // start again it goes on as it is.
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr || argv == nullptr) {
        return;
    }
    if (setenv("GOMP_SPINCOUNT", std::to_string(VUELTAS_ESPERA).c_str(), 0) == 0) {
        execv("/proc/self/exe", argv);
    }
}

int hilos_del_programa() { return omp_get_max_threads(); }

void fijar_hilos(int n) { omp_set_num_threads(n); }

int hilos_a_la_vez()
{
    const int procesadores = omp_get_num_procs();
    return procesadores < hilos_del_programa() ? procesadores : hilos_del_programa();
}

int este_hilo() { return omp_get_thread_num(); }

int hilos_de_la_region() { return omp_get_num_threads(); }

namespace {

// The team that con_equipo keeps standing: its thread 0 runs the caller's
// work and hands each team's piece to the others, which wait for it between
// pieces. A piece is posted by setting trabajo and faltan, then advancing
// vez; each of the others lowers faltan when it has run it, and thread 0
// goes on when none is left, so none of them still reads trabajo when it
// changes. Only thread 0 waits for the others (they need not wait for each
// other): half a barrier.
struct equipo_en_pie {
    alignas(64) std::atomic<uint32_t> vez{0};
    const tarea<void()>* trabajo = nullptr;  // nullptr: the team is done
    int hilos = 0;
    alignas(64) std::atomic<int> faltan{0};
};
alignas(64) equipo_en_pie en_pie;
// Set in thread 0 of the standing team while it runs the caller's work
// (not while it runs a piece): its teams are the standing one.
thread_local bool al_mando = false;

// The piece f run by every thread of the standing team, from its thread 0.
void en_el_equipo_en_pie(tarea<void()> f)
{
    al_mando = false;
    en_pie.trabajo = &f;
    en_pie.faltan.store(en_pie.hilos - 1, std::memory_order_relaxed);
    en_pie.vez.fetch_add(1, std::memory_order_release);
    en_pie.vez.notify_all();
    f();
    // The others end their pieces about when this one does: a spin first.
    esperar_a(en_pie.faltan, [](int quedan) { return quedan == 0; });
    al_mando = true;
}

// The other threads of the standing team: each piece as it is posted, until
// the team is done. A piece follows within a serial step of thread 0, so
// the waiting thread spins first, as the threads between regions do.
void esperar_piezas(uint32_t visto)
{
    for (;;) {
        esperar_a(en_pie.vez, [visto](uint32_t ahora) { return ahora != visto; });
        ++visto;
        const tarea<void()>* t = en_pie.trabajo;
        if (t == nullptr) {
            return;
        }
        (*t)();
        if (en_pie.faltan.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            en_pie.faltan.notify_all();
        }
    }
}

}  // namespace

void en_equipo(tarea<void()> f)
{
    if (al_mando) {
        en_el_equipo_en_pie(f);
        return;
    }
#pragma omp parallel
    f();
}

void en_equipo(int hilos, tarea<void()> f)
{
    if (al_mando && hilos == en_pie.hilos) {
        en_el_equipo_en_pie(f);
        return;
    }
#pragma omp parallel num_threads(hilos)
    f();
}

void con_equipo(tarea<void()> f)
{
    if (al_mando || omp_in_parallel() || hilos_del_programa() == 1) {
        f();
        return;
    }
    // Each thread reads vez as the team starts, before the barrier after
    // which thread 0 may post: no piece passes unseen.
#pragma omp parallel
    {
        if (omp_get_thread_num() == 0) {
            en_pie.hilos = omp_get_num_threads();
        }
        const uint32_t visto = en_pie.vez.load(std::memory_order_relaxed);
#pragma omp barrier
        if (omp_get_thread_num() == 0) {
            al_mando = true;
            f();
            al_mando = false;
            en_pie.trabajo = nullptr;
            en_pie.vez.fetch_add(1, std::memory_order_release);
            en_pie.vez.notify_all();
        } else {
            esperar_piezas(visto);
        }
    }
}

void repartir(int64_t n, int64_t bloque, tarea<void(int64_t, int64_t)> f, bool esperar)
{
    const int64_t b = bloque > 0 ? bloque : 1;
    const int64_t corridas = n > 0 ? (n + b - 1) / b : 0;
    if (esperar) {
#pragma omp for schedule(dynamic, 1)
        for (int64_t c = 0; c < corridas; ++c) {
            f(c * b, n - c * b > b ? (c + 1) * b : n);
        }
    } else {
#pragma omp for schedule(dynamic, 1) nowait
        for (int64_t c = 0; c < corridas; ++c) {
            f(c * b, n - c * b > b ? (c + 1) * b : n);
        }
    }
}

void uno_del_equipo(tarea<void()> f)
{
#pragma omp single
    f();
}

void barrera()
{
#pragma omp barrier
}

void en_paralelo(int64_t n, int64_t bloque, tarea<void(int64_t, int64_t)> f)
{
    if (al_mando) {
        en_el_equipo_en_pie([&] { repartir(n, bloque, f, false); });
        return;
    }
#pragma omp parallel
    repartir(n, bloque, f, false);
}

void repartir_en_orden(int64_t n, tarea<void(int64_t)> trabajar, tarea<void(int64_t)> en_orden,
                       tarea<void(int64_t)> despues)
{
    // Items handed out one at a time in order, so that a thread waits for
    // its turn only behind items already taken. The turn passes as soon as
    // en_orden returns (an ordered loop of libgomp passes it only when the
    // thread asks for its next item, after despues). The thread of item k
    // waits on slot k % MAX_HILOS until it holds k; each thread holds one
    // item at a time, so with at most MAX_HILOS threads no other waits on
    // that slot then, and it alone is woken when its turn comes. A slot is
    // set to k + MAX_HILOS only after en_orden(k) has run, so no thread
    // misses its turn whatever the team's size. The slots hold the items'
    // numbers modulo 2^32, enough to tell apart the items in flight, in a
    // word the system waits on directly.
    struct alignas(64) turno {
        std::atomic<uint32_t> item;
    };
    static turno turnos[MAX_HILOS];
    // Each slot starts with the item before its first, which no thread
    // waits for; slot 0 holds the first turn.
    for (int j = 0; j < MAX_HILOS; ++j) {
        turnos[j].item.store(static_cast<uint32_t>(j - MAX_HILOS), std::memory_order_relaxed);
    }
    turnos[0].item.store(0, std::memory_order_relaxed);
    std::atomic<int64_t> siguiente{0};
#pragma omp parallel
    for (int64_t k = siguiente.fetch_add(1, std::memory_order_relaxed); k < n;
         k = siguiente.fetch_add(1, std::memory_order_relaxed)) {
        trabajar(k);
        std::atomic<uint32_t>& mio = turnos[k % MAX_HILOS].item;
        const auto yo = static_cast<uint32_t>(k);
        // The turn comes within about one item's work, and a thread woken
        // from its sleep takes longer to run than many en_orden calls (the
        // turns would pass at that pace, doc/notas/lectura.md): the waiting
        // thread spins first, as the threads of a team do.
        esperar_a(mio, [yo](uint32_t visto) { return visto == yo; });
        en_orden(k);
        std::atomic<uint32_t>& suyo = turnos[(k + 1) % MAX_HILOS].item;
        suyo.store(static_cast<uint32_t>(k + 1), std::memory_order_release);
        suyo.notify_all();
        despues(k);
    }
}

void por_turnos(tarea<bool()> paso)
{
    // A thread takes a turn (asleep until one is free) before each piece.
    std::counting_semaphore<MAX_HILOS> turnos(hilos_a_la_vez());
#pragma omp parallel
    for (bool sigue = true; sigue;) {
        turnos.acquire();
        sigue = paso();
        turnos.release();
    }
}
