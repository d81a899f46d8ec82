// 64-bit division helpers.
//
// mul_u64_u64_div_u64 divides the whole 128-bit product: shifting the
// operands down to fit 64 bits would drop low bits and give wrong results
// that still fit (2^63 * 4 / 8 must be 2^62, not 0). The 128-by-64 step is
// written here with 64-bit divisions, since the kernel has no compiler
// runtime to provide a 128-bit one.
#include <zorka/math64.h>

namespace zorka {

namespace {

// (u1:u0) / v for u1 < v, so the quotient fits 64 bits: two steps of
// 64-by-32 long division on a normalised divisor, each estimated from the
// divisor's top half and corrected at most twice.
u64 div128_by_64(u64 u1, u64 u0, u64 v, u64 *rem)
{
	constexpr u64 b = 1ULL << 32;
	unsigned int s = (unsigned int)__builtin_clzll(v);

	v <<= s;
	u64 vn1 = v >> 32, vn0 = v & 0xffffffff;
	u64 un32 = (u1 << s) | (s ? u0 >> (64 - s) : 0);
	u64 un10 = u0 << s;
	u64 un1 = un10 >> 32, un0 = un10 & 0xffffffff;

	u64 q1 = un32 / vn1;
	u64 rhat = un32 - q1 * vn1;
	while (q1 >= b || q1 * vn0 > b * rhat + un1) {
		q1--;
		rhat += vn1;
		if (rhat >= b)
			break;
	}

	u64 un21 = un32 * b + un1 - q1 * v;
	u64 q0 = un21 / vn1;
	rhat = un21 - q0 * vn1;
	while (q0 >= b || q0 * vn0 > b * rhat + un0) {
		q0--;
		rhat += vn1;
		if (rhat >= b)
			break;
	}

	*rem = (un21 * b + un0 - q0 * v) >> s;
	return q1 * b + q0;
}

} // namespace

u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c)
{
	unsigned __int128 p = (unsigned __int128)a * b;
	u64 hi = (u64)(p >> 64), lo = (u64)p, rem;

	if (!hi)
		return lo / c;
	// The quotient's high word (hi / c) only matters when the result
	// does not fit; dividing hi mod c keeps the low word exact.
	return div128_by_64(hi % c, lo, c, &rem);
}

u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 ret = 0;

	while (dividend >= divisor) {
		// Keeps the compiler from turning the loop into a division.
		__asm__("" : "+rm"(dividend));
		dividend -= divisor;
		ret++;
	}
	*remainder = dividend;
	return ret;
}

} // namespace zorka
