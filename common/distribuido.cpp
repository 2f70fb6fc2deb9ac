// vecpal_m's messages between processes (MPI).
#include "common/distribuido.h"

#include <mpi.h>

#include <cstdlib>

namespace {

bool terminado = false;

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
}

void difundir_real(double* x)
{
    MPI_Bcast(x, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

void difundir_vectores(float (*mvec)[DIM_VEC], int32_t n)
{
    // In pieces whose counts stay well within an int.
    constexpr int32_t POR_PIEZA = 1 << 20;
    for (int32_t i = 0; i < n; i += POR_PIEZA) {
        const int32_t m = n - i < POR_PIEZA ? n - i : POR_PIEZA;
        MPI_Bcast(mvec[i], m * DIM_VEC, MPI_FLOAT, 0, MPI_COMM_WORLD);
    }
}

void difundir_densidad(float* d, int origen)
{
    MPI_Bcast(d, 1, MPI_FLOAT, origen, MPI_COMM_WORLD);
}

void recibir_sumas(double (*acum)[DIM_VEC + 1], int32_t ng)
{
    const int p = este_proceso();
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
    if (p + 1 < np) {
        MPI_Send(acum[0], ng * (DIM_VEC + 1), MPI_DOUBLE, p + 1, SUMAS, MPI_COMM_WORLD);
    }
    MPI_Bcast(acum[0], ng * (DIM_VEC + 1), MPI_DOUBLE, np - 1, MPI_COMM_WORLD);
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
    std::free(propias);
}

void terminar_procesos(int estado)
{
    terminado = true;
    MPI_Bcast(&estado, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
    std::exit(estado);
}

void salir_con(int estado)
{
    terminado = true;
    MPI_Finalize();
    std::exit(estado);
}
