// Expedited grace periods: instead of waiting for CPUs to pass quiescent
// states on their own, interrupt every CPU that may be inside a reader and
// ask it. Concurrent callers share one grace period through a funnel.
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/jiffies.h>
#include <zorka/panic.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/rcupdate_wait.h>
#include <zorka/smp.h>
#include <zorka/timer.h>

#include "tree.h"

// Node locks are released by the report functions.
#pragma clang diagnostic ignored "-Wthread-safety-analysis"

namespace zorka {

constinit kthread_worker *rcu_exp_gp_kworker = nullptr;
constinit kthread_worker *rcu_exp_par_gp_kworker = nullptr;

namespace {

unsigned long rcu_exp_gp_seq_snap()
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return rcu_seq_snap(&rcu_state.expedited_sequence);
}

bool sync_exp_work_done(unsigned long s)
{
	if (rcu_seq_done(&rcu_state.expedited_sequence, s)) {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		return true;
	}
	return false;
}

// The node is done: no CPU bits and no blocked readers left.
bool sync_rcu_exp_done(rcu_node *rnp) { return !READ_ONCE(rnp->exp_tasks) && !READ_ONCE(rnp->expmask); }

bool sync_rcu_exp_done_unlocked(rcu_node *rnp)
{
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	bool ret = sync_rcu_exp_done(rnp);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	return ret;
}

template <typename Cond>
void wait_event_uninterruptible(wait_queue_head *wq, Cond cond)
{
	wait_event(*wq, cond());
}

// True if another caller's grace period covers s; otherwise returns with
// exp_mutex held and the sequence started.
bool exp_funnel_lock(unsigned long s)
{
	rcu_data *rdp = cpu_rdp((int)raw_smp_processor_id());
	rcu_node *rnp = rdp->mynode;
	rcu_node *rnp_root = rcu_get_root();
	if (ULONG_CMP_LT(READ_ONCE(rnp->exp_seq_rq), s) &&
	    (rnp == rnp_root || ULONG_CMP_LT(READ_ONCE(rnp_root->exp_seq_rq), s)) &&
	    mutex_trylock(&rcu_state.exp_mutex))
		goto fastpath;
	for (; rnp; rnp = rnp->parent) {
		if (sync_exp_work_done(s))
			return true;
		spin_lock(&rnp->exp_lock);
		if (ULONG_CMP_GE(rnp->exp_seq_rq, s)) {
			spin_unlock(&rnp->exp_lock);
			wait_event_uninterruptible(&rnp->exp_wq[rcu_seq_ctr(s) & 0x3], [s] { return sync_exp_work_done(s); });
			return true;
		}
		WRITE_ONCE(rnp->exp_seq_rq, s);
		spin_unlock(&rnp->exp_lock);
	}
	mutex_lock(&rcu_state.exp_mutex);
fastpath:
	if (sync_exp_work_done(s)) {
		mutex_unlock(&rcu_state.exp_mutex);
		return true;
	}
	WARN_ON_ONCE(!rcu_seq_start(&rcu_state.expedited_sequence));
	return false;
}

// Walks up from rnp while nodes become done. Lock held, released here.
void __rcu_report_exp_rnp(rcu_node *rnp, bool wake, unsigned long flags)
{
	for (;;) {
		if (!sync_rcu_exp_done(rnp)) {
			// Only blocked readers may remain; boosting them is not
			// built.
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			break;
		}
		if (!rnp->parent) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			if (wake) {
				__atomic_thread_fence(__ATOMIC_SEQ_CST);
				swake_up_one(&rcu_state.expedited_wq);
			}
			break;
		}
		unsigned long mask = rnp->grpmask;
		raw_spin_unlock_rcu_node(rnp);
		rnp = rnp->parent;
		raw_spin_lock_rcu_node(rnp);
		WARN_ON_ONCE(!(rnp->expmask & mask));
		WRITE_ONCE(rnp->expmask, rnp->expmask & ~mask);
	}
}

} // namespace

void rcu_report_exp_rnp(rcu_node *rnp, bool wake)
{
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	__rcu_report_exp_rnp(rnp, wake, flags);
}

void rcu_report_exp_cpu_mult(rcu_node *rnp, unsigned long mask, bool wake)
{
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	if (!(rnp->expmask & mask)) {
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	WRITE_ONCE(rnp->expmask, rnp->expmask & ~mask);
	__rcu_report_exp_rnp(rnp, wake, flags);
}

void rcu_report_exp_rdp(rcu_data *rdp)
{
	WRITE_ONCE(rdp->exp_deferred_qs, false);
	rcu_report_exp_cpu_mult(rdp->mynode, rdp->grpmask, true);
}

// Cross-CPU handler: report now if this CPU is outside any reader, else
// leave the report to the reader's unlock or the next context switch.
void rcu_exp_handler(void *)
{
	int depth = READ_ONCE(current->rcu_read_lock_nesting);
	rcu_data *rdp = this_rdp();
	rcu_node *rnp = rdp->mynode;
	task_struct *t = current;
	if (!depth) {
		if (!(preempt_count() & (PREEMPT_MASK | SOFTIRQ_MASK)) || rcu_is_cpu_rrupt_from_idle()) {
			rcu_report_exp_rdp(rdp);
		} else {
			WRITE_ONCE(rdp->exp_deferred_qs, true);
			set_tsk_need_resched(t);
			set_preempt_need_resched();
		}
		return;
	}
	if (depth > 0) {
		raw_spin_lock_rcu_node(rnp);
		if (rnp->expmask & rdp->grpmask) {
			WRITE_ONCE(rdp->exp_deferred_qs, true);
			t->rcu_read_unlock_special.b.exp_hint = true;
		}
		raw_spin_unlock_rcu_node(rnp);
		return;
	}
	WARN_ON_ONCE(1);
}

namespace {

void __sync_rcu_exp_select_node_cpus(rcu_exp_work *rewp)
{
	rcu_node *rnp = container_of(rewp, rcu_node, rew);
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	unsigned long mask_ofl_test = 0;
	int cpu;
	for_each_leaf_node_possible_cpu(rnp, cpu) {
		unsigned long mask = leaf_node_cpu_bit(rnp, cpu);
		if (!(rnp->expmask & mask))
			continue;
		rcu_data *rdp = cpu_rdp(cpu);
		if ((unsigned int)cpu == raw_smp_processor_id() || !(rnp->qsmaskinitnext & mask)) {
			mask_ofl_test |= mask;
		} else {
			int snap = rcu_dynticks_snap(cpu);
			if (rcu_dynticks_in_eqs(snap))
				mask_ofl_test |= mask;
			else
				rdp->exp_dynticks_snap = snap;
		}
	}
	unsigned long mask_ofl_ipi = rnp->expmask & ~mask_ofl_test;
	if (rcu_preempt_has_tasks(rnp))
		WRITE_ONCE(rnp->exp_tasks, rnp->blkd_tasks.next);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);

	for_each_leaf_node_possible_cpu(rnp, cpu) {
		unsigned long mask = leaf_node_cpu_bit(rnp, cpu);
		if (!(mask_ofl_ipi & mask))
			continue;
		rcu_data *rdp = cpu_rdp(cpu);
	retry_ipi:
		if (rcu_dynticks_in_eqs_since(rdp, rdp->exp_dynticks_snap) ||
		    (unsigned int)cpu == raw_smp_processor_id()) {
			mask_ofl_test |= mask;
			continue;
		}
		int ret = smp_call_function_single(cpu, rcu_exp_handler, nullptr, 0);
		if (!ret)
			continue;
		// The CPU is going offline: retry while it still counts as
		// online, else it is quiescent.
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		if ((rnp->qsmaskinitnext & mask) && (rnp->expmask & mask)) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			schedule_timeout_idle(1);
			goto retry_ipi;
		}
		if (rnp->expmask & mask)
			mask_ofl_test |= mask;
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	}
	if (mask_ofl_test)
		rcu_report_exp_cpu_mult(rnp, mask_ofl_test, false);
}

void sync_rcu_exp_select_node_cpus(kthread_work *wp)
{
	rcu_exp_work *rewp = container_of(wp, rcu_exp_work, rew_work);
	__sync_rcu_exp_select_node_cpus(rewp);
}

// Brings expmaskinit up to date with CPUs that came online, then arms
// expmask on every node.
void sync_exp_reset_tree_hotplug()
{
	int ncpus = __atomic_load_n(&rcu_state.ncpus, __ATOMIC_ACQUIRE);
	if (ncpus == rcu_state.ncpus_snap)
		return;
	rcu_state.ncpus_snap = ncpus;
	rcu_node *rnp;
	rcu_for_each_leaf_node(rnp) {
		unsigned long flags;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		if (rnp->expmaskinit == rnp->expmaskinitnext) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			continue;
		}
		unsigned long oldmask = rnp->expmaskinit;
		rnp->expmaskinit = rnp->expmaskinitnext;
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		if (oldmask)
			continue;
		unsigned long mask = rnp->grpmask;
		for (rcu_node *rnp_up = rnp->parent; rnp_up; rnp_up = rnp_up->parent) {
			raw_spin_lock_irqsave_rcu_node(rnp_up, flags);
			bool done = rnp_up->expmaskinit;
			rnp_up->expmaskinit |= mask;
			raw_spin_unlock_irqrestore_rcu_node(rnp_up, flags);
			if (done)
				break;
			mask = rnp_up->grpmask;
		}
	}
}

void sync_exp_reset_tree()
{
	sync_exp_reset_tree_hotplug();
	rcu_node *rnp;
	rcu_for_each_node_breadth_first(rnp) {
		unsigned long flags;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		WARN_ON_ONCE(rnp->expmask);
		WRITE_ONCE(rnp->expmask, rnp->expmaskinit);
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	}
}

void sync_rcu_exp_select_cpus()
{
	sync_exp_reset_tree();
	rcu_node *rnp;
	rcu_for_each_leaf_node(rnp) {
		rnp->exp_need_flush = false;
		if (!READ_ONCE(rnp->expmask))
			continue;
		if (!READ_ONCE(rcu_exp_par_gp_kworker) || rcu_scheduler_active != RCU_SCHEDULER_RUNNING ||
		    rcu_is_last_leaf_node(rnp)) {
			__sync_rcu_exp_select_node_cpus(&rnp->rew);
			continue;
		}
		kthread_init_work(&rnp->rew.rew_work, sync_rcu_exp_select_node_cpus);
		kthread_queue_work(rcu_exp_par_gp_kworker, &rnp->rew.rew_work);
		rnp->exp_need_flush = true;
	}
	rcu_for_each_leaf_node(rnp)
		if (rnp->exp_need_flush)
			kthread_flush_work(&rnp->rew.rew_work);
}

void synchronize_rcu_expedited_stall(unsigned long jiffies_start)
{
	rcu_node *rnp_root = rcu_get_root();
	pr_err("rcu: INFO: %s detected expedited stalls on CPUs/tasks: {", rcu_state.name);
	int ndetected = 0;
	rcu_node *rnp;
	rcu_for_each_leaf_node(rnp) {
		unsigned long flags;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		if (rnp->exp_tasks) {
			for (list_head *lhp = rnp->exp_tasks; lhp != &rnp->blkd_tasks; lhp = lhp->next) {
				task_struct *t = container_of(lhp, task_struct, rcu_node_entry);
				pr_cont(" P%d", t->pid);
				ndetected++;
			}
		}
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		int cpu;
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			unsigned long mask = leaf_node_cpu_bit(rnp, cpu);
			if (!(READ_ONCE(rnp->expmask) & mask))
				continue;
			ndetected++;
			pr_cont(" %d-%c%c%c", cpu, "O."[!!cpu_online((unsigned int)cpu)],
				"o."[!!(READ_ONCE(rnp->expmaskinit) & mask)],
				"N."[!!(READ_ONCE(rnp->expmaskinitnext) & mask)]);
		}
	}
	pr_cont(" } %lu jiffies s: %lu root: %#lx/%c\n", jiffies - jiffies_start, rcu_state.expedited_sequence,
		READ_ONCE(rnp_root->expmask), ".T"[!!READ_ONCE(rnp_root->exp_tasks)]);
	if (ndetected) {
		pr_err("rcu: blocking rcu_node structures (internal RCU debug):");
		rcu_for_each_node_breadth_first(rnp) {
			if (rnp == rnp_root || sync_rcu_exp_done_unlocked(rnp))
				continue;
			pr_cont(" l=%u:%d-%d:%#lx/%c", rnp->level, rnp->grplo, rnp->grphi, READ_ONCE(rnp->expmask),
				".T"[!!READ_ONCE(rnp->exp_tasks)]);
		}
		pr_cont("\n");
	}
	rcu_for_each_leaf_node(rnp) {
		int cpu;
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			if (!(READ_ONCE(rnp->expmask) & leaf_node_cpu_bit(rnp, cpu)))
				continue;
			rcu_dump_cpu_task(cpu);
		}
	}
}

void synchronize_rcu_expedited_wait()
{
	rcu_node *rnp_root = rcu_get_root();
	long jiffies_stall = rcu_jiffies_till_stall_check();
	unsigned long jiffies_start = jiffies;
	for (;;) {
		swait_queue w;
		init_swait_queue(&w);
		long left = jiffies_stall;
		bool done;
		for (;;) {
			prepare_to_swait_exclusive(&rcu_state.expedited_wq, &w, TASK_IDLE);
			done = sync_rcu_exp_done_unlocked(rnp_root);
			if (done || !left)
				break;
			left = schedule_timeout(left);
		}
		finish_swait(&rcu_state.expedited_wq, &w);
		if (done || sync_rcu_exp_done_unlocked(rnp_root))
			return;
		if (rcu_stall_is_suppressed())
			continue;
		panic_on_rcu_stall();
		synchronize_rcu_expedited_stall(jiffies_start);
		jiffies_stall = 3 * rcu_jiffies_till_stall_check() + 3;
	}
}

void rcu_exp_wait_wake(unsigned long s)
{
	synchronize_rcu_expedited_wait();
	mutex_lock(&rcu_state.exp_wake_mutex);
	WARN_ON_ONCE(!rcu_seq_end(&rcu_state.expedited_sequence));
	rcu_node *rnp;
	rcu_for_each_node_breadth_first(rnp) {
		if (ULONG_CMP_LT(READ_ONCE(rnp->exp_seq_rq), s)) {
			spin_lock(&rnp->exp_lock);
			if (ULONG_CMP_LT(rnp->exp_seq_rq, s))
				WRITE_ONCE(rnp->exp_seq_rq, s);
			spin_unlock(&rnp->exp_lock);
		}
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		wake_up_all(&rnp->exp_wq[rcu_seq_ctr(s) & 0x3]);
	}
	mutex_unlock(&rcu_state.exp_wake_mutex);
}

void rcu_exp_sel_wait_wake(unsigned long s)
{
	sync_rcu_exp_select_cpus();
	rcu_exp_wait_wake(s);
}

void wait_rcu_exp_gp(kthread_work *wp)
{
	rcu_exp_work *rewp = container_of(wp, rcu_exp_work, rew_work);
	rcu_exp_sel_wait_wake(rewp->rew_s);
}

} // namespace

bool rcu_exp_need_qs() { return this_rdp()->exp_deferred_qs; }

unsigned long rcu_exp_batches_completed() { return rcu_state.expedited_sequence; }

void synchronize_rcu_expedited()
{
	int boottime = rcu_scheduler_active == RCU_SCHEDULER_INIT;
	if (rcu_scheduler_active == RCU_SCHEDULER_INACTIVE)
		return;
	if (rcu_gp_is_normal() && !boottime) {
		call_rcu_func_t crcu[] = { call_rcu };
		rcu_synchronize rs[1];
		__wait_rcu_gp(false, 1, crcu, rs);
		return;
	}
	unsigned long s = rcu_exp_gp_seq_snap();
	if (exp_funnel_lock(s))
		return;
	rcu_exp_work rew;
	if (boottime || !rcu_exp_gp_kworker) {
		// Early boot (or no workers): the caller drives it.
		rcu_exp_sel_wait_wake(s);
	} else {
		rew.rew_s = s;
		kthread_init_work(&rew.rew_work, wait_rcu_exp_gp);
		kthread_queue_work(rcu_exp_gp_kworker, &rew.rew_work);
	}
	rcu_node *rnp = rcu_get_root();
	wait_event_uninterruptible(&rnp->exp_wq[rcu_seq_ctr(s) & 0x3], [s] { return sync_exp_work_done(s); });
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	mutex_unlock(&rcu_state.exp_mutex);
}

} // namespace zorka
