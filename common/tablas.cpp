#include "common/tablas.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

float mvec[CAP_ELEM][DIM_VEC];
float mcam[CAP_ELEM][NUM_CAMPOS];
int32_t ngrupos = GRUPOS_INICIAL;
lista_miembros listag[CAP_GRUPOS];
info_campo info_cam[NUM_CAMPOS];

void preparar_tablas(int32_t nvec)
{
#if !VECPAL_LITERAL
    // The element tables of a large run are tens of megabytes that the
    // reading writes once from end to end; in 4 KiB pages their first touch
    // costs about as much as converting the numbers. Ask for transparent huge
    // pages on the rows the run uses, where the kernel offers them on
    // request. A small run keeps 4 KiB pages: a huge page would give it
    // megabytes it never uses. Nothing changes but the time.
    if (nvec < ELEM_PAGINAS_GRANDES) {
        return;
    }
    const auto pedir = [](void* inicio, size_t bytes) {
        const size_t pagina = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t a = (reinterpret_cast<uintptr_t>(inicio) + pagina - 1) / pagina * pagina;
        const uintptr_t b = (reinterpret_cast<uintptr_t>(inicio) + bytes) / pagina * pagina;
        if (b > a) {
            (void)madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
        }
    };
    pedir(mvec, static_cast<size_t>(nvec) * sizeof mvec[0]);
    pedir(mcam, static_cast<size_t>(nvec) * sizeof mcam[0]);
#else
    (void)nvec;
#endif
}
