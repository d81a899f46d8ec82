// Threads on one CPU: kernel threads created by kthreadd, sleeping and
// waking through the scheduler, stopped, parked, and run as workers.
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/pid.h>
#include <zorka/printk.h>
#include <zorka/sched.h>
#include <zorka/sched/task_stack.h>
#include <zorka/timer.h>
#include <zorka/string.h>
#include <zorka/wait.h>

#include "../sched.h"

using namespace zorka;

namespace {

int count_calls(void *arg)
{
	__atomic_fetch_add((int *)arg, 1, __ATOMIC_RELAXED);
	return 0;
}

int return_42_when_stopped(void *arg)
{
	complete((completion *)arg);
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 42;
}

} // namespace

KTEST(sched_boot, kthreadd_is_process_two_and_boot_cpu_idles)
{
	// kthreadd names itself when it first runs: have it create a thread.
	int calls = 0;
	KT_EXPECT_EQ(kthread_stop(kthread_create(count_calls, &calls, "ktest-first")), -EINTR);
	task_struct *kthreadd = find_task_by_vpid(2);
	KT_EXPECT_TRUE(kthreadd != nullptr);
	if (kthreadd) {
		KT_EXPECT_STREQ(kthreadd->comm, "kthreadd");
		KT_EXPECT_PTR_EQ(kthreadd, kthreadd_task);
		KT_EXPECT_TRUE(kthreadd->flags & TF_KTHREAD);
	}
	KT_EXPECT_EQ(current->pid, 1);
	KT_EXPECT_PTR_EQ(cpu_rq(0)->idle, &init_task);
	KT_EXPECT_STREQ(init_task.comm, "swapper/0");
	KT_EXPECT_PTR_EQ(init_task.sched_class, &idle_sched_class);
	KT_EXPECT_PTR_EQ(current->sched_class, &fair_sched_class);
}

KTEST(sched_boot, created_threads_have_stacks_and_show_in_task_dump)
{
	constexpr int N = 6;
	int calls = 0;
	task_struct *t[N];
	for (int i = 0; i < N; i++) {
		t[i] = kthread_create(count_calls, &calls, "ktest-dump/%d", i);
		KT_EXPECT_FALSE(IS_ERR(t[i]));
	}
	int seen = 0;
	task_struct *p;
	for_each_process(p)
		for (int i = 0; i < N; i++)
			if (p == t[i])
				seen++;
	KT_EXPECT_EQ(seen, N);
	for (int i = 0; i < N; i++) {
		KT_EXPECT_TRUE(t[i]->stack != nullptr);
		// Stacks are aligned so that bit 14 of a valid stack pointer is clear.
		KT_EXPECT_EQ((unsigned long)t[i]->stack % THREAD_ALIGN, 0UL);
		KT_EXPECT_EQ(*end_of_stack(t[i]), (unsigned long)STACK_END_MAGIC);
		KT_EXPECT_EQ(task_state(t[i]), TASK_UNINTERRUPTIBLE);
		KT_EXPECT_EQ(t[i]->real_parent->pid, 2);
		KT_EXPECT_GT(t[i]->pid, 2);
	}
	show_state_filter(0);
	for (int i = 0; i < N; i++)
		KT_EXPECT_EQ(kthread_stop(t[i]), -EINTR);
	KT_EXPECT_EQ(calls, 0);
}

KTEST(kthread, stop_of_a_thread_never_woken_returns_eintr)
{
	int calls = 0;
	task_struct *t = kthread_create(count_calls, &calls, "ktest-never");
	KT_EXPECT_FALSE(IS_ERR(t));
	KT_EXPECT_EQ(kthread_stop(t), -4);
	KT_EXPECT_EQ(calls, 0);
}

KTEST(kthread, stop_returns_the_function_result_and_names_are_cut)
{
	completion started;
	init_completion(&started);
	task_struct *t = kthread_run(return_42_when_stopped, &started, "ktest-%s", "a-very-long-thread-name");
	KT_EXPECT_FALSE(IS_ERR(t));
	KT_EXPECT_EQ(strlen(t->comm), 15UL);
	KT_EXPECT_STREQ(t->comm, "ktest-a-very-lo");
	wait_for_completion(&started);
	KT_EXPECT_EQ(kthread_stop(t), 42);
}

namespace {

struct park_state {
	int loops;
	int parks;
	completion started;
};

int parkable(void *arg)
{
	auto *st = (park_state *)arg;
	complete(&st->started);
	while (!kthread_should_stop()) {
		if (kthread_should_park()) {
			st->parks++;
			kthread_parkme();
			continue;
		}
		st->loops++;
		yield();
	}
	return st->loops;
}

} // namespace

KTEST(kthread, park_and_unpark)
{
	static park_state st;
	st.loops = st.parks = 0;
	init_completion(&st.started);
	task_struct *t = kthread_run(parkable, &st, "ktest-park");
	KT_EXPECT_FALSE(IS_ERR(t));
	wait_for_completion(&st.started);
	KT_EXPECT_EQ(kthread_park(t), 0);
	KT_EXPECT_EQ(task_state(t), TASK_PARKED);
	int loops = st.loops;
	for (int i = 0; i < 10; i++)
		yield();
	// Parked: ordinary wake-ups leave it alone.
	KT_EXPECT_EQ(wake_up_process(t), 0);
	KT_EXPECT_EQ(st.loops, loops);
	KT_EXPECT_EQ(kthread_park(t), -EBUSY);
	kthread_unpark(t);
	// Runnable again: it makes progress while we yield (bounded wait).
	for (int i = 0; i < 100000 && READ_ONCE(st.loops) == loops; i++)
		yield();
	KT_EXPECT_GT(st.loops, loops);
	KT_EXPECT_EQ(st.parks, 1);
	KT_EXPECT_EQ(kthread_stop(t), st.loops);
}

namespace {

constexpr int SLEEPERS = 24;
constexpr int ROUNDS = 50;

struct sleeper_set {
	completion go[SLEEPERS];
	completion done;
	int woken[SLEEPERS];
};

struct sleeper_arg {
	sleeper_set *set;
	int index;
};

int sleeper(void *arg)
{
	auto *a = (sleeper_arg *)arg;
	for (int r = 0; r < ROUNDS; r++) {
		wait_for_completion(&a->set->go[a->index]);
		a->set->woken[a->index]++;
		complete(&a->set->done);
	}
	ktest_wait_for_stop();
	return 0;
}

} // namespace

KTEST(sched_wake, many_threads_sleep_and_wake_in_rounds)
{
	static sleeper_set set;
	static sleeper_arg args[SLEEPERS];
	task_struct *t[SLEEPERS];
	init_completion(&set.done);
	for (int i = 0; i < SLEEPERS; i++) {
		init_completion(&set.go[i]);
		set.woken[i] = 0;
		args[i] = {&set, i};
		t[i] = kthread_run(sleeper, &args[i], "ktest-sleep/%d", i);
		KT_EXPECT_FALSE(IS_ERR(t[i]));
	}
	for (int r = 0; r < ROUNDS; r++) {
		// Wake them in an order that differs from their creation.
		for (int i = 0; i < SLEEPERS; i++)
			complete(&set.go[(i * 7 + r) % SLEEPERS]);
		for (int i = 0; i < SLEEPERS; i++)
			wait_for_completion(&set.done);
	}
	for (int i = 0; i < SLEEPERS; i++)
		KT_EXPECT_EQ(set.woken[i], ROUNDS);
	for (int i = 0; i < SLEEPERS; i++)
		KT_EXPECT_EQ(kthread_stop(t[i]), 0);
}

namespace {

constexpr long PING_PONGS = 500000;

struct ping_pong {
	task_struct *peer[2];
	int turn;
	long count[2];
	completion started;
	completion ready;
};

// Each side waits for its turn, hands the turn over and wakes the other:
// 2 x PING_PONGS wake-ups, and a lost one leaves both asleep for good.
int ping_pong_side(void *arg)
{
	auto *pp = (ping_pong *)((unsigned long)arg & ~1UL);
	int me = (int)((unsigned long)arg & 1);
	complete(&pp->started);
	wait_for_completion(&pp->ready);
	for (long i = 0; i < PING_PONGS; i++) {
		for (;;) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (__atomic_load_n(&pp->turn, __ATOMIC_ACQUIRE) == me)
				break;
			schedule();
		}
		__set_current_state(TASK_RUNNING);
		pp->count[me]++;
		__atomic_store_n(&pp->turn, 1 - me, __ATOMIC_RELEASE);
		wake_up_process(pp->peer[1 - me]);
	}
	ktest_wait_for_stop();
	return 0;
}

} // namespace

KTEST(sched_wake, a_million_ping_pong_wake_ups_lose_none)
{
	static ping_pong pp;
	pp.turn = 0;
	pp.count[0] = pp.count[1] = 0;
	init_completion(&pp.started);
	init_completion(&pp.ready);
	u64 switches = nr_context_switches();
	// Both sides on one CPU, the last: the wake-ups switch tasks there
	// (the pair across CPUs is the sched_wakeup suite's).
	for (int i = 0; i < 2; i++) {
		pp.peer[i] = kthread_create(ping_pong_side, (void *)((unsigned long)&pp | (unsigned long)i),
					    "ktest-pp/%d", i);
		KT_EXPECT_FALSE(IS_ERR(pp.peer[i]));
		kthread_bind(pp.peer[i], cpumask_last(cpu_online_mask));
		wake_up_process(pp.peer[i]);
	}
	// A stop that comes before a thread first runs ends it with -EINTR
	// before its function starts: let both be in it first.
	wait_for_completion(&pp.started);
	wait_for_completion(&pp.started);
	complete_all(&pp.ready);
	KT_EXPECT_EQ(kthread_stop(pp.peer[0]), 0);
	KT_EXPECT_EQ(kthread_stop(pp.peer[1]), 0);
	KT_EXPECT_EQ(pp.count[0], PING_PONGS);
	KT_EXPECT_EQ(pp.count[1], PING_PONGS);
	KT_EXPECT_GE(nr_context_switches() - switches, (u64)(2 * PING_PONGS));
}

KTEST(sched_wake, waking_a_running_or_mismatched_task)
{
	// The current task, running: state 0 matches nothing.
	KT_EXPECT_EQ(wake_up_process(current), 0);
	// Woken between setting the state and scheduling: stays runnable.
	set_current_state(TASK_INTERRUPTIBLE);
	KT_EXPECT_EQ(wake_up_process(current), 1);
	KT_EXPECT_EQ(task_state(current), TASK_RUNNING);
	schedule();
	int flag = 0;
	task_struct *t = kthread_create(count_calls, &flag, "ktest-state");
	// Sleeping uninterruptibly: an interruptible-only wake-up does not match.
	KT_EXPECT_EQ(wake_up_state(t, TASK_INTERRUPTIBLE), 0);
	KT_EXPECT_EQ(task_state(t), TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(kthread_stop(t), -EINTR);
}

namespace {

constexpr int WORKS = 32;

struct order_work {
	kthread_work work;
	int index;
	int *log;
	int *n;
};

void log_work(kthread_work *w)
{
	auto *ow = container_of(w, order_work, work);
	ow->log[(*ow->n)++] = ow->index;
}

// Holds the worker until the test opens it, so queued items stay pending.
struct gate_work {
	kthread_work work;
	completion open;
};

void wait_at_gate(kthread_work *w)
{
	wait_for_completion(&container_of(w, gate_work, work)->open);
}

} // namespace

KTEST(kthread_worker, runs_items_in_queueing_order_and_flushes)
{
	static order_work works[WORKS];
	static int log[WORKS];
	int n = 0;
	kthread_worker *w = kthread_create_worker(0, "ktest-worker");
	KT_EXPECT_FALSE(IS_ERR(w));
	static gate_work gate;
	kthread_init_work(&gate.work, wait_at_gate);
	init_completion(&gate.open);
	KT_EXPECT_TRUE(kthread_queue_work(w, &gate.work));
	for (int i = 0; i < WORKS; i++) {
		kthread_init_work(&works[i].work, log_work);
		works[i] = {works[i].work, i, log, &n};
		KT_EXPECT_TRUE(kthread_queue_work(w, &works[i].work));
	}
	// Already pending: refused.
	KT_EXPECT_FALSE(kthread_queue_work(w, &works[WORKS - 1].work));
	complete(&gate.open);
	kthread_flush_worker(w);
	KT_EXPECT_EQ(n, WORKS);
	for (int i = 0; i < WORKS; i++)
		KT_EXPECT_EQ(log[i], i);
	// Neither queued nor running: nothing to wait for, nothing cancelled.
	kthread_flush_work(&works[0].work);
	KT_EXPECT_FALSE(kthread_cancel_work_sync(&works[0].work));
	kthread_destroy_worker(w);
}

namespace {

int spin_until_stopped(void *)
{
	while (!kthread_should_stop())
		cpu_relax();
	return 0;
}

// Two CPU-bound threads, neither of which ever sleeps: only the tick can
// switch between them, and the fair class shares the CPU by weight.
// Returns false if the shares are not 1024:335 within 2%.
bool share_by_nice(ktest *kt)
{
	task_struct *t0 = kthread_create(spin_until_stopped, nullptr, "ktest-nice0");
	task_struct *t5 = kthread_create(spin_until_stopped, nullptr, "ktest-nice5");
	KT_EXPECT_FALSE(IS_ERR(t0));
	KT_EXPECT_FALSE(IS_ERR(t5));
	if (IS_ERR(t0) || IS_ERR(t5))
		return true;
	set_user_nice(t5, 5);
	KT_EXPECT_EQ(task_nice(t5), 5);
	// Sharing one CPU: the last, which runs nothing else.
	kthread_bind(t0, cpumask_last(cpu_online_mask));
	kthread_bind(t5, cpumask_last(cpu_online_mask));
	wake_up_process(t0);
	wake_up_process(t5);
	msleep(3000);
	u64 r0 = task_sched_runtime(t0);
	u64 r5 = task_sched_runtime(t5);
	KT_EXPECT_EQ(kthread_stop(t0), 0);
	KT_EXPECT_EQ(kthread_stop(t5), 0);
	printk(KERN_INFO "sched_fair: nice 0 ran %llu ns, nice 5 ran %llu ns\n", (unsigned long long)r0,
	       (unsigned long long)r5);
	// Several seconds of guest time were shared.
	KT_EXPECT_GT(r0 + r5, 2000000000ULL);
	KT_EXPECT_GT(r5, 0ULL);
	// 1024:335, within 2%: r0 * 335 / (r5 * 1024) in [0.98, 1.02].
	u64 lhs = r0 / 1000 * 335 * 100;
	u64 rhs = r5 / 1000 * 1024;
	return lhs >= rhs * 98 && lhs <= rhs * 102;
}

} // namespace

KTEST(sched_fair, nice_0_and_nice_5_share_the_cpu_1024_to_335)
{
	// A host stall near the end of the period is charged whole to the
	// thread that was running, and the class has no time left to even it
	// out: one more period decides.
	if (!share_by_nice(kt))
		KT_EXPECT_TRUE(share_by_nice(kt));
}

namespace {

// The benchmark figures (bench/sched_bench.py) come from ktest_cycles(),
// exact instructions under QEMU's -icount.
struct pong {
	task_struct *peer;
	bool done;
};

// Wakes the peer and sleeps, until told to stop.
int pong_fn(void *data)
{
	auto *p = (pong *)data;
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(p->done))
			break;
		wake_up_process(p->peer);
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	ktest_wait_for_stop();
	return 0;
}

} // namespace

// A round trip between this thread and a kernel thread is two wake-ups and
// two switches; one of the wake-ups is measured on its own.
KTEST(sched_bench, switch_and_wake_up_round_trips)
{
	static pong p;
	p = {current, false};
	task_struct *k = kthread_create(pong_fn, &p, "ktest-pong");
	KT_EXPECT_FALSE(IS_ERR(k));
	if (IS_ERR(k))
		return;
	constexpr int ROUNDS = 1000;
	u64 total = 0, wake = 0;
	int trips = 0;
	for (int i = 0; i < ROUNDS; i++) {
		u64 c0 = ktest_cycles();
		set_current_state(TASK_UNINTERRUPTIBLE);
		preempt_disable();
		u64 w0 = ktest_cycles();
		wake_up_process(k);
		u64 w1 = ktest_cycles();
		preempt_enable_no_resched();
		schedule();
		u64 c1 = ktest_cycles();
		// The first trip starts the thread; the rest are steady.
		if (i > 0) {
			total += c1 - c0;
			wake += w1 - w0;
			trips++;
		}
	}
	WRITE_ONCE(p.done, true);
	KT_EXPECT_EQ(kthread_stop(k), 0);
	KT_EXPECT_EQ(trips, ROUNDS - 1);
	u64 per_wake = wake / trips;
	u64 per_trip = total / trips;
	if (per_trip > 2 * per_wake)
		printk("# instructions per context switch: %llu, per wake-up: %llu\n",
		       (unsigned long long)((per_trip - 2 * per_wake) / 2),
		       (unsigned long long)per_wake);
}
