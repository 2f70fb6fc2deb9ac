#include "common/reserva.h"

#include <cstdlib>

void* asegurar(reserva& r, size_t bytes)
{
    if (bytes <= r.bytes) {
        return r.datos;
    }
    // A large block grows in place of the old one, its pages moved rather
    // than copied and zeroed anew; when it cannot grow, the old block is kept
    // for steps that fit in it.
    void* nuevo = std::realloc(r.datos, bytes);
    if (nuevo == nullptr) {
        return nullptr;
    }
    r.datos = nuevo;
    r.bytes = bytes;
    return nuevo;
}

void liberar(reserva& r)
{
    std::free(r.datos);
    r.datos = nullptr;
    r.bytes = 0;
}
