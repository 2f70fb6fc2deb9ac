// The element batches of the assignment: elementos_a_centroides, the
// element batch kernel (nucleos/elementos.h) over the centroids it is given.
// Compiled once per instruction set (nucleos/isa.h).
#include <cstdint>

#include "clustering/lote.h"
#include "clustering/nucleos/elementos.h"
#include "clustering/nucleos/isa.h"

void LOTE_NOMBRE(elementos_a_centroides, LOTE_SUFIJO)(const float* xt, const float (*cent)[DIM_VEC], const int32_t* k,
                                                   int m, eleccion_elementos* e)
{
    elementos<false>(xt, cent, k, m, e);
}

#if LOTE_FMA
void LOTE_NOMBRE(elementos_a_centroides_fma, LOTE_SUFIJO)(const float* xt, const float (*cent)[DIM_VEC],
                                                       const int32_t* k, int m, eleccion_elementos* e)
{
    elementos<true>(xt, cent, k, m, e);
}
#endif
