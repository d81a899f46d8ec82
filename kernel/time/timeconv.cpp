// Seconds to calendar dates with a Euclidean-affine computation on a
// calendar whose year starts on 1 March, all in unsigned arithmetic: a
// whole number of 400-year cycles is added first so that every
// representable time gives a positive day count.
#include <zorka/time.h>

namespace zorka {

void time64_to_tm(time64_t totalsecs, int offset, tm *result)
{
	constexpr s64 secs_per_day = 86400;
	// 719468 days from 0000-03-01 to 1970-01-01, plus whole 400-year cycles.
	constexpr u64 days_shift = 2305843009213814918ULL;
	constexpr u64 years_shift = 6313183731940000ULL;

	s64 days = totalsecs / secs_per_day;
	s64 rem = totalsecs % secs_per_day + offset;
	while (rem < 0) {
		rem += secs_per_day;
		--days;
	}
	while (rem >= secs_per_day) {
		rem -= secs_per_day;
		++days;
	}
	result->tm_hour = (int)(rem / 3600);
	rem %= 3600;
	result->tm_min = (int)(rem / 60);
	result->tm_sec = (int)(rem % 60);

	// 1970-01-01 was a Thursday.
	int wday = (int)((days + 4) % 7);
	result->tm_wday = wday < 0 ? wday + 7 : wday;

	u64 udays = (u64)days + days_shift;
	u64 n = 4 * udays + 3;
	u64 century = n / 146097;
	u64 day_of_century = (n % 146097) / 4;

	u64 u = 2939745ULL * (4 * day_of_century + 3);
	u64 year_of_century = u >> 32;
	u64 day_of_year = (u & 0xffffffff) / 2939745 / 4;

	u64 year = 100 * century + year_of_century;
	bool leap = year_of_century ? !(year_of_century % 4) : !(century % 4);

	u64 v = 2141 * day_of_year + 132377;
	u64 month = v >> 16;
	u64 day = (v & 0xffff) / 2141 + 1;

	if (day_of_year >= 306) {
		month -= 12;
		year += 1;
		result->tm_yday = (int)(day_of_year - 306);
	} else {
		result->tm_yday = (int)(day_of_year + 59 + leap);
	}
	result->tm_mon = (int)month;
	result->tm_mday = (int)day;
	result->tm_year = (long)(year - years_shift - 1900);
}

} // namespace zorka
