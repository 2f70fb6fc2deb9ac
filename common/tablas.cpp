#include "common/tablas.h"

// The tables the input files fill begin on a 2 MiB boundary, so that their
// rows from the first on can be had in large pages (the reader asks for them).
alignas(1 << 21) float mvec[CAP_ELEM][DIM_VEC];
alignas(1 << 21) float mcam[CAP_ELEM][NUM_CAMPOS];
int32_t ngrupos = GRUPOS_INICIAL;
lista_miembros listag[CAP_GRUPOS];
info_campo info_cam[NUM_CAMPOS];
