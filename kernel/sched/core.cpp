// The scheduler core: run-queue locking and clock, the queueing primitives,
// __schedule and the context switch, the wake-up path, the tick, fork-time
// set-up and boot.
#include <asm/processor.h>
#include <asm/smp.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/jiffies.h>
#include <zorka/kernel.h>
#include <zorka/panic.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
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

constexpr unsigned long LOAD_FREQ = 5 * HZ + 1;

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
	if (rq->cpu == (int)smp_processor_id()) {
		set_tsk_need_resched(curr);
		set_preempt_need_resched();
		return;
	}
	set_tsk_need_resched(curr);
	// The other CPU notices at its next interrupt: send one.
	smp_send_reschedule(rq->cpu);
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
	WARN_ON_ONCE(p->__state != TASK_RUNNING && p->__state != TASK_WAKING && !p->on_rq);
	WARN_ON_ONCE(!cpu_online(new_cpu));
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

callback_head *splice_balance_callbacks(rq *rq)
{
	callback_head *head = rq->balance_callback;
	if (head == &balance_push_callback)
		return nullptr;
	rq->balance_callback = nullptr;
	return head;
}

} // namespace

void __balance_callbacks(rq *rq)
{
	do_balance_callbacks(rq, splice_balance_callbacks(rq));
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

void do_task_dead()
{
	unsigned long flags;
	spin_lock_irqsave(&current->pi_lock, flags);
	WRITE_ONCE(current->__state, TASK_DEAD);
	current->flags |= TF_NOFREEZE;
	spin_unlock_irqrestore(&current->pi_lock, flags);
	preempt_disable();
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

namespace {

bool is_cpu_allowed(task_struct *p, int cpu)
{
	if (!cpumask_test_cpu((unsigned int)cpu, p->cpus_ptr))
		return false;
	return cpu_online((unsigned int)cpu);
}

int select_fallback_rq(int cpu, task_struct *p)
{
	for (unsigned int c = 0; c < nr_cpu_ids; c++)
		if (cpu_online(c) && is_cpu_allowed(p, (int)c))
			return (int)c;
	// Widen the mask to every possible CPU and try again.
	p->cpus_mask = *cpu_possible_mask;
	p->cpus_ptr = &p->cpus_mask;
	p->nr_cpus_allowed = (int)num_possible_cpus();
	for (unsigned int c = 0; c < nr_cpu_ids; c++)
		if (is_cpu_allowed(p, (int)c))
			return (int)c;
	(void)cpu;
	BUG();
}

int select_task_rq(task_struct *p, int cpu, int wake_flags)
{
	if (p->nr_cpus_allowed > 1 && !p->migration_disabled)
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

void ttwu_queue(task_struct *p, int cpu, int wake_flags)
{
	// One CPU: the target's queue is locked directly; wake lists come with
	// the other CPUs.
	rq *rq = cpu_rq(cpu);
	rq_flags rf;
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	ttwu_do_activate(rq, p, wake_flags, &rf);
	rq_unlock(rq, &rf);
}

} // namespace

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
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		WRITE_ONCE(p->__state, TASK_WAKING);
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
			// No timed sleeps yet: let it run and look again.
			yield();
			continue;
		}
		return ncsw;
	}
}

void kick_process(task_struct *)
{
	// One CPU: the task is never running elsewhere.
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

	set_load_weight(&init_task, false);
	init_idle(current, (int)smp_processor_id());
	idle_thread_set_boot_cpu();
	init_sched_fair_class();
	// The boot parameters are parsed: the CPUs isolated from background
	// work are known.
	housekeeping_init();
	sched_boot_done = 1;
}

void sched_init_smp()
{
	sched_init_domains(cpu_active_mask);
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
