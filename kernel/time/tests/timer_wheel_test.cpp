// The timer wheel against a simple model: every timer fires exactly when
// its bucket (level by distance, expiry rounded up to the level's
// granularity) comes due, never early and at most one granularity late.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "host_test.h"

#include <zorka/cpumask.h>
#include <zorka/hrtimer.h>
#include <zorka/timekeeping.h>
#include <zorka/timer.h>

// Two CPUs' bases must be distinct: every CPU gets its own per-CPU unit.
[[maybe_unused]] const bool per_cpu_units = (zorka_test::setup_host_per_cpu_areas(), true);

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

namespace {

// CPU 1 goes away with timers queued; CPU 0 takes them over.
class timer_hotplug : public timer_wheel {
protected:
	void SetUp() override
	{
		set_cpu_possible(1, true);
		set_cpu_online(1, true);
		timer_wheel::SetUp();
		hrtimers_prepare_cpu(1);
	}
	void TearDown() override
	{
		host_cpu_id = 0;
		set_cpu_online(1, false);
		set_cpu_possible(1, false);
	}
	void run_on(unsigned int cpu)
	{
		host_cpu_id = cpu;
		run();
		host_cpu_id = 0;
	}
};

TEST_F(timer_hotplug, init_timer_cpus_sets_up_both_bases_of_each_possible_cpu)
{
	// A timer armed on each CPU and base expires there, on time.
	probe p[4];
	for (unsigned int i = 0; i < 4; i++) {
		host_cpu_id = i / 2;
		timer_setup(&p[i].timer, probe_fn, (i & 1) ? TIMER_DEFERRABLE : 0);
		mod_timer(&p[i].timer, jiffies + 1);
		EXPECT_EQ(p[i].timer.flags & TIMER_CPUMASK, i / 2);
	}
	host_cpu_id = 0;
	jiffies += 2;
	run_on(0);
	EXPECT_EQ(p[0].fired + p[1].fired, 2);
	EXPECT_EQ(p[2].fired + p[3].fired, 0) << "CPU 0 ran CPU 1's timers";
	run_on(1);
	EXPECT_EQ(p[2].fired + p[3].fired, 2);
}

TEST_F(timer_hotplug, dead_cpu_timers_move_and_fire_in_expiry_order)
{
	const unsigned long deltas[] = {1, 7, 63, 64, 100, 511, 600, 5000, 40000};
	const unsigned int n = sizeof(deltas) / sizeof(deltas[0]);
	probe p[n];

	host_cpu_id = 1;
	for (unsigned int i = 0; i < n; i++) {
		// Every third one deferrable: both bases move.
		timer_setup(&p[i].timer, probe_fn, i % 3 == 2 ? TIMER_DEFERRABLE : 0);
		p[i].expires = jiffies + deltas[i];
		mod_timer(&p[i].timer, p[i].expires);
	}
	host_cpu_id = 0;
	// CPU 1 stops ticking: its clock lags the survivor's.
	jiffies += 3;
	run_on(0);
	set_cpu_online(1, false);
	unsigned long clk = jiffies;
	EXPECT_EQ(timers_dead_cpu(1), 0);

	for (unsigned int i = 0; i < n; i++) {
		EXPECT_TRUE(timer_pending(&p[i].timer)) << i;
		EXPECT_EQ(p[i].timer.flags & TIMER_CPUMASK, 0u) << i;
	}
	unsigned long last = clk + 50000;
	while (jiffies != last) {
		jiffies++;
		run_on(0);
		run_on(1); // the dead CPU's bases are empty
	}
	for (unsigned int i = 0; i < n; i++) {
		EXPECT_EQ(p[i].fired, 1) << i;
		// One already due fires on the survivor's next tick.
		EXPECT_EQ(p[i].fired_at, std::max(model_bucket_expiry(p[i].expires, clk), clk + 1)) << i;
		EXPECT_GE(p[i].fired_at, p[i].expires) << i;
		if (i)
			EXPECT_GT(p[i].order, p[i - 1].order) << i;
	}
}

TEST_F(timer_hotplug, a_revived_cpu_has_no_stale_pending_buckets)
{
	probe p;
	host_cpu_id = 1;
	timer_setup(&p.timer, probe_fn, 0);
	mod_timer(&p.timer, jiffies + 10);
	host_cpu_id = 0;
	set_cpu_online(1, false);
	timers_dead_cpu(1);

	timers_prepare_cpu(1);
	set_cpu_online(1, true);
	host_cpu_id = 1;
	// A removal makes the base recompute its next expiry from the
	// pending bits: none may remain from before.
	timer_list t;
	timer_setup(&t, probe_fn, 0);
	mod_timer(&t, jiffies + 1000);
	del_timer(&t);
	EXPECT_EQ(get_next_timer_interrupt(jiffies, 0), (u64)KTIME_MAX);
	host_cpu_id = 0;
	del_timer(&p.timer);
}

TEST_F(timer_hotplug, dead_cpu_hrtimers_move_in_expiry_order)
{
	static std::vector<int> fired;
	fired.clear();
	struct ht {
		hrtimer t;
		int id;
	} h[3];
	host_cpu_id = 1;
	const ktime_t at[3] = {3000000, 1000000, 2000000};
	for (int i = 0; i < 3; i++) {
		hrtimer_init(&h[i].t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		h[i].id = i;
		h[i].t.function = [](hrtimer *t) {
			fired.push_back(((ht *)t)->id);
			return HRTIMER_NORESTART;
		};
		hrtimer_start(&h[i].t, at[i], HRTIMER_MODE_ABS);
	}
	host_cpu_id = 0;
	EXPECT_EQ(hrtimer_get_next_event(), (u64)KTIME_MAX);
	set_cpu_online(1, false);
	EXPECT_EQ(hrtimers_dead_cpu(1), 0);
	EXPECT_EQ(hrtimer_get_next_event(), 1000000u) << "earliest moved timer";
	host_cpu_id = 1;
	EXPECT_EQ(hrtimer_get_next_event(), (u64)KTIME_MAX) << "left on the dead CPU";
	host_cpu_id = 0;
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(hrtimer_active(&h[i].t)) << i;
	// Cancelling through the moved base works and empties it.
	EXPECT_EQ(hrtimer_try_to_cancel(&h[1].t), 1);
	EXPECT_EQ(hrtimer_get_next_event(), 2000000u);
	EXPECT_EQ(hrtimer_try_to_cancel(&h[2].t), 1);
	EXPECT_EQ(hrtimer_try_to_cancel(&h[0].t), 1);
	EXPECT_EQ(hrtimer_get_next_event(), (u64)KTIME_MAX);
}

// del_timer_sync from CPU 0 while the callback runs on CPU 1 and re-arms
// itself: it returns only after the callback has returned, and the timer
// is then neither pending nor running.
TEST_F(timer_hotplug, del_timer_sync_waits_for_a_callback_on_another_cpu)
{
	static std::atomic<int> entered, release, finished;
	entered = release = finished = 0;
	static timer_list t;
	timer_setup(&t, [](timer_list *self) {
		entered = 1;
		while (!release)
			std::this_thread::yield();
		mod_timer(self, jiffies + 1);
		finished++;
	}, 0);
	host_cpu_id = 1;
	mod_timer(&t, jiffies + 1);
	host_cpu_id = 0;
	jiffies += 2;

	std::thread cpu1([this] { run_on(1); });
	while (!entered)
		std::this_thread::yield();
	std::atomic<int> seen_finished{-1};
	std::thread cpu0([&] {
		host_cpu_id = 0;
		del_timer_sync(&t);
		seen_finished = finished.load();
		EXPECT_FALSE(timer_pending(&t));
	});
	// Give the deleter time to reach its wait; the check below holds
	// however long this takes.
	for (int i = 0; i < 1000; i++)
		std::this_thread::yield();
	release = 1;
	cpu0.join();
	cpu1.join();
	EXPECT_EQ(seen_finished, 1);
	EXPECT_FALSE(timer_pending(&t));
	EXPECT_EQ(try_to_del_timer_sync(&t), 0);
}

// A timer re-armed from outside its callback joins the arming CPU's base;
// re-armed from its running callback it stays where it runs.
TEST_F(timer_hotplug, rearming_moves_a_timer_to_the_arming_cpu_unless_it_runs)
{
	static unsigned int cpu_in_callback;
	probe p;
	timer_setup(&p.timer, [](timer_list *self) {
		mod_timer(self, jiffies + 5);
		cpu_in_callback = self->flags & TIMER_CPUMASK;
	}, 0);
	mod_timer(&p.timer, jiffies + 1);
	EXPECT_EQ(p.timer.flags & TIMER_CPUMASK, 0u);
	host_cpu_id = 1;
	mod_timer(&p.timer, jiffies + 2);
	EXPECT_EQ(p.timer.flags & TIMER_CPUMASK, 1u) << "queued where armed";
	host_cpu_id = 0;
	jiffies += 3;
	run_on(1);
	EXPECT_EQ(cpu_in_callback, 1u);
	EXPECT_TRUE(timer_pending(&p.timer));
	EXPECT_EQ(p.timer.flags & TIMER_CPUMASK, 1u);
	del_timer_sync(&p.timer);
}

} // namespace
