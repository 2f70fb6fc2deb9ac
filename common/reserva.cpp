#include "common/reserva.h"

#include <cstdlib>

namespace {

reserva* anotadas = nullptr;  // every reserva that has held memory, the last first

}  // namespace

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
    if (!r.anotada) {
        r.anotada = true;
        r.siguiente = anotadas;
        anotadas = &r;
    }
    return nuevo;
}

void liberar_reservas()
{
    for (reserva* r = anotadas; r != nullptr;) {
        reserva* siguiente = r->siguiente;
        std::free(r->datos);
        r->datos = nullptr;
        r->bytes = 0;
        r->siguiente = nullptr;
        r->anotada = false;
        r = siguiente;
    }
    anotadas = nullptr;
}
