// Time units and their conversions. One jiffy is 4 ms (HZ 250); the clock
// tick user space sees is 10 ms (USER_HZ 100). Each result is the formula's,
// truncation included.
#include <zorka/jiffies.h>
#include <zorka/time.h>

namespace zorka {

unsigned int jiffies_to_msecs(unsigned long j) { return (unsigned int)(j * 4); }
unsigned int jiffies_to_usecs(unsigned long j) { return (unsigned int)(j * 4000); }
u64 jiffies64_to_msecs(u64 j) { return j * 4; }
u64 jiffies64_to_nsecs(u64 j) { return j * TICK_NSEC; }

unsigned long __msecs_to_jiffies(unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return ((unsigned long)m + 3) / 4;
}

unsigned long __usecs_to_jiffies(unsigned int u)
{
	// The largest jiffies offset in microseconds, wrapped to 32 bits.
	if (u > (unsigned int)(MAX_JIFFY_OFFSET * TICK_USEC))
		return MAX_JIFFY_OFFSET;
	return ((unsigned long)u + TICK_USEC - 1) / TICK_USEC;
}

unsigned long nsecs_to_jiffies(u64 n) { return n / TICK_NSEC; }
u64 nsecs_to_jiffies64(u64 n) { return n / TICK_NSEC; }
unsigned long jiffies_to_clock_t(unsigned long j) { return j * TICK_NSEC / 10000000; }
u64 jiffies_64_to_clock_t(u64 j) { return j * TICK_NSEC / 10000000; }

unsigned long clock_t_to_jiffies(unsigned long x)
{
	// Beyond this the result does not fit.
	if (x >= 7378697629483820600UL)
		return ~0UL;
	// x x 250 / 100 without the intermediate product overflowing.
	return x / 2 * 5 + (x % 2) * 5 / 2;
}

u64 nsec_to_clock_t(u64 n) { return n / 10000000; }

unsigned long timespec64_to_jiffies(const timespec64 *ts)
{
	// 2^53 / TICK_NSEC rounded up, and HZ << 24.
	constexpr u64 nsec_jiffie_sc = 2251799814ULL;
	constexpr u64 sec_conversion = 4194304000ULL;
	// The most seconds a jiffies offset represents here.
	constexpr s64 max_sec_in_jiffies = 2199023255LL;
	if (ts->tv_sec >= max_sec_in_jiffies)
		return (unsigned long)max_sec_in_jiffies * HZ;
	u64 sec = (u64)ts->tv_sec;
	u64 nsec = (u64)ts->tv_nsec;
	return (sec * sec_conversion + (((nsec + TICK_NSEC - 1) * nsec_jiffie_sc) >> 29)) >> 24;
}

void jiffies_to_timespec64(unsigned long j, timespec64 *ts)
{
	u64 ns = j * TICK_NSEC;
	ts->tv_sec = (time64_t)(ns / NSEC_PER_SEC);
	ts->tv_nsec = (long)(ns % NSEC_PER_SEC);
}

timespec64 ns_to_timespec64(s64 nsec)
{
	timespec64 ts = {0, 0};
	if (nsec > 0) {
		ts.tv_sec = nsec / NSEC_PER_SEC;
		ts.tv_nsec = (long)(nsec % NSEC_PER_SEC);
	} else if (nsec < 0) {
		// Negative: round the seconds down so the nanoseconds stay
		// normalised; -nsec - 1 cannot overflow.
		u64 c = ((u64)(-(nsec + 1))) / NSEC_PER_SEC;
		ts.tv_sec = -(s64)c - 1;
		ts.tv_nsec = (long)(nsec + (s64)c * NSEC_PER_SEC + NSEC_PER_SEC);
	}
	return ts;
}

__kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec)
{
	timespec64 ts = ns_to_timespec64(nsec);
	return {ts.tv_sec, ts.tv_nsec / 1000};
}

void set_normalized_timespec64(timespec64 *ts, time64_t sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		++sec;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		--sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = (long)nsec;
}

timespec64 timespec64_add_safe(timespec64 lhs, timespec64 rhs)
{
	// Unsigned, so an overflow wraps instead of being undefined.
	u64 sec = (u64)lhs.tv_sec + (u64)rhs.tv_sec;
	s64 nsec = (s64)lhs.tv_nsec + rhs.tv_nsec;
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		sec++;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		sec--;
	}
	timespec64 res = {(time64_t)sec, (long)nsec};
	if (res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec) {
		res.tv_sec = TIME64_MAX;
		res.tv_nsec = 0;
	}
	return res;
}

time64_t mktime64(unsigned int year0, unsigned int mon0, unsigned int day, unsigned int hour,
		  unsigned int min, unsigned int sec)
{
	unsigned int mon = mon0, year = year0;

	// March is month 1 of the computation: February, last, carries the
	// leap day.
	if (0 >= (int)(mon -= 2)) {
		mon += 12;
		year -= 1;
	}
	u64 days = (u64)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) +
		   (u64)year * 365 - 719499;
	return (time64_t)(((days * 24 + hour) * 60 + min) * 60 + sec);
}

} // namespace zorka
