// Linear ranges: selector <-> value mappings of regulator-style registers
// (lib/linear_ranges.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

struct linear_range {
	unsigned int min; // value at min_sel
	unsigned int min_sel;
	unsigned int max_sel;
	unsigned int step; // 0: every selector has the value min
};

unsigned int linear_range_values_in_range(const linear_range *r);
unsigned int linear_range_values_in_range_array(const linear_range *r, int ranges);
unsigned int linear_range_get_max_value(const linear_range *r);

[[nodiscard]] int linear_range_get_value(const linear_range *r, unsigned int selector, unsigned int *val);
[[nodiscard]] int linear_range_get_value_array(const linear_range *r, int ranges, unsigned int selector,
					       unsigned int *val);
[[nodiscard]] int linear_range_get_selector_low(const linear_range *r, unsigned int val,
						unsigned int *selector, bool *found);
[[nodiscard]] int linear_range_get_selector_low_array(const linear_range *r, int ranges, unsigned int val,
						      unsigned int *selector, bool *found);
[[nodiscard]] int linear_range_get_selector_high(const linear_range *r, unsigned int val,
						 unsigned int *selector, bool *found);
void linear_range_get_selector_within(const linear_range *r, unsigned int val, unsigned int *selector);

} // namespace zorka
