// The timer wheel against a simple model: every timer fires exactly when
// its bucket (level by distance, expiry rounded up to the level's
// granularity) comes due, never early and at most one granularity late.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "host_test.h"

#include <zorka/cpumask.h>
#include <zorka/hrtimer.h>
#include <zorka/timekeeping.h>
#include <zorka/timer.h>

namespace zorka {
struct softirq_action;
void run_timer_softirq(softirq_action *h);
} // namespace zorka

using namespace zorka;

namespace {

// Reference: the bucket expiry of a timer armed at base clock clk.
unsigned long model_bucket_expiry(unsigned long expires, unsigned long clk)
{
	unsigned long delta = expires - clk;
	unsigned int lvl;
	for (lvl = 0; lvl < 8; lvl++) {
		unsigned long start = 63UL << (3 * lvl); // 63 x 8^lvl: start of level lvl + 1
		if (delta < start)
			break;
	}
	if (lvl == 8) {
		if ((long)delta < 0)
			return clk;
		if (delta >= 0x3f000000UL)
			expires = clk + (62UL << 24);
	}
	unsigned int shift = 3 * lvl;
	return ((expires + (1UL << shift)) >> shift) << shift;
}

struct probe {
	timer_list timer;
	unsigned long expires = 0;
	unsigned long fired_at = 0;
	int fired = 0;
	int order = 0;
};

int fire_seq;

void probe_fn(timer_list *t)
{
	probe *p = container_of(t, probe, timer);
	p->fired_at = jiffies;
	p->fired++;
	p->order = ++fire_seq;
}

class timer_wheel : public ::testing::Test {
protected:
	void SetUp() override
	{
		set_cpu_possible(0, true);
		set_cpu_online(0, true);
		jiffies = INITIAL_JIFFIES;
		hrtimers_init();
		timekeeping_init();
		init_timers();
		fire_seq = 0;
	}

	// One tick's worth of expiry at the current jiffies.
	void run() { run_timer_softirq(nullptr); }
};

} // namespace

TEST_F(timer_wheel, levels_and_granularity_of_the_geometry_table)
{
	struct {
		unsigned long delta;
		unsigned long bucket_delay; // bucket expiry - clk
	} cases[] = {
		{0, 1},         {62, 63},         // level 0: one jiffy after expiry
		{63, 64},       {503, 504},       // level 1: next multiple of 8 above
		{504, 512},     {4031, 4032},     // level 2: of 64
		{4032, 4096},   {32255, 32256},   // level 3: of 512
		{32256, 32768}, {0x3f000000UL, (62UL << 24) + (1UL << 24)}, // clamped on level 8
	};
	for (auto &c : cases) {
		probe p;
		timer_setup(&p.timer, probe_fn, 0);
		jiffies = 0x1000000000UL; // a multiple of every granularity
		init_timers();
		EXPECT_EQ(mod_timer(&p.timer, jiffies + c.delta), 0);
		u64 next = get_next_timer_interrupt(jiffies, 0);
		EXPECT_EQ(next, c.bucket_delay * TICK_NSEC) << "delta " << c.delta;
		// The timer's own expiry keeps the requested value.
		EXPECT_EQ(p.timer.expires, jiffies + c.delta);
		EXPECT_EQ(del_timer(&p.timer), 1);
	}
}

TEST_F(timer_wheel, random_timers_fire_exactly_when_the_model_says)
{
	std::mt19937_64 rng(1);
	std::vector<probe> probes(3000);
	unsigned long clk = jiffies;
	std::multimap<unsigned long, probe *> due;

	for (auto &p : probes) {
		timer_setup(&p.timer, probe_fn, 0);
		// Distances over every level, some in the past.
		int bits = (int)(rng() % 31);
		unsigned long delta = bits ? rng() % (1UL << bits) : 0;
		if (rng() % 50 == 0)
			delta = (unsigned long)-(long)(rng() % 100 + 1);
		p.expires = clk + delta;
		ASSERT_EQ(mod_timer(&p.timer, p.expires), 0);
	}
	// Re-arm some (moving them) and cancel some.
	for (size_t i = 0; i < probes.size(); i += 7) {
		probes[i].expires = clk + rng() % 100000;
		EXPECT_EQ(mod_timer(&probes[i].timer, probes[i].expires), 1);
	}
	for (size_t i = 3; i < probes.size(); i += 11)
		EXPECT_EQ(del_timer(&probes[i].timer), 1);
	for (size_t i = 0; i < probes.size(); i++)
		if (timer_pending(&probes[i].timer))
			due.emplace(model_bucket_expiry(probes[i].expires, clk), &probes[i]);

	int expected_fired = 0;
	while (!due.empty()) {
		unsigned long next = due.begin()->first;
		// The idle query sees the same next event.
		EXPECT_EQ(get_next_timer_interrupt(jiffies, 0), (next - jiffies) * TICK_NSEC);
		// A jiffy before it nothing fires.
		if (next - 1 != jiffies) {
			jiffies = next - 1;
			int before = fire_seq;
			run();
			ASSERT_EQ(fire_seq, before) << "early expiry before " << next;
		}
		jiffies = next;
		run();
		auto range = due.equal_range(next);
		for (auto it = range.first; it != range.second; ++it) {
			probe *p = it->second;
			ASSERT_EQ(p->fired, 1) << "expires " << p->expires << " due " << next;
			ASSERT_EQ(p->fired_at, next);
			EXPECT_GT((long)(p->fired_at - p->expires), 0);
		}
		expected_fired += (int)due.count(next);
		due.erase(range.first, range.second);
		// Nothing else fired.
		ASSERT_EQ(fire_seq, expected_fired);
	}
	for (size_t i = 3; i < probes.size(); i += 11)
		EXPECT_EQ(probes[i].fired, 0);
	EXPECT_EQ(get_next_timer_interrupt(jiffies, 0), (u64)KTIME_MAX);
}

TEST_F(timer_wheel, one_bucket_runs_newest_first_and_coarser_levels_first)
{
	probe a, b, c, coarse;
	for (probe *p : {&a, &b, &c, &coarse})
		timer_setup(&p->timer, probe_fn, 0);
	jiffies = 0x100000000UL;
	init_timers();
	mod_timer(&a.timer, jiffies + 10);
	mod_timer(&b.timer, jiffies + 10);
	mod_timer(&c.timer, jiffies + 10);
	// Level 1: +70 rounds up to +72.
	mod_timer(&coarse.timer, jiffies + 70);
	jiffies += 11;
	run();
	EXPECT_EQ(c.order, 1);
	EXPECT_EQ(b.order, 2);
	EXPECT_EQ(a.order, 3);
	EXPECT_EQ(coarse.fired, 0);
	jiffies += 61;
	run();
	EXPECT_EQ(coarse.fired_at, 0x100000000UL + 72);
}

TEST_F(timer_wheel, arming_results_and_shortcuts)
{
	probe p;
	timer_setup(&p.timer, probe_fn, 0);
	unsigned long j = jiffies;

	EXPECT_EQ(mod_timer_pending(&p.timer, j + 100), 0);
	EXPECT_FALSE(timer_pending(&p.timer));
	EXPECT_EQ(timer_reduce(&p.timer, j + 100), 0); // arms a non-pending timer
	EXPECT_TRUE(timer_pending(&p.timer));
	EXPECT_EQ(timer_reduce(&p.timer, j + 200), 1); // later: untouched
	EXPECT_EQ(p.timer.expires, j + 100);
	EXPECT_EQ(timer_reduce(&p.timer, j + 50), 1);  // earlier: moved
	EXPECT_EQ(p.timer.expires, j + 50);
	EXPECT_EQ(mod_timer(&p.timer, j + 50), 1);     // unchanged
	EXPECT_EQ(mod_timer(&p.timer, j + 51), 1);     // moved to the next bucket
	EXPECT_EQ(mod_timer_pending(&p.timer, j + 300), 1);
	EXPECT_EQ(try_to_del_timer_sync(&p.timer), 1);
	EXPECT_EQ(del_timer(&p.timer), 0);
	EXPECT_EQ(del_timer_sync(&p.timer), 0);
	// A removed timer carries the poison in its next link.
	EXPECT_EQ(p.timer.entry.next, TIMER_ENTRY_STATIC);

	// Expiry already past: fires when the clock is next processed.
	probe late;
	timer_setup(&late.timer, probe_fn, 0);
	jiffies += 5;
	mod_timer(&late.timer, jiffies - 3);
	run();
	EXPECT_EQ(late.fired, 1);
	EXPECT_EQ(late.fired_at, jiffies);
}

TEST_F(timer_wheel, a_callback_may_rearm_its_own_timer)
{
	static int runs;
	runs = 0;
	timer_list t;
	timer_setup(&t, [](timer_list *self) {
		if (++runs < 3)
			mod_timer(self, jiffies + 1);
	}, 0);
	mod_timer(&t, jiffies);
	for (int i = 0; i < 10; i++) {
		jiffies++;
		run();
	}
	EXPECT_EQ(runs, 3);
	EXPECT_FALSE(timer_pending(&t));
}

TEST_F(timer_wheel, jiffy_rounding)
{
	jiffies = 1000; // nothing before 1000 is in the future
	struct {
		unsigned long j;
		int cpu;
		unsigned long round, up;
	} cases[] = {
		{1250 + 61, 0, 1250, 1500}, // remainder 61 rounds down
		{1250 + 62, 0, 1500, 1500}, // 62 rounds up
		{1500, 0, 1500, 1750},      // up adds a whole second on a multiple
		{1250 + 55, 2, 1250 - 6, 1500 - 6}, // CPU 2: boundaries move by 6
		{1001, 0, 1001, 1250},      // not in the future: the input
	};
	for (auto &c : cases) {
		EXPECT_EQ(__round_jiffies(c.j, c.cpu), c.round) << c.j << " cpu " << c.cpu;
		EXPECT_EQ(__round_jiffies_up(c.j, c.cpu), c.up) << c.j << " cpu " << c.cpu;
		EXPECT_EQ(__round_jiffies_relative(c.j - 1000, c.cpu), c.round - 1000);
	}
}
