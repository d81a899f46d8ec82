// Linear-range cases, for the host test and the in-kernel suite.
#include <zorka/errno.h>
#include <zorka/linear_range.h>

KCASE(linear_range, values_and_selectors)
{
	const zorka::linear_range r = {600000, 0, 10, 12500};
	unsigned int v, sel;
	bool found;

	KEXPECT_EQ(zorka::linear_range_get_value(&r, 4, &v), 0);
	KEXPECT_EQ(v, 650000U);
	KEXPECT_EQ(zorka::linear_range_get_value(&r, 11, &v), -EINVAL);
	KEXPECT_EQ(zorka::linear_range_get_max_value(&r), 725000U);
	KEXPECT_EQ(zorka::linear_range_values_in_range(&r), 11U);

	KEXPECT_EQ(zorka::linear_range_get_selector_low(&r, 660000, &sel, &found), 0);
	KEXPECT_EQ(sel, 4U);
	KEXPECT_TRUE(found);
	KEXPECT_EQ(zorka::linear_range_get_selector_high(&r, 660000, &sel, &found), 0);
	KEXPECT_EQ(sel, 5U);
	KEXPECT_TRUE(found);
	KEXPECT_EQ(zorka::linear_range_get_selector_high(&r, 650000, &sel, &found), 0);
	KEXPECT_EQ(sel, 4U); // exact values do not round up

	KEXPECT_EQ(zorka::linear_range_get_selector_low(&r, 800000, &sel, &found), 0);
	KEXPECT_EQ(sel, 10U);
	KEXPECT_FALSE(found);
	KEXPECT_EQ(zorka::linear_range_get_selector_high(&r, 800000, &sel, &found), -EINVAL);
	KEXPECT_EQ(zorka::linear_range_get_selector_low(&r, 599999, &sel, &found), -EINVAL);
	KEXPECT_EQ(zorka::linear_range_get_selector_high(&r, 1, &sel, &found), 0);
	KEXPECT_EQ(sel, 0U);
	KEXPECT_FALSE(found);

	zorka::linear_range_get_selector_within(&r, 1, &sel);
	KEXPECT_EQ(sel, 0U);
	zorka::linear_range_get_selector_within(&r, 999999, &sel);
	KEXPECT_EQ(sel, 10U);
	zorka::linear_range_get_selector_within(&r, 624999, &sel);
	KEXPECT_EQ(sel, 1U);
}

KCASE(linear_range, arrays_and_flat_ranges)
{
	// Selectors 0-3 step 100 from 1000, then 4-7 step 500 from 1400; a flat
	// range (step 0) last.
	const zorka::linear_range r[] = {{1000, 0, 3, 100}, {1400, 4, 7, 500}, {5000, 8, 9, 0}};
	unsigned int v, sel;
	bool found;

	KEXPECT_EQ(zorka::linear_range_values_in_range_array(r, 3), 10U);
	KEXPECT_EQ(zorka::linear_range_values_in_range_array(r, 0), 0U);
	KEXPECT_EQ(zorka::linear_range_get_value_array(r, 3, 5, &v), 0);
	KEXPECT_EQ(v, 1900U);
	KEXPECT_EQ(zorka::linear_range_get_value_array(r, 3, 9, &v), 0);
	KEXPECT_EQ(v, 5000U);
	KEXPECT_EQ(zorka::linear_range_get_value_array(r, 3, 10, &v), -EINVAL);

	// 2000 is above the first range (selector 3, not found), found in the
	// second at selector 5 (value 1900).
	KEXPECT_EQ(zorka::linear_range_get_selector_low_array(r, 3, 2000, &sel, &found), 0);
	KEXPECT_EQ(sel, 5U);
	KEXPECT_TRUE(found);
	KEXPECT_EQ(zorka::linear_range_get_selector_low_array(r, 0, 2000, &sel, &found), -EINVAL);

	KEXPECT_EQ(zorka::linear_range_get_selector_low(&r[2], 5000, &sel, &found), 0);
	KEXPECT_EQ(sel, 8U);
	KEXPECT_EQ(zorka::linear_range_get_selector_high(&r[2], 5000, &sel, &found), 0);
	KEXPECT_EQ(sel, 9U);

	// A range whose values reach the top of unsigned int rounds up
	// without wrapping.
	const zorka::linear_range top = {0, 0, 1, 0xf0000000U};
	KEXPECT_EQ(zorka::linear_range_get_selector_high(&top, 0xe0000000U, &sel, &found), 0);
	KEXPECT_EQ(sel, 1U);
	KEXPECT_EQ(zorka::linear_range_values_in_range(nullptr), 0U);
}
