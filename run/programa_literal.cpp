// The phases of the literal program: vecpal_s's run (run/main.cpp) with the
// literal loops alone, the reference that every fast path is held to.
#include "evaluation/evaluacion.h"
#include "run/ejecucion.h"
#include "run/lector.h"

void elegir_ngrupos(int32_t nvec, float (*cent)[DIM_VEC], int32_t* asig, float* densidad)
{
    elegir_ngrupos_literal(nvec, cent, asig, densidad);
}

void analisis_campos(const lista_miembros* listag, const float (*mcam)[NUM_CAMPOS], info_campo* info_cam)
{
    analisis_campos_literal(listag, mcam, info_cam);
}

void leer_reales(std::FILE* f, float* destino, int64_t cuantos)
{
    leer_reales_literal(f, destino, cuantos);
}

void terminar_lectura()
{
    // The literal reader keeps no memory from one file to the next.
}
