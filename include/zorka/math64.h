// 64-bit division helpers (lib/math/div64.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

// a * b / c through the full 128-bit product: exact when the result fits,
// otherwise the quotient modulo 2^64. c must not be 0.
u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c);

// Division by repeated subtraction, for quotients known to be small.
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);

} // namespace zorka
