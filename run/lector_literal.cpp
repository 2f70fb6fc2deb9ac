// The number reader as the plain loop of fscanf calls that defines it.
#include "run/lector.h"

void leer_reales_literal(std::FILE* f, float* destino, int64_t cuantos)
{
    for (int64_t i = 0; i < cuantos; ++i) {
        (void)std::fscanf(f, "%f", &destino[i]);
    }
}
