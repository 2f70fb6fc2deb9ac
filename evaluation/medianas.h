// What the literal and the fast analysis of the fields share: a group's
// median entered into a field's record, and the end of a run that has no
// memory for it.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "common/tablas.h"

[[noreturn]] inline void sin_memoria()
{
    std::printf("[!] ERROR: memoria insuficiente\n");
    std::exit(-1);
}

// Group g's median against the field's record. Both tests are strict and
// made whatever the other gives, so one group can set both, and among equal
// medians the lowest group keeps the place.
inline void anotar_mediana(info_campo& r, double mediana, int32_t g)
{
    if (mediana > static_cast<double>(r.mmax)) {
        r.mmax = static_cast<float>(mediana);
        r.gmax = g;
    }
    if (mediana < static_cast<double>(r.mmin)) {
        r.mmin = static_cast<float>(mediana);
        r.gmin = g;
    }
}
