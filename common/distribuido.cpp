// vecpal_m's messages between processes (MPI).
#include "common/distribuido.h"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Set by whichever ending runs first, so that al_salir, which std::exit runs in process 0, does
// not broadcast and finalize a second time.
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

// Counts at the sender only: with 4 processes, 8 bytes add 24 in raiz and 0 in the others.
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
    // Collective calls pair up by order, so this one answers the difundir_estado the others are
    // waiting in.
    MPI_Bcast(&estado, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
}

constexpr int SUMAS = 1;  // the tag of the running centroid sums

}  // namespace

void iniciar_procesos(int* argc, char*** argv)
{
    MPI_Init(argc, argv);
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

void difundir_estado(int* estado)
{
    MPI_Bcast(estado, 1, MPI_INT, 0, MPI_COMM_WORLD);
}

void difundir_entero(int32_t* x)
{
    MPI_Bcast(x, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
    enviado.otros += a_los_demas(4.0, 0);
}

void difundir_real(double* x)
{
    MPI_Bcast(x, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    enviado.otros += a_los_demas(8.0, 0);
}

void difundir_vectores(float (*mvec)[DIM_VEC], int32_t n)
{
    // In pieces whose counts stay well within an int.
    constexpr int32_t POR_PIEZA = 1 << 20;
    // Every process must pass the same n, since it fixes how many broadcasts there are: 2500000
    // elements go as 1048576, 1048576 and 402848.
    for (int32_t i = 0; i < n; i += POR_PIEZA) {
        const int32_t m = n - i < POR_PIEZA ? n - i : POR_PIEZA;
        MPI_Bcast(mvec[i], m * DIM_VEC, MPI_FLOAT, 0, MPI_COMM_WORLD);
        enviado.vectores += a_los_demas(4.0 * m * DIM_VEC, 0);
    }
}

void difundir_densidad(float* d, int origen)
{
    MPI_Bcast(d, 1, MPI_FLOAT, origen, MPI_COMM_WORLD);
    enviado.densidades += a_los_demas(4.0, origen);
}

namespace {

// The counter of the work handed out, in process 0's memory, taken by
// one-sided atomic additions, so that no process has to answer for it.
MPI_Win ventana_reparto = MPI_WIN_NULL;
int32_t* contador = nullptr;

}  // namespace

void empezar_reparto()
{
    // The window is created once and kept for later hand-outs; only process 0 gives it memory, and
    // the others reach the counter through rank 0.
    if (ventana_reparto == MPI_WIN_NULL) {
        const MPI_Aint bytes = este_proceso() == 0 ? static_cast<MPI_Aint>(sizeof(int32_t)) : 0;
        MPI_Win_allocate(bytes, sizeof(int32_t), MPI_INFO_NULL, MPI_COMM_WORLD, &contador, &ventana_reparto);
    }
    if (este_proceso() == 0) {
        const int32_t cero = 0;
        MPI_Win_lock(MPI_LOCK_EXCLUSIVE, 0, 0, ventana_reparto);
        MPI_Put(&cero, 1, MPI_INT32_T, 0, 0, 1, MPI_INT32_T, ventana_reparto);
        MPI_Win_unlock(0, ventana_reparto);
    }
    // The unlock has completed the zero in process 0's memory; the barrier keeps every process
    // from taking a number before that.
    MPI_Barrier(MPI_COMM_WORLD);
}

int32_t siguiente_del_reparto()
{
    const int32_t uno = 1;
    int32_t valor = 0;
    // A shared lock is enough because the addition itself is atomic; valor, the count before the
    // addition, can be read only after the unlock. The numbers have no upper limit, so the caller
    // has to stop at its own.
    MPI_Win_lock(MPI_LOCK_SHARED, 0, 0, ventana_reparto);
    MPI_Fetch_and_op(&uno, &valor, MPI_INT32_T, 0, 0, MPI_SUM, ventana_reparto);
    MPI_Win_unlock(0, ventana_reparto);
    enviado.otros += 4.0;
    return valor;
}

void terminar_reparto()
{
    // Freeing is collective and sets the handle back to MPI_WIN_NULL, so a second call does
    // nothing and a later empezar_reparto allocates again.
    if (ventana_reparto != MPI_WIN_NULL) {
        MPI_Win_free(&ventana_reparto);
        contador = nullptr;
    }
}

void reunir_duennos(int32_t* duenno, int32_t k)
{
    // Any process number beats -1, so the maximum is the owner: -1, 2, -1 gives 2 everywhere.
    MPI_Allreduce(MPI_IN_PLACE, duenno, k, MPI_INT32_T, MPI_MAX, MPI_COMM_WORLD);
    enviado.otros += 4.0 * k * (procesos() - 1);
}

void recibir_sumas(double (*acum)[DIM_VEC + 1], int32_t ng)
{
    const int p = este_proceso();
    // Blocks until the process before has added its elements, which keeps the additions in element
    // order. Process 0 starts from what acum already holds.
    if (p > 0 && ng > 0) {
        MPI_Recv(acum[0], ng * (DIM_VEC + 1), MPI_DOUBLE, p - 1, SUMAS, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
}

void pasar_sumas(double (*acum)[DIM_VEC + 1], int32_t ng)
{
    const int p = este_proceso();
    const int np = procesos();
    if (ng <= 0) {
        return;
    }
    const double bytes = 8.0 * ng * (DIM_VEC + 1);
    if (p + 1 < np) {
        MPI_Send(acum[0], ng * (DIM_VEC + 1), MPI_DOUBLE, p + 1, SUMAS, MPI_COMM_WORLD);
        enviado.sumas += bytes;
    }
    // Only the last process holds the complete sums, and they overwrite the partial ones
    // elsewhere: with 3 processes, 0 sends to 1, 1 to 2, and 2 to all.
    MPI_Bcast(acum[0], ng * (DIM_VEC + 1), MPI_DOUBLE, np - 1, MPI_COMM_WORLD);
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
    // Beyond 256 processes one heap block holds both arrays, counts first; otherwise propias stays
    // null and the free at the end does nothing.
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
        // For 10 elements and 3 processes the counts are 3, 3, 4 and the offsets 0, 3, 6.
        rango_del_proceso(nvec, p, np, &desde, &hasta);
        c[p] = hasta - desde;
        d[p] = desde;
    }
    // In place: each process's own range must already stand at its offset in asig.
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, asig, c, d, MPI_INT32_T, MPI_COMM_WORLD);
    enviado.asignacion += 4.0 * c[este_proceso()] * (np - 1);
    ++enviado.cuentas;
    std::free(propias);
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
    // Outside process 0 this overwrites estado, so every process exits with process 0's status.
    MPI_Bcast(&estado, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
    std::exit(estado);
}

void salir_con(int estado)
{
    // No broadcast here: process 0's word has already arrived, and another would wait for a
    // partner.
    terminado = true;
    MPI_Finalize();
    std::exit(estado);
}
