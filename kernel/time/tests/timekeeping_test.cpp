// Clock-source conversion factors against 128-bit reference arithmetic,
// clock-source selection, and the timekeeper driven tick by tick on a fake
// counter: accumulation, catching up after long idle periods, and the
// steering of the monotonic mult towards the nominal tick length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include "host_test.h"

#include <zorka/clocksource.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/hrtimer.h>
#include <zorka/timekeeping.h>
#include <zorka/timer.h>

#include "kernel/time/timekeeping_internal.h"

extern "C" int clocksource_done_booting();
namespace zorka {
int ntp_tick_adj_setup(char *str);
}

using namespace zorka;

namespace {

using u128 = unsigned __int128;

u64 fake_cycles;
u64 fake_read(clocksource *) { return fake_cycles; }

clocksource make_fake(const char *name, int rating, u64 mask)
{
	clocksource cs = {};
	cs.read = fake_read;
	cs.mask = mask;
	cs.name = name;
	cs.rating = rating;
	cs.flags = CLOCK_SOURCE_IS_CONTINUOUS;
	return cs;
}

class timekeeping : public ::testing::Test {
protected:
	void SetUp() override
	{
		set_cpu_possible(0, true);
		set_cpu_online(0, true);
		hrtimers_init();
		timekeeping_init();
	}

	// Installs a counter of the given frequency as the timekeeper's clock.
	void use_counter(clocksource *cs, u32 freq)
	{
		__clocksource_update_freq_scale(cs, 1, freq);
		ASSERT_EQ(timekeeping_notify(cs), 0);
	}
};

} // namespace

TEST(clocksource_math, mult_shift_matches_wide_arithmetic)
{
	const u32 freqs[] = {32768, 1000000, 19200000, 24000000, 54000000, 62500000, 100000000,
			     1000000000, 4000000000u};
	const u32 maxsecs[] = {1, 10, 600, 3600, 86400};
	for (u32 from : freqs) {
		for (u32 maxsec : maxsecs) {
			u32 mult, shift;
			clocks_calc_mult_shift(&mult, &shift, from, 1000000000, maxsec);
			ASSERT_GT(mult, 0u);
			ASSERT_LE(shift, 32u);
			// mult is the rounded ratio at this shift.
			u128 want = (((u128)1000000000 << shift) + from / 2) / from;
			ASSERT_EQ((u128)mult, want) << from << " Hz over " << maxsec << " s";
			// maxsec of cycles times mult stays within 64 bits...
			u128 cycles = (u128)maxsec * from;
			EXPECT_LT(cycles * mult >> 64, (u128)2) << from << " " << maxsec;
			// ... and one more bit of shift would not.
			if (shift < 32) {
				u128 next = (((u128)1000000000 << (shift + 1)) + from / 2) / from;
				u64 acc_cycles = (u64)(((u64)maxsec * from) >> 32);
				int sftacc = 32;
				while (acc_cycles) {
					acc_cycles >>= 1;
					sftacc--;
				}
				EXPECT_NE(next >> sftacc, (u128)0) << from << " " << maxsec;
			}
			// The conversion is exact to the rounding of mult.
			u64 c = (u64)cycles;
			u128 exact = (u128)c * 1000000000 / from;
			u128 got = ((u128)c * mult) >> shift;
			u128 err = got > exact ? got - exact : exact - got;
			u128 bound = ((u128)c << shift) / 2 / ((u128)1 << shift) / mult + 2;
			EXPECT_LE(err, bound + ((u128)c >> shift) + 1) << from << " " << maxsec;
		}
	}
}

TEST(clocksource_math, limits_of_a_56_bit_54_mhz_counter)
{
	clocksource cs = make_fake("fake54", 300, CLOCKSOURCE_MASK(56));
	zorka_test::klog_clear();
	__clocksource_update_freq_scale(&cs, 1, 54000000);

	// The conversion range is cut to 600 s for a wide counter.
	u32 mult, shift;
	clocks_calc_mult_shift(&mult, &shift, 54000000, 1000000000, 600);
	EXPECT_EQ(cs.mult, mult);
	EXPECT_EQ(cs.shift, shift);
	EXPECT_EQ(cs.maxadj, (u32)((u64)mult * 11 / 100));

	u64 max_cycles = std::min((u64)(~0ULL / ((u64)cs.mult + cs.maxadj)), cs.mask);
	EXPECT_EQ(cs.max_cycles, max_cycles);
	// Half of what the lowest steered mult covers.
	u64 max_idle = (u64)(((u128)max_cycles * (cs.mult - cs.maxadj)) >> cs.shift) / 2;
	EXPECT_EQ(cs.max_idle_ns, max_idle);
	EXPECT_EQ(cs.uncertainty_margin, 200000u);
	char line[200];
	snprintf(line, sizeof(line),
		 "clocksource: fake54: mask: 0xffffffffffffff max_cycles: 0x%llx, max_idle_ns: %lld ns",
		 (unsigned long long)max_cycles, (long long)max_idle);
	EXPECT_NE(zorka_test::klog().find(line), std::string::npos) << zorka_test::klog();
}

TEST(clocksource_math, user_written_names)
{
	char dst[32];
	EXPECT_EQ(sysfs_get_uname("jiffies\n", dst, 8), 8);
	EXPECT_STREQ(dst, "jiffies");
	EXPECT_EQ(sysfs_get_uname("\n", dst, 1), 1);
	EXPECT_STREQ(dst, "");
	char long_name[33];
	std::fill(long_name, long_name + 32, (char)'a');
	EXPECT_EQ(sysfs_get_uname(long_name, dst, 32), -EINVAL);
	EXPECT_EQ(sysfs_get_uname(long_name, dst, 0), -EINVAL);
}

TEST_F(timekeeping, ticks_accumulate_exactly_on_a_62_5_mhz_counter)
{
	static clocksource cs = make_fake("fake62", 350, CLOCKSOURCE_MASK(56));
	fake_cycles = 1000;
	use_counter(&cs, 62500000);
	const timekeeper *tk = timekeeper_snapshot();
	EXPECT_EQ(tk->cycle_interval, 250000u); // one 4 ms tick

	ktime_t start = ktime_get();
	u64 start_cycles = fake_cycles;
	for (int i = 1; i <= 1000; i++) {
		fake_cycles += 250000;
		update_wall_time();
		ASSERT_EQ(ktime_get() - start, (ktime_t)i * 4000000);
	}
	// A long idle period: one advance catches up and leaves less than one
	// interval unaccounted.
	fake_cycles += 250000ULL * 1000000 + 1234;
	update_wall_time();
	EXPECT_LT(fake_cycles - tk->tkr_mono.cycle_last, tk->cycle_interval);
	u64 ns = (u64)((u128)(fake_cycles - start_cycles) * 1000000000 / 62500000);
	EXPECT_EQ((u64)(ktime_get() - start), ns);
	EXPECT_EQ((u64)(ktime_get_raw() - ktime_get_raw()), 0u);

	// Nothing advances in between whole intervals.
	u64 sec = tk->xtime_sec;
	fake_cycles += 100;
	update_wall_time();
	EXPECT_EQ(tk->xtime_sec, sec);
}

TEST_F(timekeeping, an_inexact_mult_is_followed_exactly_over_an_hour)
{
	// 19.2 MHz: a tick is exactly 76800 cycles, but a cycle is not a
	// whole number of nanoseconds. The monotonic clock is the counter
	// times the clock's mult, accumulated tick by tick without loss.
	static clocksource cs = make_fake("fake19", 360, CLOCKSOURCE_MASK(56));
	fake_cycles = 0;
	use_counter(&cs, 19200000);
	const timekeeper *tk = timekeeper_snapshot();
	ASSERT_EQ(tk->cycle_interval, 76800u);

	ktime_t start = ktime_get();
	const int ticks = 250 * 3600;
	for (int i = 0; i < ticks; i++) {
		fake_cycles += 76800;
		update_wall_time();
		if (i % 997 == 0) {
			u64 nominal = (u64)(((u128)fake_cycles * cs.mult) >> cs.shift);
			ASSERT_LE(std::llabs((s64)((u64)(ktime_get() - start) - nominal)), 1) << i;
			ASSERT_EQ(tk->tkr_mono.mult, cs.mult);
		}
	}
	// Against exact arithmetic the rounding of mult is the only error:
	// far below a part per million.
	u64 exact = (u64)((u128)fake_cycles * 1000000000 / 19200000);
	EXPECT_LT(std::llabs((s64)((u64)(ktime_get() - start) - exact)), 3600 * 1000);
}

TEST_F(timekeeping, steering_follows_an_adjusted_tick_length)
{
	// One microsecond more per 4 ms tick (250 ppm fast).
	char adj[] = "1000";
	ASSERT_EQ(ntp_tick_adj_setup(adj), 1);
	static clocksource cs = make_fake("fake19b", 361, CLOCKSOURCE_MASK(56));
	fake_cycles = 0;
	use_counter(&cs, 19200000);
	const timekeeper *tk = timekeeper_snapshot();

	ktime_t start = ktime_get();
	const int ticks = 250 * 600;
	s64 worst = 0, first = 0;
	bool have_first = false;
	for (int i = 1; i <= ticks; i++) {
		fake_cycles += 76800;
		update_wall_time();
		if (i > 250 && i % 101 == 0) {
			// The tick length less what the rounding of the clock's own
			// mult loses per tick (the remainder is not steered away).
			s64 lost = (s64)(((__int128)i * tk->xtime_remainder) >> tk->tkr_mono.shift);
			s64 err = (s64)((u64)(ktime_get() - start) - ((u64)i * 4001000 - (u64)lost));
			// The rate is steered from the second tick on: the first
			// tick's difference stays as a constant offset.
			if (!have_first) {
				first = err;
				have_first = true;
			}
			worst = std::max(worst, (s64)std::llabs(err - first));
			// The target mult, or one above it while behind.
			u32 target = (u32)((((4001000ULL << 32) >> tk->ntp_error_shift) -
					    (u64)tk->xtime_remainder) / tk->cycle_interval);
			ASSERT_LE(tk->tkr_mono.mult - target, 1u) << i;
		}
	}
	EXPECT_LT(worst, 50);
	EXPECT_LT(std::llabs(first), 1100);
	char zero[] = "0";
	ntp_tick_adj_setup(zero);
	timespec64 none = {0, 0};
	timekeeping_inject_offset(&none); // clears the NTP state
}

TEST_F(timekeeping, setting_the_wall_clock)
{
	static clocksource cs = make_fake("fake62b", 340, CLOCKSOURCE_MASK(56));
	fake_cycles = 5;
	use_counter(&cs, 62500000);

	timespec64 ts = {1700000000, 5};
	EXPECT_EQ(do_settimeofday64(&ts), 0);
	timespec64 now;
	ktime_get_real_ts64(&now);
	EXPECT_EQ(now.tv_sec, 1700000000);
	EXPECT_EQ(now.tv_nsec, 5);
	EXPECT_EQ(ktime_get_real() - ktime_get(), ktime_set(1700000000, 5) - ktime_get());
	EXPECT_EQ(ktime_get_real_seconds(), 1700000000);

	// Before boot: refused, the clock stays.
	fake_cycles += 62500000ULL * 10;
	ktime_get_real_ts64(&now);
	timespec64 before_boot = {1, 0};
	EXPECT_EQ(do_settimeofday64(&before_boot), -22);
	timespec64 after;
	ktime_get_real_ts64(&after);
	EXPECT_EQ(after.tv_sec, now.tv_sec);

	timespec64 bad = {0, 1000000000};
	EXPECT_EQ(do_settimeofday64(&bad), -22);
	timespec64 step = {-1, 0};
	EXPECT_EQ(timekeeping_inject_offset(&step), 0);
	ktime_get_real_ts64(&after);
	EXPECT_EQ(after.tv_sec, now.tv_sec - 1);
}

TEST_F(timekeeping, selection_prefers_rating_then_registration_order)
{
	static clocksource a = make_fake("sel_a", 500, CLOCKSOURCE_MASK(56));
	static clocksource b = make_fake("sel_b", 500, CLOCKSOURCE_MASK(56));
	clocksource_done_booting();
	ASSERT_EQ(__clocksource_register_scale(&a, 1, 62500000), 0);
	ASSERT_EQ(__clocksource_register_scale(&b, 1, 62500000), 0);
	EXPECT_STREQ(clocksource_current_name(), "sel_a");
	// An override wins at the next selection.
	clocksource_set_override("sel_b");
	clocksource_change_rating(&a, 500);
	EXPECT_STREQ(clocksource_current_name(), "sel_b");
	clocksource_set_override("");
	// Unbinding the current one falls back to the best other one.
	EXPECT_EQ(clocksource_unregister(&b), 0);
	EXPECT_STREQ(clocksource_current_name(), "sel_a");
}
