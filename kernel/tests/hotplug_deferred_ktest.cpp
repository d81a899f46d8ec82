// CPUs going down while deferred work waits on them: their timers, work
// items and RCU callbacks move to the CPUs left and all run, once each,
// while unbound threads keep running and are pushed off the dying CPUs.
#include <zorka/cpu.h>
#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/jiffies.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/rcupdate.h>
#include <zorka/smp.h>
#include <zorka/timer.h>
#include <zorka/workqueue.h>

using namespace zorka;

namespace {

constexpr int ROUNDS = 3;
constexpr unsigned int MAX_CPUS = 8;

struct deferred {
	timer_list timer;
	delayed_work dwork;
	rcu_head rcu;
	int timer_runs;
	int work_runs;
	int rcu_runs;
};

constinit deferred items[MAX_CPUS] = {};

void timer_fn(timer_list *t)
{
	__atomic_add_fetch(&container_of(t, deferred, timer)->timer_runs, 1, __ATOMIC_RELAXED);
}

void work_fn(work_struct *w)
{
	auto *d = container_of(to_delayed_work(w), deferred, dwork);
	__atomic_add_fetch(&d->work_runs, 1, __ATOMIC_RELAXED);
}

void rcu_fn(rcu_head *h)
{
	__atomic_add_fetch(&container_of(h, deferred, rcu)->rcu_runs, 1, __ATOMIC_RELAXED);
}

// Runs on the target CPU: the callback is queued on that CPU's list.
void queue_rcu_here(void *info)
{
	call_rcu(&((deferred *)info)->rcu, rcu_fn);
}

int spins[4];
int spinners_stop;

int spinner(void *arg)
{
	while (!READ_ONCE(spinners_stop) && !kthread_should_stop()) {
		__atomic_add_fetch((int *)arg, 1, __ATOMIC_RELAXED);
		if (need_resched())
			schedule();
	}
	while (!kthread_should_stop())
		msleep(1);
	return 0;
}

} // namespace

KTEST(cpu_hotplug_deferred, timers_work_and_callbacks_of_dying_cpus_all_run)
{
	unsigned int last = cpumask_last(cpu_online_mask);
	KT_EXPECT_GE(last, 1u);
	if (last < 1 || last >= MAX_CPUS)
		return;
	WRITE_ONCE(spinners_stop, 0);
	task_struct *threads[4];
	for (int i = 0; i < 4; i++) {
		threads[i] = kthread_run(spinner, &spins[i], "ktest_hpspin/%d", i);
		KT_EXPECT_FALSE(IS_ERR(threads[i]));
	}

	for (int round = 0; round < ROUNDS; round++) {
		for (unsigned int cpu = 1; cpu <= last; cpu++) {
			deferred *d = &items[cpu];
			*d = {};
			timer_setup(&d->timer, timer_fn, 0);
			d->timer.expires = jiffies + msecs_to_jiffies(200);
			add_timer_on(&d->timer, (int)cpu);
			INIT_DELAYED_WORK(&d->dwork, work_fn);
			KT_EXPECT_TRUE(queue_delayed_work_on((int)cpu, system_wq, &d->dwork,
							     msecs_to_jiffies(100)));
			KT_EXPECT_EQ(smp_call_function_single((int)cpu, queue_rcu_here, d, 1), 0);
		}
		// Down before any of it is due.
		for (unsigned int cpu = 1; cpu <= last; cpu++)
			KT_EXPECT_EQ(remove_cpu(cpu), 0);
		KT_EXPECT_EQ(num_online_cpus(), 1u);

		msleep(400);
		for (unsigned int cpu = 1; cpu <= last; cpu++)
			flush_delayed_work(&items[cpu].dwork);
		rcu_barrier();
		for (unsigned int cpu = 1; cpu <= last; cpu++) {
			deferred *d = &items[cpu];
			KT_EXPECT_EQ(d->timer_runs, 1);
			KT_EXPECT_EQ(d->work_runs, 1);
			KT_EXPECT_EQ(d->rcu_runs, 1);
			KT_EXPECT_FALSE(timer_pending(&d->timer));
		}
		for (unsigned int cpu = 1; cpu <= last; cpu++)
			KT_EXPECT_EQ(add_cpu(cpu), 0);
	}

	WRITE_ONCE(spinners_stop, 1);
	for (int i = 0; i < 4; i++) {
		if (IS_ERR(threads[i]))
			continue;
		KT_EXPECT_EQ(kthread_stop(threads[i]), 0);
		KT_EXPECT_GT(spins[i], 0);
	}
}
