// The scheduler across CPUs: affinity masks and moving running tasks,
// migrate-disable, remote wake-ups and pushing tasks off a CPU going down.
// Cases that need a second CPU pass without checking on one.
#include <zorka/completion.h>
#include <zorka/cpu.h>
#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/sched.h>
#include <zorka/sched/hotplug.h>
#include <zorka/smp.h>
#include <zorka/timer.h>
#include <zorka/wait.h>

#include "../sched.h"

using namespace zorka;

namespace {

cpumask one_cpu(unsigned int cpu)
{
	cpumask m;
	cpumask_clear(&m);
	cpumask_set_cpu(cpu, &m);
	return m;
}

// A second online CPU, or -1.
int other_cpu(unsigned int cpu)
{
	unsigned int c;
	for_each_online_cpu(c)
		if (c != cpu)
			return (int)c;
	return -1;
}

void wait_for_flag(int *flag)
{
	while (!__atomic_load_n(flag, __ATOMIC_ACQUIRE))
		schedule_timeout_uninterruptible(1);
}

// Runs until told to stop, noting every CPU it ran on.
struct spinner {
	int stop;
	int started;
	unsigned long cpus_seen;
	int last_cpu;
};

int spin_fn(void *arg)
{
	auto *s = (spinner *)arg;
	__atomic_store_n(&s->started, 1, __ATOMIC_RELEASE);
	while (!__atomic_load_n(&s->stop, __ATOMIC_ACQUIRE)) {
		int cpu = (int)raw_smp_processor_id();
		__atomic_or_fetch(&s->cpus_seen, 1UL << cpu, __ATOMIC_RELAXED);
		__atomic_store_n(&s->last_cpu, cpu, __ATOMIC_RELAXED);
		cpu_relax();
	}
	return 0;
}

// Where the spinner runs now. Its first store may carry a CPU number read
// before it was moved; the second is read afterwards.
int fresh_cpu_of(spinner *s)
{
	for (int i = 0; i < 2; i++) {
		__atomic_store_n(&s->last_cpu, -1, __ATOMIC_RELAXED);
		while (__atomic_load_n(&s->last_cpu, __ATOMIC_RELAXED) < 0)
			schedule_timeout_uninterruptible(1);
	}
	return __atomic_load_n(&s->last_cpu, __ATOMIC_RELAXED);
}

// Sleeps and wakes `rounds` times, noting every CPU it ran on.
struct sleeper {
	int rounds;
	unsigned long cpus_seen;
	completion done;
};

void sleeper_init(sleeper *s, int rounds)
{
	s->rounds = rounds;
	s->cpus_seen = 0;
	init_completion(&s->done);
}

int sleep_fn(void *arg)
{
	auto *s = (sleeper *)arg;
	for (int i = 0; i < s->rounds; i++) {
		__atomic_or_fetch(&s->cpus_seen, 1UL << raw_smp_processor_id(), __ATOMIC_RELAXED);
		if (i & 1)
			schedule_timeout_uninterruptible(1);
		else
			yield();
	}
	__atomic_or_fetch(&s->cpus_seen, 1UL << raw_smp_processor_id(), __ATOMIC_RELAXED);
	complete(&s->done);
	return 0;
}

} // namespace

KTEST(sched_affinity, mask_changes_and_their_errors)
{
	spinner s = {};
	task_struct *t = kthread_run(spin_fn, &s, "ktest-aff");
	KT_EXPECT_FALSE(IS_ERR(t));
	get_task_struct(t);
	wait_for_flag(&s.started);

	cpumask all = *cpu_possible_mask;
	KT_EXPECT_EQ(set_cpus_allowed_ptr(t, &all), 0);
	// The same mask again changes nothing.
	cpumask before = t->cpus_mask;
	KT_EXPECT_EQ(set_cpus_allowed_ptr(t, &all), 0);
	KT_EXPECT_TRUE(cpumask_equal(&before, &t->cpus_mask));

	// No usable CPU in the mask: refused, mask unchanged.
	cpumask offline;
	cpumask_clear(&offline);
	for (unsigned int c = 0; c < NR_CPUS; c++)
		if (!cpu_online(c))
			cpumask_set_cpu(c, &offline);
	if (!cpumask_empty(&offline)) {
		KT_EXPECT_EQ(set_cpus_allowed_ptr(t, &offline), -EINVAL);
		KT_EXPECT_TRUE(cpumask_equal(&before, &t->cpus_mask));
	}
	cpumask empty;
	cpumask_clear(&empty);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(t, &empty), -EINVAL);

	// sched_setaffinity: a missing task, then a task bound by the kernel.
	KT_EXPECT_EQ(sched_setaffinity(999999, &all), -ESRCH);
	cpumask got;
	KT_EXPECT_EQ(sched_getaffinity(t->pid, &got), 0L);
	KT_EXPECT_TRUE(cpumask_equal(&got, cpu_active_mask));

	__atomic_store_n(&s.stop, 1, __ATOMIC_RELEASE);
	kthread_stop(t);
	put_task_struct(t);

	task_struct *bound = kthread_create(spin_fn, &s, "ktest-bound");
	kthread_bind(bound, 0);
	KT_EXPECT_EQ(bound->nr_cpus_allowed, 1);
	KT_EXPECT_PTR_EQ(bound->cpus_ptr, &bound->cpus_mask);
	KT_EXPECT_EQ(sched_setaffinity(bound->pid, &all), -EINVAL);
	KT_EXPECT_EQ(bound->nr_cpus_allowed, 1);
	kthread_stop(bound);
}

KTEST(sched_affinity, pinned_task_runs_only_on_its_cpu)
{
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		sleeper s;
		sleeper_init(&s, 200);
		task_struct *t = kthread_create(sleep_fn, &s, "ktest-pin/%u", cpu);
		cpumask m = one_cpu(cpu);
		KT_EXPECT_EQ(set_cpus_allowed_ptr(t, &m), 0);
		wake_up_process(t);
		wait_for_completion(&s.done);
		KT_EXPECT_EQ(s.cpus_seen, 1UL << cpu);
	}
}

KTEST(sched_affinity, running_task_leaves_forbidden_cpu_before_return)
{
	int second = other_cpu(0);
	if (second < 0)
		return;
	spinner s = {};
	task_struct *t = kthread_create(spin_fn, &s, "ktest-move");
	cpumask m0 = one_cpu(0), m1 = one_cpu((unsigned int)second);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(t, &m0), 0);
	get_task_struct(t);
	wake_up_process(t);
	wait_for_flag(&s.started);

	// Back and forth while it spins: each call returns with the task on
	// its new CPU.
	for (int i = 0; i < 20; i++) {
		const cpumask *to = (i & 1) ? &m0 : &m1;
		unsigned int dest = cpumask_first(to);
		KT_EXPECT_EQ(set_cpus_allowed_ptr(t, to), 0);
		KT_EXPECT_EQ(task_cpu(t), dest);
		KT_EXPECT_PTR_EQ(t->migration_pending, nullptr);
		KT_EXPECT_EQ(fresh_cpu_of(&s), (int)dest);
	}
	__atomic_store_n(&s.stop, 1, __ATOMIC_RELEASE);
	kthread_stop(t);
	put_task_struct(t);
}

namespace {

struct concurrent_move {
	task_struct *t;
	cpumask mask;
	int ret;
	completion done;
};

int move_fn(void *arg)
{
	auto *c = (concurrent_move *)arg;
	c->ret = set_cpus_allowed_ptr(c->t, &c->mask);
	complete(&c->done);
	return 0;
}

} // namespace

KTEST(sched_affinity, concurrent_moves_share_one_request)
{
	int second = other_cpu(0);
	if (second < 0)
		return;
	spinner s = {};
	task_struct *t = kthread_create(spin_fn, &s, "ktest-move2");
	cpumask m0 = one_cpu(0);
	KT_EXPECT_EQ(set_cpus_allowed_ptr(t, &m0), 0);
	get_task_struct(t);
	wake_up_process(t);
	wait_for_flag(&s.started);

	// Several movers at once, each to the second CPU: all return, and
	// only once the task sits there.
	constexpr int N = 4;
	concurrent_move mv[N];
	for (int i = 0; i < N; i++) {
		mv[i].t = t;
		mv[i].mask = one_cpu((unsigned int)second);
		mv[i].ret = 1;
		init_completion(&mv[i].done);
		kthread_run(move_fn, &mv[i], "ktest-mover/%d", i);
	}
	for (int i = 0; i < N; i++) {
		wait_for_completion(&mv[i].done);
		KT_EXPECT_EQ(mv[i].ret, 0);
	}
	KT_EXPECT_EQ(task_cpu(t), (unsigned int)second);
	KT_EXPECT_PTR_EQ(t->migration_pending, nullptr);
	__atomic_store_n(&s.stop, 1, __ATOMIC_RELEASE);
	kthread_stop(t);
	put_task_struct(t);
}

namespace {

struct pinned_sleeper {
	int pinned_cpu;
	int cpu_after_sleep;
	int cpu_after_enable;
	int pinned;
	completion go;
};

int pinned_sleep_fn(void *arg)
{
	auto *p = (pinned_sleeper *)arg;
	migrate_disable();
	p->pinned_cpu = (int)smp_processor_id();
	__atomic_store_n(&p->pinned, 1, __ATOMIC_RELEASE);
	wait_for_completion(&p->go);
	p->cpu_after_sleep = (int)smp_processor_id();
	migrate_enable();
	p->cpu_after_enable = (int)raw_smp_processor_id();
	return 0;
}

} // namespace

KTEST(sched_affinity, migrate_disable_holds_task_across_sleep)
{
	pinned_sleeper p = {};
	p.pinned_cpu = p.cpu_after_sleep = p.cpu_after_enable = -1;
	init_completion(&p.go);
	task_struct *t = kthread_create(pinned_sleep_fn, &p, "ktest-pinned");
	get_task_struct(t);
	wake_up_process(t);
	wait_for_flag(&p.pinned);

	// Asleep and pinned: the mask in force is its CPU alone, and its
	// queue counts it as pinned.
	while (READ_ONCE(t->on_cpu) || READ_ONCE(t->__state) == TASK_RUNNING)
		schedule_timeout_uninterruptible(1);
	KT_EXPECT_PTR_EQ(t->cpus_ptr, cpumask_of_one((unsigned int)p.pinned_cpu));
	KT_EXPECT_GE(cpu_rq(p.pinned_cpu)->nr_pinned, 1U);
	KT_EXPECT_EQ(t->migration_disabled, 1);

	int second = other_cpu((unsigned int)p.pinned_cpu);
	concurrent_move mv = {};
	if (second >= 0) {
		// Forbid its CPU while it sleeps pinned: the mover must wait
		// for migrate_enable.
		mv.t = t;
		mv.mask = one_cpu((unsigned int)second);
		mv.ret = 1;
		init_completion(&mv.done);
		kthread_run(move_fn, &mv, "ktest-mover");
		while (!READ_ONCE(t->migration_pending))
			schedule_timeout_uninterruptible(1);
		KT_EXPECT_FALSE(try_wait_for_completion(&mv.done));
		KT_EXPECT_EQ(t->nr_cpus_allowed, 1);
		KT_EXPECT_TRUE(cpumask_test_cpu((unsigned int)second, &t->cpus_mask));
	}
	complete(&p.go);
	kthread_stop(t);
	KT_EXPECT_EQ(p.cpu_after_sleep, p.pinned_cpu);
	KT_EXPECT_PTR_EQ(t->cpus_ptr, &t->cpus_mask);
	KT_EXPECT_EQ(t->migration_disabled, 0);
	if (second >= 0) {
		wait_for_completion(&mv.done);
		KT_EXPECT_EQ(mv.ret, 0);
		KT_EXPECT_EQ(p.cpu_after_enable, second);
	}
	put_task_struct(t);
}

KTEST(sched_affinity, nested_migrate_disable_counts_depth)
{
	unsigned int pinned_before = this_rq()->nr_pinned;
	migrate_disable();
	unsigned int cpu = raw_smp_processor_id();
	migrate_disable();
	KT_EXPECT_EQ(current->migration_disabled, 2);
	KT_EXPECT_EQ(cpu_rq(cpu)->nr_pinned, pinned_before + 1);
	schedule_timeout_uninterruptible(1);
	KT_EXPECT_EQ(raw_smp_processor_id(), cpu);
	migrate_enable();
	KT_EXPECT_EQ(current->migration_disabled, 1);
	migrate_enable();
	KT_EXPECT_EQ(current->migration_disabled, 0);
	KT_EXPECT_EQ(cpu_rq(cpu)->nr_pinned, pinned_before);
	KT_EXPECT_PTR_EQ(current->cpus_ptr, &current->cpus_mask);
}

KTEST(sched_affinity, wakeup_with_no_usable_cpu_widens_the_mask)
{
	// A mask naming only a CPU that does not exist: the wake-up falls
	// back to every possible CPU instead of losing the task.
	sleeper s;
	sleeper_init(&s, 2);
	task_struct *t = kthread_create(sleep_fn, &s, "ktest-fallback");
	get_task_struct(t);
	cpumask none = one_cpu(NR_CPUS - 1);
	{
		unsigned long flags;
		spin_lock_irqsave(&t->pi_lock, flags);
		do_set_cpus_allowed(t, &none);
		spin_unlock_irqrestore(&t->pi_lock, flags);
	}
	KT_EXPECT_EQ(t->nr_cpus_allowed, 1);
	wake_up_process(t);
	wait_for_completion(&s.done);
	KT_EXPECT_TRUE(cpumask_equal(&t->cpus_mask, cpu_possible_mask));
	KT_EXPECT_EQ(s.cpus_seen & ~cpumask_bits(cpu_online_mask)[0], 0UL);
	put_task_struct(t);
}

// ---------------------------------------------------------------------------

namespace {

// Two threads take turns: each waits for its turn, passes it on and wakes
// the other. A lost wake-up stops the exchange for good.
struct ping_pong {
	wait_queue_head wq;
	long turn;
	long rounds;
	task_struct *t[2];
	completion done[2];
};

struct ping_pong_side {
	ping_pong *pp;
	int side;
};

int ping_pong_fn(void *arg)
{
	auto *ps = (ping_pong_side *)arg;
	ping_pong *pp = ps->pp;
	for (long i = ps->side; i < pp->rounds; i += 2) {
		wait_event(pp->wq, READ_ONCE(pp->turn) == i);
		WRITE_ONCE(pp->turn, i + 1);
		wake_up(&pp->wq);
	}
	complete(&pp->done[ps->side]);
	return 0;
}

} // namespace

KTEST(sched_wakeup, ping_pong_between_cpus_loses_no_wakeup)
{
	// Two pairs, each across two CPUs where there are four. QEMU takes
	// a few hundred microseconds per cross-CPU wake-up: 200000 in all
	// keep the suite well inside its time limit on a loaded machine.
	constexpr int PAIRS = 2;
	static ping_pong pp[PAIRS];
	ping_pong_side sides[PAIRS][2];
	task_struct *t[PAIRS][2];
	unsigned int cpus[PAIRS][2];
	unsigned int online[NR_CPUS], n = 0, c;
	for_each_online_cpu(c)
		online[n++] = c;
	for (int k = 0; k < PAIRS; k++) {
		init_waitqueue_head(&pp[k].wq);
		pp[k].turn = 0;
		pp[k].rounds = 100000;
		for (int i = 0; i < 2; i++) {
			sides[k][i] = {&pp[k], i};
			cpus[k][i] = online[(2 * k + i) % n];
			init_completion(&pp[k].done[i]);
			t[k][i] = kthread_create(ping_pong_fn, &sides[k][i], "ktest-pp/%d.%d", k, i);
			kthread_bind(t[k][i], cpus[k][i]);
			get_task_struct(t[k][i]);
		}
	}
	u64 switches = nr_context_switches();
	for (int k = 0; k < PAIRS; k++)
		for (int i = 0; i < 2; i++)
			wake_up_process(t[k][i]);
	for (int k = 0; k < PAIRS; k++) {
		for (int i = 0; i < 2; i++)
			wait_for_completion(&pp[k].done[i]);
		KT_EXPECT_EQ(READ_ONCE(pp[k].turn), pp[k].rounds);
		for (int i = 0; i < 2; i++) {
			KT_EXPECT_EQ(task_cpu(t[k][i]), cpus[k][i]);
			put_task_struct(t[k][i]);
		}
	}
	// The sides slept for most of their turns instead of finding them
	// already passed.
	KT_EXPECT_GT(nr_context_switches() - switches, (u64)pp[0].rounds);
}

KTEST(sched_wakeup, unbound_sleepers_spread_and_wake_on_allowed_cpus)
{
	// Many short sleepers: every wake-up lands on an online CPU of the
	// mask; with several CPUs, more than one gets used.
	constexpr int N = 8;
	sleeper s[N];
	for (int i = 0; i < N; i++) {
		sleeper_init(&s[i], 400);
		kthread_run(sleep_fn, &s[i], "ktest-sl/%d", i);
	}
	unsigned long all = 0;
	for (int i = 0; i < N; i++) {
		wait_for_completion(&s[i].done);
		KT_EXPECT_NE(s[i].cpus_seen, 0UL);
		KT_EXPECT_EQ(s[i].cpus_seen & ~cpumask_bits(cpu_online_mask)[0], 0UL);
		all |= s[i].cpus_seen;
	}
	if (num_online_cpus() > 1)
		KT_EXPECT_GT(__builtin_popcountl(all), 1);
}

// ---------------------------------------------------------------------------

namespace {

struct drain_waiter {
	unsigned int cpu;
	int ret;
	completion done;
};

int drain_fn(void *arg)
{
	auto *d = (drain_waiter *)arg;
	d->ret = sched_cpu_wait_empty(d->cpu);
	complete(&d->done);
	return 0;
}

} // namespace

KTEST(sched_hotplug, deactivated_cpu_pushes_its_tasks_away)
{
	int victim = other_cpu(0);
	if (victim < 0)
		return;
	// Tasks that may run anywhere, started on the victim.
	constexpr int N = 3;
	spinner s[N] = {};
	task_struct *t[N];
	cpumask mv = one_cpu((unsigned int)victim);
	for (int i = 0; i < N; i++) {
		t[i] = kthread_create(spin_fn, &s[i], "ktest-push/%d", i);
		KT_EXPECT_EQ(set_cpus_allowed_ptr(t[i], &mv), 0);
		get_task_struct(t[i]);
		wake_up_process(t[i]);
		wait_for_flag(&s[i].started);
		cpumask all = *cpu_possible_mask;
		KT_EXPECT_EQ(set_cpus_allowed_ptr(t[i], &all), 0);
	}

	KT_EXPECT_EQ(sched_cpu_deactivate((unsigned int)victim), 0);
	KT_EXPECT_FALSE(cpu_active((unsigned int)victim));
	// The hotplug thread of the victim waits there until it is alone.
	drain_waiter d = {(unsigned int)victim, 1, {}};
	init_completion(&d.done);
	task_struct *w = kthread_create_on_cpu(drain_fn, &d, (unsigned int)victim, "ktest-drain/%u");
	kthread_set_per_cpu(w, victim);
	wake_up_process(w);
	wait_for_completion(&d.done);
	KT_EXPECT_EQ(d.ret, 0);
	for (int i = 0; i < N; i++) {
		KT_EXPECT_NE(task_cpu(t[i]), (unsigned int)victim);
		KT_EXPECT_NE(fresh_cpu_of(&s[i]), victim);
	}

	// Active again: tasks may be placed there once more.
	KT_EXPECT_EQ(sched_cpu_activate((unsigned int)victim), 0);
	KT_EXPECT_TRUE(cpu_active((unsigned int)victim));
	KT_EXPECT_PTR_EQ(cpu_rq(victim)->balance_callback, nullptr);
	for (int i = 0; i < N; i++) {
		KT_EXPECT_EQ(set_cpus_allowed_ptr(t[i], &mv), 0);
		KT_EXPECT_EQ(task_cpu(t[i]), (unsigned int)victim);
		__atomic_store_n(&s[i].stop, 1, __ATOMIC_RELEASE);
		kthread_stop(t[i]);
		put_task_struct(t[i]);
	}
}

KTEST(sched_hotplug, cpu_taken_down_hands_its_tasks_over)
{
	int victim = other_cpu(0);
	if (victim < 0)
		return;
	// Spinners started on the victim, free to run anywhere.
	constexpr int N = 2;
	spinner s[N] = {};
	task_struct *t[N];
	cpumask mv = one_cpu((unsigned int)victim), all = *cpu_possible_mask;
	for (int i = 0; i < N; i++) {
		t[i] = kthread_create(spin_fn, &s[i], "ktest-down/%d", i);
		KT_EXPECT_EQ(set_cpus_allowed_ptr(t[i], &mv), 0);
		get_task_struct(t[i]);
		wake_up_process(t[i]);
		wait_for_flag(&s[i].started);
		KT_EXPECT_EQ(set_cpus_allowed_ptr(t[i], &all), 0);
	}
	KT_EXPECT_EQ(remove_cpu((unsigned int)victim), 0);
	KT_EXPECT_FALSE(cpu_online((unsigned int)victim));
	for (int i = 0; i < N; i++) {
		KT_EXPECT_NE(task_cpu(t[i]), (unsigned int)victim);
		KT_EXPECT_NE(fresh_cpu_of(&s[i]), victim);
	}
	KT_EXPECT_EQ(cpu_rq(victim)->nr_running, 0U);
	KT_EXPECT_EQ(add_cpu((unsigned int)victim), 0);
	KT_EXPECT_TRUE(cpu_active((unsigned int)victim));
	for (int i = 0; i < N; i++) {
		KT_EXPECT_EQ(set_cpus_allowed_ptr(t[i], &mv), 0);
		KT_EXPECT_EQ(fresh_cpu_of(&s[i]), victim);
		__atomic_store_n(&s[i].stop, 1, __ATOMIC_RELEASE);
		kthread_stop(t[i]);
		put_task_struct(t[i]);
	}
}

// A thread bound to the CPU with kthread_bind, spinning without a pause, is
// not one of its per-CPU threads: it is pushed off, its mask widened, and
// the CPU still goes down.
KTEST(sched_hotplug, bound_spinner_does_not_hold_its_cpu_up)
{
	int victim = other_cpu(0);
	if (victim < 0)
		return;
	spinner sp = {};
	task_struct *t = kthread_create(spin_fn, &sp, "ktest-bound");
	KT_EXPECT_FALSE(IS_ERR(t));
	if (IS_ERR(t))
		return;
	kthread_bind(t, (unsigned int)victim);
	get_task_struct(t);
	wake_up_process(t);
	wait_for_flag(&sp.started);
	KT_EXPECT_EQ(fresh_cpu_of(&sp), victim);

	KT_EXPECT_EQ(remove_cpu((unsigned int)victim), 0);
	KT_EXPECT_FALSE(cpu_online((unsigned int)victim));
	KT_EXPECT_NE(fresh_cpu_of(&sp), victim);
	KT_EXPECT_GT(t->nr_cpus_allowed, 1);
	KT_EXPECT_EQ(add_cpu((unsigned int)victim), 0);
	__atomic_store_n(&sp.stop, 1, __ATOMIC_RELEASE);
	kthread_stop(t);
	put_task_struct(t);
}
