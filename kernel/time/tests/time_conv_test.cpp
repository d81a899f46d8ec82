// Time-unit conversions and calendar arithmetic against reference
// arithmetic: 128-bit products, and a civil-date computation by whole eras.
#include <gtest/gtest.h>

#include <random>

#include "host_test.h"

#include <zorka/jiffies.h>
#include <zorka/time.h>

using namespace zorka;

namespace {

using u128 = unsigned __int128;

// Days since 1970-01-01 to a proleptic Gregorian date (reference).
void civil_from_days(s64 z, s64 *y, int *m, int *d)
{
	z += 719468;
	s64 era = (z >= 0 ? z : z - 146096) / 146097;
	s64 doe = z - era * 146097;
	s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	s64 mp = (5 * doy + 2) / 153;
	*d = (int)(doy - (153 * mp + 2) / 5 + 1);
	*m = (int)(mp < 10 ? mp + 3 : mp - 9);
	*y = yoe + era * 400 + (*m <= 2);
}

bool is_leap(s64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

} // namespace

TEST(time_conv, jiffies_and_clock_ticks)
{
	struct {
		unsigned int m;
		unsigned long j;
	} ms[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {1000, 250}, {0x7fffffff, 0x20000000},
		  {0x80000000u, MAX_JIFFY_OFFSET}, {0xffffffffu, MAX_JIFFY_OFFSET}};
	for (auto &c : ms)
		EXPECT_EQ(__msecs_to_jiffies(c.m), c.j) << c.m;

	EXPECT_EQ(__usecs_to_jiffies(1), 1UL);
	EXPECT_EQ(__usecs_to_jiffies(4000), 1UL);
	EXPECT_EQ(__usecs_to_jiffies(4001), 2UL);
	// Above the largest offset in microseconds (wrapped to 32 bits).
	unsigned int limit = (unsigned int)(MAX_JIFFY_OFFSET * 4000);
	EXPECT_EQ(__usecs_to_jiffies(limit), (limit + 3999ULL) / 4000);
	EXPECT_EQ(__usecs_to_jiffies(limit + 1), MAX_JIFFY_OFFSET);

	EXPECT_EQ(jiffies_to_msecs(250), 1000u);
	EXPECT_EQ(jiffies_to_usecs(0x40000000UL), (unsigned int)(0x40000000ULL * 4000));
	EXPECT_EQ(nsec_to_clock_t(9999999), 0ULL);
	EXPECT_EQ(jiffies_to_clock_t(3), 1UL);
	EXPECT_EQ(clock_t_to_jiffies(7378697629483820600UL), ~0UL);
	// Exact, where the plain product would overflow.
	EXPECT_EQ(clock_t_to_jiffies(7378697629483820599UL),
		  (unsigned long)((u128)7378697629483820599UL * 250 / 100));
	EXPECT_EQ(clock_t_to_jiffies(101), 252UL);
	EXPECT_EQ(nsecs_to_jiffies(7999999), 1UL);
}

TEST(time_conv, timespec_to_jiffies_rounds_up_like_exact_arithmetic)
{
	timespec64 one_ns = {0, 1};
	EXPECT_EQ(timespec64_to_jiffies(&one_ns), 1UL);
	timespec64 huge = {2199023255, 0};
	EXPECT_EQ(timespec64_to_jiffies(&huge), 2199023255UL * 250);

	std::mt19937_64 rng(7);
	for (int i = 0; i < 200000; i++) {
		timespec64 ts = {(s64)(rng() % 2199023255ULL), (long)(rng() % 1000000000)};
		u128 ns = (u128)ts.tv_sec * 1000000000 + (u64)ts.tv_nsec;
		u64 want = (u64)((ns + 3999999) / 4000000);
		// The scaled arithmetic may be one jiffy above exact rounding up,
		// never below it.
		u64 got = timespec64_to_jiffies(&ts);
		ASSERT_GE(got, want) << ts.tv_sec << "." << ts.tv_nsec;
		ASSERT_LE(got, want + 1) << ts.tv_sec << "." << ts.tv_nsec;
	}
}

TEST(time_conv, nanoseconds_to_timespec_are_normalised)
{
	timespec64 ts = ns_to_timespec64(-1);
	EXPECT_EQ(ts.tv_sec, -1);
	EXPECT_EQ(ts.tv_nsec, 999999999);
	ts = ns_to_timespec64(INT64_MIN);
	EXPECT_EQ((__int128)ts.tv_sec * 1000000000 + ts.tv_nsec, (__int128)INT64_MIN);

	std::mt19937_64 rng(9);
	for (int i = 0; i < 100000; i++) {
		s64 n = (s64)rng();
		ts = ns_to_timespec64(n);
		ASSERT_GE(ts.tv_nsec, 0);
		ASSERT_LT(ts.tv_nsec, 1000000000);
		ASSERT_EQ((__int128)ts.tv_sec * 1000000000 + ts.tv_nsec, (__int128)n);
	}

	timespec64 a = {0x7fffffffffffffffLL - 1, 999999999}, b = {1, 1};
	timespec64 sum = timespec64_add_safe(a, b);
	EXPECT_EQ(sum.tv_sec, 0x7fffffffffffffffLL);
	EXPECT_EQ(sum.tv_nsec, 0);
}

TEST(time_conv, calendar_matches_reference_in_both_directions)
{
	EXPECT_EQ(mktime64(1970, 1, 1, 0, 0, 0), 0);
	EXPECT_EQ(mktime64(2000, 3, 1, 0, 0, 0), 11017LL * 86400);
	// Hour 24 is midnight of the next day.
	EXPECT_EQ(mktime64(1999, 12, 31, 24, 0, 0), mktime64(2000, 1, 1, 0, 0, 0));

	std::mt19937_64 rng(11);
	for (int i = 0; i < 200000; i++) {
		// Dates from year 1 to about 9999, plus a random offset.
		s64 t = (s64)(rng() % (316000000000ULL)) - 62135596800LL;
		int offset = (int)(rng() % 200001) - 100000;
		zorka::tm r;
		time64_to_tm(t, offset, &r);

		s64 s = t + offset;
		s64 days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
		s64 rem = s - days * 86400;
		s64 y;
		int m, d;
		civil_from_days(days, &y, &m, &d);
		ASSERT_EQ(r.tm_year, y - 1900) << t;
		ASSERT_EQ(r.tm_mon, m - 1) << t;
		ASSERT_EQ(r.tm_mday, d) << t;
		ASSERT_EQ(r.tm_hour * 3600 + r.tm_min * 60 + r.tm_sec, rem) << t;
		ASSERT_EQ(r.tm_wday, (int)(((days % 7) + 11) % 7)) << t;
		static const int cum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
		ASSERT_EQ(r.tm_yday, cum[m - 1] + d - 1 + (m > 2 && is_leap(y))) << t;

		if (y >= 1)
			ASSERT_EQ(mktime64((unsigned int)y, (unsigned int)m, (unsigned int)d,
					   (unsigned int)r.tm_hour, (unsigned int)r.tm_min,
					   (unsigned int)r.tm_sec),
				  s)
				<< t;
	}
}
