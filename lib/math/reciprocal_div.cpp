// Reciprocals for division by multiplication.
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/reciprocal_div.h>

namespace zorka {

struct reciprocal_value reciprocal_value(u32 d)
{
	struct reciprocal_value R;
	int l = fls(d - 1);
	u64 m = ((1ULL << 32) * ((1ULL << l) - d)) / d + 1;

	R.m = (u32)m;
	R.sh1 = (u8)(l < 1 ? l : 1);
	R.sh2 = (u8)(l - 1 > 0 ? l - 1 : 0);
	return R;
}

struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec)
{
	struct reciprocal_value_adv R = {};
	int l = fls(d - 1);

	if (l == 32) {
		// 2^(32 + l) would not fit 64 bits: no multiplier exists here.
		WARN(1, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor", d,
		     "reciprocal_value_adv");
		R.exp = 32;
		return R;
	}

	int post_shift = l;
	u64 mlow = (1ULL << (32 + l)) / d;
	u64 mhigh = ((1ULL << (32 + l)) + (1ULL << (32 + l - prec))) / d;

	for (; post_shift > 0; post_shift--) {
		u64 lo = mlow >> 1, hi = mhigh >> 1;
		if (lo >= hi)
			break;
		mlow = lo;
		mhigh = hi;
	}

	R.m = (u32)mhigh;
	R.sh = (u8)post_shift;
	R.exp = (u8)l;
	R.is_wide_m = mhigh > 0xffffffffULL;
	return R;
}

} // namespace zorka
