// The group densities of the index: the mean distance over all pairs of a
// group's members, as the literal loop that defines it and by the batched
// kernels, with the same bits.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "clustering/kmedias.h"
#include "clustering/lote.h"
#include "common/reparto.h"
#include "common/reserva.h"
#include "common/suma.h"
#include "evaluation/evaluacion.h"

namespace {

// The members of a group transposed in blocks of LOTE_MIEMBROS: component j
// of member q at [(q / L) * DIM_VEC * L + j * L + q % L] from the group's
// first block, L = LOTE_MIEMBROS, so that each kernel call reads one
// contiguous block and its lanes load consecutive members. One group at a
// time: the table is allocated for the largest group of the first index that
// needs it, grown for a larger one, and kept until the clustering phase ends
// (liberar_densidades).
// One table per thread (vecpal_s has one).
constexpr size_t TAM_BLOQUE = static_cast<size_t>(DIM_VEC) * LOTE_MIEMBROS;
reserva reserva_transpuestos[MAX_HILOS];

int32_t bloques_de(const lista_miembros& lista) { return (lista.nmiembros + LOTE_MIEMBROS - 1) / LOTE_MIEMBROS; }

// The group's members into the blocks at tabla, the last block padded with
// zeros, eight members at a time by the variant's transposition; returns
// whether every component is finite.
bool transponer_grupo(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                      float* tabla)
{
    static_assert(LOTE_MIEMBROS % CARRILES_ELEMENTOS == 0);
    static constexpr float CERO[DIM_VEC] = {};
    const int32_t n = lista.nmiembros;
    const int32_t* m = lista.miembros;
    const int32_t carriles = bloques_de(lista) * LOTE_MIEMBROS;
    for (int32_t q0 = 0; q0 < carriles; q0 += CARRILES_ELEMENTOS) {
        const float* filas[CARRILES_ELEMENTOS];
        for (int l = 0; l < CARRILES_ELEMENTOS; ++l) {
            filas[l] = q0 + l < n ? mvec[m[q0 + l]] : CERO;
        }
        v.transponer_elementos(filas, tabla + static_cast<size_t>(q0 / LOTE_MIEMBROS) * TAM_BLOQUE + q0 % LOTE_MIEMBROS,
                               LOTE_MIEMBROS);
    }
    return todos_finitos(tabla, static_cast<size_t>(carriles) * DIM_VEC);
}

// The kernel's stretch of member p in block b: the distances to the members
// from p + 1 on, in whole stretches of CARRILES_TRAMO lanes: in the first
// block from the stretch holding member p + 1, in the last up to the
// stretch holding member n - 1 (the lanes past it are the zero padding, and
// unused). Lanes de .. de + carriles - 1 to compute, of which desde ..
// hasta - 1 are pairs; false when block b holds none of p's pairs.
struct tramo_fila {
    int32_t de, carriles, desde, hasta;
};

inline bool tramo_de(const lista_miembros& lista, int32_t p, int32_t b, tramo_fila& t)
{
    const int32_t n = lista.nmiembros;
    const int32_t ultimo = bloques_de(lista) - 1;
    const int32_t primer_bloque = (p + 1) / LOTE_MIEMBROS;
    if (b < primer_bloque || b > ultimo || p + 1 >= n) {
        return false;
    }
    const int32_t hasta_ultimo = (n - ultimo * LOTE_MIEMBROS + CARRILES_TRAMO - 1) / CARRILES_TRAMO * CARRILES_TRAMO;
    t.de = b == primer_bloque ? (p + 1) % LOTE_MIEMBROS / CARRILES_TRAMO * CARRILES_TRAMO : 0;
    t.carriles = (b == ultimo ? hasta_ultimo : LOTE_MIEMBROS) - t.de;
    const int32_t primero = b * LOTE_MIEMBROS;
    t.desde = p + 1 > primero ? p + 1 - primero : 0;
    t.hasta = n - primero < LOTE_MIEMBROS ? n - primero : LOTE_MIEMBROS;
    return true;
}

// Rows of pairs computed together: each block of members is read from
// memory once for FILAS_LOTE rows and serves them from the first-level
// cache (a large group's table does not fit in the second level).
constexpr int32_t FILAS_LOTE = 8;

// Doubles of row buffers that densidad_transpuesta needs for lista.
size_t filas_de(const lista_miembros& lista)
{
    return 2 * static_cast<size_t>(FILAS_LOTE) * static_cast<size_t>(bloques_de(lista)) * LOTE_MIEMBROS;
}

// The density of a group of two members or more, transposed at tabla, with
// filas_de(lista) doubles of row buffers at filas. Rows go in batches of
// FILAS_LOTE, block by block; each row's distances land in its buffer at
// the members' positions. The distances of a batch are added one by one, in
// the literal loop's pair order (row by row, each row in member order), to
// the one running sum while the kernel computes the next batch; every
// distance of a batch is added before any of the next.
float densidad_transpuesta(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                           const float* tabla, double* filas)
{
    const int32_t n = lista.nmiembros;
    const int32_t bloques = bloques_de(lista);
    const size_t ancho = static_cast<size_t>(bloques) * LOTE_MIEMBROS;  // doubles per row buffer
    double* lote[2] = {filas, filas + FILAS_LOTE * ancho};
    // The previous batch's distances still to add: row fila (of the rows
    // p_previo .. p_previo + filas_previas - 1), from member q on.
    int32_t p_previo = 0;
    int32_t filas_previas = 0;
    int32_t fila = 0;
    int32_t q = 0;
    const double* previo = lote[1];
    // Up to cuantos of them, in order, as one segment of one row; advances.
    const auto pendientes = [&](int cuantos, int* npend) -> const double* {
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
    };
    constexpr int PENDIENTES_POR_LLAMADA = 2 * DIM_VEC;
    double suma = 0.0;
    // The rest of them, after the kernel calls.
    const auto sumar_resto = [&] {
        for (int npend = 1; npend > 0;) {
            const double* pend = pendientes(LOTE_MIEMBROS, &npend);
            for (int l = 0; l < npend; ++l) {
                suma = sumar(suma, pend[l]);
            }
        }
    };
    // Each call leaves its sums of squares to the next call, which takes
    // their square roots. The last call of a batch leaves them to the first
    // call of the next: that call adds distances of the batch's first row
    // only, and these sums are of its last row (every batch but the last has
    // FILAS_LOTE rows). The last batch has them taken after its calls. So
    // every distance is a root before it is added.
    double* sin_raiz = nullptr;
    int nsin_raiz = 0;
    const auto tomar_raices = [&] {
        for (int l = 0; l < nsin_raiz; ++l) {
            sin_raiz[l] = std::sqrt(sin_raiz[l]);
        }
        nsin_raiz = 0;
    };
    int actual = 0;
    for (int32_t p0 = 0; p0 < n - 1; p0 += FILAS_LOTE) {
        const int32_t nf = n - 1 - p0 < FILAS_LOTE ? n - 1 - p0 : FILAS_LOTE;
        double* buf = lote[actual];
        for (int32_t b = (p0 + 1) / LOTE_MIEMBROS; b < bloques; ++b) {
            const float* bloque = tabla + static_cast<size_t>(b) * TAM_BLOQUE;
            for (int32_t r = 0; r < nf; ++r) {
                tramo_fila t;
                if (!tramo_de(lista, p0 + r, b, t)) {
                    continue;
                }
                int npend = 0;
                const double* pend = pendientes(PENDIENTES_POR_LLAMADA, &npend);
                double* dist = buf + static_cast<size_t>(r) * ancho + static_cast<size_t>(b) * LOTE_MIEMBROS +
                               static_cast<size_t>(t.de);
                v.a_miembros_diferidos(mvec[lista.miembros[p0 + r]], bloque, LOTE_MIEMBROS,
                                       static_cast<size_t>(t.de), t.carriles, dist, pend, npend, &suma, sin_raiz,
                                       nsin_raiz);
                sin_raiz = dist;
                nsin_raiz = t.carriles;
            }
        }
        sumar_resto();  // what the batch's calls did not take of the previous one
        previo = buf;
        p_previo = p0;
        filas_previas = nf;
        fila = 0;
        q = p0 + 1;
        actual = 1 - actual;
    }
    tomar_raices();
    sumar_resto();
    const int64_t pares = static_cast<int64_t>(n) * (n - 1) / 2;
    return static_cast<float>(suma / static_cast<double>(pares));
}

// The distances of member p to members p + 1 .. n - 1, in that order, into
// fila: the same kernel calls as densidad_transpuesta makes for row p.
void fila_de_distancias(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                        const float* tabla, int32_t p, double* fila)
{
    const float* a = mvec[lista.miembros[p]];
    double nada = 0.0;
    tramo_fila t;
    for (int32_t b = (p + 1) / LOTE_MIEMBROS; tramo_de(lista, p, b, t); ++b) {
        alignas(64) double dist[LOTE_MIEMBROS];
        v.a_miembros(a, tabla + static_cast<size_t>(b) * TAM_BLOQUE, LOTE_MIEMBROS, static_cast<size_t>(t.de),
                     t.carriles, dist + t.de, nullptr, 0, &nada);
        for (int32_t l = t.desde; l < t.hasta; ++l) {
            *fila++ = dist[l];
        }
    }
}

// A group too large for one thread: its rows of pairs in chunks, every
// thread computing rows of the chunk into a buffer while thread 0 first adds
// the previous chunk's distances, row after row, in pair order into the one
// running sum, and then computes rows too. The same distances, added in the
// same order, as on one thread. The buffers, two of PARES_TROZO + n doubles
// (pares_trozo), at buffers.
constexpr int64_t PARES_TROZO = int64_t{1} << 19;  // pairs per chunk, about
reserva reserva_trozos;

size_t pares_trozo(const lista_miembros& lista) { return static_cast<size_t>(PARES_TROZO + lista.nmiembros); }

float densidad_compartida(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista,
                          const float* tabla, double* buffers)
{
    const int32_t n = lista.nmiembros;
    double* const mitades[2] = {buffers, buffers + pares_trozo(lista)};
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

float densidad_grupo(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista)
{
    if (lista.nmiembros < 2) {
        return 0.0f;
    }
    // The transposed members, then the row buffers.
    const size_t floats = static_cast<size_t>(bloques_de(lista)) * TAM_BLOQUE;
    auto* tabla = static_cast<float*>(asegurar(reserva_transpuestos[este_hilo() % MAX_HILOS],
                                               floats * sizeof(float) + filas_de(lista) * sizeof(double)));
    if (tabla == nullptr) {
        return densidad_grupo_literal(mvec, lista);
    }
    const bool finitos = transponer_grupo(v, mvec, lista, tabla);
    static_assert(TAM_BLOQUE * sizeof(float) % alignof(double) == 0);
    return densidad_transpuesta(para_datos(v, finitos), mvec, lista, tabla,
                                reinterpret_cast<double*>(tabla + floats));
}

namespace {

// Whether lista's members rise strictly, each below nvec: the lists whose
// densities are kept and looked up (construir_listas forms no other kind).
bool en_orden(const lista_miembros& lista, int32_t nvec)
{
    const int32_t n = lista.nmiembros;
    const int32_t* m = lista.miembros;
    if (n > 0 && (m[0] < 0 || m[n - 1] >= nvec)) {
        return false;
    }
    for (int32_t q = 1; q < n; ++q) {
        if (!(m[q - 1] < m[q])) {
            return false;
        }
    }
    return true;
}

// The density kept in vistas (its groups at grupos) of a group with exactly
// the members of lista, a list en_orden of two members or more: true, with
// *d, when a count kept has one. The group h of the first member, at count
// c, is that group when it has as many members and every one of them is in
// h: then lista's members are h's, in the same order.
bool densidad_vista(const densidades_vistas& vistas, const uint8_t* grupos, const lista_miembros& lista, float* d)
{
    const int32_t n = lista.nmiembros;
    const int32_t* m = lista.miembros;
    for (int32_t c = vistas.ncuentas - 1; c >= 0; --c) {
        const uint8_t* de = grupos + static_cast<size_t>(c) * static_cast<size_t>(vistas.nvec);
        const uint8_t h = de[m[0]];
        if (h == SIN_GRUPO || vistas.nmiembros[c][h] != n) {
            continue;
        }
        int32_t q = 1;
        while (q < n && de[m[q]] == h) {
            ++q;
        }
        if (q == n) {
            *d = vistas.densidad[c][h];
            return true;
        }
    }
    return false;
}

// Keeps the densities of groups 0 to k-1 in vistas, as a new count, with
// their members: each list en_orden (ordenada[g]), the others as groups of
// no members.
void guardar_cuenta(densidades_vistas& vistas, uint8_t* grupos, const lista_miembros* listag, int32_t k,
                    const bool* ordenada, const float* densidad)
{
    if (vistas.ncuentas >= MAX_CUENTAS) {
        return;  // the counts a search tries from GRUPOS_INICIAL on are all kept
    }
    const int32_t c = vistas.ncuentas;
    uint8_t* de = grupos + static_cast<size_t>(c) * static_cast<size_t>(vistas.nvec);
    std::memset(de, SIN_GRUPO, static_cast<size_t>(vistas.nvec));
    for (int32_t g = 0; g < k; ++g) {
        const lista_miembros& lista = listag[g];
        const bool guardada = ordenada[g];
        vistas.nmiembros[c][g] = guardada ? lista.nmiembros : 0;
        vistas.densidad[c][g] = densidad[g];
        for (int32_t q = 0; guardada && q < lista.nmiembros; ++q) {
            de[lista.miembros[q]] = static_cast<uint8_t>(g);
        }
    }
    vistas.ncuentas = c + 1;
}

// The density of a group with every thread of a team computing its pairs
// (densidad_compartida), or by densidad_grupo when the memory of the
// transposed members or of the chunks cannot be had.
float densidad_de_todos(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros& lista)
{
    auto* tabla = static_cast<float*>(
        asegurar(reserva_transpuestos[0], static_cast<size_t>(bloques_de(lista)) * TAM_BLOQUE * sizeof(float)));
    if (tabla == nullptr) {
        return densidad_grupo(v, mvec, lista);
    }
    const bool finitos = transponer_grupo(v, mvec, lista, tabla);
    auto* buffers = static_cast<double*>(asegurar(reserva_trozos, 2 * pares_trozo(lista) * sizeof(double)));
    if (buffers == nullptr) {
        return densidad_grupo(v, mvec, lista);
    }
    return densidad_compartida(para_datos(v, finitos), mvec, lista, tabla, buffers);
}

}  // namespace

void olvidar_densidades(densidades_vistas* v)
{
    liberar(v->grupos);
    v->ncuentas = 0;
}

void densidades(const variante_lote& v, const float (*mvec)[DIM_VEC], const lista_miembros* listag, int32_t k,
                float* densidad, densidades_vistas* vistas)
{
    const auto pares = [&](int32_t g) { return int64_t{listag[g].nmiembros} * (listag[g].nmiembros - 1) / 2; };
    // First the groups whose densities an earlier count of the search has
    // (the memory of the groups of every count the search can try, at once).
    uint8_t* grupos = nullptr;
    if (vistas != nullptr && vistas->nvec > 0) {
        grupos = static_cast<uint8_t*>(
            asegurar(vistas->grupos, static_cast<size_t>(MAX_CUENTAS) * static_cast<size_t>(vistas->nvec)));
    }
    // The others, each group's density one chain of additions in pair
    // order. In vecpal_p a group with more than an equal share of all their
    // pairs goes first, with every thread computing its distances
    // (densidad_compartida); the other groups go whole to the threads as
    // they come free, the largest first, so that the last to finish are the
    // small ones.
    int32_t orden[CAP_GRUPOS];
    int32_t kc = 0;  // groups to compute, in orden
    bool ordenada[CAP_GRUPOS];
    for (int32_t g = 0; g < k; ++g) {
        float d = 0.0f;
        ordenada[g] = grupos != nullptr && en_orden(listag[g], vistas->nvec);
        if (ordenada[g] && listag[g].nmiembros >= 2 && densidad_vista(*vistas, grupos, listag[g], &d)) {
            densidad[g] = d;
            vistas->pares_evitados += pares(g);
        } else {
            orden[kc++] = g;
        }
    }
    std::sort(orden, orden + kc, [&](int32_t a, int32_t b) { return pares(a) > pares(b) || (pares(a) == pares(b) && a < b); });
    int64_t total = 0;
    for (int32_t c = 0; c < kc; ++c) {
        total += pares(orden[c]);
    }
    if (vistas != nullptr) {
        vistas->pares_calculados += total;
    }
    int32_t primero = 0;  // the first group of orden shared out whole
    const int hilos = hilos_a_la_vez();
    while (hilos > 1 && primero < kc && pares(orden[primero]) * hilos > total) {
        ++primero;
    }
    for (int32_t c = 0; c < primero; ++c) {
        densidad[orden[c]] = densidad_de_todos(v, mvec, listag[orden[c]]);
    }
    // The others go whole to whoever is free, the largest first.
    calcular_repartidos(orden + primero, kc - primero, densidad,
                        [&](int32_t g) { return densidad_grupo(v, mvec, listag[g]); });
    if (grupos != nullptr) {
        guardar_cuenta(*vistas, grupos, listag, k, ordenada, densidad);
    }
}

void liberar_densidades()
{
    for (reserva& r : reserva_transpuestos) {
        liberar(r);
    }
    liberar(reserva_trozos);
}
