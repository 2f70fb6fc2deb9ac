// Reading the input files with the C library's formatted input.
#include <cstdlib>

#include "run/ejecucion.h"

bool leer_cuenta(std::FILE* f, const char* num_vec, int32_t* nvec)
{
    int cuenta = 0;
    const bool leida = std::fscanf(f, "%d", &cuenta) == 1;
    if (num_vec != nullptr) {
        // The low 32 bits of strtol's result, taken as a signed int.
        const long valor = std::strtol(num_vec, nullptr, 10);
        *nvec = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(valor)));
        return true;
    }
    if (!leida) {
        return false;
    }
    *nvec = cuenta;
    return true;
}

void leer_reales_literal(std::FILE* f, float* destino, int64_t cuantos)
{
    for (int64_t i = 0; i < cuantos; ++i) {
        (void)std::fscanf(f, "%f", &destino[i]);
    }
}

void leer_reales(std::FILE* f, float* destino, int64_t cuantos)
{
    leer_reales_literal(f, destino, cuantos);
}
