// Loading the input files of a run, in the order of the run: the vectors
// file (its count, then the vectors), closed before the fields file is opened.
#include <cstdlib>

#include "run/ejecucion.h"
#include "run/lector.h"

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

carga cargar(const char* bd_vectores, const char* bd_campos, const char* num_vec, int32_t capacidad,
             float* vectores, float* campos, int32_t* nvec, lector_reales leer)
{
    std::FILE* fv = std::fopen(bd_vectores, "r");
    if (fv == nullptr) {
        return carga::sin_vectores;
    }
    if (!leer_cuenta(fv, num_vec, nvec)) {
        std::fclose(fv);
        return carga::sin_cuenta;
    }
    if (*nvec > capacidad) {
        std::fclose(fv);
        return carga::excesiva;
    }
    const int64_t n = *nvec > 0 ? *nvec : 0;
    leer(fv, vectores, n * DIM_VEC);
    std::fclose(fv);
    std::FILE* fc = std::fopen(bd_campos, "r");
    if (fc == nullptr) {
        terminar_lectura();
        return carga::sin_campos;
    }
    leer(fc, campos, n * NUM_CAMPOS);
    std::fclose(fc);
    terminar_lectura();
    return carga::completa;
}
