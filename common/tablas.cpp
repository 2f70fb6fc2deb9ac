#include "common/tablas.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

float mvec[CAP_ELEM][DIM_VEC];
float mcam[CAP_ELEM][NUM_CAMPOS];
int32_t ngrupos = GRUPOS_INICIAL;
lista_miembros listag[CAP_GRUPOS];
info_campo info_cam[NUM_CAMPOS];

void preparar_tablas()
{
    // The element tables are tens of megabytes that the run writes once from
    // end to end; in 4 KiB pages their first touch alone costs more than
    // reading the files. Ask for transparent huge pages where the kernel
    // offers them on request; without them nothing changes but the time.
    const auto pedir = [](void* inicio, size_t bytes) {
        const size_t pagina = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t a = (reinterpret_cast<uintptr_t>(inicio) + pagina - 1) / pagina * pagina;
        const uintptr_t b = (reinterpret_cast<uintptr_t>(inicio) + bytes) / pagina * pagina;
        if (b > a) {
            (void)madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
        }
    };
    pedir(mvec, sizeof mvec);
    pedir(mcam, sizeof mcam);
    pedir(listag, sizeof listag);
}
