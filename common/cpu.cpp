// The checks of what this CPU and its operating system run (cpu.h).
#include "common/cpu.h"

#include <cpuid.h>

bool estado_guardado(uint64_t mascara)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // xgetbv raises an invalid-opcode fault unless the operating system has set OSXSAVE, so this
    // test has to come before it.
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) {
        return false;
    }
    uint32_t bajo = 0, alto = 0;
    asm volatile("xgetbv" : "=a"(bajo), "=d"(alto) : "c"(0));
    return ((static_cast<uint64_t>(alto) << 32 | bajo) & mascara) == mascara;
}

bool cpu_avx512_bytes()
{
    __builtin_cpu_init();
    // 0xE6 joins 0x6 and 0xE0: a system that saves only the AVX state fails here, whatever the CPU
    // offers.
    return estado_guardado(0xE6) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
}
