// The load average.
#include <zorka/sched/loadavg.h>

namespace zorka {

constinit unsigned long load_average[3];

// x^n in fixed point with frac_bits fraction bits, by squaring; each
// product is rounded to nearest.
static unsigned long fixed_power_int(unsigned long x, unsigned int frac_bits, unsigned int n)
{
	unsigned long result = 1UL << frac_bits;

	if (n) {
		for (;;) {
			if (n & 1) {
				result *= x;
				result += 1UL << (frac_bits - 1);
				result >>= frac_bits;
			}
			n >>= 1;
			if (!n)
				break;
			x *= x;
			x += 1UL << (frac_bits - 1);
			x >>= frac_bits;
		}
	}
	return result;
}

unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active,
			  unsigned int n)
{
	return calc_load(load, fixed_power_int(exp, FSHIFT, n), active);
}

void get_load_average(unsigned long *loads, unsigned long offset, int shift)
{
	loads[0] = (load_average[0] + offset) << shift;
	loads[1] = (load_average[1] + offset) << shift;
	loads[2] = (load_average[2] + offset) << shift;
}

} // namespace zorka
