// Best rational approximation under limits (lib/math/rational.cpp).
#pragma once

namespace zorka {

void rational_best_approximation(unsigned long given_numerator,
				 unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator);

} // namespace zorka
