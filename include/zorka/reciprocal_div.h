// Division by a run-time constant through a precomputed reciprocal
// (lib/math/reciprocal_div.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

struct reciprocal_value {
	u32 m;
	u8 sh1, sh2;
};

// Division of a u32 by any divisor from 1 to 2^32 - 1.
struct reciprocal_value reciprocal_value(u32 d);

inline u32 reciprocal_divide(u32 a, struct reciprocal_value R)
{
	u32 t = (u32)(((u64)a * R.m) >> 32);
	return (t + ((a - t) >> R.sh1)) >> R.sh2;
}

struct reciprocal_value_adv {
	u32 m;
	u8 sh, exp;
	bool is_wide_m;
};

// The multiplier and shifts for prec-bit dividends; divisors above 2^31
// are refused with a warning (the result then only has exp = 32).
struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec);

} // namespace zorka
