// A group too large for one thread: its rows of pairs computed by every
// thread of a team, their distances added by one thread in the literal
// loop's pair order, with the bits of one thread's sum.
#include "clustering/lote.h"
#include "common/reparto.h"
#include "common/reserva.h"
#include "common/suma.h"
#include "evaluation/densidades_internas.h"
#include "evaluation/evaluacion.h"

namespace {

// The distances of member p to members p + 1 .. n - 1, in that order, into
// fila: the same kernel calls as densidad_grupo makes for row p.
void fila_de_distancias(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                        const float* tabla, int32_t p, double* fila)
{
    const float* a = mvec[lista.miembros[p]];
    double nada = 0.0;
    tramo_fila t;
    for (int32_t b = (p + 1) / LOTE_MIEMBROS; tramo_de(lista, p, b, t); ++b) {
        alignas(64) double dist[LOTE_MIEMBROS];
        v.a_miembros(a, tabla + static_cast<size_t>(b) * FLOATS_POR_BLOQUE, LOTE_MIEMBROS, static_cast<size_t>(t.de),
                     t.carriles, dist + t.de, nullptr, 0, &nada);
        for (int32_t l = t.desde; l < t.hasta; ++l) {
            *fila++ = dist[l];
        }
    }
}

// The rows of pairs in chunks, every thread computing rows of the chunk into
// a buffer while thread 0 first adds the previous chunk's distances, row
// after row, in pair order into the one running sum, and then computes rows
// too. The same distances, added in the same order, as on one thread. The
// buffers, two of PARES_TROZO + n doubles (doubles_por_trozo), at buffers.
constexpr int64_t PARES_TROZO = int64_t{1} << 19;  // pairs per chunk, about
reserva reserva_trozos;

size_t doubles_por_trozo(const lista_miembros& lista) { return static_cast<size_t>(PARES_TROZO + lista.nmiembros); }

float densidad_compartida(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                          const float* tabla, double* buffers)
{
    const int32_t n = lista.nmiembros;
    double* const mitades[2] = {buffers, buffers + doubles_por_trozo(lista)};
    double suma = 0.0;  // thread 0's
    en_equipo([&] {
        int32_t previo_desde = 0;
        int32_t previo_hasta = 0;
        int32_t desde = 0;
        int c = 0;
        while (desde < n - 1 || previo_hasta > previo_desde) {
            // This chunk's rows: as many as fill PARES_TROZO, at least one.
            int32_t hasta = desde;
            int64_t pares = 0;
            while (hasta < n - 1 && (hasta == desde || pares + (n - 1 - hasta) <= PARES_TROZO)) {
                pares += n - 1 - hasta;
                ++hasta;
            }
            double* actual = mitades[c % 2];
            const double* previo = mitades[(c + 1) % 2];
            if (este_hilo() == 0) {
                for (int32_t p = previo_desde, k = 0; p < previo_hasta; ++p) {
                    for (int32_t q = p + 1; q < n; ++q) {
                        suma = sumar(suma, previo[k++]);
                    }
                }
            }
            repartir(hasta - desde, 8, [&](int64_t a, int64_t b) {
                for (auto p = static_cast<int32_t>(desde + a); p < desde + b; ++p) {
                    // Row p starts after rows desde .. p-1 of the chunk.
                    const int64_t antes = int64_t{p - desde} * (n - 1) -
                                          (int64_t{p} * (p - 1) / 2 - int64_t{desde} * (desde - 1) / 2);
                    fila_de_distancias(v, mvec, lista, tabla, p, actual + antes);
                }
            });
            previo_desde = desde;
            previo_hasta = hasta;
            desde = hasta;
            ++c;
        }
    });
    const int64_t pares = static_cast<int64_t>(n) * (n - 1) / 2;
    return static_cast<float>(suma / static_cast<double>(pares));
}

}  // namespace

float densidad_de_todos(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista)
{
    float* tabla = tabla_del_hilo(0, static_cast<size_t>(bloques_de(lista)) * FLOATS_POR_BLOQUE * sizeof(float));
    if (tabla == nullptr) {
        return densidad_grupo(v, mvec, lista);
    }
    const bool finitos = transponer_grupo(v, mvec, lista, tabla);
    auto* buffers = static_cast<double*>(asegurar(reserva_trozos, 2 * doubles_por_trozo(lista) * sizeof(double)));
    if (buffers == nullptr) {
        return densidad_grupo(v, mvec, lista);
    }
    return densidad_compartida(para_datos(v, finitos), mvec, lista, tabla, buffers);
}

void liberar_trozos() { liberar(reserva_trozos); }
