// The run shared among MPI processes, with the bits of one process. Process 0
// reads the input files and sends every process the vectors; each process
// assigns a contiguous range of the elements; each centroid sum is one chain
// of additions in element order, passed from process to process with its
// running values (never partial sums combined); each piece handed out is
// computed whole by one process; process 0 takes the index, the analysis and
// the report. Only the thread that started MPI calls it, and never from
// within a team.
#include <mpi.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "common/reparto.h"

namespace {

bool terminado = false;

// The bytes this process sends, by kind (a broadcast counts once for each
// process it reaches), printed on standard error at the end when
// VECPAL_M_BYTES is set, for the scaling estimates; beside them, how often
// coste_del_rango cut the ranges again (the same in every process), which
// the output does not show.
struct trafico {
    double vectores = 0;
    double sumas = 0;
    double asignacion = 0;
    double densidades = 0;
    double otros = 0;
    long iteraciones = 0;
    long cuentas = 0;
    long cortes_de_rangos = 0;
} enviado;

double a_los_demas(double bytes, int raiz)
{
    return este_proceso() == raiz ? bytes * (procesos() - 1) : 0.0;
}

void soltar_anfitrion();

// Process 0 leaving by std::exit has reported a failure: the others are
// waiting for its word, and end with the same status.
void al_salir()
{
    if (terminado) {
        return;
    }
    terminado = true;
    int estado = 255;
    MPI_Bcast(&estado, 1, MPI_INT, 0, MPI_COMM_WORLD);
    soltar_anfitrion();
    MPI_Finalize();
}

// Process 0's word on how the run goes on: 0, or the status to end with.
void difundir_estado(int* estado) { MPI_Bcast(estado, 1, MPI_INT, 0, MPI_COMM_WORLD); }

// Ends this process with the estado process 0 has sent already.
[[noreturn]] void salir_con(int estado)
{
    terminado = true;
    MPI_Finalize();
    std::exit(estado);
}

constexpr int SUMAS = 1;  // the tag of the running centroid sums

// The threads of each process when the user has not chosen them
// (OMP_NUM_THREADS): the processors it may run on, shared with the other
// processes of its host that may run on any of them, at least one. Bound one
// to a core (mpirun's default for up to two processes) each keeps its own
// processors; unbound (--bind-to none) or bound to one socket they split
// those they share instead of each starting a thread for every one of them.
void hilos_por_defecto()
{
    if (std::getenv("OMP_NUM_THREADS") != nullptr) {
        return;
    }
    cpu_set_t mios;
    CPU_ZERO(&mios);
    if (sched_getaffinity(0, sizeof mios, &mios) != 0) {
        return;
    }
    MPI_Comm anfitrion = MPI_COMM_NULL;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &anfitrion);
    int vecinos = 1;
    MPI_Comm_size(anfitrion, &vecinos);
    auto* todos = static_cast<cpu_set_t*>(std::malloc(sizeof(cpu_set_t) * static_cast<size_t>(vecinos)));
    if (todos == nullptr) {
        MPI_Abort(MPI_COMM_WORLD, 255);
    }
    MPI_Allgather(&mios, sizeof mios, MPI_BYTE, todos, sizeof mios, MPI_BYTE, anfitrion);
    int comparten = 0;
    for (int v = 0; v < vecinos; ++v) {
        cpu_set_t comun;
        CPU_AND(&comun, &mios, &todos[v]);
        comparten += CPU_COUNT(&comun) > 0 ? 1 : 0;
    }
    std::free(todos);
    MPI_Comm_free(&anfitrion);
    const int propios = CPU_COUNT(&mios);
    if (comparten > 1) {
        fijar_hilos(propios / comparten > 1 ? propios / comparten : 1);
    }
}

}  // namespace

void iniciar_procesos(int* argc, char*** argv)
{
    // Open MPI passes a large message between two processes of a host by
    // one copy from the sender's memory (CMA), unless told otherwise; the
    // vectors' broadcast to 14 processes of one host took twice as long that
    // way as through the host's shared buffers (doc/notas/escalado.md). Read by
    // MPI when it starts; a choice of the user's, in the environment or on
    // mpirun's command line (which passes it the same way), is kept. Other
    // MPIs ignore the name.
    setenv("OMPI_MCA_btl_vader_single_copy_mechanism", "none", 0);
    // Open MPI connects two processes over TCP at their first message: the
    // other hosts' first word from process 0 waited for the connections
    // three times as long as for process 0's reading
    // (doc/notas/escalado.md). Made while MPI starts instead; a choice of
    // the user's is kept as above.
    setenv("OMPI_MCA_mpi_preconnect_mpi", "1", 0);
    // Only this thread calls MPI, and never from within a team: the other
    // threads compute and leave what they send to it. An MPI that cannot
    // promise that much runs the process in this one thread, with the same
    // bits.
    int dado = 0;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &dado);
    if (dado < MPI_THREAD_FUNNELED) {
        fijar_hilos(1);
    } else {
        hilos_por_defecto();
    }
    if (este_proceso() == 0) {
        std::atexit(al_salir);
    }
}

int este_proceso()
{
    int p = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &p);
    return p;
}

int procesos()
{
    int n = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    return n;
}

void esperar_carga()
{
    int estado = 0;
    difundir_estado(&estado);
    if (estado != 0) {
        salir_con(estado);
    }
}

void compartir_carga(int32_t* nvec, float (*mvec)[DIM_VEC])
{
    if (este_proceso() == 0) {
        int estado = 0;
        difundir_estado(&estado);
    }
    MPI_Bcast(nvec, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    enviado.otros += a_los_demas(4.0, 0);
    // In pieces whose counts stay well within an int.
    constexpr int32_t POR_PIEZA = 1 << 20;
    const int32_t n = *nvec;
    for (int32_t i = 0; i < n; i += POR_PIEZA) {
        const int32_t m = n - i < POR_PIEZA ? n - i : POR_PIEZA;
        MPI_Bcast(mvec[i], m * DIM_VEC, MPI_FLOAT, 0, MPI_COMM_WORLD);
        enviado.vectores += a_los_demas(4.0 * m * DIM_VEC, 0);
    }
}

// Process 0 reads both files with its threads while every other process
// waits for it, so its reading is the whole run's. Read by one thread onto
// pages of 2 MiB, that reading took three times as long in some runs as in
// others (the pages the kernel gives out in blocks of 2 MiB were often
// memory it had handed back to the hypervisor, paid for again at the first
// touch), on small pages the same in every run (doc/notas/escalado.md).
bool lectura_en_paginas_grandes() { return false; }

void difundir_real(double* x)
{
    MPI_Bcast(x, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    enviado.otros += a_los_demas(8.0, 0);
}

namespace {

// n running values from process to process, as valores_en_cadena; the bytes
// sent added to *enviados.
void en_cadena(double* valores, int32_t n, tarea<void()> propios, double* enviados)
{
    const int p = este_proceso();
    const int np = procesos();
    if (n <= 0) {
        propios();
        return;
    }
    if (p > 0) {
        MPI_Recv(valores, n, MPI_DOUBLE, p - 1, SUMAS, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
    propios();
    const double bytes = 8.0 * n;
    if (p + 1 < np) {
        MPI_Send(valores, n, MPI_DOUBLE, p + 1, SUMAS, MPI_COMM_WORLD);
        *enviados += bytes;
    }
    MPI_Bcast(valores, n, MPI_DOUBLE, np - 1, MPI_COMM_WORLD);
    *enviados += a_los_demas(bytes, np - 1);
}

}  // namespace

void sumas_en_cadena(double (*acum)[DIM_VEC + 1], int32_t ng, tarea<void()> sumar_propios)
{
    en_cadena(acum[0], ng > 0 ? ng * (DIM_VEC + 1) : 0, sumar_propios, &enviado.sumas);
    enviado.iteraciones += ng > 0 ? 1 : 0;
}

void valores_en_cadena(double* valores, int32_t n, tarea<void()> propios)
{
    en_cadena(valores, n, propios, &enviado.densidades);
}

namespace {

// The ranges of the k-means runs' elements (rango_propio): process p's
// from inicio[p] to inicio[p + 1] - 1 of nvec. Kept for up to
// MAX_RANGOS processes, in every process alike; beyond, and for another
// nvec, those of rango_del_proceso.
constexpr int MAX_RANGOS = 256;
struct rangos_de_elementos {
    int32_t nvec = -1;
    int32_t inicio[MAX_RANGOS + 1];
} rangos;

// Process p's range of the elements of a run of nvec.
void rango_de(int32_t nvec, int p, int32_t* desde, int32_t* hasta)
{
    if (rangos.nvec == nvec && procesos() <= MAX_RANGOS) {
        *desde = rangos.inicio[p];
        *hasta = rangos.inicio[p + 1];
    } else {
        rango_del_proceso(nvec, p, procesos(), desde, hasta);
    }
}

// When a process's range cost more than this many eighths of an equal
// share of what they all cost, the ranges are cut again: each new cut
// costs the run the seeds' distances kept from the last (their elements
// move to other processes), so ranges near enough to level are kept.
constexpr int64_t OCTAVOS_DE_HOLGURA = 10;

// The counts and displacements of a gather, one of each for every process:
// in the table's own room for up to 256 processes, in memory of its own
// beyond. With n and ancho, those of items 0 to n-1 of ancho words each,
// process p's being those of rango_del_proceso; without, all zero, for the
// caller to fill.
class reparto_de_items {
public:
    reparto_de_items()
    {
        const int np = procesos();
        if (np > 256) {
            propias_ = static_cast<int*>(std::malloc(2 * sizeof(int) * static_cast<size_t>(np)));
            if (propias_ == nullptr) {
                MPI_Abort(MPI_COMM_WORLD, 255);
            }
            c_ = propias_;
            d_ = propias_ + np;
        }
        for (int p = 0; p < np; ++p) {
            c_[p] = 0;
            d_[p] = 0;
        }
    }
    reparto_de_items(int32_t n, int32_t ancho) : reparto_de_items()
    {
        const int np = procesos();
        for (int p = 0; p < np; ++p) {
            int32_t desde = 0;
            int32_t hasta = 0;
            rango_de(n, p, &desde, &hasta);
            c_[p] = (hasta - desde) * ancho;
            d_[p] = desde * ancho;
        }
    }
    ~reparto_de_items() { std::free(propias_); }
    reparto_de_items(const reparto_de_items&) = delete;
    reparto_de_items& operator=(const reparto_de_items&) = delete;
    int* cuentas() const { return c_; }
    int* desplazamientos() const { return d_; }

private:
    int cuentas_[256];
    int desplazamientos_[256];
    int* c_ = cuentas_;
    int* d_ = desplazamientos_;
    int* propias_ = nullptr;
};

}  // namespace

void rango_propio(int32_t nvec, int32_t* desde, int32_t* hasta)
{
    const int np = procesos();
    if (rangos.nvec != nvec && np <= MAX_RANGOS) {
        rangos.nvec = nvec;
        for (int p = 0; p < np; ++p) {
            int32_t hasta_p = 0;
            rango_del_proceso(nvec, p, np, &rangos.inicio[p], &hasta_p);
        }
        rangos.inicio[np] = nvec > 0 ? nvec : 0;
    }
    rango_de(nvec, este_proceso(), desde, hasta);
}

void coste_del_rango(int64_t coste)
{
    const int np = procesos();
    if (np > MAX_RANGOS || rangos.nvec < 0) {
        return;
    }
    int64_t costes[MAX_RANGOS];
    MPI_Allgather(&coste, 1, MPI_INT64_T, costes, 1, MPI_INT64_T, MPI_COMM_WORLD);
    enviado.otros += 8.0 * (np - 1);
    __int128 total = 0;
    int64_t mayor = 0;
    for (int p = 0; p < np; ++p) {
        total += costes[p] > 0 ? costes[p] : 0;
        mayor = costes[p] > mayor ? costes[p] : mayor;
    }
    if (total > 0 && __int128{mayor} * np * 8 > total * OCTAVOS_DE_HOLGURA) {
        int32_t nuevo[MAX_RANGOS + 1];
        rangos_por_costes(rangos.nvec, np, rangos.inicio, costes, nuevo);
        std::memcpy(rangos.inicio, nuevo, sizeof(int32_t) * (static_cast<size_t>(np) + 1));
        ++enviado.cortes_de_rangos;
    }
}

void reunir_asignacion(int32_t* asig, int32_t nvec)
{
    const reparto_de_items r(nvec, 1);
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, asig, r.cuentas(), r.desplazamientos(), MPI_INT32_T,
                   MPI_COMM_WORLD);
    enviado.asignacion += 4.0 * r.cuentas()[este_proceso()] * (procesos() - 1);
    ++enviado.cuentas;
}

namespace {

// The deal of calcular_repartidos: items indice[0 .. n-1] dealt in this
// order, each to the process with the least cost so far (the lowest among
// equals), into duenno[c]; carga[p] the cost of process p's items, for the
// first repartidos_entre(n) processes (the others have none).
int repartidos_entre(int32_t n) { return procesos() < n ? procesos() : (n > 0 ? n : 1); }

void repartir_items(const int32_t* indice, int32_t n, tarea<int64_t(int32_t)> coste, int64_t* carga,
                    int32_t* duenno)
{
    const int repartidos = repartidos_entre(n);
    for (int p = 0; p < repartidos; ++p) {
        carga[p] = 0;
    }
    for (int32_t c = 0; c < n; ++c) {
        int menos = 0;
        for (int p = 1; p < repartidos; ++p) {
            menos = carga[p] < carga[menos] ? p : menos;
        }
        carga[menos] += coste(indice[c]);
        duenno[c] = menos;
    }
}

}  // namespace

void calcular_repartidos(const int32_t* indice, int32_t n, float* valores, tarea<float(int32_t)> calcular,
                         tarea<int64_t(int32_t)> coste, tarea<bool()> pieza, int64_t coste_pieza)
{
    // The items dealt in their order, each to the process with the least cost
    // so far (the lowest among equals): the same deal in every process, from
    // costs every process knows, so that no process asks another for work or
    // waits on one that is busy. Largest first, the last dealt are the
    // smallest, and the processes' costs end within one small item's.
    const int yo = este_proceso();
    const int np = procesos();
    int64_t carga[CAP_GRUPOS];
    int32_t duenno[CAP_GRUPOS];
    repartir_items(indice, n, coste, carga, duenno);
    int32_t mios[CAP_GRUPOS];
    int32_t nmios = 0;
    for (int32_t c = 0; c < n; ++c) {
        if (duenno[c] == yo) {
            mios[nmios++] = indice[c];
        }
    }
    // This process's items, in their order, to its threads as they come free.
    std::atomic<int32_t> siguiente{0};
    por_turnos([&] {
        const int32_t visto = siguiente.load(std::memory_order_relaxed);
        if (!(visto < nmios && coste(mios[visto]) >= coste_pieza) && pieza()) {
            return true;
        }
        const int32_t c = siguiente.fetch_add(1);
        if (c >= nmios) {
            return false;
        }
        valores[mios[c]] = calcular(mios[c]);
        return true;
    });
    // Every value from its owner, in one exchange: process p's values lie in
    // its items' order after those of the processes before it.
    const reparto_de_items r;
    int* const cuentas = r.cuentas();
    int* const desplazamientos = r.desplazamientos();
    for (int32_t c = 0; c < n; ++c) {
        ++cuentas[duenno[c]];
    }
    for (int p = 0, d = 0; p < np; d += cuentas[p], ++p) {
        desplazamientos[p] = d;
    }
    float enviados[CAP_GRUPOS];
    float recibidos[CAP_GRUPOS];
    for (int32_t c = 0; c < nmios; ++c) {
        enviados[c] = valores[mios[c]];
    }
    MPI_Allgatherv(enviados, nmios, MPI_FLOAT, recibidos, cuentas, desplazamientos, MPI_FLOAT, MPI_COMM_WORLD);
    enviado.densidades += 4.0 * nmios * (np - 1);
    for (int32_t c = 0; c < n; ++c) {
        valores[indice[c]] = recibidos[desplazamientos[duenno[c]]++];
    }
}

void compartir_con_repartidos(int64_t total, const int32_t* indice, int32_t n, tarea<int64_t(int32_t)> coste,
                              int64_t* inicio, int64_t por_unidad, int64_t por_coste)
{
    const int repartidos = repartidos_entre(n);
    int64_t carga[CAP_GRUPOS];
    int32_t duenno[CAP_GRUPOS];
    repartir_items(indice, n, coste, carga, duenno);
    nivelar(total, carga, repartidos, procesos(), inicio, por_unidad, por_coste);
}

void reunir_por_procesos(uint64_t* datos, int32_t ancho, tarea<int32_t(int)> inicio)
{
    const int np = procesos();
    if (np == 1 || inicio(np) <= 0) {
        return;
    }
    const reparto_de_items r;
    for (int p = 0; p < np; ++p) {
        r.cuentas()[p] = (inicio(p + 1) - inicio(p)) * ancho;
        r.desplazamientos()[p] = inicio(p) * ancho;
    }
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, datos, r.cuentas(), r.desplazamientos(), MPI_UINT64_T,
                   MPI_COMM_WORLD);
    enviado.densidades += 8.0 * r.cuentas()[este_proceso()] * (np - 1);
}

void terminar_procesos(int estado)
{
    terminado = true;
    if (std::getenv("VECPAL_M_BYTES") != nullptr) {
        std::fprintf(stderr,
                     "vecpal_m process %d of %d sent: vectors %.0f B, centroid sums %.0f B in %ld iterations, "
                     "assignments %.0f B in %ld counts, densities %.0f B, other %.0f B; "
                     "ranges cut again %ld times\n",
                     este_proceso(), procesos(), enviado.vectores, enviado.sumas, enviado.iteraciones,
                     enviado.asignacion, enviado.cuentas, enviado.densidades, enviado.otros,
                     enviado.cortes_de_rangos);
    }
    MPI_Bcast(&estado, 1, MPI_INT, 0, MPI_COMM_WORLD);
    soltar_anfitrion();
    MPI_Finalize();
    std::exit(estado);
}

namespace {

// The layout of the elements that combinar_enteros reduces: corte sums,
// then the bits' words, largo words in each.
int64_t corte_enteros = 0;
int64_t largo_enteros = 0;

// One process's words a, nsumas sums then nbits bits, taken into sumas and
// bits: the sums added (two's complement addition in uint64_t is int64_t's
// where nothing overflows, as the callers' bounds keep it), the bits or-ed.
// Both exact, associative and commutative, so the words come to the same
// in any order of the processes.
void sumar_y_unir_palabras(uint64_t* sumas, int64_t nsumas, uint64_t* bits, int64_t nbits, const uint64_t* a)
{
    for (int64_t k = 0; k < nsumas; ++k) {
        sumas[k] += a[k];
    }
    for (int64_t k = 0; k < nbits; ++k) {
        bits[k] |= a[nsumas + k];
    }
}

// The reduction of such elements, by sumar_y_unir_palabras.
void sumar_y_unir(void* entrada, void* salida, int* cuantos, MPI_Datatype*)
{
    const auto* a = static_cast<const uint64_t*>(entrada);
    auto* b = static_cast<uint64_t*>(salida);
    for (int e = 0; e < *cuantos; ++e, a += largo_enteros, b += largo_enteros) {
        sumar_y_unir_palabras(b, corte_enteros, b + corte_enteros, largo_enteros - corte_enteros, a);
    }
}

// combinar_enteros among the processes of comunidad, by MPI's reduction.
void combinar_en(MPI_Comm comunidad, int64_t* sumas, int64_t nsumas, uint64_t* bits, int64_t nbits)
{
    // One exchange for both, so that a run over slow links waits for one
    // round of messages an update, not two: the sums and the bits as
    // elements of a type of their own, which the reduction never splits.
    // Not one element but as many as the two tables can be cut into alike
    // (the callers' tables of groups: a group's sums and bits in each), so
    // that MPI may cut the reduction among the processes, each reducing a
    // share of the elements, where one element leaves every process to
    // reduce it whole, several times as long (doc/notas/escalado.md). Every
    // word is reduced alone, so how the words are grouped into elements
    // changes no bit. Callers pass a table of groups: far within an int's
    // count. Without the memory for the elements, two reductions.
    const int64_t largo = nsumas + nbits;
    int64_t elementos = std::gcd(nsumas, nbits);
    elementos = elementos > 0 ? elementos : 1;
    const int64_t ssumas = nsumas / elementos;
    const int64_t sbits = nbits / elementos;
    auto* junto = static_cast<uint64_t*>(std::malloc(static_cast<size_t>(largo) * sizeof(uint64_t)));
    if (junto == nullptr) {
        MPI_Allreduce(MPI_IN_PLACE, sumas, static_cast<int>(nsumas), MPI_INT64_T, MPI_SUM, comunidad);
        MPI_Allreduce(MPI_IN_PLACE, bits, static_cast<int>(nbits), MPI_UINT64_T, MPI_BOR, comunidad);
    } else {
        for (int64_t e = 0; e < elementos; ++e) {
            std::memcpy(junto + e * (ssumas + sbits), sumas + e * ssumas,
                        static_cast<size_t>(ssumas) * sizeof(uint64_t));
            if (sbits > 0) {
                std::memcpy(junto + e * (ssumas + sbits) + ssumas, bits + e * sbits,
                            static_cast<size_t>(sbits) * sizeof(uint64_t));
            }
        }
        corte_enteros = ssumas;
        largo_enteros = ssumas + sbits;
        MPI_Datatype elemento = MPI_DATATYPE_NULL;
        MPI_Type_contiguous(static_cast<int>(largo_enteros), MPI_UINT64_T, &elemento);
        MPI_Type_commit(&elemento);
        MPI_Op operacion = MPI_OP_NULL;
        MPI_Op_create(sumar_y_unir, 1, &operacion);
        MPI_Allreduce(MPI_IN_PLACE, junto, static_cast<int>(elementos), elemento, operacion, comunidad);
        MPI_Op_free(&operacion);
        MPI_Type_free(&elemento);
        for (int64_t e = 0; e < elementos; ++e) {
            std::memcpy(sumas + e * ssumas, junto + e * (ssumas + sbits),
                        static_cast<size_t>(ssumas) * sizeof(uint64_t));
            if (sbits > 0) {
                std::memcpy(bits + e * sbits, junto + e * (ssumas + sbits) + ssumas,
                            static_cast<size_t>(sbits) * sizeof(uint64_t));
            }
        }
        std::free(junto);
    }
}

// combinar_enteros among a few processes, each of a host of its own (the
// hosts' first processes, or every process when each has a host to
// itself): every one sends its tables straight to every other by
// nonblocking sends and adds up (or ors) its own and theirs, so that an
// update waits for one trip across the links, where MPI's reduction among
// three took a round more (recursive doubling on a count that is not a
// power of two: the third process's table in, the exchange, the result
// out). Each sends only the blocks of its tables that changed since it
// last sent them, with a mask of which: the others keep every sender's
// tables as it last sent them, so that a block left out is the sender's
// block still (an update moves few elements late in a run, and most rows
// stay as they were). A call with tables of another layout than the last
// sends every block. The words are added as uint64_t (two's complement
// int64_t's where nothing overflows, as the callers' bounds keep it) and
// or-ed: exact, associative and commutative, so every process comes to
// MPI's reduction's words; they are taken in the processes' order all the
// same. Beyond MAX_DIRECTOS processes every one would send more tables
// than the rounds save, and MPI's reduction runs.
constexpr int MAX_DIRECTOS = 4;
constexpr int ENTEROS = 2;           // the tag of the blocks sent straight
constexpr int64_t BLOQUE = 8;        // words of a block
constexpr int64_t POR_MASCARA = 64;  // blocks of a mask's word

struct entre_anfitriones {
    MPI_Comm comunidad = MPI_COMM_NULL;
    int n = 1;
    int yo = 0;
    bool sin_memoria = false;  // some process of the community could not have its tables
    int64_t capacidad = 0;     // words of a process's tables
    int64_t mascara = 0;       // words of a mask for that many
    int64_t nsumas = -1;       // the layout of the tables last sent
    int64_t nbits = -1;
    void* memoria = nullptr;
    uint64_t* enviadas = nullptr;  // this process's tables as it last sent them
    uint64_t* paquete = nullptr;   // the mask and the blocks sent
    uint64_t* recibidas = nullptr; // (n - 1) senders' tables as they last sent them, in order
    uint64_t* llegadas = nullptr;  // (n - 1) senders' masks and blocks
} directos;

// The tables sent straight, the sums' words then the bits', in blocks of
// BLOQUE words (each part from a block of its own, the last of each part
// shorter): block b is words desde to hasta - 1.
int64_t bloques_de(int64_t nsumas, int64_t nbits)
{
    return (nsumas + BLOQUE - 1) / BLOQUE + (nbits + BLOQUE - 1) / BLOQUE;
}

void bloque(int64_t nsumas, int64_t nbits, int64_t b, int64_t* desde, int64_t* hasta)
{
    const int64_t de_sumas = (nsumas + BLOQUE - 1) / BLOQUE;
    if (b < de_sumas) {
        *desde = b * BLOQUE;
        *hasta = *desde + BLOQUE < nsumas ? *desde + BLOQUE : nsumas;
    } else {
        *desde = nsumas + (b - de_sumas) * BLOQUE;
        *hasta = *desde + BLOQUE < nsumas + nbits ? *desde + BLOQUE : nsumas + nbits;
    }
}

// Room for the tables of largo words, in every process of comunidad, or
// false in all of them when one could not have it (then MPI's reduction,
// in all of them alike). Grown at a call that needs more, which every
// process of comunidad makes alike.
bool directos_para(MPI_Comm comunidad, int64_t largo)
{
    entre_anfitriones& d = directos;
    if (d.comunidad != comunidad) {
        std::free(d.memoria);
        d = entre_anfitriones{};
        d.comunidad = comunidad;
        MPI_Comm_size(comunidad, &d.n);
        MPI_Comm_rank(comunidad, &d.yo);
    }
    if (d.sin_memoria || largo <= d.capacidad) {
        return !d.sin_memoria;
    }
    // Room for the largest tables the callers pass (groups of sums and
    // bits) at the first call.
    const int64_t capacidad = largo > (int64_t{1} << 14) ? largo : int64_t{1} << 14;
    // Every block of its own, each part's last one shorter: at most two
    // blocks more than a whole table's.
    const int64_t mascara = (capacidad / BLOQUE + 2 + POR_MASCARA - 1) / POR_MASCARA;
    const auto otros = static_cast<size_t>(d.n - 1);
    const size_t palabras =
        static_cast<size_t>(capacidad) * (2 + otros) + static_cast<size_t>(mascara + capacidad) * (1 + otros);
    std::free(d.memoria);
    d.memoria = std::malloc(palabras * sizeof(uint64_t));
    int falta = d.memoria == nullptr ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &falta, 1, MPI_INT, MPI_MAX, comunidad);
    d.sin_memoria = falta != 0;
    d.capacidad = d.sin_memoria ? 0 : capacidad;
    d.mascara = mascara;
    d.nsumas = -1;  // nothing sent in these tables yet
    d.nbits = -1;
    if (d.sin_memoria) {
        return false;
    }
    auto* m = static_cast<uint64_t*>(d.memoria);
    d.enviadas = m;
    d.recibidas = m + capacidad;
    d.paquete = d.recibidas + static_cast<size_t>(capacidad) * otros;
    d.llegadas = d.paquete + mascara + capacidad;
    return true;
}

void combinar_directo(int64_t* sumas, int64_t nsumas, uint64_t* bits, int64_t nbits)
{
    entre_anfitriones& d = directos;
    auto* propias = reinterpret_cast<uint64_t*>(sumas);
    // Word k of the tables: no block lies in both.
    const auto en_tablas = [&](int64_t desde) { return desde < nsumas ? propias + desde : bits + (desde - nsumas); };
    const int64_t nbloques = bloques_de(nsumas, nbits);
    const bool todos = nsumas != d.nsumas || nbits != d.nbits;
    // The mask of the blocks that changed (every one with another layout),
    // and those blocks after it.
    uint64_t* mascara = d.paquete;
    uint64_t* fin = d.paquete + d.mascara;
    std::memset(mascara, 0, static_cast<size_t>(d.mascara) * sizeof(uint64_t));
    for (int64_t b = 0; b < nbloques; ++b) {
        int64_t desde = 0;
        int64_t hasta = 0;
        bloque(nsumas, nbits, b, &desde, &hasta);
        const uint64_t* ahora = en_tablas(desde);
        const auto bytes = static_cast<size_t>(hasta - desde) * sizeof(uint64_t);
        if (todos || std::memcmp(ahora, d.enviadas + desde, bytes) != 0) {
            mascara[b / POR_MASCARA] |= uint64_t{1} << (b % POR_MASCARA);
            std::memcpy(d.enviadas + desde, ahora, bytes);
            std::memcpy(fin, ahora, bytes);
            fin += hasta - desde;
        }
    }
    d.nsumas = nsumas;
    d.nbits = nbits;
    const int enviar = static_cast<int>(fin - d.paquete);
    const int lleno = static_cast<int>(d.mascara + d.capacidad);
    MPI_Request pedidas[2 * (MAX_DIRECTOS - 1)];
    int npedidas = 0;
    for (int r = 0, o = 0; r < d.n; ++r) {
        if (r != d.yo) {
            MPI_Irecv(d.llegadas + static_cast<size_t>(o++) * static_cast<size_t>(lleno), lleno, MPI_UINT64_T, r,
                      ENTEROS, d.comunidad, &pedidas[npedidas++]);
        }
    }
    for (int r = 0; r < d.n; ++r) {
        if (r != d.yo) {
            MPI_Isend(d.paquete, enviar, MPI_UINT64_T, r, ENTEROS, d.comunidad, &pedidas[npedidas++]);
        }
    }
    MPI_Waitall(npedidas, pedidas, MPI_STATUSES_IGNORE);
    // Each sender's blocks into its tables as it last sent them, then every
    // process's words together, in the processes' order.
    const auto de_otro = [&](int o) { return d.recibidas + static_cast<size_t>(o) * static_cast<size_t>(d.capacidad); };
    for (int o = 0; o < d.n - 1; ++o) {
        const uint64_t* llegada = d.llegadas + static_cast<size_t>(o) * static_cast<size_t>(lleno);
        const uint64_t* dato = llegada + d.mascara;
        for (int64_t b = 0; b < nbloques; ++b) {
            if ((llegada[b / POR_MASCARA] >> (b % POR_MASCARA) & 1) != 0) {
                int64_t desde = 0;
                int64_t hasta = 0;
                bloque(nsumas, nbits, b, &desde, &hasta);
                std::memcpy(de_otro(o) + desde, dato, static_cast<size_t>(hasta - desde) * sizeof(uint64_t));
                dato += hasta - desde;
            }
        }
    }
    const auto tabla_de = [&](int r) { return r == d.yo ? d.enviadas : de_otro(r < d.yo ? r : r - 1); };
    const uint64_t* primera = tabla_de(0);
    for (int64_t k = 0; k < nsumas; ++k) {
        propias[k] = primera[k];
    }
    for (int64_t k = 0; k < nbits; ++k) {
        bits[k] = primera[nsumas + k];
    }
    for (int r = 1; r < d.n; ++r) {
        sumar_y_unir_palabras(propias, nsumas, bits, nbits, tabla_de(r));
    }
}

// combinar_enteros among the processes of comunidad, each of a host of its
// own: straight for a few, by MPI's reduction for more or without the
// memory.
void combinar_entre(MPI_Comm comunidad, int64_t* sumas, int64_t nsumas, uint64_t* bits, int64_t nbits)
{
    int n = 1;
    MPI_Comm_size(comunidad, &n);
    if (n == 1) {
        return;
    }
    if (n <= MAX_DIRECTOS && nsumas + nbits > 0 && directos_para(comunidad, nsumas + nbits)) {
        combinar_directo(sumas, nsumas, bits, nbits);
    } else {
        combinar_en(comunidad, sumas, nsumas, bits, nbits);
    }
}

// The processes of each host reduce in memory they share: each leaves its
// integers in its own table, then each adds up (or ors) a share of the
// words over every table into one result, which the hosts' first processes
// combine among the hosts (combinar_entre); every process then takes
// the result: two barriers on one host, three across hosts. Among the
// processes of one host this took less than half of MPI's reduction of the
// same table (doc/notas/escalado.md). Every word is added or or-ed alone and
// exactly, so the result is MPI's to the bit.
struct en_anfitrion {
    bool decidido = false;
    bool usar = false;
    MPI_Comm local = MPI_COMM_NULL;    // this host's processes
    MPI_Comm cabezas = MPI_COMM_NULL;  // each host's first process, among themselves (only in them)
    int yo = 0;
    int n = 1;
    int anfitriones = 1;
    MPI_Win ventana = MPI_WIN_NULL;
    uint64_t* tablas = nullptr;  // n tables of capacidad words, then the result
    int64_t capacidad = 0;
} anfitrion;

// A window of the host's processes, locked for all of them since it was
// made, given back (MPI_WIN_NULL after); none, nothing.
void soltar_ventana(MPI_Win* ventana)
{
    if (*ventana != MPI_WIN_NULL) {
        MPI_Win_unlock_all(*ventana);
        MPI_Win_free(ventana);
    }
}

// The window of n + 1 tables of at least largo words, in every process of
// the host; false in every process of every host when one of them could not
// have it.
bool ventana_de(int64_t largo)
{
    en_anfitrion& a = anfitrion;
    int falta = 0;
    if (largo > a.capacidad) {
        soltar_ventana(&a.ventana);
        // Room for the largest tables the callers pass (groups of sums and
        // bits) at the first call.
        const int64_t capacidad = largo > (int64_t{1} << 14) ? largo : int64_t{1} << 14;
        const MPI_Aint bytes = a.yo == 0 ? static_cast<MPI_Aint>(sizeof(uint64_t) * (a.n + 1) * capacidad) : 0;
        void* propia = nullptr;
        if (MPI_Win_allocate_shared(bytes, sizeof(uint64_t), MPI_INFO_NULL, a.local, &propia, &a.ventana) !=
            MPI_SUCCESS) {
            a.ventana = MPI_WIN_NULL;
            falta = 1;
        } else {
            MPI_Aint tam = 0;
            int unidad = 0;
            void* base = nullptr;
            MPI_Win_shared_query(a.ventana, 0, &tam, &unidad, &base);
            a.tablas = static_cast<uint64_t*>(base);
            a.capacidad = capacidad;
            MPI_Win_lock_all(MPI_MODE_NOCHECK, a.ventana);
        }
        MPI_Allreduce(MPI_IN_PLACE, &falta, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    }
    if (falta != 0) {
        soltar_ventana(&a.ventana);
        a.usar = false;
        a.capacidad = 0;
    }
    return falta == 0;
}

// Once, in every process alike: whether the hosts' processes share memory
// for combinar_enteros (some host holds more than one).
void decidir_anfitrion()
{
    en_anfitrion& a = anfitrion;
    a.decidido = true;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &a.local);
    MPI_Comm_rank(a.local, &a.yo);
    MPI_Comm_size(a.local, &a.n);
    MPI_Comm_set_errhandler(a.local, MPI_ERRORS_RETURN);
    int mayor = a.n;
    MPI_Allreduce(MPI_IN_PLACE, &mayor, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    a.usar = mayor > 1;
    if (!a.usar) {
        return;
    }
    MPI_Comm_split(MPI_COMM_WORLD, a.yo == 0 ? 0 : MPI_UNDEFINED, este_proceso(), &a.cabezas);
    int cabeza = a.yo == 0 ? 1 : 0;
    MPI_Allreduce(&cabeza, &a.anfitriones, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
}

// Every process of the host (local) here: what each has written into
// ventana before is seen by every other after.
void a_la_par(MPI_Win ventana, MPI_Comm local)
{
    MPI_Win_sync(ventana);
    MPI_Barrier(local);
    MPI_Win_sync(ventana);
}

void combinar_en_anfitrion(int64_t* sumas, int64_t nsumas, uint64_t* bits, int64_t nbits)
{
    en_anfitrion& a = anfitrion;
    const int64_t largo = nsumas + nbits;
    uint64_t* mia = a.tablas + a.yo * a.capacidad;
    uint64_t* resultado = a.tablas + a.n * a.capacidad;
    std::memcpy(mia, sumas, static_cast<size_t>(nsumas) * sizeof(uint64_t));
    if (nbits > 0) {
        std::memcpy(mia + nsumas, bits, static_cast<size_t>(nbits) * sizeof(uint64_t));
    }
    a_la_par(a.ventana, a.local);
    // This process's share of the words, over every table.
    const int64_t desde = largo * a.yo / a.n;
    const int64_t hasta = largo * (a.yo + 1) / a.n;
    const int64_t corte = nsumas < hasta ? (nsumas > desde ? nsumas : desde) : hasta;
    for (int64_t k = desde; k < hasta; ++k) {
        resultado[k] = 0;
    }
    for (int t = 0; t < a.n; ++t) {
        sumar_y_unir_palabras(resultado + desde, corte - desde, resultado + corte, hasta - corte,
                              a.tablas + t * a.capacidad + desde);
    }
    a_la_par(a.ventana, a.local);
    if (a.anfitriones > 1) {
        if (a.cabezas != MPI_COMM_NULL) {
            combinar_entre(a.cabezas, reinterpret_cast<int64_t*>(resultado), nsumas, resultado + nsumas, nbits);
        }
        a_la_par(a.ventana, a.local);
    }
    std::memcpy(sumas, resultado, static_cast<size_t>(nsumas) * sizeof(uint64_t));
    if (nbits > 0) {
        std::memcpy(bits, resultado + nsumas, static_cast<size_t>(nbits) * sizeof(uint64_t));
    }
}

// The table of tabla_del_anfitrion where a host runs more than one
// process of one thread each: a window of the host's processes, all of it
// in the first one's. With more threads a process, each transposes the
// blocks fast enough by itself: with 2 processes of 7 threads the window
// made the set with one group of 60,000 slower (doc/notas/escalado.md).
struct tabla_comun {
    bool decidida = false;
    bool usar = false;  // in every process alike
    MPI_Win ventana = MPI_WIN_NULL;
    void* base = nullptr;
    size_t bytes = 0;
} tabla_de_todos;

void soltar_tabla_comun()
{
    tabla_comun& t = tabla_de_todos;
    soltar_ventana(&t.ventana);
    t.base = nullptr;
    t.bytes = 0;
}

// The windows given back, in every process of the host, before MPI ends.
void soltar_anfitrion()
{
    en_anfitrion& a = anfitrion;
    soltar_ventana(&a.ventana);
    soltar_tabla_comun();
    std::free(directos.memoria);
    directos = entre_anfitriones{};
}

}  // namespace

void combinar_enteros(int64_t* sumas, int64_t nsumas, uint64_t* bits, int64_t nbits)
{
    if (!anfitrion.decidido) {
        decidir_anfitrion();
    }
    if (!anfitrion.usar) {
        combinar_entre(MPI_COMM_WORLD, sumas, nsumas, bits, nbits);  // every process a host of its own
    } else if (nsumas + nbits > 0 && ventana_de(nsumas + nbits)) {
        combinar_en_anfitrion(sumas, nsumas, bits, nbits);
    } else {
        combinar_en(MPI_COMM_WORLD, sumas, nsumas, bits, nbits);
    }
    enviado.sumas += 8.0 * static_cast<double>(nsumas + nbits) * (procesos() - 1);
    ++enviado.iteraciones;
}

void* tabla_del_anfitrion(reserva& propia, size_t bytes)
{
    if (!anfitrion.decidido) {
        decidir_anfitrion();
    }
    en_anfitrion& a = anfitrion;
    tabla_comun& t = tabla_de_todos;
    if (!t.decidida) {
        int hilos = hilos_a_la_vez();
        MPI_Allreduce(MPI_IN_PLACE, &hilos, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        t.decidida = true;
        t.usar = a.usar && hilos == 1;
    }
    if (!t.usar) {
        // One process a host, or processes of several threads: each its own
        // memory, as in one process.
        void* propios = asegurar(propia, bytes);
        int falta = propios == nullptr ? 1 : 0;
        MPI_Allreduce(MPI_IN_PLACE, &falta, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        return falta == 0 ? propios : nullptr;
    }
    int falta = 0;
    if (bytes > t.bytes || t.ventana == MPI_WIN_NULL) {
        // Each new window costs every process of the host the faults of its
        // pages again: room for the tables of later calls, which grow.
        soltar_tabla_comun();
        const size_t con_holgura = bytes + bytes / 2;
        const MPI_Aint mios = a.yo == 0 ? static_cast<MPI_Aint>(con_holgura > 0 ? con_holgura : 1) : 0;
        void* propios = nullptr;
        if (MPI_Win_allocate_shared(mios, 1, MPI_INFO_NULL, a.local, &propios, &t.ventana) != MPI_SUCCESS) {
            t.ventana = MPI_WIN_NULL;
            falta = 1;
        } else {
            MPI_Aint tam = 0;
            int unidad = 0;
            MPI_Win_shared_query(t.ventana, 0, &tam, &unidad, &t.base);
            t.bytes = con_holgura;
            MPI_Win_lock_all(MPI_MODE_NOCHECK, t.ventana);
        }
    }
    MPI_Allreduce(MPI_IN_PLACE, &falta, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (falta != 0) {
        soltar_tabla_comun();
        return nullptr;
    }
    return t.base;
}

void en_paralelo_del_anfitrion(int64_t n, int64_t bloque, tarea<void(int64_t, int64_t)> f)
{
    const en_anfitrion& a = anfitrion;
    const tabla_comun& t = tabla_de_todos;
    if (!t.usar || t.ventana == MPI_WIN_NULL) {
        en_paralelo(n, bloque, f);
        return;
    }
    // This process's share of the runs, then every process of the host
    // here: each one's writes into the window seen by every other after.
    const int64_t runs = n > 0 ? (n + bloque - 1) / bloque : 0;
    const int64_t desde = runs * a.yo / a.n * bloque;
    const int64_t hasta = std::min(n, runs * (a.yo + 1) / a.n * bloque);
    if (hasta > desde) {
        en_paralelo(hasta - desde, bloque, [&](int64_t i, int64_t j) { f(desde + i, desde + j); });
    }
    a_la_par(t.ventana, a.local);
}

void soltar_tabla_del_anfitrion(reserva& propia)
{
    liberar(propia);
    if (tabla_de_todos.usar) {
        soltar_tabla_comun();
    }
}
