// The run shared among MPI processes, with the bits of one process. Process 0
// reads the input files and sends every process the vectors; each process
// assigns a contiguous range of the elements; each centroid sum is one chain
// of additions in element order, passed from process to process with its
// running values (never partial sums combined); each piece handed out is
// computed whole by one process; process 0 takes the index, the analysis and
// the report. Only the thread that started MPI calls it, and never from
// within a team but for the hand-out's counter, which a lock keeps to one
// thread at a time.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/reparto.h"

namespace {

bool terminado = false;

// The bytes this process sends, by kind (a broadcast counts once for each
// process it reaches), printed on standard error at the end when
// VECPAL_M_BYTES is set, for the scaling estimates.
struct trafico {
    double vectores = 0;
    double sumas = 0;
    double asignacion = 0;
    double densidades = 0;
    double otros = 0;
    long iteraciones = 0;
    long cuentas = 0;
} enviado;

double a_los_demas(double bytes, int raiz)
{
    return este_proceso() == raiz ? bytes * (procesos() - 1) : 0.0;
}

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

}  // namespace

void iniciar_procesos(int* argc, char*** argv)
{
    // The hand-out's counter may be asked for by this process's threads, one
    // at a time.
    int dado = 0;
    MPI_Init_thread(argc, argv, MPI_THREAD_SERIALIZED, &dado);
    if (dado < MPI_THREAD_SERIALIZED) {
        fijar_hilos(1);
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

void difundir_real(double* x)
{
    MPI_Bcast(x, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    enviado.otros += a_los_demas(8.0, 0);
}

void sumas_en_cadena(double (*acum)[DIM_VEC + 1], int32_t ng, tarea<void()> sumar_propios)
{
    const int p = este_proceso();
    const int np = procesos();
    if (ng <= 0) {
        sumar_propios();
        return;
    }
    const int cuantos = ng * (DIM_VEC + 1);
    if (p > 0) {
        MPI_Recv(acum[0], cuantos, MPI_DOUBLE, p - 1, SUMAS, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
    sumar_propios();
    const double bytes = 8.0 * cuantos;
    if (p + 1 < np) {
        MPI_Send(acum[0], cuantos, MPI_DOUBLE, p + 1, SUMAS, MPI_COMM_WORLD);
        enviado.sumas += bytes;
    }
    MPI_Bcast(acum[0], cuantos, MPI_DOUBLE, np - 1, MPI_COMM_WORLD);
    enviado.sumas += a_los_demas(bytes, np - 1);
    ++enviado.iteraciones;
}

void reunir_asignacion(int32_t* asig, int32_t nvec)
{
    const int np = procesos();
    int cuentas[256];
    int desplazamientos[256];
    int* c = cuentas;
    int* d = desplazamientos;
    int* propias = nullptr;
    if (np > 256) {
        propias = static_cast<int*>(std::malloc(2 * sizeof(int) * static_cast<size_t>(np)));
        if (propias == nullptr) {
            MPI_Abort(MPI_COMM_WORLD, 255);
        }
        c = propias;
        d = propias + np;
    }
    for (int p = 0; p < np; ++p) {
        int32_t desde = 0;
        int32_t hasta = 0;
        rango_del_proceso(nvec, p, np, &desde, &hasta);
        c[p] = hasta - desde;
        d[p] = desde;
    }
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, asig, c, d, MPI_INT32_T, MPI_COMM_WORLD);
    enviado.asignacion += 4.0 * c[este_proceso()] * (np - 1);
    ++enviado.cuentas;
    std::free(propias);
}

void calcular_repartidos(const int32_t* indice, int32_t n, float* valores, tarea<float(int32_t)> calcular)
{
    // The counter of the items handed out, in process 0's memory, taken by
    // one-sided atomic additions, so that no process has to answer for it.
    MPI_Win ventana = MPI_WIN_NULL;
    int32_t* contador = nullptr;
    const MPI_Aint bytes = este_proceso() == 0 ? static_cast<MPI_Aint>(sizeof(int32_t)) : 0;
    MPI_Win_allocate(bytes, sizeof(int32_t), MPI_INFO_NULL, MPI_COMM_WORLD, &contador, &ventana);
    if (este_proceso() == 0) {
        const int32_t cero = 0;
        MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, ventana);
        MPI_Put(&cero, 1, MPI_INT32_T, 0, 0, 1, MPI_INT32_T, ventana);
        MPI_Win_unlock(0, ventana);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    // Who computed which, -1 where another process did.
    int32_t duenno[CAP_GRUPOS];
    for (int32_t c = 0; c < n; ++c) {
        duenno[c] = -1;
    }
    const int yo = este_proceso();
    std::mutex una_a_la_vez;
    por_turnos([&] {
        int32_t c = 0;
        {
            const std::lock_guard<std::mutex> cerrado(una_a_la_vez);
            const int32_t uno = 1;
            MPI_Win_lock(MPI_LOCK_SHARED, 0, 0, ventana);
            MPI_Fetch_and_op(&uno, &c, MPI_INT32_T, 0, 0, MPI_SUM, ventana);
            MPI_Win_unlock(0, ventana);
            enviado.otros += 4.0;
        }
        if (c >= n) {
            return false;
        }
        valores[indice[c]] = calcular(indice[c]);
        duenno[c] = yo;
        return true;
    });
    MPI_Win_free(&ventana);
    MPI_Allreduce(MPI_IN_PLACE, duenno, n, MPI_INT32_T, MPI_MAX, MPI_COMM_WORLD);
    enviado.otros += 4.0 * n * (procesos() - 1);
    for (int32_t c = 0; c < n; ++c) {
        MPI_Bcast(&valores[indice[c]], 1, MPI_FLOAT, duenno[c], MPI_COMM_WORLD);
        enviado.densidades += a_los_demas(4.0, duenno[c]);
    }
}

void terminar_procesos(int estado)
{
    terminado = true;
    if (std::getenv("VECPAL_M_BYTES") != nullptr) {
        std::fprintf(stderr,
                     "vecpal_m process %d of %d sent: vectors %.0f B, centroid sums %.0f B in %ld iterations, "
                     "assignments %.0f B in %ld counts, densities %.0f B, other %.0f B\n",
                     este_proceso(), procesos(), enviado.vectores, enviado.sumas, enviado.iteraciones,
                     enviado.asignacion, enviado.cuentas, enviado.densidades, enviado.otros);
    }
    MPI_Bcast(&estado, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
    std::exit(estado);
}

void combinar_enteros(int64_t* sumas, int64_t nsumas, uint64_t* bits, int64_t nbits)
{
    // Callers pass a table of groups: far within an int's count.
    MPI_Allreduce(MPI_IN_PLACE, sumas, static_cast<int>(nsumas), MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, bits, static_cast<int>(nbits), MPI_UINT64_T, MPI_BOR, MPI_COMM_WORLD);
    enviado.sumas += 8.0 * static_cast<double>(nsumas + nbits) * (procesos() - 1);
    ++enviado.iteraciones;
}
