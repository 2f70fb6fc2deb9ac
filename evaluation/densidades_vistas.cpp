// The densities of a search's earlier counts: a group with exactly the
// members of a group of a count kept takes that group's density, and each
// count's densities are kept with their members.
#include <cstring>

#include "common/reserva.h"
#include "evaluation/densidades_internas.h"
#include "evaluation/evaluacion.h"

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

}  // namespace

uint8_t* grupos_de_las_cuentas(densidades_vistas* vistas)
{
    if (vistas == nullptr || vistas->nvec <= 0) {
        return nullptr;
    }
    return static_cast<uint8_t*>(
        asegurar(vistas->grupos, static_cast<size_t>(MAX_CUENTAS) * static_cast<size_t>(vistas->nvec)));
}

int32_t tomar_vistas(const lista_miembros* listag, int32_t k, densidades_vistas* vistas, const uint8_t* grupos,
                     float* densidad, bool* ordenada, int32_t* orden)
{
    int32_t kc = 0;
    for (int32_t g = 0; g < k; ++g) {
        float d = 0.0f;
        ordenada[g] = grupos != nullptr && en_orden(listag[g], vistas->nvec);
        if (ordenada[g] && listag[g].nmiembros >= 2 && densidad_vista(*vistas, grupos, listag[g], &d)) {
            densidad[g] = d;
            vistas->pares_evitados += pares_de(listag[g]);
        } else {
            orden[kc++] = g;
        }
    }
    return kc;
}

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

void olvidar_densidades(densidades_vistas* vistas)
{
    liberar(vistas->grupos);
    vistas->ncuentas = 0;
}
