// Preloaded into a run of vecpal_s to make every allocation of
// SIN_MEMORIA_DESDE bytes or more (64 KiB when unset) fail, by malloc or by
// realloc, as a machine short of memory would.
#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>

namespace {

size_t limite()
{
    static const size_t l = [] {
        const char* e = std::getenv("SIN_MEMORIA_DESDE");
        return e != nullptr ? static_cast<size_t>(std::strtoull(e, nullptr, 10)) : size_t{64} << 10;
    }();
    return l;
}

}  // namespace

extern "C" void* malloc(size_t n)
{
    using malloc_t = void* (*)(size_t);
    static malloc_t real = reinterpret_cast<malloc_t>(dlsym(RTLD_NEXT, "malloc"));
    if (n >= limite()) {
        return nullptr;
    }
    return real(n);
}

extern "C" void* realloc(void* p, size_t n)
{
    using realloc_t = void* (*)(void*, size_t);
    static realloc_t real = reinterpret_cast<realloc_t>(dlsym(RTLD_NEXT, "realloc"));
    if (n >= limite()) {
        return nullptr;
    }
    return real(p, n);
}
