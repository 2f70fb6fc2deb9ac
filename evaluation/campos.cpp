// Medians of the element fields per group.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "evaluation/evaluacion.h"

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

void ordenar_vector(double* v, int32_t n)
{
#if VECPAL_LITERAL
    ordenar_vector_literal(v, n);
#else
    // Under the strict comparison of the insertion sort a NaN never moves and
    // no number moves past one, so each run between NaNs is sorted on its own;
    // within a run the insertion sort is stable, and so is this sort, so equal
    // values (-0.0 and 0.0 among them) keep their order.
    int32_t inicio = 0;
    for (int32_t i = 0; i <= n; ++i) {
        if (i == n || std::isnan(v[i])) {
            if (i - inicio > 1) {
                std::stable_sort(v + inicio, v + i);
            }
            inicio = i + 1;
        }
    }
#endif
}

void analisis_campos(const lista_miembros* listag, const float (*mcam)[NUM_CAMPOS],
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
                std::printf("[!] ERROR: memoria insuficiente\n");
                std::exit(-1);
            }
            for (int32_t p = 0; p < n; ++p) {
                v[p] = static_cast<double>(mcam[listag[g].miembros[p]][c]);
            }
            ordenar_vector(v, n);
            const double mediana = v[n / 2];  // the upper middle value for an even n
            if (mediana > static_cast<double>(r.mmax)) {
                r.mmax = static_cast<float>(mediana);
                r.gmax = g;
            }
            if (mediana < static_cast<double>(r.mmin)) {
                r.mmin = static_cast<float>(mediana);
                r.gmin = g;
            }
            std::free(v);
        }
    }
}
