// Softirqs, bottom-half control, interrupt entry and exit accounting, and
// tasklets.
#include <zorka/bug.h>
#include <zorka/cpuhotplug.h>
#include <zorka/init.h>
#include <zorka/hardirq.h>
#include <zorka/interrupt.h>
#include <zorka/jiffies.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/sched.h>
#include <zorka/tick.h>
#include <zorka/smp.h>
#include <zorka/smpboot.h>

#include <asm/processor.h>

namespace zorka {

constinit const char *const softirq_to_name[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};

DEFINE_PER_CPU(task_struct *, ksoftirqd);

namespace {

constexpr unsigned int MAX_SOFTIRQ_RESTART = 10;
// The task flag that lets a task dip into memory reserves.
constexpr unsigned int PF_MEMALLOC = 0x800;

constinit softirq_action softirq_vec[NR_SOFTIRQS] = {};

DEFINE_PER_CPU(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(u32, active_softirqs);
struct softirq_stat {
	unsigned int count[NR_SOFTIRQS];
};
DEFINE_PER_CPU(softirq_stat, softirq_counts);

struct tasklet_head {
	tasklet_struct *head;
	tasklet_struct **tail;
};

DEFINE_PER_CPU(tasklet_head, tasklet_vec);
DEFINE_PER_CPU(tasklet_head, tasklet_hi_vec);

// The current task's flags word (none on the host).
#ifdef ZORKA_HOST
inline constinit thread_local unsigned int host_task_flags = 0;
unsigned int *current_flags() { return &host_task_flags; }
#else
unsigned int *current_flags() { return &current->flags; }
#endif

// Whether a real-time task waits on this CPU: the scheduler answers once
// it has real-time classes.
bool cpupri_check_rt() { return false; }

// Wakes this CPU's softirq thread, once it exists.
void wakeup_softirqd()
{
	task_struct *tsk = __this_cpu_read(ksoftirqd);
	if (tsk)
		wake_up_process(tsk);
}

bool ksoftirqd_running() { return __this_cpu_read(ksoftirqd) != nullptr; }

} // namespace

u32 local_softirq_pending() { return __this_cpu_read(irq_stat.__softirq_pending); }
void set_softirq_pending(u32 pending) { __this_cpu_write(irq_stat.__softirq_pending, pending); }
u32 softirq_active_mask() { return __this_cpu_read(active_softirqs); }

unsigned int kstat_softirqs_cpu(unsigned int irq, int cpu)
{
	return READ_ONCE(per_cpu(softirq_counts, (unsigned int)cpu).count[irq]);
}

void open_softirq(int nr, void (*action)(softirq_action *))
{
	BUG_ON(nr < 0 || nr >= NR_SOFTIRQS);
	softirq_vec[nr].action = action;
}

void __raise_softirq_irqoff(unsigned int nr)
{
	set_softirq_pending(local_softirq_pending() | (1U << nr));
}

void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	// In interrupt context the softirq runs at interrupt exit; otherwise
	// the thread takes it.
	if (!in_interrupt())
		wakeup_softirqd();
}

void raise_softirq(unsigned int nr)
{
	unsigned long flags;
	local_irq_save(flags);
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

namespace {

// The vectors to handle now, and those deferred while a real-time task
// waits.
u32 softirq_handled(u32 pending, u32 *deferred)
{
	if (cpupri_check_rt()) {
		*deferred = pending & LONG_SOFTIRQ_MASK;
		return pending & ~LONG_SOFTIRQ_MASK;
	}
	*deferred = 0;
	return pending;
}

} // namespace

void __do_softirq()
{
	unsigned long end = jiffies + 1;
	unsigned int max_restart = MAX_SOFTIRQ_RESTART;
	unsigned int old_flags = *current_flags();

	*current_flags() &= ~PF_MEMALLOC;

	u32 deferred;
	u32 pending = softirq_handled(local_softirq_pending(), &deferred);

	__preempt_count_add(SOFTIRQ_OFFSET);

restart:
	set_softirq_pending(deferred);
	__this_cpu_write(active_softirqs, pending);
	local_irq_enable();

	for (u32 bits = pending; bits;) {
		unsigned int vec_nr = (unsigned int)__builtin_ctz(bits);
		bits &= bits - 1;
		softirq_action *h = &softirq_vec[vec_nr];
		unsigned int prev_count = preempt_count();

		__this_cpu_add(softirq_counts.count[vec_nr], 1u);
		if (h->action)
			h->action(h);

		if (unlikely(prev_count != preempt_count())) {
			pr_err("softirq: huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n",
			       vec_nr, softirq_to_name[vec_nr], (void *)h->action, prev_count, preempt_count());
			preempt_count_set(prev_count);
		}
	}

	__this_cpu_write(active_softirqs, 0u);
	// RCU's softirq quiescent state for ksoftirqd comes with tree RCU.

	local_irq_disable();

	pending = softirq_handled(local_softirq_pending(), &deferred);
	if (pending) {
		if (time_before(jiffies, end) && !need_resched() && --max_restart)
			goto restart;
	}
	if (pending | deferred)
		wakeup_softirqd();

	__preempt_count_sub(SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
	*current_flags() = (*current_flags() & ~PF_MEMALLOC) | (old_flags & PF_MEMALLOC);
}

void do_softirq()
{
	if (in_interrupt())
		return;
	unsigned long flags;
	local_irq_save(flags);
	if (local_softirq_pending())
		__do_softirq();
	local_irq_restore(flags);
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	WARN_ON_ONCE(in_hardirq());
	// Bottom halves on, preemption still off while softirqs run.
	__preempt_count_sub((int)cnt - 1);
	if (unlikely(!in_interrupt() && local_softirq_pending()))
		do_softirq();
	preempt_count_sub(1);
	// With the scheduler: a zero preemption word with interrupts on
	// enters the preemption point here.
}

void _local_bh_enable()
{
	WARN_ON_ONCE(in_hardirq());
	__preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}

// ---- interrupt entry and exit ----

void irq_enter_rcu()
{
	__preempt_count_add(HARDIRQ_OFFSET);
	// The idle task's first interrupt level tells the tick.
	if ((*current_flags() & 0x2) && irq_count() == HARDIRQ_OFFSET)
		tick_irq_enter();
}

void irq_enter()
{
	// RCU's notice of an interrupt on an idle CPU comes with tree RCU.
	irq_enter_rcu();
}

namespace {

void invoke_softirq()
{
	if (force_irqthreads() && ksoftirqd_running())
		wakeup_softirqd();
	else
		__do_softirq();
}

void __irq_exit_rcu()
{
	__preempt_count_sub(HARDIRQ_OFFSET);
	if (!in_interrupt() && local_softirq_pending())
		invoke_softirq();
	// Back in the idle task: take timer changes into the next tick.
	if ((*current_flags() & 0x2) && !in_hardirq())
		tick_nohz_irq_exit();
}

} // namespace

void irq_exit_rcu() { __irq_exit_rcu(); }

void irq_exit() { __irq_exit_rcu(); }

// ---- ksoftirqd ----

int ksoftirqd_should_run(unsigned int cpu)
{
	(void)cpu;
	return local_softirq_pending() != 0;
}

void run_ksoftirqd(unsigned int cpu)
{
	(void)cpu;
	local_irq_disable();
	if (local_softirq_pending())
		__do_softirq();
	local_irq_enable();
}

// ---- tasklets ----

namespace {

void __tasklet_schedule_common(tasklet_struct *t, tasklet_head *headp, unsigned int softirq_nr)
{
	unsigned long flags;
	local_irq_save(flags);
	tasklet_head *head = this_cpu_ptr(headp);
	t->next = nullptr;
	*head->tail = t;
	head->tail = &t->next;
	raise_softirq_irqoff(softirq_nr);
	local_irq_restore(flags);
}

bool tasklet_clear_sched(tasklet_struct *t)
{
	if (test_and_clear_bit(TASKLET_STATE_SCHED, &t->state)) {
		// Waiters on the state word sleep with the scheduler's
		// variable-wait table; until then they spin.
		return true;
	}
	WARN_ONCE(true, "tasklet SCHED state not set: %s %pS\n", t->use_callback ? "callback" : "func",
		  t->use_callback ? (void *)t->callback : (void *)t->func);
	return false;
}

void tasklet_action_common(tasklet_head *tl_head, unsigned int softirq_nr)
{
	local_irq_disable();
	tasklet_head *head = this_cpu_ptr(tl_head);
	tasklet_struct *list = head->head;
	head->head = nullptr;
	head->tail = &head->head;
	local_irq_enable();

	while (list) {
		tasklet_struct *t = list;
		list = list->next;

		if (tasklet_trylock(t)) {
			if (!__atomic_load_n(&t->count, __ATOMIC_RELAXED)) {
				if (tasklet_clear_sched(t)) {
					if (t->use_callback)
						t->callback(t);
					else
						t->func(t->data);
				}
				tasklet_unlock(t);
				continue;
			}
			tasklet_unlock(t);
		}

		local_irq_disable();
		head = this_cpu_ptr(tl_head);
		t->next = nullptr;
		*head->tail = t;
		head->tail = &t->next;
		__raise_softirq_irqoff(softirq_nr);
		local_irq_enable();
	}
}

void tasklet_action(softirq_action *) { tasklet_action_common(&tasklet_vec, TASKLET_SOFTIRQ); }
void tasklet_hi_action(softirq_action *) { tasklet_action_common(&tasklet_hi_vec, HI_SOFTIRQ); }

} // namespace

void __tasklet_schedule(tasklet_struct *t) { __tasklet_schedule_common(t, &tasklet_vec, TASKLET_SOFTIRQ); }
void __tasklet_hi_schedule(tasklet_struct *t) { __tasklet_schedule_common(t, &tasklet_hi_vec, HI_SOFTIRQ); }

void tasklet_init(tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	t->count = 0;
	t->use_callback = false;
	t->func = func;
	t->data = data;
}

void tasklet_setup(tasklet_struct *t, void (*callback)(tasklet_struct *))
{
	t->next = nullptr;
	t->state = 0;
	t->count = 0;
	t->use_callback = true;
	t->callback = callback;
	t->data = 0;
}

void tasklet_unlock(tasklet_struct *t)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	clear_bit(TASKLET_STATE_RUN, &t->state);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void tasklet_unlock_spin_wait(tasklet_struct *t)
{
	while (test_bit(TASKLET_STATE_RUN, &t->state))
		cpu_relax();
}

// Sleeps on the state word once the scheduler exists; spins until then.
void tasklet_unlock_wait(tasklet_struct *t) { tasklet_unlock_spin_wait(t); }

void tasklet_kill(tasklet_struct *t)
{
	if (in_interrupt())
		pr_notice("softirq: Attempt to kill tasklet from interrupt\n");

	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state)) {
		// Queued: it runs from a softirq pass. Without threads to
		// sleep in, let pending softirqs run here.
		do {
			if (!in_interrupt())
				do_softirq();
			cpu_relax();
		} while (test_bit(TASKLET_STATE_SCHED, &t->state));
	}
	tasklet_unlock_wait(t);
	tasklet_clear_sched(t);
}

int takeover_tasklets(unsigned int cpu)
{
	local_irq_disable();
	tasklet_head *dead = &per_cpu(tasklet_vec, cpu);
	if (dead->head != nullptr) {
		tasklet_head *mine = this_cpu_ptr(&tasklet_vec);
		*mine->tail = dead->head;
		mine->tail = dead->tail;
		dead->head = nullptr;
		dead->tail = &dead->head;
	}
	raise_softirq_irqoff(TASKLET_SOFTIRQ);

	dead = &per_cpu(tasklet_hi_vec, cpu);
	if (dead->head != nullptr) {
		tasklet_head *mine = this_cpu_ptr(&tasklet_hi_vec);
		*mine->tail = dead->head;
		mine->tail = dead->tail;
		dead->head = nullptr;
		dead->tail = &dead->head;
	}
	raise_softirq_irqoff(HI_SOFTIRQ);
	local_irq_enable();
	return 0;
}

#ifndef ZORKA_HOST
namespace {
constinit smp_hotplug_thread softirq_threads = {
	.store = &ksoftirqd,
	.list = {},
	.thread_should_run = ksoftirqd_should_run,
	.thread_fn = run_ksoftirqd,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "ksoftirqd/%u",
};
} // namespace

// The dead-CPU step that takes over tasklets, and the per-CPU
// "ksoftirqd/%u" threads.
extern "C" int spawn_ksoftirqd()
{
	int ret = cpuhp_setup_state_nocalls(CPUHP_SOFTIRQ_DEAD, "softirq:dead", nullptr, takeover_tasklets);
	WARN_ON(ret < 0);
	BUG_ON(smpboot_register_percpu_thread(&softirq_threads));
	return 0;
}
early_initcall(spawn_ksoftirqd);
#endif

void softirq_init()
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		per_cpu(tasklet_vec, cpu).tail = &per_cpu(tasklet_vec, cpu).head;
		per_cpu(tasklet_hi_vec, cpu).tail = &per_cpu(tasklet_hi_vec, cpu).head;
	}
	open_softirq(TASKLET_SOFTIRQ, tasklet_action);
	open_softirq(HI_SOFTIRQ, tasklet_hi_action);
}

} // namespace zorka
