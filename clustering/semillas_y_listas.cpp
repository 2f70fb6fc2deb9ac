// The seeding of a k-means run and the member lists built from its result:
// the same in every program.
#include <cstdlib>

#include "clustering/kmedias.h"

void inicializar_centroides(float (*cent)[DIM_VEC])
{
    // Restarting the generator on every call makes every seeding draw the same
    // sequence: seeding 45 groups repeats the 35 of a seeding for 35 first.
    std::srand(SEMILLA);
    for (int32_t k = 0; k < ngrupos; ++k) {
        for (int j = 0; j < DIM_VEC / 2; ++j) {
            const int r = std::rand();
            const double x = static_cast<double>(r % 10000) / 10000.0 * 2.0 - 1.0;
            cent[k][j] = static_cast<float>(x);
            cent[k][j + DIM_VEC / 2] = static_cast<float>(x);
        }
    }
}

void construir_listas(int32_t nvec, const int32_t* asig)
{
    for (int32_t k = 0; k < ngrupos; ++k) {
        listag[k].nmiembros = 0;
    }
    for (int32_t i = 0; i < nvec; ++i) {
        lista_miembros& l = listag[asig[i]];
        l.miembros[l.nmiembros] = i;
        l.nmiembros = l.nmiembros + 1;
    }
}
