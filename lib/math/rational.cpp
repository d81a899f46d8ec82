// Best rational approximation by continued fractions: walk the
// convergents until one exceeds a limit, then take the best semi-convergent
// between the last two if it beats the last convergent.
#include <zorka/rational.h>

namespace zorka {

void rational_best_approximation(unsigned long given_numerator,
				 unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator)
{
	unsigned long n = given_numerator, d = given_denominator;
	unsigned long n0 = 0, d0 = 1, n1 = 1, d1 = 0;

	while (d != 0) {
		unsigned long dp = d, a = n / d;
		d = n % d;
		n = dp;

		unsigned long n2 = n0 + a * n1;
		unsigned long d2 = d0 + a * d1;
		if (n2 > max_numerator || d2 > max_denominator) {
			unsigned long t = ~0UL;

			if (d1)
				t = (max_denominator - d0) / d1;
			if (n1) {
				unsigned long tn = (max_numerator - n0) / n1;
				t = tn < t ? tn : t;
			}
			// The semi-convergent is better when t > a/2, or at
			// t = a/2 when it is the closer one.
			if (!d1 || 2 * t > a || (2 * t == a && d0 * dp > d1 * d)) {
				n1 = n0 + t * n1;
				d1 = d0 + t * d1;
			}
			break;
		}
		n0 = n1;
		n1 = n2;
		d0 = d1;
		d1 = d2;
	}
	*best_numerator = n1;
	*best_denominator = d1;
}

} // namespace zorka
