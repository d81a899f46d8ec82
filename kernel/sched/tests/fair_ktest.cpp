// The fair class on the real CPU: CPU-bound kernel threads share it by
// weight and take turns at the slice. Times are guest times with bounds
// that leave room for an emulated CPU's noise.
//
// The timer interrupt does not drive the tick in this tree yet, so the
// spinning threads run it themselves: whenever the guest clock passes the
// next tick boundary, the running thread calls scheduler_tick() with
// interrupts off and switches when the tick asks it to, as the return
// from the timer interrupt would.
#include <asm/irqflags.h>
#include <zorka/err.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/sched.h>
#include <zorka/sched/clock.h>
#include <zorka/wait.h>

#include "../fair.h"

using namespace zorka;

namespace {

constexpr u64 MS = 1000000;
constexpr int MAX_RUNS = 256;

struct shared_clock {
	u64 tick_ns;
	u64 next_tick;
	u64 end;
	bool finished;
	int last_owner;
	completion done;
};

struct spinner {
	task_struct *task;
	shared_clock *sh;
	int id;
	int runs;
	int handoffs;
	u64 run_ns[MAX_RUNS];
};

int spin(void *data)
{
	auto *s = (spinner *)data;
	shared_clock *sh = s->sh;
	u64 run_start = local_clock();

	while (!kthread_should_stop()) {
		u64 now = local_clock();
		if (now < READ_ONCE(sh->next_tick))
			continue;
		while (sh->next_tick <= now)
			sh->next_tick += sh->tick_ns;
		unsigned long flags;
		local_irq_save(flags);
		scheduler_tick();
		local_irq_restore(flags);
		if (now >= sh->end && !sh->finished) {
			sh->finished = true;
			complete(&sh->done);
		}
		if (!need_resched())
			continue;
		if (s->runs < MAX_RUNS)
			s->run_ns[s->runs] = now - run_start;
		s->runs++;
		schedule();
		run_start = local_clock();
		if (sh->last_owner != s->id)
			s->handoffs++;
		sh->last_owner = s->id;
	}
	return 0;
}

// Runs two spinners of the given nice levels for `ns` of guest time with
// a tick every `tick_ns`, while this thread sleeps; returns their run times.
void run_pair(ktest *kt, spinner *s, shared_clock *sh, int nice0, int nice1, u64 ns, u64 tick_ns,
	      u64 *runtime)
{
	*sh = {};
	init_completion(&sh->done);
	sh->tick_ns = tick_ns;
	sh->last_owner = -1;
	for (int i = 0; i < 2; i++) {
		s[i] = {};
		s[i].sh = sh;
		s[i].id = i;
		s[i].task = kthread_create(spin, &s[i], "ktest-spin%d", i);
		KT_EXPECT_FALSE(IS_ERR(s[i].task));
		set_user_nice(s[i].task, i ? nice1 : nice0);
		// Both on one CPU, the quietest: the last, which runs nothing else.
		kthread_bind(s[i].task, cpumask_last(cpu_online_mask));
	}
	u64 start = local_clock();
	sh->next_tick = start + tick_ns;
	sh->end = start + ns;
	wake_up_process(s[0].task);
	wake_up_process(s[1].task);
	wait_for_completion(&sh->done);
	for (int i = 0; i < 2; i++)
		runtime[i] = task_sched_runtime(s[i].task);
	for (int i = 0; i < 2; i++)
		KT_EXPECT_EQ(kthread_stop(s[i].task), 0);
}

} // namespace

KTEST(fair, nice_0_and_nice_5_share_by_weight)
{
	static spinner s[2];
	static shared_clock sh;
	u64 rt[2];

	run_pair(kt, s, &sh, 0, 5, 5000 * MS, 1000000000ULL / HZ, rt);
	// Nearly all of five seconds went to the two.
	KT_EXPECT_GT(rt[0] + rt[1], 4500 * MS);
	// Within 2% of 1024:335, in parts per ten thousand.
	u64 ratio = rt[0] * 10000 / (rt[1] ? rt[1] : 1);
	u64 expect = 1024ULL * 10000 / 335;
	KT_EXPECT_GE(ratio, expect * 98 / 100);
	KT_EXPECT_LE(ratio, expect * 102 / 100);
}

KTEST(fair, equal_threads_alternate_at_the_slice)
{
	static spinner s[2];
	static shared_clock sh;
	u64 rt[2];
	const u64 tick = MS / 2;

	// Two tasks share the latency: each runs its slice, switched at the
	// first tick past it. The tunables grow with the online CPUs: run for
	// 150 slices, so that more than 100 runs are due however many there
	// are. The median run, to ride out an emulator stall.
	u64 slice = sysctl_sched_latency / 2;
	run_pair(kt, s, &sh, 0, 0, 150 * slice > 1000 * MS ? 150 * slice : 1000 * MS, tick, rt);
	u64 all[2 * MAX_RUNS];
	int n = 0;
	for (auto &x : s)
		for (int i = 1; i < x.runs && i < MAX_RUNS; i++)
			all[n++] = x.run_ns[i];
	// At least half the slices that fit in the second (the latency
	// grows with the CPU count).
	KT_EXPECT_GT(n, (int)(1000 * MS / slice / 2));
	for (int i = 1; i < n; i++)
		for (int j = i; j > 0 && all[j - 1] > all[j]; j--) {
			u64 t = all[j];
			all[j] = all[j - 1];
			all[j - 1] = t;
		}
	u64 median = n ? all[n / 2] : 0;
	KT_EXPECT_GE(median, slice);
	KT_EXPECT_LE(median, slice + 2 * tick);
	// They take turns, and end with equal shares within 2%. Some switches
	// go to other threads of the system, and an emulator stall can let one
	// spinner run twice in a row, so a third of the runs hand over (a pair
	// that did not alternate would hand over a few times at most).
	KT_EXPECT_GE((s[0].handoffs + s[1].handoffs) * 3, s[0].runs + s[1].runs);
	KT_EXPECT_LE(rt[0] > rt[1] ? rt[0] - rt[1] : rt[1] - rt[0], (rt[0] + rt[1]) / 50);
}
