// The scheduler core: run-queue locking and clock, the queueing primitives,
// __schedule and the context switch, the wake-up path, the tick, fork-time
// set-up and boot.
#include <asm/processor.h>
#include <asm/smp.h>
#include <zorka/atomic.h>
#include <zorka/completion.h>
#include <zorka/kthread.h>
#include <zorka/pid.h>
#include <zorka/rcupdate.h>
#include <zorka/sched/hotplug.h>
#include <zorka/sched/loadavg.h>
#include <zorka/slab.h>
#include <zorka/stop_machine.h>
#include <zorka/timer.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/jiffies.h>
#include <zorka/kernel.h>
#include <zorka/panic.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/smpboot.h>
#include <zorka/sched/isolation.h>
#include <zorka/wait_bit.h>
#include <zorka/workqueue.h>
#include <zorka/sched/clock.h>
#include <zorka/sched/cputime.h>
#include <zorka/smp.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

#include "fair.h"
#include "fair_balance.h"
#include "sched.h"
#include "topology.h"

// The run-queue lock is taken in one task and released in another across
// the switch: beyond what the lock analysis can follow.
#pragma clang diagnostic ignored "-Wthread-safety-analysis"

namespace zorka {

DEFINE_PER_CPU(rq, runqueues);
constinit int sched_boot_done = 0;
constinit task_group root_task_group = {};

// Architecture switch (arch/arm64/kernel/process.cpp).
task_struct *__switch_to(task_struct *prev, task_struct *next);

namespace {

// CPU hotplug, further down.
void balance_push(rq *rq);

} // namespace

// ---------------------------------------------------------------------------
// Run-queue locking: the spinning lock keeps preemption off, one count
// while it is held.

void raw_spin_rq_lock_nested(rq *rq, int)
{
	spin_lock(&rq->__lock);
}

bool raw_spin_rq_trylock(rq *rq)
{
	return spin_trylock(&rq->__lock);
}

void raw_spin_rq_unlock(rq *rq)
{
	spin_unlock(&rq->__lock);
}

unsigned long _raw_spin_rq_lock_irqsave(rq *rq)
{
	unsigned long flags;
	local_irq_save(flags);
	raw_spin_rq_lock(rq);
	return flags;
}

void double_rq_lock(rq *rq1, rq *rq2)
{
	if (rq1 == rq2) {
		raw_spin_rq_lock(rq1);
		return;
	}
	if (rq1->cpu > rq2->cpu) {
		rq *t = rq1;
		rq1 = rq2;
		rq2 = t;
	}
	raw_spin_rq_lock(rq1);
	raw_spin_rq_lock_nested(rq2, 1);
}

void double_rq_unlock(rq *rq1, rq *rq2)
{
	if (rq1 != rq2)
		raw_spin_rq_unlock(rq2);
	raw_spin_rq_unlock(rq1);
}

int double_lock_balance(rq *this_rq, rq *busiest)
{
	if (this_rq == busiest)
		return 0;
	if (likely(raw_spin_rq_trylock(busiest)))
		return 0;
	// Lower CPU number first: a busier lower queue means letting ours go.
	if (busiest->cpu > this_rq->cpu) {
		raw_spin_rq_lock_nested(busiest, 1);
		return 0;
	}
	raw_spin_rq_unlock(this_rq);
	double_rq_lock(this_rq, busiest);
	return 1;
}

void double_unlock_balance(rq *this_rq, rq *busiest)
{
	if (this_rq != busiest)
		raw_spin_rq_unlock(busiest);
}

callback_head balance_push_callback = {nullptr, nullptr};

void rq_pin_lock(rq *rq, rq_flags *rf)
{
	rq->clock_update_flags &= (RQCF_SKIP_REQUESTED | RQCF_ACT_SKIP);
	rf->clock_update_flags = 0;
	WARN_ON_ONCE(rq->balance_callback && rq->balance_callback != &balance_push_callback);
}

void rq_unpin_lock(rq *rq, rq_flags *rf)
{
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
}

void rq_repin_lock(rq *rq, rq_flags *rf)
{
	rq->clock_update_flags |= rf->clock_update_flags;
}

rq *__task_rq_lock(task_struct *p, rq_flags *rf)
{
	for (;;) {
		rq *rq = task_rq(p);
		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_rq_unlock(rq);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

rq *task_rq_lock(task_struct *p, rq_flags *rf)
{
	for (;;) {
		spin_lock_irqsave(&p->pi_lock, rf->flags);
		rq *rq = task_rq(p);
		raw_spin_rq_lock(rq);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p))) {
			rq_pin_lock(rq, rf);
			return rq;
		}
		raw_spin_rq_unlock(rq);
		spin_unlock_irqrestore(&p->pi_lock, rf->flags);
		while (unlikely(task_on_rq_migrating(p)))
			cpu_relax();
	}
}

void __task_rq_unlock(rq *rq, rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}

void task_rq_unlock(rq *rq, task_struct *p, rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
	spin_unlock_irqrestore(&p->pi_lock, rf->flags);
}

// ---------------------------------------------------------------------------
// Clock.

namespace {

void update_rq_clock_task(rq *rq, s64 delta)
{
	// No interrupt-time or steal-time accounting yet: all of it is task time.
	rq->clock_task += (u64)delta;
	rq->clock_task_mult += (u64)delta;
	if (rq->curr && is_idle_task(rq->curr)) {
		rq->clock_pelt = rq->clock_task_mult;
	} else {
		u64 d = ((u64)delta * rq->cpu_capacity_orig) >> SCHED_FIXEDPOINT_SHIFT;
		rq->clock_pelt += (d * 1024) >> SCHED_FIXEDPOINT_SHIFT;
	}
}

void assert_clock_updated(rq *rq)
{
	WARN_ON_ONCE(rq->clock_update_flags < RQCF_ACT_SKIP);
}

} // namespace

void update_rq_clock(rq *rq)
{
	if (rq->clock_update_flags & RQCF_ACT_SKIP)
		return;
	rq->clock_update_flags |= RQCF_UPDATED;
	s64 delta = (s64)(sched_clock_cpu(rq->cpu) - rq->clock);
	if (delta < 0)
		return;
	rq->clock += (u64)delta;
	update_rq_clock_task(rq, delta);
}

u64 rq_clock(rq *rq)
{
	assert_clock_updated(rq);
	return rq->clock;
}

u64 rq_clock_task(rq *rq)
{
	assert_clock_updated(rq);
	return rq->clock_task;
}

u64 rq_clock_task_mult(rq *rq)
{
	assert_clock_updated(rq);
	return rq->clock_task_mult;
}

// ---------------------------------------------------------------------------
// Queueing primitives.

void enqueue_task(rq *rq, task_struct *p, int flags)
{
	if (!(flags & ENQ_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & ENQ_RESTORE) && !p->sched_info.last_queued)
		p->sched_info.last_queued = rq->clock;
	p->sched_class->enqueue_task(rq, p, flags);
}

void dequeue_task(rq *rq, task_struct *p, int flags)
{
	if (!(flags & DEQ_NOCLOCK))
		update_rq_clock(rq);
	if (!(flags & DEQ_SAVE) && p->sched_info.last_queued) {
		u64 delta = rq->clock - p->sched_info.last_queued;
		p->sched_info.run_delay += delta;
		rq->rq_sched_info.run_delay += delta;
		p->sched_info.last_queued = 0;
	}
	p->sched_class->dequeue_task(rq, p, flags);
}

void activate_task(rq *rq, task_struct *p, int flags)
{
	enqueue_task(rq, p, flags);
	WRITE_ONCE(p->on_rq, TASK_ON_RQ_QUEUED);
}

void deactivate_task(rq *rq, task_struct *p, int flags)
{
	WRITE_ONCE(p->on_rq, (flags & DEQ_SLEEP) ? 0 : TASK_ON_RQ_MIGRATING);
	dequeue_task(rq, p, flags);
}

void resched_curr(rq *rq)
{
	task_struct *curr = rq->curr;
	if (test_tsk_need_resched(curr))
		return;
	int cpu = rq->cpu;
	if (cpu == (int)smp_processor_id()) {
		set_tsk_need_resched(curr);
		set_preempt_need_resched();
		return;
	}
	// The flag before the interrupt: the target folds it in on receipt.
	// Idle CPUs sleep in WFI, never poll, so the interrupt is always sent.
	set_tsk_need_resched(curr);
	smp_mb();
	smp_send_reschedule(cpu);
}

// A remote reschedule sets only the task's flag: fold it into the
// preemption word, so that the return from this interrupt preempts (and a
// later local request, which sees the flag set, is not lost).
void scheduler_ipi()
{
	if (test_tsk_need_resched(current))
		set_preempt_need_resched();
}

void resched_cpu(int cpu)
{
	rq *rq = cpu_rq(cpu);
	unsigned long flags = _raw_spin_rq_lock_irqsave(rq);
	if (cpu_online(cpu) || cpu == (int)smp_processor_id())
		resched_curr(rq);
	raw_spin_rq_unlock_irqrestore(rq, flags);
}

void check_preempt_curr(rq *rq, task_struct *p, int flags)
{
	if (p->sched_class == rq->curr->sched_class)
		rq->curr->sched_class->check_preempt_curr(rq, p, flags);
	else if (sched_class_above(p->sched_class, rq->curr->sched_class))
		resched_curr(rq);
	if (task_on_rq_queued(rq->curr) && test_tsk_need_resched(rq->curr))
		rq->clock_update_flags |= RQCF_SKIP_REQUESTED;
}

void rq_nr_running_add(rq *rq, unsigned int count)
{
	unsigned int prev = rq->nr_running;
	rq->nr_running = prev + count;
	// A second task makes this CPU a source for the new-idle balancer.
	if (prev < 2 && rq->nr_running >= 2 && rq->rd) {
		root_domain *rd = (root_domain *)rq->rd;
		if (!READ_ONCE(rd->overload))
			WRITE_ONCE(rd->overload, 1);
	}
}

void rq_nr_running_sub(rq *rq, unsigned int count)
{
	rq->nr_running -= count;
}

void assign_task_cpu(task_struct *p, unsigned int cpu)
{
	p->se.cfs_rq = &cpu_rq(cpu)->cfs;
	p->se.parent = nullptr;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(p->cpu, cpu);
	p->wake_cpu = (int)cpu;
}

void set_task_cpu(task_struct *p, unsigned int new_cpu)
{
	unsigned int state = READ_ONCE(p->__state);
	WARN_ON_ONCE(state != TASK_RUNNING && state != TASK_WAKING && !p->on_rq);
	// A runnable queued fair task moves only while marked moving, so that
	// no queue lock is assumed to own it meanwhile.
	WARN_ON_ONCE(state == TASK_RUNNING && p->sched_class == &fair_sched_class && p->on_rq &&
		     !task_on_rq_migrating(p));
	WARN_ON_ONCE(!cpu_online(new_cpu));
	WARN_ON_ONCE(is_migration_disabled(p));
	if (task_cpu(p) != new_cpu) {
		if (p->sched_class->migrate_task_rq)
			p->sched_class->migrate_task_rq(p, (int)new_cpu);
		p->se.nr_migrations++;
	}
	assign_task_cpu(p, new_cpu);
}

void queue_balance_callback(rq *rq, callback_head *head, void (*func)(struct rq *rq))
{
	if (unlikely(head->next || rq->balance_callback == &balance_push_callback))
		return;
	head->func = (void (*)(callback_head *))func;
	head->next = rq->balance_callback;
	rq->balance_callback = head;
}

namespace {

void do_balance_callbacks(rq *rq, callback_head *head)
{
	while (head) {
		auto func = (void (*)(struct rq *))head->func;
		callback_head *next = head->next;
		head->next = nullptr;
		head = next;
		func(rq);
	}
}

// A caller that will drop the lock before running them (split) leaves the
// CPU-removal push alone: it must run under the lock, at the end of
// __schedule.
callback_head *splice_balance_callbacks(rq *rq, bool split)
{
	callback_head *head = rq->balance_callback;
	if (!head || (split && head == &balance_push_callback))
		return nullptr;
	rq->balance_callback = nullptr;
	return head;
}

} // namespace

void __balance_callbacks(rq *rq)
{
	do_balance_callbacks(rq, splice_balance_callbacks(rq, false));
}

// ---------------------------------------------------------------------------
// Weights.

void set_load_weight(task_struct *p, bool update_load)
{
	int prio = p->static_prio - MAX_RT_PRIO;
	if (p->policy == SCHED_IDLE) {
		p->se.load.weight = scale_load(WEIGHT_IDLEPRIO);
		p->se.load.inv_weight = WMULT_IDLEPRIO;
		return;
	}
	if (update_load && p->sched_class == &fair_sched_class) {
		reweight_task(p, prio);
	} else {
		p->se.load.weight = scale_load(prio_weight_table[prio]);
		p->se.load.inv_weight = prio_inverse_weight_table[prio];
	}
}

void set_user_nice(task_struct *p, long nice)
{
	if (nice < MIN_NICE || nice > MAX_NICE || task_nice(p) == nice)
		return;
	rq_flags rf;
	rq *rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);
	bool queued = task_on_rq_queued(p);
	bool running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, DEQ_SAVE | DEQ_NOCLOCK);
	if (running)
		put_prev_task(rq, p);
	int old_prio = p->prio;
	p->static_prio = NICE_TO_PRIO((int)nice);
	set_load_weight(p, false);
	p->normal_prio = p->static_prio;
	p->prio = p->normal_prio;
	if (queued)
		enqueue_task(rq, p, ENQ_RESTORE | ENQ_NOCLOCK);
	if (running)
		set_next_task(rq, p);
	p->sched_class->prio_changed(rq, p, old_prio);
	task_rq_unlock(rq, p, &rf);
}

// ---------------------------------------------------------------------------
// __schedule and the context switch.

namespace {

void __schedule_bug(task_struct *prev)
{
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n", prev->comm, prev->pid,
	       preempt_count());
	dump_stack();
}

task_struct *pick_next_task(rq *rq, task_struct *prev, rq_flags *rf)
{
	if (likely(!sched_class_above(prev->sched_class, &fair_sched_class) &&
		   rq->nr_running == rq->cfs.h_nr_running)) {
		task_struct *p = pick_next_task_fair(rq, prev, rf);
		if (unlikely(p == RETRY_TASK))
			goto restart;
		if (!p) {
			WARN_ON_ONCE(rq->curr != prev);
			put_prev_task(rq, prev);
			p = rq->idle;
			rq->idle->sched_class->set_next_task(rq, p, true);
		}
		return p;
	}
restart:
	for (int i = sched_class_rank(prev->sched_class); i < NR_SCHED_CLASSES - 1; i++) {
		const sched_class *c = sched_class_order[i];
		if (c->balance && c->balance(rq, prev, rf))
			break;
	}
	WARN_ON_ONCE(rq->curr != prev);
	put_prev_task(rq, prev);
	for (int i = 0; i < NR_SCHED_CLASSES; i++) {
		task_struct *p = sched_class_order[i]->pick_next_task(rq);
		if (p)
			return p;
	}
	BUG();
}

void prepare_task_switch(rq *rq, task_struct *prev, task_struct *next)
{
	u64 now = rq->clock;
	if (prev != rq->idle) {
		rq->rq_cpu_time += now - prev->sched_info.last_arrival;
		if (prev->__state == TASK_RUNNING && !prev->sched_info.last_queued)
			prev->sched_info.last_queued = now;
	}
	if (next != rq->idle && next->sched_info.last_queued) {
		u64 delay = now - next->sched_info.last_queued;
		next->sched_info.last_queued = 0;
		next->sched_info.run_delay += delay;
		next->sched_info.pcount++;
		next->sched_info.last_arrival = now;
		rq->rq_sched_info.run_delay += delay;
		rq->rq_sched_info.pcount++;
	}
	WRITE_ONCE(next->on_cpu, 1);
}

rq *finish_task_switch(task_struct *prev)
{
	rq *rq = this_rq();
	if (WARN_ON_ONCE(preempt_count() != 2)) {
		printk(KERN_WARNING "corrupted preempt_count: %s/%d/0x%x\n", current->comm, current->pid,
		       preempt_count());
		preempt_count_set(2);
	}
	rq->prev_mm = nullptr;
	unsigned int prev_state = READ_ONCE(prev->__state);
	__atomic_store_n(&prev->on_cpu, 0, __ATOMIC_RELEASE);
	__balance_callbacks(rq);
	raw_spin_rq_unlock_irq(rq);
	if (unlikely(prev_state == TASK_DEAD)) {
		if (prev->sched_class->task_dead)
			prev->sched_class->task_dead(prev);
		put_task_stack(prev);
		put_task_struct_rcu_user(prev);
	}
	return rq;
}

rq *context_switch(rq *rq, task_struct *prev, task_struct *next, rq_flags *rf)
{
	prepare_task_switch(rq, prev, next);
	if (!next->mm) {
		// A kernel thread borrows the address space that is loaded.
		next->active_mm = prev->active_mm;
		if (!prev->mm)
			prev->active_mm = nullptr;
	}
	rq->clock_update_flags &= ~(RQCF_ACT_SKIP | RQCF_SKIP_REQUESTED);
	rq_unpin_lock(rq, rf);
	prev = __switch_to(prev, next);
	return finish_task_switch(prev);
}

void __schedule(unsigned int sched_mode)
{
	int cpu = (int)smp_processor_id();
	rq *rq = cpu_rq(cpu);
	task_struct *prev = rq->curr;

	if (unlikely(preempt_count() != 1)) {
		__schedule_bug(prev);
		preempt_count_set(1);
	}

	local_irq_disable();
	rcu_note_context_switch(!!(sched_mode & SCHED_MODE_PREEMPT));
	rq_flags rf;
	rq_lock(rq, &rf);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	rq->clock_update_flags <<= 1;
	update_rq_clock(rq);

	unsigned long *switch_count = &prev->nivcsw;
	unsigned int prev_state = READ_ONCE(prev->__state);
	if (!(sched_mode & SCHED_MODE_PREEMPT) && prev_state) {
		if ((prev_state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)) && signal_pending(prev)) {
			WRITE_ONCE(prev->__state, TASK_RUNNING);
		} else {
			prev->sched_contributes_to_load =
				(prev_state & TASK_UNINTERRUPTIBLE) && !(prev_state & TASK_NOLOAD);
			if (prev->sched_contributes_to_load)
				rq->nr_uninterruptible++;
			deactivate_task(rq, prev, DEQ_SLEEP | DEQ_NOCLOCK);
			if (prev->in_iowait)
				__atomic_fetch_add(&rq->nr_iowait, 1, __ATOMIC_RELAXED);
		}
		switch_count = &prev->nvcsw;
	}

	task_struct *next = pick_next_task(rq, prev, &rf);
	clear_tsk_need_resched(prev);
	clear_preempt_need_resched();
	rq->last_seen_need_resched_ns = 0;

	if (likely(prev != next)) {
		rq->nr_switches++;
		WRITE_ONCE(rq->curr, next);
		++*switch_count;
		// A pinned task leaving the CPU must not be placed elsewhere
		// while it is off it.
		if (unlikely(is_migration_disabled(prev)) && prev->cpus_ptr == &prev->cpus_mask)
			__do_set_cpus_allowed(prev, cpumask_of_one((unsigned int)cpu), AFF_MIGRATE_DISABLE);
		context_switch(rq, prev, next, &rf);
	} else {
		rq->clock_update_flags &= ~(RQCF_ACT_SKIP | RQCF_SKIP_REQUESTED);
		rq_unpin_lock(rq, &rf);
		__balance_callbacks(rq);
		raw_spin_rq_unlock_irq(rq);
	}
}

} // namespace

void schedule()
{
	task_struct *tsk = current;
	// A workqueue worker that blocks hands its pool to another worker.
	bool wq_worker = tsk->flags & TF_WQ_WORKER;
	if (wq_worker && READ_ONCE(tsk->__state)) {
		preempt_disable();
		wq_worker_sleeping(tsk);
		preempt_enable_no_resched();
	}
	do {
		preempt_disable();
		__schedule(SCHED_MODE_VOLUNTARY);
		preempt_enable_no_resched();
	} while (need_resched());
	if (tsk->flags & TF_WQ_WORKER)
		wq_worker_running(tsk);
}

void schedule_idle()
{
	WARN_ON_ONCE(current->__state);
	do {
		__schedule(SCHED_MODE_VOLUNTARY);
	} while (need_resched());
}

void schedule_preempt_disabled()
{
	preempt_enable_no_resched();
	schedule();
	preempt_disable();
}

namespace {

void preempt_schedule_common()
{
	do {
		preempt_disable();
		__schedule(SCHED_MODE_PREEMPT);
		preempt_enable_no_resched();
	} while (need_resched());
}

} // namespace

extern "C" void preempt_schedule()
{
	if (likely(preempt_count() || irqs_disabled() || !sched_boot_done))
		return;
	preempt_schedule_common();
}

void preempt_schedule_irq()
{
	BUG_ON(preempt_count() || !irqs_disabled());
	do {
		preempt_disable();
		local_irq_enable();
		__schedule(SCHED_MODE_PREEMPT);
		local_irq_disable();
		preempt_enable_no_resched();
	} while (need_resched());
}

// Called with preemption disabled (do_exit): preempted between the dead
// state and the switch, the task would be switched out as dead twice.
void do_task_dead()
{
	unsigned long flags;
	spin_lock_irqsave(&current->pi_lock, flags);
	WRITE_ONCE(current->__state, TASK_DEAD);
	current->flags |= TF_NOFREEZE;
	spin_unlock_irqrestore(&current->pi_lock, flags);
	__schedule(SCHED_MODE_VOLUNTARY);
	BUG();
}

namespace {

void do_sched_yield()
{
	local_irq_disable();
	rq_flags rf;
	rq *rq = this_rq();
	rq_lock(rq, &rf);
	rq->yld_count++;
	if (current->sched_class->yield_task)
		current->sched_class->yield_task(rq);
	preempt_disable();
	rq_unlock(rq, &rf);
	local_irq_enable();
	preempt_enable_no_resched();
	schedule();
}

} // namespace

void yield()
{
	set_current_state(TASK_RUNNING);
	do_sched_yield();
}

void schedule_tail(task_struct *prev)
{
	finish_task_switch(prev);
	preempt_enable();
}

// ---------------------------------------------------------------------------
// Wake-up path.

bool is_cpu_allowed(task_struct *p, int cpu)
{
	unsigned int c = (unsigned int)cpu;
	if (c >= nr_cpu_ids || !cpumask_test_cpu(c, p->cpus_ptr))
		return false;
	if (is_migration_disabled(p))
		return cpu_online(c);
	if (!(p->flags & TF_KTHREAD))
		return cpu_active(c) && cpu_possible(c);
	if (kthread_is_per_cpu(p))
		return cpu_online(c);
	if (sched_cpu_is_dying(c))
		return false;
	return cpu_online(c);
}

int select_fallback_rq(int cpu, task_struct *p)
{
	enum { STAGE_CPUSET, STAGE_POSSIBLE } state = STAGE_CPUSET;
	int dest_cpu;

	// One memory node: every online CPU is "near".
	for_each_online_cpu(dest_cpu)
		if (is_cpu_allowed(p, dest_cpu))
			return dest_cpu;

	for (;;) {
		for_each_cpu(dest_cpu, p->cpus_ptr)
			if (is_cpu_allowed(p, dest_cpu))
				goto found;
		if (state == STAGE_CPUSET) {
			// No cpuset controller: its fallback is every possible
			// CPU, the same as the widening below.
			do_set_cpus_allowed(p, cpu_possible_mask);
			state = STAGE_POSSIBLE;
			continue;
		}
		BUG();
	}
found:
	if (state == STAGE_POSSIBLE && p->mm)
		printk_deferred(KERN_INFO "process %d (%s) no longer affine to cpu%d\n", p->pid, p->comm,
				cpu);
	return dest_cpu;
}

namespace {

int select_task_rq(task_struct *p, int cpu, int wake_flags)
{
	if (p->nr_cpus_allowed > 1 && !is_migration_disabled(p))
		cpu = p->sched_class->select_task_rq(p, cpu, wake_flags);
	else
		cpu = (int)cpumask_first(p->cpus_ptr);
	if (unlikely(!is_cpu_allowed(p, cpu)))
		cpu = select_fallback_rq((int)task_cpu(p), p);
	return cpu;
}

void ttwu_do_wakeup(rq *rq, task_struct *p, int wake_flags, rq_flags *rf)
{
	check_preempt_curr(rq, p, wake_flags);
	WRITE_ONCE(p->__state, TASK_RUNNING);
	if (p->sched_class->task_woken) {
		rq_unpin_lock(rq, rf);
		p->sched_class->task_woken(rq, p);
		rq_repin_lock(rq, rf);
	}
	if (rq->idle_stamp) {
		s64 delta = (s64)(rq->clock - rq->idle_stamp);
		s64 avg = (s64)rq->avg_idle;
		avg += (delta - avg) / 8;
		u64 max = 2 * rq->max_idle_balance_cost;
		rq->avg_idle = (u64)avg > max ? max : (u64)avg;
		rq->wake_stamp = get_jiffies();
		rq->wake_avg_idle = rq->avg_idle / 2;
		rq->idle_stamp = 0;
	}
}

void ttwu_do_activate(rq *rq, task_struct *p, int wake_flags, rq_flags *rf)
{
	int en_flags = ENQ_WAKEUP | ENQ_NOCLOCK;
	if (wake_flags & WF_SYNC)
		en_flags |= ENQ_WAKEUP_SYNC;
	if (p->sched_contributes_to_load)
		rq->nr_uninterruptible--;
	if (wake_flags & WF_MIGRATED)
		en_flags |= ENQ_MIGRATED;
	else if (p->in_iowait)
		__atomic_fetch_sub(&rq->nr_iowait, 1, __ATOMIC_RELAXED);
	activate_task(rq, p, en_flags);
	ttwu_do_wakeup(rq, p, wake_flags, rf);
}

// The task is still queued (woken between setting its state and
// scheduling): make it running again.
bool ttwu_runnable(task_struct *p, int wake_flags)
{
	rq_flags rf;
	rq *rq = __task_rq_lock(p, &rf);
	bool ret = false;
	if (task_on_rq_queued(p)) {
		update_rq_clock(rq);
		ttwu_do_wakeup(rq, p, wake_flags, &rf);
		ret = true;
	}
	__task_rq_unlock(rq, &rf);
	return ret;
}

constexpr bool SCHED_FEAT_TTWU_QUEUE = true;

bool ttwu_queue_cond(int cpu, int wake_flags)
{
	if (!SCHED_FEAT_TTWU_QUEUE || !cpu_active((unsigned int)cpu))
		return false;
	// Another cache: the target activates it, our CPU stays off its lines.
	if (!cpus_share_cache((int)smp_processor_id(), cpu))
		return true;
	// Still switching out there, with little else to run: that CPU is
	// about to be free to activate it itself.
	return (wake_flags & WF_ON_CPU) && cpu_rq(cpu)->nr_running <= 1;
}

bool ttwu_queue_wakelist(task_struct *p, int cpu, int wake_flags)
{
	if (!ttwu_queue_cond(cpu, wake_flags))
		return false;
	if (WARN_ON_ONCE(cpu == (int)smp_processor_id()))
		return false;
	p->sched_remote_wakeup = !!(wake_flags & WF_MIGRATED);
	WRITE_ONCE(cpu_rq(cpu)->ttwu_pending, 1);
	p->wake_entry.u_flags = CSD_TYPE_TTWU;
	__smp_call_single_queue(cpu, &p->wake_entry.llist);
	return true;
}

void ttwu_queue(task_struct *p, int cpu, int wake_flags)
{
	if (ttwu_queue_wakelist(p, cpu, wake_flags))
		return;
	rq *rq = cpu_rq(cpu);
	rq_flags rf;
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	ttwu_do_activate(rq, p, wake_flags, &rf);
	rq_unlock(rq, &rf);
}

} // namespace

// The wake-ups handed to this CPU through its call queue, oldest first.
void sched_ttwu_pending(void *arg)
{
	llist_node *llist = (llist_node *)arg;
	if (!llist)
		return;
	rq *rq = this_rq();
	// Cleared before the activations: a reader may see 0 early, never a
	// stale 1 afterwards.
	WRITE_ONCE(rq->ttwu_pending, 0);
	rq_flags rf;
	local_irq_save(rf.flags);
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	for (llist_node *n = llist, *next; n; n = next) {
		// An activated task may at once be queued on another list.
		next = n->next;
		task_struct *p = container_of(n, task_struct, wake_entry.llist);
		if (WARN_ON_ONCE(__atomic_load_n(&p->on_cpu, __ATOMIC_ACQUIRE)))
			while (__atomic_load_n(&p->on_cpu, __ATOMIC_ACQUIRE))
				cpu_relax();
		if (WARN_ON_ONCE(task_cpu(p) != (unsigned int)cpu_of(rq)))
			set_task_cpu(p, (unsigned int)cpu_of(rq));
		ttwu_do_activate(rq, p, p->sched_remote_wakeup ? WF_MIGRATED : 0, &rf);
	}
	rq_unlock(rq, &rf);
	local_irq_restore(rf.flags);
}

void wake_up_if_idle(int cpu)
{
	rq *rq = cpu_rq(cpu);
	rcu_read_lock();
	if (is_idle_task(READ_ONCE(rq->curr))) {
		unsigned long flags = _raw_spin_rq_lock_irqsave(rq);
		if (is_idle_task(rq->curr))
			smp_send_reschedule(cpu);
		raw_spin_rq_unlock_irqrestore(rq, flags);
	}
	rcu_read_unlock();
}

int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags)
{
	int success = 0;
	preempt_disable();
	if (p == current) {
		if (!(READ_ONCE(p->__state) & state))
			goto out;
		success = 1;
		WRITE_ONCE(p->__state, TASK_RUNNING);
		goto out;
	}
	{
		unsigned long flags;
		spin_lock_irqsave(&p->pi_lock, flags);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (!(READ_ONCE(p->__state) & state))
			goto unlock;
		success = 1;
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		if (READ_ONCE(p->on_rq) && ttwu_runnable(p, wake_flags))
			goto unlock;
		// Orders the on_rq load before the on_cpu load and the store
		// below (pairs with __schedule dequeuing under the queue lock).
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		WRITE_ONCE(p->__state, TASK_WAKING);
		// Still switching out: let that CPU queue it once it is done.
		if (__atomic_load_n(&p->on_cpu, __ATOMIC_ACQUIRE) &&
		    ttwu_queue_wakelist(p, (int)task_cpu(p), wake_flags | WF_ON_CPU))
			goto unlock;
		while (__atomic_load_n(&p->on_cpu, __ATOMIC_ACQUIRE))
			cpu_relax();
		{
			int cpu = select_task_rq(p, p->wake_cpu, wake_flags | WF_TTWU);
			if ((unsigned int)cpu != task_cpu(p)) {
				if (p->in_iowait)
					__atomic_fetch_sub(&task_rq(p)->nr_iowait, 1, __ATOMIC_RELAXED);
				wake_flags |= WF_MIGRATED;
				set_task_cpu(p, (unsigned int)cpu);
			}
			ttwu_queue(p, cpu, wake_flags);
		}
unlock:
		spin_unlock_irqrestore(&p->pi_lock, flags);
	}
out:
	preempt_enable();
	return success;
}

int wake_up_process(task_struct *p)
{
	return try_to_wake_up(p, TASK_NORMAL, 0);
}

int wake_up_state(task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

void wake_up_new_task(task_struct *p)
{
	rq_flags rf;
	spin_lock_irqsave(&p->pi_lock, rf.flags);
	WRITE_ONCE(p->__state, TASK_RUNNING);
	p->recent_used_cpu = (int)task_cpu(p);
	assign_task_cpu(p, (unsigned int)select_task_rq(p, (int)task_cpu(p), WF_FORK));
	rq *rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	post_init_entity_util_avg(p);
	activate_task(rq, p, ENQ_NOCLOCK);
	check_preempt_curr(rq, p, WF_FORK);
	if (p->sched_class->task_woken) {
		rq_unpin_lock(rq, &rf);
		p->sched_class->task_woken(rq, p);
		rq_repin_lock(rq, &rf);
	}
	task_rq_unlock(rq, p, &rf);
}

void wake_q_add(wake_q_head *head, task_struct *task)
{
	wake_q_node *node = &task->wake_q;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_q_node *expected = nullptr;
	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_Q_TAIL, false, __ATOMIC_RELAXED,
					 __ATOMIC_RELAXED))
		return;
	get_task_struct(task);
	*head->lastp = node;
	head->lastp = &node->next;
	head->count++;
}

void wake_q_add_safe(wake_q_head *head, task_struct *task)
{
	wake_q_node *node = &task->wake_q;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_q_node *expected = nullptr;
	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_Q_TAIL, false, __ATOMIC_RELAXED,
					 __ATOMIC_RELAXED)) {
		put_task_struct(task);
		return;
	}
	*head->lastp = node;
	head->lastp = &node->next;
	head->count++;
}

void wake_up_q(wake_q_head *head)
{
	wake_q_node *node = head->first;
	while (node != WAKE_Q_TAIL) {
		task_struct *task = container_of(node, task_struct, wake_q);
		node = node->next;
		WRITE_ONCE(task->wake_q.next, nullptr);
		task->wake_q_count = head->count;
		wake_up_process(task);
		task->wake_q_count = 0;
		put_task_struct(task);
	}
}

unsigned long wait_task_inactive(task_struct *p, unsigned int match_state)
{
	for (;;) {
		while (__atomic_load_n(&p->on_cpu, __ATOMIC_ACQUIRE)) {
			if (match_state && READ_ONCE(p->__state) != match_state)
				return 0;
			cpu_relax();
		}
		rq_flags rf;
		rq *rq = task_rq_lock(p, &rf);
		bool running = __atomic_load_n(&p->on_cpu, __ATOMIC_RELAXED);
		bool queued = task_on_rq_queued(p);
		unsigned long ncsw = 0;
		if (!match_state || READ_ONCE(p->__state) == match_state)
			ncsw = p->nvcsw | (1UL << 63);
		task_rq_unlock(rq, p, &rf);
		if (!ncsw)
			return 0;
		if (running) {
			cpu_relax();
			continue;
		}
		if (queued) {
			// Runnable but not running: give it a tick.
			schedule_timeout_uninterruptible(1);
			continue;
		}
		return ncsw;
	}
}

void kick_process(task_struct *p)
{
	preempt_disable();
	int cpu = (int)task_cpu(p);
	if (cpu != (int)smp_processor_id() && task_curr(p))
		smp_send_reschedule(cpu);
	preempt_enable();
}

// ---------------------------------------------------------------------------
// Tick and CPU time.

void scheduler_tick()
{
	int cpu = (int)smp_processor_id();
	rq *rq = cpu_rq(cpu);
	task_struct *curr = rq->curr;
	rq_flags rf;
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	curr->sched_class->task_tick(rq, curr, 0);
	rq_unlock(rq, &rf);
	rq->idle_balance = idle_cpu(cpu);
	trigger_load_balance(rq);
}

u64 task_sched_runtime(task_struct *p)
{
	if (!__atomic_load_n(&p->on_cpu, __ATOMIC_RELAXED) || !task_on_rq_queued(p))
		return p->se.sum_exec_runtime;
	rq_flags rf;
	rq *rq = task_rq_lock(p, &rf);
	if (task_current(rq, p) && task_on_rq_queued(p)) {
		update_rq_clock(rq);
		p->sched_class->update_curr(rq);
	}
	u64 ns = p->se.sum_exec_runtime;
	task_rq_unlock(rq, p, &rf);
	return ns;
}

// ---------------------------------------------------------------------------
// Fork.

namespace {

void __sched_fork(unsigned long, task_struct *p)
{
	p->on_rq = 0;
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	INIT_LIST_HEAD(&p->se.group_node);
	p->se.cfs_rq = nullptr;
	memset(&p->se.statistics, 0, sizeof(p->se.statistics));
	INIT_LIST_HEAD(&p->rt.run_list);
	p->rt.timeout = 0;
	p->rt.on_rq = 0;
	p->rt.on_list = 0;
	INIT_LIST_HEAD(&p->preempt_notifiers);
	p->wake_entry.u_flags = 0;
}

} // namespace

int sched_fork(unsigned long clone_flags, task_struct *p)
{
	__sched_fork(clone_flags, p);
	// Runnable only once wake_up_new_task runs.
	p->__state = TASK_NEW;
	p->prio = current->normal_prio;
	if (unlikely(p->sched_reset_on_fork)) {
		p->policy = SCHED_NORMAL;
		p->static_prio = NICE_TO_PRIO(0);
		p->rt_priority = 0;
		p->prio = p->normal_prio = p->static_prio;
		p->sched_reset_on_fork = 0;
	}
	set_load_weight(p, false);
	// Without the real-time and deadline classes every task is fair.
	p->sched_class = &fair_sched_class;
	init_entity_runnable_average(&p->se);
	memset(&p->sched_info, 0, sizeof(p->sched_info));
	p->on_cpu = 0;
	// Entered through finish_task_switch with the queue lock held.
	p->thread_info.preempt_count = PREEMPT_NEED_RESCHED | 2;
	return 0;
}

void sched_post_fork(task_struct *p)
{
	unsigned long flags;
	spin_lock_irqsave(&p->pi_lock, flags);
	assign_task_cpu(p, smp_processor_id());
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);
	spin_unlock_irqrestore(&p->pi_lock, flags);
}

// ---------------------------------------------------------------------------
// Queries.

bool idle_cpu(int cpu)
{
	rq *rq = cpu_rq(cpu);
	return READ_ONCE(rq->curr) == rq->idle && !READ_ONCE(rq->nr_running) &&
	       !READ_ONCE(rq->ttwu_pending);
}

unsigned int nr_iowait_cpu(int cpu) { return READ_ONCE(cpu_rq(cpu)->nr_iowait); }

// The CPU a new timer should go to: this one while it is busy; else the
// first busy timer-housekeeping CPU of its domains, lowest domain first;
// else this one, or any housekeeping CPU if this one is not.
int get_nohz_timer_target()
{
	int cpu = (int)raw_smp_processor_id();
	int fallback = -1;
	if (housekeeping_test_cpu(cpu, HK_FLAG_TIMER)) {
		if (!idle_cpu(cpu))
			return cpu;
		fallback = cpu;
	}
	const cpumask *hk = housekeeping_cpumask(HK_FLAG_TIMER);
	rcu_read_lock();
	sched_domain *sd;
	for_each_domain(cpu, sd) {
		unsigned int i;
		for_each_cpu_and(i, sched_domain_span(sd), hk) {
			if ((int)i != cpu && !idle_cpu((int)i)) {
				rcu_read_unlock();
				return (int)i;
			}
		}
	}
	rcu_read_unlock();
	return fallback >= 0 ? fallback : housekeeping_any_cpu(HK_FLAG_TIMER);
}

// A timer was queued on an idle CPU with its tick stopped: its idle task
// leaves the idle loop and the next pass there sees the new event.
void wake_up_nohz_cpu(int cpu)
{
	if (cpu == (int)raw_smp_processor_id() || !cpu_online((unsigned int)cpu))
		return;
	set_tsk_need_resched(cpu_rq(cpu)->idle);
	smp_mb();
	smp_send_reschedule(cpu);
}

bool task_curr(const task_struct *p)
{
	return cpu_curr(task_cpu(p)) == p;
}

unsigned long nr_running()
{
	unsigned long sum = 0;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_online(cpu))
			sum += READ_ONCE(cpu_rq(cpu)->nr_running);
	return sum;
}

u64 nr_context_switches()
{
	u64 sum = 0;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu))
			sum += cpu_rq(cpu)->nr_switches;
	return sum;
}

// ---------------------------------------------------------------------------
// Boot.

void init_idle(task_struct *idle, int cpu)
{
	rq *rq = cpu_rq(cpu);
	__sched_fork(0, idle);
	unsigned long flags;
	spin_lock_irqsave(&idle->pi_lock, flags);
	raw_spin_rq_lock(rq);
	idle->__state = TASK_RUNNING;
	idle->se.exec_start = sched_clock_cpu(cpu);
	idle->flags |= TF_IDLE | TF_KTHREAD | TF_NO_SETAFFINITY;
	cpumask_clear(&idle->cpus_mask);
	cpumask_set_cpu((unsigned int)cpu, &idle->cpus_mask);
	idle->cpus_ptr = &idle->cpus_mask;
	idle->nr_cpus_allowed = 1;
	assign_task_cpu(idle, (unsigned int)cpu);
	__atomic_store_n(&rq->idle, idle, __ATOMIC_RELEASE);
	__atomic_store_n(&rq->curr, idle, __ATOMIC_RELEASE);
	idle->on_rq = TASK_ON_RQ_QUEUED;
	idle->on_cpu = 1;
	raw_spin_rq_unlock(rq);
	spin_unlock_irqrestore(&idle->pi_lock, flags);
	idle->thread_info.preempt_count = PREEMPT_DISABLED;
	idle->sched_class = &idle_sched_class;
	snprintf(idle->comm, sizeof(idle->comm), "%s/%d", "swapper", cpu);
}

void sched_init()
{
	BUG_ON(sched_class_order[0] != &stop_sched_class ||
	       sched_class_order[NR_SCHED_CLASSES - 1] != &idle_sched_class);

	root_task_group.shares = NICE_0_LOAD;
	INIT_LIST_HEAD(&root_task_group.list);
	INIT_LIST_HEAD(&root_task_group.children);
	INIT_LIST_HEAD(&root_task_group.siblings);

	for (unsigned int i = 0; i < nr_cpu_ids; i++) {
		if (!cpu_possible(i))
			continue;
		rq *rq = cpu_rq(i);
		spin_lock_init(&rq->__lock);
		rq->nr_running = 0;
		rq->calc_load_active = 0;
		rq->calc_load_update = get_jiffies() + LOAD_FREQ;
		init_cfs_rq(&rq->cfs);
		rq->cfs.rq = rq;
		rq->cfs.tg = &root_task_group;
		INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
		rq->cpu_capacity = rq->cpu_capacity_orig = 1024;
		rq->balance_callback = nullptr;
		rq->next_balance = get_jiffies();
		rq->cpu = (int)i;
		rq->online = 0;
		rq->idle_stamp = 0;
		rq->avg_idle = 2 * 500000ULL;
		rq->wake_avg_idle = rq->avg_idle;
		rq->wake_stamp = get_jiffies();
		rq->max_idle_balance_cost = 500000ULL;
		INIT_LIST_HEAD(&rq->cfs_tasks);
		rq->nr_iowait = 0;
	}

	init_defrootdomain();
	for (unsigned int i = 0; i < nr_cpu_ids; i++)
		if (cpu_possible(i))
			rq_attach_root(cpu_rq(i), &default_root_domain);

	wait_bit_init();
	balance_push_callback.func = (void (*)(callback_head *))balance_push;

	set_load_weight(&init_task, false);
	init_idle(current, (int)smp_processor_id());
	idle_thread_set_boot_cpu();
	init_sched_fair_class();
	// The boot parameters are parsed: the CPUs isolated from background
	// work are known.
	housekeeping_init();
	sched_boot_done = 1;
}

namespace {

// A run queue joins its root domain's online CPUs, under its lock.
void rq_set_online_locked(rq *rq)
{
	rq_flags rf;
	local_irq_save(rf.flags);
	rq_lock(rq, &rf);
	set_rq_online(rq);
	rq_unlock(rq, &rf);
	local_irq_restore(rf.flags);
}

} // namespace

void sched_init_smp()
{
	// Every CPU brought up at boot is active and its queue online.
	unsigned int cpu;
	for_each_online_cpu(cpu)
		rq_set_online_locked(cpu_rq(cpu));
	sched_init_domains(cpu_active_mask);
	update_max_interval();
	// init runs on any CPU that may carry scheduler domains.
	BUG_ON(set_cpus_allowed_ptr(current, housekeeping_cpumask(HK_FLAG_DOMAIN)) < 0);
	current->flags &= ~TF_NO_SETAFFINITY;
	sched_init_granularity();
	sched_smp_initialized = 1;
}

// ---------------------------------------------------------------------------
// Moving tasks between CPUs.

namespace {

// One-CPU masks, the narrowed cpus_ptr of tasks pinned by migrate_disable.
constexpr auto make_one_cpu_masks()
{
	struct table {
		cpumask m[NR_CPUS];
	} t{};
	for (unsigned int i = 0; i < NR_CPUS; i++)
		t.m[i].bits[0] = 1UL << i;
	return t;
}
constinit const auto one_cpu_masks = make_one_cpu_masks();

// CPUs past sched_cpu_deactivate and not yet activated again: only per-CPU
// kernel threads may still be placed there.
DEFINE_PER_CPU(bool, sched_cpu_going_down);

} // namespace

const cpumask *cpumask_of_one(unsigned int cpu) { return &one_cpu_masks.m[cpu]; }

// The hotplug core marks a CPU dying for its whole way down; the
// scheduler's own mark covers deactivation run on its own.
bool sched_cpu_is_dying(unsigned int cpu)
{
	return cpu_dying(cpu) || READ_ONCE(per_cpu(sched_cpu_going_down, cpu));
}

rq *move_queued_task(rq *rq, rq_flags *rf, task_struct *p, int new_cpu)
{
	deactivate_task(rq, p, DEQ_NOCLOCK);
	set_task_cpu(p, (unsigned int)new_cpu);
	rq_unlock(rq, rf);

	rq = cpu_rq(new_cpu);
	rq_lock(rq, rf);
	BUG_ON(task_cpu(p) != (unsigned int)new_cpu);
	activate_task(rq, p, 0);
	check_preempt_curr(rq, p, 0);
	return rq;
}

rq *__migrate_task(rq *rq, rq_flags *rf, task_struct *p, int dest_cpu)
{
	if (!is_cpu_allowed(p, dest_cpu))
		return rq;
	update_rq_clock(rq);
	return move_queued_task(rq, rf, p, dest_cpu);
}

// A request to move a task off CPUs it may no longer use, on the stack of
// its first requester; later requesters share it.
struct set_affinity_pending {
	refcount_t refs;
	unsigned int stop_pending;
	completion done;
	cpu_stop_work stop_work;
	migration_arg arg;
};

namespace {

set_affinity_pending *task_pending(task_struct *p) { return (set_affinity_pending *)p->migration_pending; }

} // namespace

int migration_cpu_stop(void *data)
{
	migration_arg *arg = (migration_arg *)data;
	set_affinity_pending *pending = arg->pending;
	task_struct *p = arg->task;
	rq *rq = this_rq();
	bool complete = false;
	rq_flags rf;

	// Wake-ups queued here are activated first, so that they see the
	// new mask below.
	local_irq_save(rf.flags);
	flush_smp_call_function_queue(false);
	spin_lock(&p->pi_lock);
	rq_lock(rq, &rf);

	WARN_ON_ONCE(pending && pending != task_pending(p));

	if (task_rq(p) == rq) {
		if (is_migration_disabled(p))
			goto out;
		if (pending) {
			p->migration_pending = nullptr;
			complete = true;
			if (cpumask_test_cpu(task_cpu(p), &p->cpus_mask))
				goto out;
		}
		if (task_on_rq_queued(p))
			rq = __migrate_task(rq, &rf, p, arg->dest_cpu);
		else
			p->wake_cpu = arg->dest_cpu;
	} else if (pending) {
		// It moved before we ran: done if where it went is allowed,
		// else chase it.
		if (cpumask_test_cpu(task_cpu(p), p->cpus_ptr)) {
			p->migration_pending = nullptr;
			complete = true;
			goto out;
		}
		WARN_ON_ONCE(!pending->stop_pending);
		rq_unlock(rq, &rf);
		spin_unlock(&p->pi_lock);
		local_irq_restore(rf.flags);
		stop_one_cpu_nowait(task_cpu(p), migration_cpu_stop, &pending->arg, &pending->stop_work);
		return 0;
	}
out:
	if (pending)
		pending->stop_pending = 0;
	rq_unlock(rq, &rf);
	spin_unlock(&p->pi_lock);
	local_irq_restore(rf.flags);
	if (complete)
		complete_all(&pending->done);
	return 0;
}

int push_cpu_stop(void *arg)
{
	task_struct *p = (task_struct *)arg;
	rq *lowest_rq = nullptr, *rq = this_rq();
	rq_flags rf;

	local_irq_save(rf.flags);
	spin_lock(&p->pi_lock);
	rq_lock(rq, &rf);
	if (task_rq(p) != rq)
		goto out_unlock;
	if (is_migration_disabled(p)) {
		p->migration_flags |= MIGRATION_PUSH;
		goto out_unlock;
	}
	p->migration_flags &= ~MIGRATION_PUSH;
	if (p->sched_class->find_lock_rq)
		lowest_rq = p->sched_class->find_lock_rq(p, rq);
	if (!lowest_rq)
		goto out_unlock;
	if (task_rq(p) == rq) {
		update_rq_clock(rq);
		deactivate_task(rq, p, DEQ_NOCLOCK);
		set_task_cpu(p, (unsigned int)lowest_rq->cpu);
		activate_task(lowest_rq, p, 0);
		resched_curr(lowest_rq);
	}
	double_unlock_balance(rq, lowest_rq);
out_unlock:
	rq->push_busy = 0;
	rq_unlock(rq, &rf);
	spin_unlock(&p->pi_lock);
	local_irq_restore(rf.flags);
	put_task_struct(p);
	return 0;
}

void set_cpus_allowed_common(task_struct *p, const cpumask_t *new_mask, u32 flags)
{
	if (flags & (AFF_MIGRATE_ENABLE | AFF_MIGRATE_DISABLE)) {
		p->cpus_ptr = new_mask;
		return;
	}
	cpumask_copy(&p->cpus_mask, new_mask);
	p->nr_cpus_allowed = (int)cpumask_weight(new_mask);
}

void __do_set_cpus_allowed(task_struct *p, const cpumask_t *new_mask, u32 flags)
{
	rq *rq = task_rq(p);
	if (flags & AFF_MIGRATE_DISABLE)
		WARN_ON_ONCE(!p->on_cpu);
	bool queued = task_on_rq_queued(p);
	bool running = task_current(rq, p);
	if (queued)
		dequeue_task(rq, p, DEQ_SAVE | DEQ_NOCLOCK);
	if (running)
		put_prev_task(rq, p);
	p->sched_class->set_cpus_allowed(p, new_mask, flags);
	if (queued)
		enqueue_task(rq, p, ENQ_RESTORE | ENQ_NOCLOCK);
	if (running)
		set_next_task(rq, p);
}

void do_set_cpus_allowed(task_struct *p, const cpumask_t *new_mask)
{
	__do_set_cpus_allowed(p, new_mask, 0);
}

namespace {

// Detaches the mask kept from user space (to be freed by the caller).
cpumask_t *clear_user_cpus_ptr(task_struct *p)
{
	cpumask_t *user_mask = p->user_cpus_ptr;
	p->user_cpus_ptr = nullptr;
	return user_mask;
}

// Called with task_rq_lock held; releases it. Returns once p sits on a CPU
// of its mask (unless the caller is p re-enabling migration).
int affine_move_task(rq *rq, task_struct *p, rq_flags *rf, int dest_cpu, u32 flags)
{
	set_affinity_pending my_pending = {}, *pending = nullptr;
	bool stop_pending, complete = false;

	if (cpumask_test_cpu(task_cpu(p), &p->cpus_mask)) {
		task_struct *push_task = nullptr;
		if ((flags & AFF_MIGRATE_ENABLE) && (p->migration_flags & MIGRATION_PUSH) &&
		    !rq->push_busy) {
			rq->push_busy = 1;
			get_task_struct(p);
			push_task = p;
		}
		pending = task_pending(p);
		if (pending && !pending->stop_pending) {
			p->migration_pending = nullptr;
			complete = true;
		}
		task_rq_unlock(rq, p, rf);
		if (push_task)
			stop_one_cpu_nowait((unsigned int)rq->cpu, push_cpu_stop, p, &rq->push_work);
		if (complete)
			complete_all(&pending->done);
		return 0;
	}

	if (!(flags & AFF_MIGRATE_ENABLE)) {
		if (!p->migration_pending) {
			refcount_assign(&my_pending.refs, 1);
			init_completion(&my_pending.done);
			my_pending.arg = {p, dest_cpu, &my_pending};
			p->migration_pending = &my_pending;
		} else {
			// Serialised by pi_lock: the last destination wins.
			pending = task_pending(p);
			refcount_inc(&pending->refs);
			pending->arg.dest_cpu = dest_cpu;
		}
	}
	pending = task_pending(p);
	if (WARN_ON_ONCE(!pending)) {
		task_rq_unlock(rq, p, rf);
		return -EINVAL;
	}

	if (task_running(rq, p) || READ_ONCE(p->__state) == TASK_WAKING) {
		// Only its CPU's stopper can take it off that CPU.
		stop_pending = pending->stop_pending;
		if (!stop_pending)
			pending->stop_pending = 1;
		if (flags & AFF_MIGRATE_ENABLE)
			p->migration_flags &= ~MIGRATION_PUSH;
		task_rq_unlock(rq, p, rf);
		if (!stop_pending)
			stop_one_cpu_nowait((unsigned int)cpu_of(rq), migration_cpu_stop, &pending->arg,
					    &pending->stop_work);
		// The caller is p itself, which must not sleep here.
		if (flags & AFF_MIGRATE_ENABLE)
			return 0;
	} else {
		if (!is_migration_disabled(p)) {
			if (task_on_rq_queued(p))
				rq = move_queued_task(rq, rf, p, dest_cpu);
			if (!pending->stop_pending) {
				p->migration_pending = nullptr;
				complete = true;
			}
		}
		task_rq_unlock(rq, p, rf);
		if (complete)
			complete_all(&pending->done);
	}

	wait_for_completion(&pending->done);
	if (refcount_dec_and_test(&pending->refs))
		wake_up_var(&pending->refs);
	// Our record lives on this stack: wait for every sharer to let go.
	wait_event(*__var_waitqueue(&my_pending.refs), !refcount_value(&my_pending.refs));
	WARN_ON_ONCE(my_pending.stop_pending);
	return 0;
}

} // namespace

int __set_cpus_allowed_ptr_locked(task_struct *p, const cpumask_t *new_mask, u32 flags, rq *rq,
				  rq_flags *rf)
{
	// No CPU here runs 32-bit code only: a task could use any possible CPU.
	const cpumask_t *cpu_allowed_mask = cpu_possible_mask;
	const cpumask_t *cpu_valid_mask = cpu_active_mask;
	bool kthread = p->flags & TF_KTHREAD;
	cpumask_t *user_mask = nullptr;
	unsigned int dest_cpu;
	int ret = 0;

	update_rq_clock(rq);
	if (kthread || is_migration_disabled(p))
		cpu_valid_mask = cpu_online_mask;
	if (!kthread && !cpumask_subset(new_mask, cpu_allowed_mask)) {
		ret = -EINVAL;
		goto out;
	}
	if ((flags & AFF_CHECK) && (p->flags & TF_NO_SETAFFINITY)) {
		ret = -EINVAL;
		goto out;
	}
	if (!(flags & AFF_MIGRATE_ENABLE)) {
		if (cpumask_equal(&p->cpus_mask, new_mask))
			goto out;
		if (WARN_ON_ONCE(p == current && is_migration_disabled(p) &&
				 !cpumask_test_cpu(task_cpu(p), new_mask))) {
			ret = -EBUSY;
			goto out;
		}
	}
	// Spread successive callers over the mask.
	dest_cpu = cpumask_any_and_distribute(cpu_valid_mask, new_mask);
	if (dest_cpu >= nr_cpu_ids) {
		// Re-enabling migration restores the mask in force whatever
		// else fails, or the task stays narrowed to one CPU for good.
		if (flags & AFF_MIGRATE_ENABLE)
			__do_set_cpus_allowed(p, new_mask, flags);
		ret = -EINVAL;
		goto out;
	}
	__do_set_cpus_allowed(p, new_mask, flags);
	if (flags & AFF_USER)
		user_mask = clear_user_cpus_ptr(p);
	ret = affine_move_task(rq, p, rf, (int)dest_cpu, flags);
	kfree(user_mask);
	return ret;
out:
	task_rq_unlock(rq, p, rf);
	return ret;
}

int set_cpus_allowed_ptr(task_struct *p, const cpumask_t *new_mask)
{
	rq_flags rf;
	rq *rq = task_rq_lock(p, &rf);
	return __set_cpus_allowed_ptr_locked(p, new_mask, 0, rq, &rf);
}

void migrate_disable()
{
	task_struct *p = current;
	if (p->migration_disabled) {
		p->migration_disabled++;
		return;
	}
	preempt_disable();
	this_rq()->nr_pinned++;
	p->migration_disabled = 1;
	preempt_enable();
}

void migrate_enable()
{
	task_struct *p = current;
	if (p->migration_disabled > 1) {
		p->migration_disabled--;
		return;
	}
	if (WARN_ON_ONCE(!p->migration_disabled))
		return;
	preempt_disable();
	// Switched out while pinned: the mask in force is one CPU. Restore it
	// (this may queue our move) before the depth drops, so that placement
	// never sees depth 0 with the narrowed mask.
	if (p->cpus_ptr != &p->cpus_mask) {
		rq_flags rf;
		rq *rq = task_rq_lock(p, &rf);
		__set_cpus_allowed_ptr_locked(p, &p->cpus_mask, AFF_MIGRATE_ENABLE, rq, &rf);
	}
	barrier();
	p->migration_disabled = 0;
	this_rq()->nr_pinned--;
	preempt_enable();
}

namespace {

long __sched_setaffinity(task_struct *p, const cpumask_t *mask)
{
	// No cpuset controller: every possible CPU is in the task's cpuset.
	const cpumask_t *cpus_allowed = cpu_possible_mask;
	cpumask_t new_mask;
	cpumask_and(&new_mask, mask, cpus_allowed);
	for (;;) {
		rq_flags rf;
		rq *rq = task_rq_lock(p, &rf);
		long ret = __set_cpus_allowed_ptr_locked(p, &new_mask, AFF_CHECK | AFF_USER, rq, &rf);
		if (ret)
			return ret;
		if (cpumask_subset(&new_mask, cpus_allowed))
			return 0;
		// The cpuset shrank meanwhile: apply it instead.
		cpumask_copy(&new_mask, cpus_allowed);
	}
}

} // namespace

long sched_setaffinity(pid_t pid, const cpumask_t *in_mask)
{
	rcu_read_lock();
	task_struct *p = pid ? find_task_by_vpid(pid) : current;
	if (!p) {
		rcu_read_unlock();
		return -ESRCH;
	}
	get_task_struct(p);
	rcu_read_unlock();

	long retval;
	if (p->flags & TF_NO_SETAFFINITY)
		retval = -EINVAL;
	else
		retval = __sched_setaffinity(p, in_mask);
	put_task_struct(p);
	return retval;
}

long sched_getaffinity(pid_t pid, cpumask_t *mask)
{
	rcu_read_lock();
	task_struct *p = pid ? find_task_by_vpid(pid) : current;
	if (!p) {
		rcu_read_unlock();
		return -ESRCH;
	}
	unsigned long flags;
	spin_lock_irqsave(&p->pi_lock, flags);
	cpumask_and(mask, &p->cpus_mask, cpu_active_mask);
	spin_unlock_irqrestore(&p->pi_lock, flags);
	rcu_read_unlock();
	return 0;
}

void sched_exec()
{
	task_struct *p = current;
	unsigned long flags;
	spin_lock_irqsave(&p->pi_lock, flags);
	int dest_cpu = p->sched_class->select_task_rq(p, (int)task_cpu(p), WF_EXEC);
	if (dest_cpu == (int)smp_processor_id() || !cpu_active((unsigned int)dest_cpu)) {
		spin_unlock_irqrestore(&p->pi_lock, flags);
		return;
	}
	spin_unlock_irqrestore(&p->pi_lock, flags);
	migration_arg arg = {p, dest_cpu, nullptr};
	stop_one_cpu(task_cpu(p), migration_cpu_stop, &arg);
}

// ---------------------------------------------------------------------------
// CPU hotplug.

constinit int sched_smp_initialized = 0;

extern atomic_long_t global_active_count;
extern unsigned long load_sample_due;

namespace {

DEFINE_PER_CPU(cpu_stop_work, push_work);

int __balance_push_cpu_stop(void *arg)
{
	task_struct *p = (task_struct *)arg;
	rq *rq = this_rq();
	rq_flags rf;

	local_irq_save(rf.flags);
	spin_lock(&p->pi_lock);
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	if (task_rq(p) == rq && task_on_rq_queued(p)) {
		int cpu = select_fallback_rq(rq->cpu, p);
		rq = __migrate_task(rq, &rf, p, cpu);
	}
	rq_unlock(rq, &rf);
	spin_unlock(&p->pi_lock);
	local_irq_restore(rf.flags);
	put_task_struct(p);
	return 0;
}

// Runs at the end of every __schedule on a CPU going down: the task that
// was just picked is pushed away through the stopper, which preempts it.
void balance_push(rq *rq)
{
	task_struct *push_task = rq->curr;

	rq->balance_callback = &balance_push_callback;
	if (!sched_cpu_is_dying((unsigned int)rq->cpu) || rq != this_rq())
		return;
	// The per-CPU kernel threads (idle, the stopper, the hotplug
	// machinery, bound workers) and tasks with migration disabled stay.
	// Anything else goes, also a thread merely bound here: it would keep
	// the CPU from emptying, and the fallback widens its mask.
	if (kthread_is_per_cpu(push_task) || is_migration_disabled(push_task) ||
	    push_task == rq->idle) {
		// Only this CPU's waiter can be published here, and it is
		// pinned: no lock needed to look at it.
		if (!rq->nr_running && !rq->nr_pinned && READ_ONCE(rq->hotplug_wait)) {
			raw_spin_rq_unlock(rq);
			wake_up_process(rq->hotplug_wait);
			raw_spin_rq_lock(rq);
		}
		return;
	}
	get_task_struct(push_task);
	raw_spin_rq_unlock(rq);
	if (!stop_one_cpu_nowait((unsigned int)rq->cpu, __balance_push_cpu_stop, push_task,
				 this_cpu_ptr(&push_work)))
		put_task_struct(push_task);
	raw_spin_rq_lock(rq);
}

void balance_push_set(int cpu, bool on)
{
	rq *rq = cpu_rq(cpu);
	rq_flags rf;
	local_irq_save(rf.flags);
	rq_lock(rq, &rf);
	if (on) {
		WARN_ON_ONCE(rq->balance_callback);
		rq->balance_callback = &balance_push_callback;
	} else if (rq->balance_callback == &balance_push_callback) {
		rq->balance_callback = nullptr;
	}
	rq_unlock(rq, &rf);
	local_irq_restore(rf.flags);
}


} // namespace

int sched_cpu_starting(unsigned int cpu)
{
	cpu_rq(cpu)->calc_load_update = READ_ONCE(load_sample_due);
	update_max_interval();
	return 0;
}

int sched_cpu_activate(unsigned int cpu)
{
	rq *rq = cpu_rq(cpu);
	WRITE_ONCE(per_cpu(sched_cpu_going_down, cpu), false);
	balance_push_set((int)cpu, false);
	set_cpu_active(cpu, true);
	rq_set_online_locked(rq);
	return 0;
}

int sched_cpu_deactivate(unsigned int cpu)
{
	rq *rq = cpu_rq(cpu);
	set_cpu_active(cpu, false);
	WRITE_ONCE(per_cpu(sched_cpu_going_down, cpu), true);
	balance_push_set((int)cpu, true);
	// Every placement that read the active mask before it changed is done
	// after this.
	synchronize_rcu();
	rq_flags rf;
	local_irq_save(rf.flags);
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	set_rq_offline(rq);
	rq_unlock(rq, &rf);
	local_irq_restore(rf.flags);
	// No deadline class: no admitted bandwidth can refuse the removal.
	return 0;
}

int sched_cpu_wait_empty(unsigned int cpu)
{
	rq *rq = this_rq();
	WARN_ON_ONCE((unsigned int)rq->cpu != cpu);
	WRITE_ONCE(rq->hotplug_wait, current);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(rq->nr_running) == 1 && !READ_ONCE(rq->nr_pinned))
			break;
		schedule();
	}
	WRITE_ONCE(rq->hotplug_wait, nullptr);
	__set_current_state(TASK_RUNNING);
	return 0;
}

int sched_cpu_dying(unsigned int cpu)
{
	rq *rq = cpu_rq(cpu);
	rq_flags rf;
	local_irq_save(rf.flags);
	rq_lock(rq, &rf);
	if (rq->nr_running != 1 || rq->nr_pinned) {
		WARN(true, "Dying CPU not properly vacated!");
		printk(KERN_WARNING "%sCPU%d enqueued tasks (%u total):\n", KERN_WARNING, (int)cpu,
		       rq->nr_running);
		task_struct *p;
		for_each_process(p)
			if (task_cpu(p) == cpu && task_on_rq_queued(p))
				printk(KERN_WARNING "%s\tpid: %d, name: %s\n", KERN_WARNING, p->pid, p->comm);
	}
	rq_unlock(rq, &rf);
	local_irq_restore(rf.flags);
	// Hand this queue's load-average count to the whole system; the task
	// running this step is not counted.
	long delta = calc_load_fold_active(rq, 1);
	if (delta)
		atomic_long_add(delta, &global_active_count);
	update_max_interval();
	return 0;
}

void idle_task_exit()
{
	BUG_ON(cpu_online(smp_processor_id()));
	BUG_ON(current != this_rq()->idle);
}

// Moves p to another class, requeued around the change.
void switch_sched_class(task_struct *p, const sched_class *to)
{
	rq_flags rf;
	rq *rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);
	const sched_class *from = p->sched_class;
	if (from != to) {
		bool queued = task_on_rq_queued(p);
		bool running = task_current(rq, p);
		if (queued)
			dequeue_task(rq, p, DEQ_SAVE | DEQ_NOCLOCK);
		if (running)
			put_prev_task(rq, p);
		if (from->switched_from)
			from->switched_from(rq, p);
		p->sched_class = to;
		if (queued)
			enqueue_task(rq, p, ENQ_RESTORE | ENQ_NOCLOCK);
		if (running)
			set_next_task(rq, p);
		// The stop class takes no task through a class change but this.
		if (to->switched_to && to != &stop_sched_class)
			to->switched_to(rq, p);
	}
	task_rq_unlock(rq, p, &rf);
}


// ---------------------------------------------------------------------------
// Task dumps.

namespace {

char task_state_to_char(const task_struct *p)
{
	static const char states[] = "RSDTtXZPI";
	unsigned int state = READ_ONCE(p->__state) | (unsigned int)p->exit_state;
	if (state == TASK_IDLE)
		return 'I';
	state &= 0x7f;
	int i = state ? __builtin_ffs((int)state) : 0;
	return states[i < 9 ? i : 8];
}

} // namespace

void sched_show_task(task_struct *p)
{
	printk(KERN_INFO "task:%-15.15s state:%c pid:%-5d ppid:%-5d flags:0x%08x on_cpu:%d nvcsw:%lu nivcsw:%lu\n",
	       p->comm, task_state_to_char(p), p->pid, p->real_parent ? p->real_parent->pid : 0, p->flags,
	       READ_ONCE(p->on_cpu), p->nvcsw, p->nivcsw);
}

void show_state_filter(unsigned int state_filter)
{
	task_struct *p;
	printk(KERN_INFO "  task                        PC stack   pid father\n");
	for_each_process(p) {
		if (!state_filter || (READ_ONCE(p->__state) & state_filter))
			sched_show_task(p);
	}
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu) && cpu_rq(cpu)->idle && (!state_filter || state_filter == ~0U))
			sched_show_task(cpu_rq(cpu)->idle);
}

} // namespace zorka
