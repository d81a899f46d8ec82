// The load average's fixed-point steps and the precise user/system split.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "host_test.h"

#include <zorka/jiffies.h>
#include <zorka/sched/cputime.h>
#include <zorka/sched/loadavg.h>

#include "kernel/sched/sched.h"

using namespace zorka;

// One run queue for the folds.
namespace zorka {
rq runqueues;
}

namespace {

TEST(loadavg, steady_count_converges_and_rounds_up_to_target)
{
	for (unsigned long e : {EXP_1, EXP_5, EXP_15}) {
		unsigned long a = 0;
		for (int i = 0; i < 5000; i++)
			a = calc_load(a, e, FIXED_1);
		EXPECT_EQ(a, FIXED_1) << e;
		for (int i = 0; i < 5000; i++)
			a = calc_load(a, e, 0);
		EXPECT_EQ(a, 0u) << e;
	}
	// The factors are e^(-5/60), e^(-5/300), e^(-5/900).
	EXPECT_NEAR(EXP_1, 2048 * std::exp(-5.0 / 60), 1);
	EXPECT_NEAR(EXP_5, 2048 * std::exp(-5.0 / 300), 1);
	EXPECT_NEAR(EXP_15, 2048 * std::exp(-5.0 / 900), 1);
}

TEST(loadavg, n_steps_at_once_match_n_single_steps)
{
	for (unsigned long e : {EXP_1, EXP_5, EXP_15}) {
		for (unsigned n : {1u, 2u, 6u, 12u, 100u}) {
			unsigned long one = 3 * FIXED_1, many;
			for (unsigned i = 0; i < n; i++)
				one = calc_load(one, e, 0);
			many = calc_load_n(3 * FIXED_1, e, 0, n);
			// Both round at every step (and e^n at every squaring):
			// the error grows with n.
			double exact = 3 * FIXED_1 * std::pow(e / 2048.0, n);
			double tol = 2 + exact * 0.0003 * n;
			EXPECT_NEAR((double)one, exact, tol) << e << " " << n;
			EXPECT_NEAR((double)many, exact, tol) << e << " " << n;
		}
	}
	EXPECT_EQ(calc_load_n(1000, EXP_1, 0, 0), 1000u);
}

TEST(loadavg, a_busy_minute_then_a_tickless_half_minute)
{
	rq *r = &runqueues;
	::memset((void *)r, 0, sizeof(*r));
	unsigned long saved_jiffies = jiffies;
	for (auto &a : load_average)
		a = 0;
	jiffies = 100000;
	load_sample_due = jiffies + LOAD_FREQ;
	r->calc_load_update = load_sample_due;

	// One runnable task, the other uninterruptible half the time.
	r->nr_running = 1;
	int samples = 0;
	for (int t = 0; t < 60 * HZ; t++) {
		jiffies++;
		r->nr_uninterruptible = (t / (3 * HZ)) % 2;
		unsigned long due = load_sample_due;
		calc_global_load_tick(r);
		calc_global_load();
		samples += load_sample_due != due;
	}
	EXPECT_EQ(samples, 11);
	// A count of 1, then 1 or 2 at the samples: between the two curves.
	double k = std::pow(EXP_1 / 2048.0, samples);
	EXPECT_GE(load_average[0] + 2.0 * samples, 2048 * (1 - k));
	EXPECT_LE(load_average[0], 2 * 2048 * (1 - k) + 2.0 * samples);
	EXPECT_LT(load_average[2], load_average[1]);
	EXPECT_LT(load_average[1], load_average[0]);

	// The CPU goes idle and stops its tick: its fold goes to the tickless
	// buffer, and the next sample decays every missed window at once.
	r->nr_running = 0;
	r->nr_uninterruptible = 0;
	calc_load_nohz_start();
	unsigned long before = load_average[0];
	jiffies += 30 * HZ;
	calc_global_load();
	double expect = before * std::pow(EXP_1 / 2048.0, 6);
	EXPECT_NEAR((double)load_average[0], expect, 3 + expect * 0.02);
	EXPECT_GT(load_sample_due, jiffies - 10);
	// The tick restarts within the sampled window: this CPU is already
	// counted for it.
	calc_load_nohz_stop();
	EXPECT_TRUE(time_after(r->calc_load_update, jiffies));
	jiffies = saved_jiffies;
}

TEST(cputime, ticks_are_charged_by_mode_and_interrupt_time_is_taken_out)
{
	rq *r = &runqueues;
	::memset((void *)r, 0, sizeof(*r));
	auto user = std::make_unique<task_struct>(), niced = std::make_unique<task_struct>(),
	     idle = std::make_unique<task_struct>();
	user->static_prio = 120;
	niced->static_prio = 125;
	idle->static_prio = 120;
	r->idle = idle.get();
	u64 *stat = kcpustat_this_cpu->cpustat;
	::memset(stat, 0, sizeof(u64) * NR_STATS);
	const u64 tick = 4000000;

	account_process_tick(user.get(), 1);
	account_process_tick(niced.get(), 1);
	EXPECT_EQ(user->utime, tick);
	EXPECT_EQ(stat[CPUTIME_USER], tick);
	EXPECT_EQ(stat[CPUTIME_NICE], tick);

	// The tick runs in a hard interrupt: that one level is not counted.
	__preempt_count = HARDIRQ_OFFSET;
	account_process_tick(user.get(), 0);
	EXPECT_EQ(user->stime, tick);
	EXPECT_EQ(stat[CPUTIME_SYSTEM], tick);
	account_process_tick(idle.get(), 0);
	EXPECT_EQ(stat[CPUTIME_IDLE], tick);
	r->nr_iowait = 1;
	account_process_tick(idle.get(), 0);
	EXPECT_EQ(stat[CPUTIME_IOWAIT], tick);
	r->nr_iowait = 0;
	// Interrupted inside a soft interrupt.
	__preempt_count = HARDIRQ_OFFSET + SOFTIRQ_OFFSET;
	account_process_tick(user.get(), 0);
	EXPECT_EQ(stat[CPUTIME_SOFTIRQ], tick);
	__preempt_count = 0;

	// With interrupt time: 1 ms in a hard interrupt is charged as such
	// and taken out of the next tick.
	sched_clock_init();
	enable_sched_clock_irqtime();
	zorka_test::set_local_clock(1000000000);
	__preempt_count = HARDIRQ_OFFSET;
	irqtime_account_irq(user.get(), HARDIRQ_OFFSET);
	zorka_test::set_local_clock(1001000000);
	irqtime_account_irq(user.get(), 0);
	__preempt_count = 0;
	EXPECT_EQ(stat[CPUTIME_IRQ], 1000000u);
	EXPECT_EQ(irq_time_read(0), 1000000u);
	u64 before = user->utime;
	account_process_tick(user.get(), 1);
	EXPECT_EQ(user->utime - before, tick - 1000000);
	// A tick wholly eaten by interrupts charges nothing else.
	this_cpu_ptr(&cpu_irqtime)->tick_delta = 2 * tick;
	account_process_tick(user.get(), 1);
	EXPECT_EQ(user->utime - before, tick - 1000000);
	disable_sched_clock_irqtime();
	zorka_test::set_local_clock(0);
}

TEST(cputime, scale_stime_is_exact_for_any_magnitude)
{
	std::mt19937_64 rng(3);
	for (int i = 0; i < 3000; i++) {
		u64 s = rng() >> (rng() % 64), u = rng() >> (rng() % 64);
		u64 total = s + u;
		if (!total || total < s)
			continue;
		u64 rtime = rng() >> (rng() % 64);
		u64 got = scale_stime(s, rtime, total);
		unsigned __int128 p = (unsigned __int128)s * rtime;
		EXPECT_EQ(got, (u64)(p / total)) << s << " " << rtime << " " << total;
	}
}

TEST(cputime, adjusted_times_sum_to_runtime_and_never_decrease)
{
	prev_cputime prev{};
	task_cputime t{};
	u64 ut, st;

	// No system ticks at all: the run time is user time.
	t = {0, 4000000, 10000000};
	cputime_adjust(&t, &prev, &ut, &st);
	EXPECT_EQ(ut, 10000000u);
	EXPECT_EQ(st, 0u);

	std::mt19937_64 rng(1);
	u64 last_u = ut, last_s = st;
	for (int i = 0; i < 2000; i++) {
		// Tick samples in changing ratios; rtime mostly grows but may
		// step back.
		t.stime += rng() % 3 * 4000000;
		t.utime += rng() % 3 * 4000000;
		if (rng() % 10)
			t.sum_exec_runtime += rng() % 12000000;
		else
			t.sum_exec_runtime -= std::min<u64>(t.sum_exec_runtime, rng() % 1000000);
		cputime_adjust(&t, &prev, &ut, &st);
		ASSERT_GE(ut, last_u);
		ASSERT_GE(st, last_s);
		if (t.sum_exec_runtime > last_u + last_s)
			ASSERT_EQ(ut + st, t.sum_exec_runtime);
		last_u = ut;
		last_s = st;
	}
}

} // namespace
