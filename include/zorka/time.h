// Calendar time, time spans and their conversions (kernel/time/time.cpp,
// kernel/time/timeconv.cpp).
#pragma once

#include <zorka/ktime.h>
#include <zorka/types.h>

namespace zorka {

using time64_t = s64;
using clockid_t = int;

// Clock ids (the user ABI's numbers).
#define CLOCK_REALTIME 0
#define CLOCK_MONOTONIC 1
#define CLOCK_MONOTONIC_RAW 4
#define CLOCK_BOOTTIME 7
#define CLOCK_TAI 11

constexpr time64_t TIME64_MAX = 0x7fffffffffffffffLL;
// Latest settable time: a 32-bit-safe upper bound the clock may be set to.
constexpr time64_t TIME_SETTOD_SEC_MAX = 8277292036LL;

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};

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

struct timezone {
	int tz_minuteswest;
	int tz_dsttime;
};
static_assert(sizeof(timezone) == 8);

// Seconds since 1970-01-01 00:00:00 UTC, plus `offset` seconds, as a
// proleptic Gregorian date and time.
void time64_to_tm(time64_t totalsecs, int offset, tm *result);
time64_t mktime64(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour,
		  unsigned int min, unsigned int sec);

void set_normalized_timespec64(timespec64 *ts, time64_t sec, s64 nsec);
timespec64 ns_to_timespec64(s64 nsec);
timespec64 timespec64_add_safe(timespec64 lhs, timespec64 rhs);
unsigned long timespec64_to_jiffies(const timespec64 *ts);
void jiffies_to_timespec64(unsigned long j, timespec64 *ts);

struct __kernel_old_timeval {
	s64 tv_sec;
	s64 tv_usec;
};
__kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec);

inline s64 timespec64_to_ns(const timespec64 *ts)
{
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return KTIME_MAX;
	if (ts->tv_sec <= -KTIME_SEC_MAX)
		return -KTIME_MAX;
	return ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec;
}

inline ktime_t timespec64_to_ktime(timespec64 ts) { return ktime_set(ts.tv_sec, ts.tv_nsec); }
inline timespec64 ktime_to_timespec64(ktime_t kt) { return ns_to_timespec64(kt); }

inline timespec64 timespec64_add(timespec64 a, timespec64 b)
{
	timespec64 r;
	set_normalized_timespec64(&r, a.tv_sec + b.tv_sec, (s64)a.tv_nsec + b.tv_nsec);
	return r;
}

inline timespec64 timespec64_sub(timespec64 a, timespec64 b)
{
	timespec64 r;
	set_normalized_timespec64(&r, a.tv_sec - b.tv_sec, (s64)a.tv_nsec - b.tv_nsec);
	return r;
}

inline int timespec64_compare(const timespec64 *a, const timespec64 *b)
{
	if (a->tv_sec < b->tv_sec)
		return -1;
	if (a->tv_sec > b->tv_sec)
		return 1;
	return a->tv_nsec < b->tv_nsec ? -1 : a->tv_nsec > b->tv_nsec;
}

// Seconds not negative, nanoseconds normalised, not past the settable end.
inline bool timespec64_valid_settod(const timespec64 *ts)
{
	if (ts->tv_sec < 0 || (unsigned long)ts->tv_nsec >= (unsigned long)NSEC_PER_SEC)
		return false;
	return ts->tv_sec < TIME_SETTOD_SEC_MAX;
}

} // namespace zorka
