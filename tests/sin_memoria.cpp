// Preloaded into a run of vecpal_s to make every allocation of 64 KiB or more
// fail, as a machine out of memory would.
#include <dlfcn.h>

#include <cstddef>

extern "C" void* malloc(size_t n)
{
    using malloc_t = void* (*)(size_t);
    static malloc_t real = reinterpret_cast<malloc_t>(dlsym(RTLD_NEXT, "malloc"));
    if (n >= (64u << 10)) {
        return nullptr;
    }
    return real(n);
}
