// One group's density by the batched kernels: its members transposed in
// blocks, its rows of pairs in batches, and the distances added one by one
// in the literal loop's pair order, with the literal loop's bits.
#include <cmath>

#include "clustering/lote.h"
#include "common/reparto.h"
#include "common/reserva.h"
#include "common/suma.h"
#include "evaluation/densidades_internas.h"
#include "evaluation/evaluacion.h"

namespace {

// One table per thread (one in all when the program runs one thread).
reserva reserva_transpuestos[MAX_HILOS];

// Rows of pairs computed together: each block of members is read from
// memory once for FILAS_LOTE rows and serves them from the first-level
// cache (a large group's table does not fit in the second level).
constexpr int32_t FILAS_LOTE = 8;

// Distances of the previous batch that one kernel call adds, at most: as
// many as go beside its vector work (two a component).
constexpr int PENDIENTES_POR_LLAMADA = 2 * DIM_VEC;

// Doubles of row buffers that densidad_transpuesta needs for lista.
size_t doubles_de_filas(const lista_miembros& lista)
{
    return 2 * static_cast<size_t>(FILAS_LOTE) * static_cast<size_t>(bloques_de(lista)) * LOTE_MIEMBROS;
}

// The previous batch's distances still to add, in the literal loop's pair
// order: row fila of its rows p_previo .. p_previo + filas_previas - 1, from
// member q on, each row's distances in its buffer at previo (ancho doubles a
// row) at the members' positions.
struct pendientes {
    const double* previo;
    size_t ancho;
    int32_t n;  // the group's members
    int32_t p_previo = 0;
    int32_t filas_previas = 0;
    int32_t fila = 0;
    int32_t q = 0;

    // Up to cuantos of them, in order, as one segment of one row; advances.
    const double* tomar(int cuantos, int* npend)
    {
        while (fila < filas_previas && q >= n) {
            ++fila;
            q = p_previo + fila + 1;
        }
        if (fila >= filas_previas) {
            *npend = 0;
            return nullptr;
        }
        const double* r = previo + static_cast<size_t>(fila) * ancho + q;
        *npend = n - q < cuantos ? n - q : cuantos;
        q += *npend;
        return r;
    }

    // The batch of the nf rows from p0, its distances at buf, is the
    // previous one from now on.
    void pasar_a(const double* buf, int32_t p0, int32_t nf)
    {
        previo = buf;
        p_previo = p0;
        filas_previas = nf;
        fila = 0;
        q = p0 + 1;
    }
};

// The rest of them into suma, after the kernel calls.
inline void sumar_resto(pendientes& pend, double& suma)
{
    for (int npend = 1; npend > 0;) {
        const double* p = pend.tomar(LOTE_MIEMBROS, &npend);
        for (int l = 0; l < npend; ++l) {
            suma = sumar(suma, p[l]);
        }
    }
}

// Each call leaves its sums of squares to the next call, which takes their
// square roots. The last call of a batch leaves them to the first call of
// the next: that call adds distances of the batch's first row only, and
// these sums are of its last row (every batch but the last has FILAS_LOTE
// rows). The last batch has them taken after its calls. So every distance is
// a root before it is added.
struct raices_diferidas {
    double* sin_raiz = nullptr;
    int n = 0;

    // Their roots, with no call left to take them.
    void tomar()
    {
        for (int l = 0; l < n; ++l) {
            sin_raiz[l] = std::sqrt(sin_raiz[l]);
        }
        n = 0;
    }
};

// The kernel calls of the batch of the nf rows from p0, block by block (of
// bloques from tabla), each row's distances into its buffer at buf at the
// members' positions; each call adds the next of the previous batch's
// distances to suma and takes the roots of the previous call's sums.
inline void calcular_lote(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                          const float* tabla, int32_t bloques, int32_t p0, int32_t nf, double* buf,
                          pendientes& pend, raices_diferidas& raices, double& suma)
{
    for (int32_t b = (p0 + 1) / LOTE_MIEMBROS; b < bloques; ++b) {
        const float* bloque = tabla + static_cast<size_t>(b) * FLOATS_POR_BLOQUE;
        for (int32_t r = 0; r < nf; ++r) {
            tramo_fila t;
            if (!tramo_de(lista, p0 + r, b, t)) {
                continue;
            }
            int npend = 0;
            const double* p = pend.tomar(PENDIENTES_POR_LLAMADA, &npend);
            double* dist = buf + static_cast<size_t>(r) * pend.ancho + static_cast<size_t>(b) * LOTE_MIEMBROS +
                           static_cast<size_t>(t.de);
            v.a_miembros_diferidos(mvec[lista.miembros[p0 + r]], bloque, LOTE_MIEMBROS, static_cast<size_t>(t.de),
                                   t.carriles, dist, p, npend, &suma, raices.sin_raiz, raices.n);
            raices.sin_raiz = dist;
            raices.n = t.carriles;
        }
    }
}

// The density of a group of two members or more, transposed at tabla, with
// doubles_de_filas(lista) doubles of row buffers at buffers. Rows go in
// batches of FILAS_LOTE, block by block; each row's distances land in its
// buffer at the members' positions. The distances of a batch are added one
// by one, in the literal loop's pair order (row by row, each row in member
// order), to the one running sum while the kernel computes the next batch;
// every distance of a batch is added before any of the next.
float densidad_transpuesta(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                           const float* tabla, double* buffers)
{
    const int32_t n = lista.nmiembros;
    const int32_t bloques = bloques_de(lista);
    const size_t ancho = static_cast<size_t>(bloques) * LOTE_MIEMBROS;  // doubles per row buffer
    double* lote[2] = {buffers, buffers + FILAS_LOTE * ancho};
    pendientes pend{lote[1], ancho, n};
    double suma = 0.0;
    raices_diferidas raices;
    int actual = 0;
    for (int32_t p0 = 0; p0 < n - 1; p0 += FILAS_LOTE) {
        const int32_t nf = n - 1 - p0 < FILAS_LOTE ? n - 1 - p0 : FILAS_LOTE;
        double* buf = lote[actual];
        calcular_lote(v, mvec, lista, tabla, bloques, p0, nf, buf, pend, raices, suma);
        sumar_resto(pend, suma);  // what the batch's calls did not take of the previous one
        pend.pasar_a(buf, p0, nf);
        actual = 1 - actual;
    }
    raices.tomar();
    sumar_resto(pend, suma);
    const int64_t pares = static_cast<int64_t>(n) * (n - 1) / 2;
    return static_cast<float>(suma / static_cast<double>(pares));
}

}  // namespace

float* tabla_del_hilo(int hilo, size_t bytes)
{
    return static_cast<float*>(asegurar(reserva_transpuestos[hilo % MAX_HILOS], bytes));
}

void liberar_transpuestos()
{
    for (reserva& r : reserva_transpuestos) {
        liberar(r);
    }
}

bool transponer_grupo(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                      float* tabla)
{
    return transponer_bloques(v, mvec, lista, tabla, 0, bloques_de(lista));
}

bool transponer_bloques(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                        float* tabla, int32_t b0, int32_t b1)
{
    static_assert(LOTE_MIEMBROS % CARRILES_ELEMENTOS == 0);
    static constexpr float CERO[DIM_VEC] = {};
    const int32_t n = lista.nmiembros;
    const int32_t* m = lista.miembros;
    const int32_t carriles = b1 * LOTE_MIEMBROS;
    for (int32_t q0 = b0 * LOTE_MIEMBROS; q0 < carriles; q0 += CARRILES_ELEMENTOS) {
        const float* filas[CARRILES_ELEMENTOS];
        for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
            filas[l] = q0 + l < n ? mvec[m[q0 + l]] : CERO;
        }
        v.transponer_elementos(filas,
                               tabla + static_cast<size_t>(q0 / LOTE_MIEMBROS) * FLOATS_POR_BLOQUE +
                                   q0 % LOTE_MIEMBROS,
                               LOTE_MIEMBROS);
    }
    return todos_finitos(tabla + static_cast<size_t>(b0) * FLOATS_POR_BLOQUE,
                         static_cast<size_t>(b1 - b0) * FLOATS_POR_BLOQUE);
}

float densidad_grupo(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista)
{
    if (lista.nmiembros < 2) {
        return 0.0f;
    }
    // The transposed members, then the row buffers.
    const size_t floats = static_cast<size_t>(bloques_de(lista)) * FLOATS_POR_BLOQUE;
    float* tabla = tabla_del_hilo(este_hilo(), floats * sizeof(float) + doubles_de_filas(lista) * sizeof(double));
    if (tabla == nullptr) {
        return densidad_grupo_literal(mvec, lista);
    }
    const bool finitos = transponer_grupo(v, mvec, lista, tabla);
    static_assert(FLOATS_POR_BLOQUE * sizeof(float) % alignof(double) == 0);
    return densidad_transpuesta(para_datos(v, finitos), mvec, lista, tabla,
                                reinterpret_cast<double*>(tabla + floats));
}
