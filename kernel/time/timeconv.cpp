// Seconds to calendar dates, by whole 400-year eras (146097 days), so any
// 64-bit second count within range converts without a loop over years.
#include <zorka/time.h>

namespace zorka {

void time64_to_tm(time64_t totalsecs, int offset, tm *result)
{
	constexpr s64 secs_per_day = 86400;
	s64 t = totalsecs + offset;
	s64 days = t / secs_per_day;
	s64 rem = t % secs_per_day;

	if (rem < 0) {
		rem += secs_per_day;
		days--;
	}
	result->tm_hour = (int)(rem / 3600);
	rem %= 3600;
	result->tm_min = (int)(rem / 60);
	result->tm_sec = (int)(rem % 60);
	// 1970-01-01 was a Thursday.
	result->tm_wday = (int)(((days % 7) + 4 + 7) % 7);

	// Count from 0000-03-01 so that the leap day ends each year.
	s64 z = days + 719468;
	s64 era = (z >= 0 ? z : z - 146096) / 146097;
	s64 doe = z - era * 146097;					// 0..146096
	s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // 0..399
	s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);		// from March 1
	s64 mp = (5 * doy + 2) / 153;					// 0 = March
	s64 year = yoe + era * 400 + (mp >= 10);
	int mon = (int)(mp < 10 ? mp + 2 : mp - 10);			// 0 = January
	bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;

	result->tm_mday = (int)(doy - (153 * mp + 2) / 5 + 1);
	result->tm_mon = mon;
	result->tm_year = (long)(year - 1900);
	result->tm_yday = (int)(mon >= 2 ? doy + 59 + leap : doy - 306);
}

} // namespace zorka
