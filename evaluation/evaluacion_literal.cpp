// The literal loops of the evaluation: a group's density over every pair of
// its members one gendist call at a time, the index from those densities,
// the insertion sort and the analysis of the fields by it. Every fast path of
// the evaluation gives their bits.
#include <cstdlib>

#include "clustering/kmedias.h"
#include "common/suma.h"
#include "evaluation/evaluacion.h"
#include "evaluation/medianas.h"

float densidad_grupo_literal(const float (*mvec)[DIM_VEC], const lista_miembros& lista)
{
    const int32_t n = lista.nmiembros;
    const int32_t* m = lista.miembros;
    if (n < 2) {
        return 0.0f;
    }
    // The pairs are summed in this order, p major, into one double.
    double suma = 0.0;
    for (int32_t p = 0; p < n - 1; ++p) {
        for (int32_t q = p + 1; q < n; ++q) {
            suma = sumar(suma, gendist(mvec[m[p]], mvec[m[q]]));
        }
    }
    const int64_t pares = static_cast<int64_t>(n) * (n - 1) / 2;
    return static_cast<float>(suma / static_cast<double>(pares));
}

double silhouette_simple_literal(const float (*mvec)[DIM_VEC], const lista_miembros* listag,
                                 const float (*cent)[DIM_VEC], float* densidad)
{
    for (int32_t g = 0; g < ngrupos; ++g) {
        densidad[g] = densidad_grupo_literal(mvec, listag[g]);
    }
    return indice_de_la_agrupacion(cent, densidad, separaciones_literal);
}

void ordenar_vector_literal(double* v, int32_t n)
{
    if (n <= 1) {
        return;
    }
    for (int32_t i = 1; i < n; ++i) {
        const double x = v[i];
        int32_t j = i;
        while (j > 0 && v[j - 1] > x) {
            v[j] = v[j - 1];
            j = j - 1;
        }
        v[j] = x;
    }
}

void analisis_campos_literal(const lista_miembros* listag, const float (*mcam)[NUM_CAMPOS],
                             info_campo* info_cam)
{
    for (int c = 0; c < NUM_CAMPOS; ++c) {
        info_campo& r = info_cam[c];
        // The starting values act as bounds: a median of -1.0 or below never
        // becomes mmax, one of 2.0 or above never becomes mmin.
        r.mmax = -1.0f;
        r.mmin = 2.0f;
        r.gmax = 0;
        r.gmin = 0;
        for (int32_t g = 0; g < ngrupos; ++g) {
            const int32_t n = listag[g].nmiembros;
            if (n <= 0) {
                continue;
            }
            double* v = static_cast<double*>(std::malloc(static_cast<size_t>(n) * sizeof(double)));
            if (v == nullptr) {
                sin_memoria();
            }
            for (int32_t p = 0; p < n; ++p) {
                v[p] = static_cast<double>(mcam[listag[g].miembros[p]][c]);
            }
            ordenar_vector_literal(v, n);
            const double mediana = v[n / 2];  // the upper middle value for an even n
            anotar_mediana(r, mediana, g);
            std::free(v);
        }
    }
}
