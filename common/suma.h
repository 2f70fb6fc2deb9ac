// Addition into a running double sum with a fixed operand order.
#pragma once

// acc + x, rounded to double. Addition is commutative in value, but when both
// operands are NaN the x86 instruction returns its first source operand, and
// the compiler is free to swap the operands of a plain "+". Fixing the order
// (the running sum first) makes the sign of a NaN sum, which shows in the
// output as "nan" or "-nan", the same in every build of every loop that forms
// the same sum. Internal linkage: each instruction-set object of the kernels
// has its own body (vaddsd with AVX, addsd without), never another's.
static inline double sumar(double acc, double x)
{
#if defined(__x86_64__) && defined(__AVX__)
    asm("vaddsd %2, %1, %0" : "=x"(acc) : "x"(acc), "x"(x));
#elif defined(__x86_64__)
    asm("addsd %1, %0" : "+x"(acc) : "x"(x));
#else
    acc = acc + x;
#endif
    return acc;
}
