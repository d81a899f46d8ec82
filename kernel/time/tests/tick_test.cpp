// The tick on a fake counter and a fake one-shot clock event device: the
// periodic tick and jiffies, the switch to high-resolution mode, hrtimers
// firing in expiry order (with cancel and re-arm), and a no-HZ idle period
// whose jiffies are caught up when the tick restarts.
#include <gtest/gtest.h>

#include <vector>

#include "host_test.h"

#include <zorka/clockchips.h>
#include <zorka/clocksource.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/hrtimer.h>
#include <zorka/tick.h>
#include <zorka/timekeeping.h>
#include <zorka/timer.h>

#include <zorka/hardirq.h>
#include <zorka/interrupt.h>

#include "kernel/time/tick-internal.h"

using namespace zorka;

namespace {

constexpr u32 FREQ = 62500000; // 16 ns per cycle
u64 cycles;
u64 counter_read(clocksource *) { return cycles; }
clocksource counter = [] {
	clocksource cs = {};
	cs.read = counter_read;
	cs.mask = CLOCKSOURCE_MASK(56);
	cs.name = "fake_counter";
	cs.rating = 400;
	cs.flags = CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_VALID_FOR_HRES;
	return cs;
}();

// The device fires once at the programmed cycle count.
bool armed;
u64 deadline;
int programs;
int fake_next_event(unsigned long delta, clock_event_device *)
{
	armed = true;
	deadline = cycles + delta;
	programs++;
	return 0;
}
int fake_shutdown(clock_event_device *)
{
	armed = false;
	return 0;
}

clock_event_device fake_dev;

// Let monotonic time pass up to `until_ns`, delivering every event.
void run_until(u64 until_ns)
{
	u64 until = cycles + (until_ns - (u64)ktime_get()) / 16;
	while (armed && deadline <= until) {
		cycles = deadline;
		armed = false;
		// As the interrupt entry does: interrupts off, softirqs on the
		// way out.
		unsigned long flags;
		local_irq_save(flags);
		irq_enter();
		tick_irq_enter();
		fake_dev.event_handler(&fake_dev);
		irq_exit();
		tick_nohz_irq_exit();
		local_irq_restore(flags);
	}
	cycles = until;
}

u64 now_ns() { return (u64)ktime_get(); }

struct probe {
	hrtimer timer;
	u64 fired_at = 0;
	int order = 0;
};
int fire_seq;

hrtimer_restart probe_fn(hrtimer *t)
{
	probe *p = container_of(t, probe, timer);
	p->fired_at = now_ns();
	p->order = ++fire_seq;
	return HRTIMER_NORESTART;
}

class tick : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		set_cpu_possible(0, true);
		set_cpu_online(0, true);
		jiffies = INITIAL_JIFFIES;
		cycles = 1000;
		init_timers();
		hrtimers_init();
		timekeeping_init();
		__clocksource_update_freq_scale(&counter, 1, FREQ);
		ASSERT_EQ(timekeeping_notify(&counter), 0);

		fake_dev.name = "fake_timer";
		fake_dev.features = CEV_CAP_ONESHOT;
		fake_dev.rating = 450;
		fake_dev.irq = -1;
		fake_dev.cpumask_ = tick_cpumask_of(0);
		fake_dev.set_next_event = fake_next_event;
		fake_dev.set_state_shutdown = fake_shutdown;
		fake_dev.set_state_oneshot_stopped = fake_shutdown;
		clockevents_config_and_register(&fake_dev, FREQ, 15, 0x7fffffff);
	}
};

} // namespace

TEST_F(tick, periodic_then_high_resolution_ticks_advance_jiffies_at_250_hz)
{
	EXPECT_EQ(tick_get_device(0)->evtdev, &fake_dev);
	EXPECT_EQ(jiffies_duty_cpu, 0);
	EXPECT_TRUE(armed);

	// The first tick finds one-shot mode possible and switches.
	u64 start = now_ns();
	unsigned long j0 = jiffies;
	run_until(start + 4000000);
	EXPECT_TRUE(hrtimer_hres_active());
	EXPECT_EQ(hrtimer_resolution, 1u);
	EXPECT_EQ(tick_get_tick_sched(0)->nohz_mode, NOHZ_MODE_HIGHRES);

	// Then 250 jiffies per second of counter time.
	unsigned long j1 = jiffies;
	run_until(now_ns() + 1000000000);
	EXPECT_EQ(jiffies - j1, 250UL);
	EXPECT_GE(j1 - j0, 1UL);
}

TEST_F(tick, hrtimers_fire_in_expiry_order_and_can_be_cancelled_and_rearmed)
{
	ASSERT_TRUE(hrtimer_hres_active());
	std::vector<probe> p(6);
	for (auto &x : p) {
		hrtimer_init(&x.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		x.timer.function = probe_fn;
	}
	fire_seq = 0;
	ktime_t base = ktime_get();

	hrtimer_start(&p[0].timer, 3000000, HRTIMER_MODE_REL);
	hrtimer_start(&p[1].timer, 1000000, HRTIMER_MODE_REL);
	hrtimer_start(&p[2].timer, 2000000, HRTIMER_MODE_REL);
	// Equal expiries fire in the order they were started.
	hrtimer_start(&p[3].timer, base + 2000000, HRTIMER_MODE_ABS);
	hrtimer_start(&p[4].timer, 500000, HRTIMER_MODE_REL);
	hrtimer_start(&p[5].timer, 2500000, HRTIMER_MODE_REL);
	EXPECT_EQ(hrtimer_cancel(&p[4].timer), 1);
	EXPECT_EQ(hrtimer_try_to_cancel(&p[4].timer), 0);
	// Re-armed later: it moves behind the others.
	hrtimer_start(&p[1].timer, 3500000, HRTIMER_MODE_REL);

	run_until((u64)base + 10000000);
	EXPECT_EQ(p[4].order, 0);
	int want[] = {p[2].order, p[3].order, p[5].order, p[0].order, p[1].order};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(want[i], i + 1);
	// Each at its expiry exactly: the device is programmed for it.
	EXPECT_EQ(p[2].fired_at, (u64)base + 2000000);
	EXPECT_EQ(p[0].fired_at, (u64)base + 3000000);
	EXPECT_EQ(p[1].fired_at, (u64)base + 3500000);
	for (auto &x : p)
		EXPECT_FALSE(hrtimer_active(&x.timer));
}

TEST_F(tick, a_slack_range_fires_with_an_earlier_timer)
{
	probe a, b;
	hrtimer_init(&a.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_init(&b.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	a.timer.function = b.timer.function = probe_fn;
	ktime_t base = ktime_get();
	hrtimer_start(&a.timer, base + 1000000, HRTIMER_MODE_ABS);
	// Soft expiry before a's, hard expiry after it: runs with a.
	hrtimer_start_range_ns(&b.timer, base + 900000, 500000, HRTIMER_MODE_ABS);
	run_until((u64)base + 2000000);
	EXPECT_EQ(a.fired_at, (u64)base + 1000000);
	EXPECT_EQ(b.fired_at, (u64)base + 1000000);

	// Near the time maximum the expiry saturates.
	hrtimer_start_range_ns(&b.timer, KTIME_MAX - 10, 100, HRTIMER_MODE_ABS);
	EXPECT_EQ(hrtimer_get_expires(&b.timer), KTIME_MAX);
	EXPECT_EQ(hrtimer_cancel(&b.timer), 1);

	// Forwarding: an interval below the resolution is the resolution;
	// now on a multiple of the interval counts one more.
	hrtimer_set_expires(&b.timer, 1000);
	EXPECT_EQ(hrtimer_forward(&b.timer, 1000 + 3 * 500, 500), 4u);
	EXPECT_EQ(hrtimer_get_expires(&b.timer), 1000 + 4 * 500);
}

TEST_F(tick, a_one_second_idle_period_adds_250_jiffies_when_the_tick_restarts)
{
	ASSERT_TRUE(tick_nohz_active());
	tick_sched *ts = tick_get_tick_sched(0);
	run_until(now_ns() + 8000000);

	tick_nohz_idle_enter();
	tick_nohz_idle_stop_tick();
	ASSERT_TRUE(ts->tick_stopped);
	// Nothing is queued: the device waits for the clock's deferment limit.
	EXPECT_EQ(jiffies_duty_cpu, DUTY_CPU_NONE);
	unsigned long j = jiffies;
	int before = programs;

	cycles += FREQ; // one second without a tick
	EXPECT_EQ(jiffies, j);
	EXPECT_EQ(programs, before);
	// The interrupt that ends the idle period catches jiffies up.
	tick_irq_enter();
	EXPECT_EQ(jiffies - j, 250UL);
	tick_nohz_idle_exit();
	EXPECT_FALSE(ts->tick_stopped);
	EXPECT_GT(programs, before);
	EXPECT_TRUE(armed);

	// And the tick runs on.
	j = jiffies;
	run_until(now_ns() + 40000000);
	EXPECT_EQ(jiffies - j, 10UL);
	EXPECT_EQ(jiffies_duty_cpu, 0);
}

TEST_F(tick, idle_wakes_for_the_next_wheel_timer)
{
	static int fired;
	fired = 0;
	timer_list t;
	timer_setup(&t, [](timer_list *) { fired++; }, 0);
	mod_timer(&t, jiffies + 100);

	tick_nohz_idle_enter();
	tick_nohz_idle_stop_tick();
	ASSERT_TRUE(tick_get_tick_sched(0)->tick_stopped);
	ASSERT_TRUE(armed);
	// The device is programmed for the timer's bucket, 101 ticks on at
	// most (level 1 rounds up to a multiple of 8).
	u64 wait_ns = (deadline - cycles) * 16;
	EXPECT_LE(wait_ns, 109 * TICK_NSEC);
	EXPECT_GE(wait_ns, 100 * TICK_NSEC - TICK_NSEC);
	run_until(now_ns() + wait_ns);
	tick_nohz_idle_exit();
	run_until(now_ns() + 4 * TICK_NSEC);
	EXPECT_EQ(fired, 1);
}

TEST(clockevents, conversion_limits)
{
	clock_event_device dev = {};
	dev.features = CEV_CAP_ONESHOT;
	dev.max_delta_ticks = 0x7fffffff;
	dev.min_delta_ticks = 1;
	clockevents_config(&dev, 1000000);
	// Factors for the whole 2147 s the tick limit covers, not capped at
	// 600 s (the cap is only for limits wider than 32 bits).
	u32 mult, shift;
	clocks_calc_mult_shift(&mult, &shift, 1000000000, 1000000, 2147);
	EXPECT_EQ(dev.mult, mult);
	EXPECT_EQ(dev.shift, shift);
	// One tick in ns, rounded up for the minimum.
	EXPECT_EQ(dev.min_delta_ns, ((1ULL << shift) + mult - 1) / mult);
	EXPECT_EQ(dev.max_delta_ns, ((0x7fffffffULL << shift) + mult - 1) / mult);

	clock_event_device small = {};
	small.features = CEV_CAP_ONESHOT;
	small.max_delta_ticks = 1000;
	small.min_delta_ticks = 1;
	clockevents_config(&small, 62500000);
	EXPECT_EQ(small.min_delta_ns, 1000u); // 16 ns raised to 1 us
	EXPECT_EQ(small.max_delta_ns, 16000u);
}

namespace {
int rejects;
std::vector<unsigned long> tried;
int reject_next_event(unsigned long delta, clock_event_device *)
{
	tried.push_back(delta);
	rejects++;
	return -ETIME;
}
} // namespace

TEST(clockevents, forced_programming_retries_ten_times_with_growing_deltas)
{
	clock_event_device dev = {};
	dev.features = CEV_CAP_ONESHOT | CEV_CAP_PERIODIC;
	dev.max_delta_ticks = 0x7fffffff;
	dev.min_delta_ticks = 625; // 10 us at 62.5 MHz
	dev.set_next_event = reject_next_event;
	clockevents_config(&dev, 62500000);
	dev.state_use_accessors = CLOCK_EVT_STATE_ONESHOT;
	tried.clear();
	rejects = 0;
	EXPECT_EQ(clockevents_program_event(&dev, ktime_get() - 1, true), -ETIME);
	ASSERT_EQ(tried.size(), 10u);
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(tried[i], (unsigned long)((dev.min_delta_ns * (i + 1) * dev.mult) >> dev.shift));
	EXPECT_EQ(dev.retries, 10u);
	// Not forced: the miss is reported at once.
	EXPECT_EQ(clockevents_program_event(&dev, ktime_get() - 1, false), -ETIME);
	EXPECT_EQ(tried.size(), 10u);

	// A shut-down device only records the expiry.
	dev.state_use_accessors = CLOCK_EVT_STATE_SHUTDOWN;
	EXPECT_EQ(clockevents_program_event(&dev, ktime_get() + 5000, true), 0);
	EXPECT_EQ(dev.next_event, ktime_get() + 5000);
	EXPECT_EQ(tried.size(), 10u);

	// Stopping is legal only from one-shot mode.
	dev.state_use_accessors = CLOCK_EVT_STATE_PERIODIC;
	{
		zorka_test::expect_warnings w;
		clockevents_switch_state(&dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
		EXPECT_EQ(w.count(), 1);
	}
	EXPECT_EQ(clockevent_get_state(&dev), CLOCK_EVT_STATE_PERIODIC);
}
