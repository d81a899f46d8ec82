// Calendar time (kernel/time/timeconv.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

using time64_t = s64;

// Broken-down time: years since 1900, months 0-11, days of the year 0-365.
struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;
	long tm_year;
	int tm_wday;
	int tm_yday;
};

// Seconds since 1970-01-01 00:00:00 UTC, plus `offset` seconds, as a
// proleptic Gregorian date and time.
void time64_to_tm(time64_t totalsecs, int offset, tm *result);

} // namespace zorka
