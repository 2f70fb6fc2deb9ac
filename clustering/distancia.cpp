// The one distance of the program.
#include <cmath>

#include "clustering/kmedias.h"
#include "common/suma.h"

// Euclidean distance, its squares added one by one in index order, the same steps gendist_4
// repeats.
double gendist(const float* a, const float* b)
{
    double suma = 0.0;
    for (int j = 0; j < DIM_VEC; ++j) {
        // Rounded to float before widening; subtracting in double could change the result's bits.
        const float d = a[j] - b[j];
        const double dd = static_cast<double>(d);
        const double p = dd * dd;
        suma = sumar(suma, p);
    }
    return std::sqrt(suma);
}
