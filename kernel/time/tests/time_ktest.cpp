// The clocks, the tick and the timers on the real machine, measured in
// guest time (the architected counter) with generous bounds.
#include <asm/arch_timer.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <zorka/clockchips.h>
#include <zorka/cpumask.h>
#include <zorka/hrtimer.h>
#include <zorka/printk.h>
#include <zorka/jiffies.h>
#include <zorka/ktest.h>
#include <zorka/tick.h>
#include <zorka/timekeeping.h>
#include <zorka/timer.h>
#include <zorka/wait.h>
#include <zorka/workqueue.h>

using namespace zorka;

namespace {

u64 counter() { return arch_timer_read_counter(); }

// Counter cycles to nanoseconds, exactly.
u64 cyc_to_ns(u64 cyc)
{
	u64 f = arch_timer_get_rate();
	return cyc / f * 1000000000ULL + cyc % f * 1000000000ULL / f;
}

// Waits with interrupts enabled until `ns` of guest time passed or `done`.
template <typename F>
void wait_for(u64 ns, F done)
{
	u64 start = counter();
	while (cyc_to_ns(counter() - start) < ns && !done())
		cpu_relax();
}

struct wheel_probe {
	timer_list timer;
	unsigned long fired_at;
	int order;
};
int wheel_seq;

void wheel_fn(timer_list *t)
{
	wheel_probe *p = container_of(t, wheel_probe, timer);
	p->fired_at = jiffies;
	p->order = ++wheel_seq;
}

struct hr_probe {
	hrtimer timer;
	ktime_t fired_at;
	int order;
};
int hr_seq;

hrtimer_restart hr_fn(hrtimer *t)
{
	hr_probe *p = container_of(t, hr_probe, timer);
	p->fired_at = ktime_get();
	p->order = ++hr_seq;
	return HRTIMER_NORESTART;
}

} // namespace

KTEST(time, the_clocks_were_set_up)
{
	KT_EXPECT_EQ(arch_timer_get_rate(), arch_timer_get_cntfrq());
	KT_EXPECT_TRUE(timekeeping_valid_for_hres());
	KT_EXPECT_NE(tick_get_device(0)->evtdev, nullptr);
	// The boot CPU took the jiffies duty; an idle CPU may since have handed
	// it back (none) for the next CPU that ticks to take.
	int duty = READ_ONCE(jiffies_duty_cpu);
	KT_EXPECT_TRUE(duty == DUTY_CPU_NONE || (duty >= 0 && cpu_online((unsigned int)duty)));
}

KTEST(time, monotonic_tracks_the_counter)
{
	// Bracket each clock read by counter reads: the clock's delta must lie
	// between the inner and the outer counter deltas (plus rounding).
	u64 a0 = counter();
	ktime_t k0 = ktime_get();
	u64 b0 = counter();
	u64 until = a0 + arch_timer_get_rate() / 5; // 200 ms
	while (counter() < until)
		;
	u64 a1 = counter();
	ktime_t k1 = ktime_get();
	u64 b1 = counter();
	u64 dk = (u64)(k1 - k0);
	KT_EXPECT_GE(dk + 1000, cyc_to_ns(a1 - b0));
	KT_EXPECT_LE(dk, cyc_to_ns(b1 - a0) + 1000);
}

KTEST(time, jiffies_advance_at_250_per_second_and_monotonic_follows)
{
	local_irq_enable();
	// Start and end just after a tick was taken: a stalled host moves the
	// counter on before the tick that catches jiffies up comes in.
	unsigned long j = jiffies;
	wait_for(1000000000ULL, [&] { return jiffies != j; });
	unsigned long j0 = jiffies;
	// Each clock reading sits between two counter readings: an interrupt
	// or a host stall between them widens the bracket, not the error.
	u64 c0 = counter();
	ktime_t k0 = ktime_get();
	u64 c0b = counter();
	wait_for(2000000000ULL, [] { return false; });
	u64 c1 = counter();
	ktime_t k1 = ktime_get();
	u64 c1b = counter();
	j = jiffies;
	wait_for(1000000000ULL, [&] { return jiffies != j; });
	unsigned long j1 = jiffies;
	u64 c2 = counter();
	local_irq_disable();

	// 250 a second, within a few ticks either way.
	KT_EXPECT_GE(j1 - j0 + 3, cyc_to_ns(c1 - c0) / 4000000);
	KT_EXPECT_LE(j1 - j0, cyc_to_ns(c2 - c0) / 4000000 + 3);
	// The monotonic clock follows the counter within 100 us over 2 s.
	u64 dk = (u64)(k1 - k0);
	KT_EXPECT_GE(dk + 100000, cyc_to_ns(c1 - c0b));
	KT_EXPECT_LE(dk, cyc_to_ns(c1b - c0) + 100000);
	// The tick switched to high resolution and no-HZ mode.
	KT_EXPECT_TRUE(hrtimer_hres_active());
	KT_EXPECT_TRUE(tick_nohz_active());
}

KTEST(time, wheel_timers_fire_in_expiry_order_and_can_be_cancelled_and_rearmed)
{
	wheel_probe p[5] = {};
	for (auto &x : p)
		timer_setup(&x.timer, wheel_fn, 0);
	wheel_seq = 0;
	// Armed with interrupts off, so that no tick slips in between.
	unsigned long j = jiffies;
	mod_timer(&p[0].timer, j + 6);
	mod_timer(&p[1].timer, j + 2);
	mod_timer(&p[2].timer, j + 4);
	mod_timer(&p[3].timer, j + 3);
	mod_timer(&p[4].timer, j + 5);
	KT_EXPECT_EQ(del_timer(&p[3].timer), 1);
	KT_EXPECT_EQ(mod_timer(&p[1].timer, j + 8), 1); // now last
	local_irq_enable();
	wait_for(1000000000ULL, [&] { return wheel_seq == 4; });
	local_irq_disable();

	KT_EXPECT_EQ(wheel_seq, 4);
	KT_EXPECT_EQ(p[3].order, 0);
	KT_EXPECT_EQ(p[2].order, 1);
	KT_EXPECT_EQ(p[4].order, 2);
	KT_EXPECT_EQ(p[0].order, 3);
	KT_EXPECT_EQ(p[1].order, 4);
	// Never early; level 0 fires one jiffy after the expiry.
	KT_EXPECT_GE(p[2].fired_at - j, 5UL);
	KT_EXPECT_GE(p[1].fired_at - j, 9UL);
	for (auto &x : p)
		KT_EXPECT_EQ(del_timer_sync(&x.timer), 0);
}

namespace {

// A callback that runs on another CPU, stays a while and re-arms itself.
struct racing_timer {
	timer_list timer;
	int cpu;
	int running;
	int runs;
};

void racing_fn(timer_list *t)
{
	auto *r = container_of(t, racing_timer, timer);
	__atomic_store_n(&r->running, 1, __ATOMIC_SEQ_CST);
	unsigned long end = jiffies + 3;
	while (time_before(jiffies, end))
		cpu_relax();
	__atomic_add_fetch(&r->runs, 1, __ATOMIC_SEQ_CST);
	mod_timer(&r->timer, jiffies + 1);
	__atomic_store_n(&r->running, 0, __ATOMIC_SEQ_CST);
}

} // namespace

// del_timer_sync called while the callback runs on another CPU (and re-arms
// the timer) returns only after the callback finished, with the timer
// neither pending nor run again.
KTEST(time, del_timer_sync_waits_for_a_callback_running_elsewhere)
{
	unsigned int cpu = cpumask_last(cpu_online_mask);
	if (cpu == raw_smp_processor_id()) {
		KT_FAIL("needs a second CPU");
		return;
	}
	static racing_timer r;
	r = {};
	timer_setup(&r.timer, racing_fn, 0);
	local_irq_enable();
	int overlapped = 0;
	for (int round = 0; round < 5; round++) {
		r.timer.expires = jiffies + 1;
		add_timer_on(&r.timer, (int)cpu);
		wait_for(2000000000ULL, [] { return __atomic_load_n(&r.running, __ATOMIC_SEQ_CST) != 0; });
		overlapped += __atomic_load_n(&r.running, __ATOMIC_SEQ_CST);
		KT_EXPECT_GE(del_timer_sync(&r.timer), 0);
		// The run under way finished; the one it armed was cancelled.
		KT_EXPECT_EQ(__atomic_load_n(&r.running, __ATOMIC_SEQ_CST), 0);
		KT_EXPECT_FALSE(timer_pending(&r.timer));
		int after = __atomic_load_n(&r.runs, __ATOMIC_SEQ_CST);
		wait_for(20000000ULL, [] { return false; });
		KT_EXPECT_EQ(__atomic_load_n(&r.runs, __ATOMIC_SEQ_CST), after);
	}
	// The callback spins three jiffies: most stops come in the middle.
	KT_EXPECT_GT(overlapped, 0);
	KT_EXPECT_GE(r.runs, 5);
	local_irq_disable();
}

KTEST(time, hrtimers_fire_in_expiry_order_within_their_slack)
{
	hr_probe p[4] = {};
	for (auto &x : p) {
		hrtimer_init(&x.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		x.timer.function = hr_fn;
	}
	hr_seq = 0;
	// Armed with interrupts off: whatever is due fires after, in order.
	ktime_t now = ktime_get();
	hrtimer_start(&p[0].timer, now + 3000000, HRTIMER_MODE_ABS);
	hrtimer_start_range_ns(&p[1].timer, now + 1000000, 200000, HRTIMER_MODE_ABS);
	hrtimer_start(&p[2].timer, now + 2000000, HRTIMER_MODE_ABS);
	hrtimer_start(&p[3].timer, now + 1500000, HRTIMER_MODE_ABS);
	KT_EXPECT_EQ(hrtimer_cancel(&p[3].timer), 1);
	hrtimer_start(&p[3].timer, now + 2500000, HRTIMER_MODE_ABS);
	local_irq_enable();
	wait_for(1000000000ULL, [] { return hr_seq == 4; });
	local_irq_disable();

	KT_EXPECT_EQ(hr_seq, 4);
	KT_EXPECT_EQ(p[1].order, 1);
	KT_EXPECT_EQ(p[2].order, 2);
	KT_EXPECT_EQ(p[3].order, 3);
	KT_EXPECT_EQ(p[0].order, 4);
	for (auto &x : p) {
		KT_EXPECT_GE(x.fired_at, hrtimer_get_softexpires(&x.timer));
		KT_EXPECT_FALSE(hrtimer_active(&x.timer));
	}
}

// The benchmark figure (bench/tick_bench.py): the cycle counter, which
// counts instructions under QEMU's -icount, across the moment a pending tick
// interrupt is taken, less the same stretch without one.
KTEST(time, a_pending_tick_is_taken_when_interrupts_come_on)
{
	u64 dfr0;
	__asm__ __volatile__("mrs %0, id_aa64dfr0_el1" : "=r"(dfr0));
	u64 pmuver = (dfr0 >> 8) & 0xf;
	bool have_pmu = pmuver != 0 && pmuver != 0xf;

	local_irq_enable();
	wait_for(20000000ULL, [] { return false; });
	local_irq_disable();

	u64 base = 0, with_tick = 0;
	bool taken = false;
	clock_event_device *dev = tick_get_device(0)->evtdev;
	for (int pass = 0; pass < 2; pass++) {
		// Pass 0 right after a tick (none pending), pass 1 once the next
		// one is due.
		if (pass == 1)
			while ((ktime_t)ktime_get() <= dev->next_event)
				cpu_relax();
		unsigned long j0 = jiffies;
		u64 c0 = 0, c1 = 0;
		if (have_pmu)
			__asm__ __volatile__("isb\n\tmrs %0, pmccntr_el0" : "=r"(c0));
		local_irq_enable();
		local_irq_disable();
		if (have_pmu)
			__asm__ __volatile__("isb\n\tmrs %0, pmccntr_el0" : "=r"(c1));
		if (pass == 0) {
			base = c1 - c0;
		} else {
			// The host may raise the line a little after the counter
			// passed the deadline: then the window missed it, and it
			// comes in just after.
			taken = jiffies != j0;
			with_tick = c1 - c0;
			local_irq_enable();
			wait_for(100000000ULL, [&] { return jiffies != j0; });
			local_irq_disable();
			KT_EXPECT_NE(jiffies, j0);
		}
	}
	if (have_pmu && taken && with_tick > base)
		printk("# instructions from the tick interrupt's entry to its return: %llu\n",
		       (unsigned long long)(with_tick - base));
}

KTEST(time, sleeps_last_at_least_their_time_out)
{
	local_irq_enable();
	u64 c0 = counter();
	unsigned long j0 = jiffies;
	msleep(20);
	KT_EXPECT_GE(cyc_to_ns(counter() - c0), 20000000ULL);
	// 20 ms is 5 jiffies, plus one: never fewer.
	KT_EXPECT_GE(jiffies - j0, 6UL);

	j0 = jiffies;
	KT_EXPECT_EQ(schedule_timeout_uninterruptible(3), 0L);
	KT_EXPECT_GE(jiffies - j0, 3UL);

	c0 = counter();
	usleep_range_state(100, 200, TASK_UNINTERRUPTIBLE);
	KT_EXPECT_GE(cyc_to_ns(counter() - c0), 100000ULL);

	ktime_t zero = 0;
	KT_EXPECT_EQ(schedule_hrtimeout(&zero, HRTIMER_MODE_ABS), 0);
	local_irq_disable();
}

// The idle loop itself: while this thread sleeps, the CPU idles with the
// tick stopped and jiffies catch up when it wakes.
KTEST(time, the_idle_loop_stops_the_tick_while_it_sleeps)
{
	tick_sched *ts = tick_get_tick_sched(0);
	unsigned long sleeps = ts->idle_sleeps;
	unsigned long j0 = jiffies;
	msleep(200);
	unsigned long added = jiffies - j0;
	KT_EXPECT_GT(ts->idle_sleeps, sleeps);
	KT_EXPECT_GE(added, 50UL);
	KT_EXPECT_FALSE(tick_nohz_tick_stopped());
}

// One CPU: with others online, any of them that wakes takes over the
// jiffies duty while this one's tick is stopped.
KTEST(nohz_smp1, a_one_second_nohz_idle_period_adds_250_jiffies)
{
	local_irq_enable();
	// Let the tick run in no-HZ mode first. Switching to it queues work;
	// its worker must be done, or this task is asked to give the CPU up and
	// the tick may not stop.
	wait_for(50000000ULL, [] { return false; });
	flush_scheduled_work();
	local_irq_disable();
	KT_EXPECT_TRUE(tick_nohz_active());

	tick_nohz_idle_enter();
	tick_nohz_idle_stop_tick();
	KT_EXPECT_TRUE(tick_nohz_tick_stopped());
	unsigned long j0 = jiffies;
	// The instant j0 stands for: a loaded host can leave it some ticks
	// behind the clock when the tick stops.
	ktime_t base = __atomic_load_n(&next_jiffies_period, __ATOMIC_ACQUIRE) - (ktime_t)TICK_NSEC;
	u64 c0 = counter();
	// Interrupts stay masked, as in the idle loop before it sleeps: no tick
	// comes in this second.
	while (cyc_to_ns(counter() - c0) < 1000000000ULL)
		;
	KT_EXPECT_EQ(jiffies, j0);
	tick_nohz_idle_exit();
	unsigned long added = jiffies - j0;
	ktime_t end = ktime_get();
	// At least the second's 250; at most the ticks from j0's instant to now.
	KT_EXPECT_GE(added, 250UL);
	KT_EXPECT_LE(added, (unsigned long)((end - base) / (ktime_t)TICK_NSEC));
	KT_EXPECT_FALSE(tick_nohz_tick_stopped());
}
