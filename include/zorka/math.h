// Integer power and square root (lib/math/int_pow.cpp, int_sqrt.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

// base to the power exp, modulo 2^64.
u64 int_pow(u64 base, unsigned int exp);
// Floor of the square root.
unsigned long int_sqrt(unsigned long x);

} // namespace zorka
