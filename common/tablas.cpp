/*
 * Static storage for the shared tables: zeroed at start, except ngrupos, which is 35.
 */
#include "common/tablas.h"

float mvec[CAP_ELEM][DIM_VEC];
float mcam[CAP_ELEM][NUM_CAMPOS];
int32_t ngrupos = GRUPOS_INICIAL;
lista_miembros listag[CAP_GRUPOS];
info_campo info_cam[NUM_CAMPOS];
