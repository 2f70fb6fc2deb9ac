// Memory of a fast path: allocated when a run first needs it, grown when a
// later step needs more, and kept by its owner until the phase that uses it
// ends. Never allocated per iteration.
#pragma once

#include <cstddef>

struct reserva {
    void* datos = nullptr;
    size_t bytes = 0;  // size of datos
};

// r's memory with room for at least bytes bytes, or nullptr when it cannot be
// had; the caller then takes its literal loop, which needs none. The
// contents are not kept across a growth.
void* asegurar(reserva& r, size_t bytes);

// Frees r's memory.
void liberar(reserva& r);
