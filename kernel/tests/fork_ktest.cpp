// Kernel stacks: virtually mapped, aligned for the overflow check, with an
// unmapped page below; a freed stack parks in the CPU's two-slot cache and
// the next two forks on that CPU reuse it, cleared. Threads that exit under
// constant preemption release their task once.
#include <asm/page-def.h>
#include <asm/thread_info.h>
#include <zorka/completion.h>
#include <zorka/err.h>
#include <zorka/hrtimer.h>
#include <zorka/kthread.h>
#include <zorka/panic.h>
#include <zorka/rcupdate.h>
#include <zorka/ktest.h>
#include <zorka/sched.h>
#include <zorka/sched/task.h>
#include <zorka/sched/task_stack.h>
#include <zorka/smp.h>
#include <zorka/timer.h>
#include <zorka/vmalloc.h>

using namespace zorka;

namespace {

void release(task_struct *t)
{
	WRITE_ONCE(t->__state, TASK_DEAD);
	// The copy carries the parent's kthread marker, not its own record.
	t->flags &= ~TF_KTHREAD;
	put_task_stack(t);
	free_task(t);
}

struct stack_check {
	ktest *kt;
	completion done;
};

int stacks_on_one_cpu(void *arg)
{
	auto *sc = (stack_check *)arg;
	ktest *kt = sc->kt;
	task_struct *t[5] = {};

	// Start from an empty cache: stacks of tasks that died here earlier
	// would otherwise be handed out first.
	free_vm_stack_cache(raw_smp_processor_id());
	for (int i = 0; i < 2; i++) {
		t[i] = dup_task_struct(current, -1);
		if (!t[i]) {
			KT_FAIL("no task");
			goto out;
		}
		unsigned long s = (unsigned long)t[i]->stack;
		KT_EXPECT_TRUE(is_vmalloc_addr(t[i]->stack));
		KT_EXPECT_EQ(s % THREAD_ALIGN, 0UL);
		KT_EXPECT_PTR_EQ(t[i]->stack_vm_area, find_vm_area(t[i]->stack));
		KT_EXPECT_TRUE(vmalloc_to_page((void *)(s + THREAD_SIZE - PAGE_SIZE)) != nullptr);
		KT_EXPECT_TRUE(vmalloc_to_page((void *)(s - PAGE_SIZE)) == nullptr);
		KT_EXPECT_EQ(*end_of_stack(t[i]), (unsigned long)STACK_END_MAGIC);
	}
	{
		void *s0 = t[0]->stack, *s1 = t[1]->stack;
		// Leftovers a reused stack must not show.
		((unsigned long *)s0)[100] = 0xdead;
		((unsigned long *)s1)[100] = 0xdead;
		release(t[0]);
		release(t[1]);
		t[0] = t[1] = nullptr;

		for (int i = 2; i < 5; i++) {
			t[i] = dup_task_struct(current, -1);
			if (!t[i]) {
				KT_FAIL("no task");
				goto out;
			}
		}
		bool reused = (t[2]->stack == s0 && t[3]->stack == s1) ||
			      (t[2]->stack == s1 && t[3]->stack == s0);
		KT_EXPECT_TRUE(reused);
		KT_EXPECT_EQ(((unsigned long *)t[2]->stack)[100], 0UL);
		KT_EXPECT_EQ(((unsigned long *)t[3]->stack)[100], 0UL);
		KT_EXPECT_TRUE(t[4]->stack != s0 && t[4]->stack != s1);
	}
out:
	for (task_struct *p : t)
		if (p)
			release(p);
	complete(&sc->done);
	return 0;
}

} // namespace

KTEST(fork, thread_stacks_are_guarded_and_cached_per_cpu)
{
	stack_check sc = {kt, {}};
	init_completion(&sc.done);
	// Allocation and release on one CPU, so one cache serves both.
	task_struct *k = kthread_create(stacks_on_one_cpu, &sc, "stack_check");
	if (IS_ERR(k)) {
		KT_FAIL("no thread: %ld", PTR_ERR(k));
		return;
	}
	kthread_bind(k, raw_smp_processor_id());
	wake_up_process(k);
	wait_for_completion(&sc.done);
}

namespace {

// A timer on every CPU asks for a reschedule every few microseconds, so
// that exiting threads are preempted wherever preemption is allowed.
constexpr unsigned int STORM_CPUS = 32;
hrtimer storm_timers[STORM_CPUS];
int storm_stop;
int exits_done;

hrtimer_restart storm_fn(hrtimer *t)
{
	set_tsk_need_resched(current);
	set_preempt_need_resched();
	if (__atomic_load_n(&storm_stop, __ATOMIC_ACQUIRE))
		return HRTIMER_NORESTART;
	hrtimer_forward_now(t, 7000);
	return HRTIMER_RESTART;
}

void storm_start(void *)
{
	hrtimer *t = &storm_timers[raw_smp_processor_id()];
	hrtimer_init(t, CLOCK_MONOTONIC, HRTIMER_MODE_REL_PINNED_HARD);
	t->function = storm_fn;
	hrtimer_start(t, 7000, HRTIMER_MODE_REL_PINNED_HARD);
}

int exit_at_once(void *)
{
	__atomic_add_fetch(&exits_done, 1, __ATOMIC_RELEASE);
	return 0;
}

} // namespace

// Threads that exit while being preempted all the time: each is switched
// out as dead exactly once, so its last references are put once.
KTEST(fork, threads_exit_cleanly_under_constant_preemption)
{
	constexpr int THREADS = 4000;
	bool warned_before = tainted_mask & (1UL << TAINT_WARN);
	__atomic_store_n(&storm_stop, 0, __ATOMIC_RELEASE);
	exits_done = 0;
	unsigned int cpu;
	for_each_online_cpu(cpu)
		if (cpu < STORM_CPUS)
			smp_call_function_single((int)cpu, storm_start, nullptr, 1);
	int started = 0;
	for (int i = 0; i < THREADS; i++) {
		task_struct *t = kthread_run(exit_at_once, nullptr, "ktest-exit");
		if (!IS_ERR(t))
			started++;
		// Keep a few dozen in flight.
		while (started - __atomic_load_n(&exits_done, __ATOMIC_ACQUIRE) > 32)
			schedule_timeout_uninterruptible(1);
	}
	while (__atomic_load_n(&exits_done, __ATOMIC_ACQUIRE) < started)
		schedule_timeout_uninterruptible(1);
	__atomic_store_n(&storm_stop, 1, __ATOMIC_RELEASE);
	for_each_online_cpu(cpu)
		if (cpu < STORM_CPUS)
			hrtimer_cancel(&storm_timers[cpu]);
	// The tasks' last puts come after a grace period.
	rcu_barrier();
	KT_EXPECT_EQ(started, THREADS);
	if (!warned_before)
		KT_EXPECT_FALSE(tainted_mask & (1UL << TAINT_WARN));
}
