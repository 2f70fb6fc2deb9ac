// What this CPU and its operating system let the program run.
#pragma once

#include <cstdint>

// Whether the operating system saves, on a context switch, every register
// state in mascara (bits of XCR0): 0x6 the SSE and AVX registers, 0xE0 the
// AVX-512 mask registers and the upper halves and upper sixteen of the wide
// registers. Without it those instructions may not be used.
bool estado_guardado(uint64_t mascara);

// Whether code built with -mavx512f -mavx512vl -mavx512dq -mavx512bw
// -mavx512vbmi -mavx512vbmi2 runs here: the CPU has every one of them and
// the operating system saves their registers.
bool cpu_avx512_bytes();
