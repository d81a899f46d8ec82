// The preemptible read side: a reader preempted inside its section is
// queued on its CPU's leaf node and blocks grace periods from there until
// its outermost unlock; work owed at that unlock is deferred when it runs
// with interrupts, bottom halves or preemption off.
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/hardirq.h>
#include <zorka/interrupt.h>
#include <zorka/irq_work.h>
#include <zorka/jiffies.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/smp.h>

#include "tree.h"

// Leaf locks are released by the report functions (see tree.cpp).
#pragma clang diagnostic ignored "-Wthread-safety-analysis"

namespace zorka {

namespace {

// Blocked-state index bits used when queuing a preempted reader.
constexpr int RCU_GP_TASKS = 0x8;
constexpr int RCU_EXP_TASKS = 0x4;
constexpr int RCU_GP_BLKD = 0x2;
constexpr int RCU_EXP_BLKD = 0x1;

inline int rcu_preempt_depth() { return READ_ONCE(current->rcu_read_lock_nesting); }

list_head *rcu_next_node_entry(task_struct *t, rcu_node *rnp)
{
	list_head *np = t->rcu_node_entry.next;
	if (np == &rnp->blkd_tasks)
		np = nullptr;
	return np;
}

} // namespace

bool rcu_preempt_has_tasks(rcu_node *rnp) { return !list_empty(&rnp->blkd_tasks); }

bool rcu_preempt_blocked_readers_cgp(rcu_node *rnp) { return __atomic_load_n(&rnp->gp_tasks, __ATOMIC_RELAXED) != nullptr; }

void __rcu_read_lock()
{
	current->rcu_read_lock_nesting++;
	barrier();
}

void __rcu_read_unlock()
{
	task_struct *t = current;
	barrier();
	if (--t->rcu_read_lock_nesting == 0) {
		barrier();
		if (unlikely(READ_ONCE(t->rcu_read_unlock_special.s)))
			rcu_read_unlock_special(t);
	}
	WARN_ON_ONCE(t->rcu_read_lock_nesting < 0);
}

bool rcu_read_lock_held() { return rcu_preempt_depth() > 0; }

bool rcu_preempt_need_deferred_qs(task_struct *t)
{
	return (__this_cpu_read(rcu_cpu_data.exp_deferred_qs) || READ_ONCE(t->rcu_read_unlock_special.s)) &&
	       rcu_preempt_depth() == 0;
}

// Performs the work owed at the outermost unlock. Interrupts are off;
// they are restored to flags on return.
void rcu_preempt_deferred_qs_irqrestore(task_struct *t, unsigned long flags)
{
	rcu_data *rdp = this_rdp();
	rcu_special special = t->rcu_read_unlock_special;
	if (!special.s && !rdp->exp_deferred_qs) {
		local_irq_restore(flags);
		return;
	}
	t->rcu_read_unlock_special.s = 0;
	if (special.b.need_qs)
		rcu_qs();
	if (rdp->exp_deferred_qs)
		rcu_report_exp_rdp(rdp);
	if (special.b.blocked) {
		rcu_node *rnp = t->rcu_blocked_node;
		raw_spin_lock_rcu_node(rnp);
		WARN_ON_ONCE(rnp != t->rcu_blocked_node);
		WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
		bool empty_norm = !rcu_preempt_blocked_readers_cgp(rnp);
		WARN_ON_ONCE(rnp->completedqs == rnp->gp_seq && (!empty_norm || rnp->qsmask));
		bool empty_exp = !READ_ONCE(rnp->exp_tasks) && !READ_ONCE(rnp->expmask);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		list_head *np = rcu_next_node_entry(t, rnp);
		list_del_init(&t->rcu_node_entry);
		t->rcu_blocked_node = nullptr;
		if (&t->rcu_node_entry == rnp->gp_tasks)
			WRITE_ONCE(rnp->gp_tasks, np);
		if (&t->rcu_node_entry == rnp->exp_tasks)
			WRITE_ONCE(rnp->exp_tasks, np);
		if (&t->rcu_node_entry == rnp->boost_tasks)
			WRITE_ONCE(rnp->boost_tasks, np);
		bool empty_exp_now = !READ_ONCE(rnp->exp_tasks) && !READ_ONCE(rnp->expmask);
		if (!empty_norm && !rcu_preempt_blocked_readers_cgp(rnp)) {
			// That was the last reader blocking the normal grace
			// period on this leaf.
			if (!rnp->qsmask) {
				rcu_report_unblock_qs_rnp(rnp, flags);
			} else {
				raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			}
		} else {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		}
		if (!empty_exp && empty_exp_now)
			rcu_report_exp_rnp(rnp, true);
		return;
	}
	local_irq_restore(flags);
}

void rcu_preempt_deferred_qs(task_struct *t)
{
	if (!rcu_preempt_need_deferred_qs(t))
		return;
	unsigned long flags;
	local_irq_save(flags);
	rcu_preempt_deferred_qs_irqrestore(t, flags);
}

namespace {

// Its only job is to make the scheduler look again once interrupts are on.
void rcu_preempt_deferred_qs_handler(irq_work *iwp)
{
	rcu_data *rdp = container_of(iwp, rcu_data, defer_qs_iw);
	rdp->defer_qs_iw_pending = false;
}

} // namespace

void rcu_read_unlock_special(task_struct *t)
{
	if (in_nmi())
		return;
	unsigned long flags;
	local_irq_save(flags);
	bool irqs_were_disabled = irqs_disabled_flags(flags);
	bool preempt_bh_were_disabled = preempt_count() & (PREEMPT_MASK | SOFTIRQ_MASK);
	if (preempt_bh_were_disabled || irqs_were_disabled) {
		rcu_data *rdp = this_rdp();
		rcu_node *rnp = rdp->mynode;
		bool expboost = (t->rcu_blocked_node && READ_ONCE(t->rcu_blocked_node->exp_tasks)) ||
				(READ_ONCE(rnp->expmask) & rdp->grpmask) ||
				(irqs_were_disabled && t->rcu_blocked_node);
		if (use_softirq && (in_hardirq() || (expboost && !irqs_were_disabled))) {
			raise_softirq_irqoff(RCU_SOFTIRQ);
		} else {
			set_tsk_need_resched(current);
			set_preempt_need_resched();
			if (irqs_were_disabled && expboost && !rdp->defer_qs_iw_pending &&
			    cpu_online((unsigned int)rdp->cpu)) {
				rdp->defer_qs_iw = IRQ_WORK_INIT_FLAGS(rcu_preempt_deferred_qs_handler, IRQ_WORK_HARD_IRQ);
				rdp->defer_qs_iw_pending = true;
				irq_work_queue_on(&rdp->defer_qs_iw, rdp->cpu);
			}
		}
		local_irq_restore(flags);
		return;
	}
	rcu_preempt_deferred_qs_irqrestore(t, flags);
}

// Context switch, interrupts off: a reader preempted inside its section
// is queued on the leaf so that the grace periods it blocks wait for it.
void rcu_note_context_switch(bool preempt)
{
	task_struct *t = current;
	rcu_data *rdp = this_rdp();
	WARN_ONCE(!preempt && rcu_preempt_depth() > 0, "Voluntary context switch within RCU read-side critical section!");
	if (rcu_preempt_depth() > 0 && !t->rcu_read_unlock_special.b.blocked) {
		rcu_node *rnp = rdp->mynode;
		raw_spin_lock_rcu_node(rnp);
		t->rcu_read_unlock_special.b.blocked = true;
		t->rcu_blocked_node = rnp;
		WARN_ON_ONCE(!(rdp->grpmask & rcu_rnp_online_cpus(rnp)));
		WARN_ON_ONCE(!list_empty(&t->rcu_node_entry));

		unsigned long blkd_state = (rnp->gp_tasks ? RCU_GP_TASKS : 0) + (rnp->exp_tasks ? RCU_EXP_TASKS : 0) +
					   ((rnp->qsmask & rdp->grpmask) ? RCU_GP_BLKD : 0) +
					   ((rnp->expmask & rdp->grpmask) ? RCU_EXP_BLKD : 0);
		switch (blkd_state) {
		case 0:
		case RCU_EXP_TASKS:
		case RCU_EXP_TASKS + RCU_GP_BLKD:
		case RCU_GP_TASKS:
		case RCU_GP_TASKS + RCU_EXP_TASKS:
			// Blocks nothing already queued: newest readers first.
			list_add(&t->rcu_node_entry, &rnp->blkd_tasks);
			break;
		case RCU_EXP_BLKD:
		case RCU_GP_BLKD:
		case RCU_GP_BLKD + RCU_EXP_BLKD:
		case RCU_GP_TASKS + RCU_EXP_BLKD:
		case RCU_GP_TASKS + RCU_GP_BLKD + RCU_EXP_BLKD:
		case RCU_GP_TASKS + RCU_EXP_TASKS + RCU_GP_BLKD + RCU_EXP_BLKD:
			list_add_tail(&t->rcu_node_entry, &rnp->blkd_tasks);
			break;
		case RCU_EXP_TASKS + RCU_EXP_BLKD:
		case RCU_EXP_TASKS + RCU_GP_BLKD + RCU_EXP_BLKD:
		case RCU_GP_TASKS + RCU_EXP_TASKS + RCU_EXP_BLKD:
			list_add(&t->rcu_node_entry, rnp->exp_tasks);
			break;
		case RCU_GP_TASKS + RCU_GP_BLKD:
		case RCU_GP_TASKS + RCU_EXP_TASKS + RCU_GP_BLKD:
			list_add(&t->rcu_node_entry, rnp->gp_tasks);
			break;
		default:
			WARN_ON_ONCE(1);
			break;
		}
		if (!rnp->gp_tasks && (blkd_state & RCU_GP_BLKD)) {
			WRITE_ONCE(rnp->gp_tasks, &t->rcu_node_entry);
			WARN_ON_ONCE(rnp->completedqs == rnp->gp_seq);
		}
		if (!rnp->exp_tasks && (blkd_state & RCU_EXP_BLKD))
			WRITE_ONCE(rnp->exp_tasks, &t->rcu_node_entry);
		WARN_ON_ONCE(!(blkd_state & RCU_GP_BLKD) != !(rnp->qsmask & rdp->grpmask));
		WARN_ON_ONCE(!(blkd_state & RCU_EXP_BLKD) != !(rnp->expmask & rdp->grpmask));
		raw_spin_unlock_rcu_node(rnp);
		if ((blkd_state & RCU_EXP_BLKD) && rdp->exp_deferred_qs)
			rcu_report_exp_rdp(rdp);
		else
			WARN_ON_ONCE(rdp->exp_deferred_qs);
	} else if (rcu_preempt_need_deferred_qs(t)) {
		unsigned long flags;
		local_irq_save(flags);
		rcu_preempt_deferred_qs_irqrestore(t, flags);
	}
	rcu_qs();
	if (rdp->exp_deferred_qs)
		rcu_report_exp_rdp(rdp);
}

void rcu_preempt_check_blocked_tasks(rcu_node *rnp)
{
	if (WARN_ON_ONCE(rcu_preempt_blocked_readers_cgp(rnp)))
		dump_blkd_tasks(rnp, 10);
	if (rcu_preempt_has_tasks(rnp) && (rnp->qsmaskinit || rnp->wait_blkd_tasks))
		WRITE_ONCE(rnp->gp_tasks, rnp->blkd_tasks.next);
	WARN_ON_ONCE(rnp->qsmask);
}

void rcu_flavor_sched_clock_irq(int user)
{
	task_struct *t = current;
	if (rcu_preempt_depth() > 0 || (preempt_count() & (PREEMPT_MASK | SOFTIRQ_MASK))) {
		if (rcu_preempt_need_deferred_qs(t)) {
			set_tsk_need_resched(t);
			set_preempt_need_resched();
		}
	} else if (rcu_preempt_need_deferred_qs(t)) {
		rcu_preempt_deferred_qs(t);
		return;
	} else if (!WARN_ON_ONCE(rcu_preempt_depth())) {
		rcu_qs();
		return;
	}
	// A reader that has held the grace period up for a second reports its
	// quiescent state at its unlock.
	rcu_data *rdp = this_rdp();
	if (rcu_preempt_depth() > 0 && rdp->core_needs_qs && rdp->cpu_no_qs.b.norm &&
	    !t->rcu_read_unlock_special.b.need_qs && time_after(jiffies, rcu_state.gp_start + 250))
		WRITE_ONCE(t->rcu_read_unlock_special.b.need_qs, true);
	(void)user;
}

void rcu_softirq_qs()
{
	rcu_qs();
	rcu_preempt_deferred_qs(current);
}

void exit_rcu()
{
	task_struct *t = current;
	if (unlikely(!list_empty(&t->rcu_node_entry))) {
		t->rcu_read_lock_nesting = 1;
		barrier();
		WRITE_ONCE(t->rcu_read_unlock_special.b.blocked, true);
	} else if (unlikely(rcu_preempt_depth())) {
		t->rcu_read_lock_nesting = 1;
	} else {
		return;
	}
	__rcu_read_unlock();
	rcu_preempt_deferred_qs(current);
}

void dump_blkd_tasks(rcu_node *rnp, int ncheck)
{
	pr_info("rcu: %s: grp: %d-%d level: %d ->gp_seq %ld ->completedqs %ld\n", __func__, rnp->grplo, rnp->grphi,
		rnp->level, (long)rnp->gp_seq, (long)rnp->completedqs);
	for (rcu_node *rnp1 = rnp; rnp1; rnp1 = rnp1->parent)
		pr_info("rcu: %s: %d:%d ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx\n", __func__,
			rnp1->grplo, rnp1->grphi, rnp1->qsmask, rnp1->qsmaskinit, rnp1->qsmaskinitnext);
	pr_info("rcu: %s: ->gp_tasks %p ->boost_tasks %p ->exp_tasks %p\n", __func__, (void *)READ_ONCE(rnp->gp_tasks),
		(void *)READ_ONCE(rnp->boost_tasks), (void *)READ_ONCE(rnp->exp_tasks));
	pr_info("rcu: %s: ->blkd_tasks", __func__);
	int i = 0;
	for (list_head *lhp = rnp->blkd_tasks.next; lhp != &rnp->blkd_tasks; lhp = lhp->next) {
		pr_cont(" %p", (void *)lhp);
		if (++i >= ncheck)
			break;
	}
	pr_cont("\n");
	for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
		if (!cpumask_test_cpu((unsigned int)cpu, cpu_possible_mask))
			continue;
		rcu_data *rdp = cpu_rdp(cpu);
		bool onl = !!(rdp->grpmask & rcu_rnp_online_cpus(rnp));
		pr_info("rcu: \t%d: %c online: %ld(%d) offline: %ld(%d)\n", cpu, ".o"[onl], (long)rdp->rcu_onl_gp_seq,
			rdp->rcu_onl_gp_flags, (long)rdp->rcu_ofl_gp_seq, rdp->rcu_ofl_gp_flags);
	}
}

} // namespace zorka
