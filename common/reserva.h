// Memory of a fast path: allocated when the run first needs it, grown when a
// later step needs more, and kept until the phase that uses it ends. Never
// allocated per iteration.
#pragma once

#include <cstddef>

struct reserva {
    void* datos = nullptr;
    size_t bytes = 0;             // size of datos
    reserva* siguiente = nullptr;  // the next reserva holding memory (see liberar_reservas)
    bool anotada = false;
};

// r's memory with room for at least bytes bytes, or nullptr when it cannot be
// had; the caller then takes its literal loop, which needs none. The
// contents are not kept across a growth.
void* asegurar(reserva& r, size_t bytes);

// Frees the memory of every reserva, between two phases of the run. The
// phases after the clustering allocate in their literal form too (the field
// buffers, the results file), and must find at least the memory that the
// literal program would find there.
void liberar_reservas();
