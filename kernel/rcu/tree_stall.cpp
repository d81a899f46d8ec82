// CPU stall warnings: a grace period that lasts longer than the stall
// time-out is reported from some CPU's scheduler tick, naming the CPUs and
// readers that hold it up.
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/interrupt.h>
#include <zorka/jiffies.h>
#include <zorka/moduleparam.h>
#include <zorka/notifier.h>
#include <zorka/panic.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/smp.h>
#include <zorka/tick.h>

#include "../sched/sched.h"
#include "tree.h"

// Leaf locks are taken and released around report helpers.
#pragma clang diagnostic ignored "-Wthread-safety-analysis"

namespace zorka {

constinit int sysctl_panic_on_rcu_stall = 0;
constinit int sysctl_max_rcu_stall_to_panic = 1;

namespace {

constexpr int RCU_STALL_DELAY_DELTA = 0;
constexpr int RCU_STALL_MIGHT_MIN = 2 * 250;
constexpr unsigned long GP_KTHREAD_STARVED = 2 * 250;

constinit int rcu_stall_count = 0;

const char *const gp_state_names[] = {
	"RCU_GP_IDLE", "RCU_GP_WAIT_GPS", "RCU_GP_DONE_GPS", "RCU_GP_ONOFF", "RCU_GP_INIT",
	"RCU_GP_WAIT_FQS", "RCU_GP_DOING_FQS", "RCU_GP_CLEANUP", "RCU_GP_CLEANED",
};

const char *gp_state_getname(short gs)
{
	if (gs < 0 || gs >= (short)(sizeof(gp_state_names) / sizeof(gp_state_names[0])))
		return "???";
	return gp_state_names[gs];
}

} // namespace

void panic_on_rcu_stall()
{
	if (++rcu_stall_count < sysctl_max_rcu_stall_to_panic)
		return;
	if (sysctl_panic_on_rcu_stall)
		panic("RCU Stall\n");
}

// The time-out in jiffies; readers clamp the parameter and write it back.
int rcu_jiffies_till_stall_check()
{
	int till_stall_check = READ_ONCE(rcu_cpu_stall_timeout);
	if (till_stall_check < 3) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 3);
		till_stall_check = 3;
	} else if (till_stall_check > 300) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 300);
		till_stall_check = 300;
	}
	return till_stall_check * 250 + RCU_STALL_DELAY_DELTA;
}

bool rcu_stall_is_suppressed()
{
	return READ_ONCE(rcu_cpu_stall_suppress) || (rcu_cpu_stall_suppress_at_boot && !rcu_boot_ended());
}

void rcu_sysrq_start()
{
	if (!rcu_cpu_stall_suppress)
		rcu_cpu_stall_suppress = 2;
}

void rcu_sysrq_end()
{
	if (rcu_cpu_stall_suppress == 2)
		rcu_cpu_stall_suppress = 0;
}

int rcu_panic(notifier_block *, unsigned long, void *)
{
	rcu_cpu_stall_suppress = 1;
	return 0;
}

void record_gp_stall_check_time()
{
	unsigned long j = jiffies;
	WRITE_ONCE(rcu_state.gp_start, j);
	unsigned long j1 = (unsigned long)rcu_jiffies_till_stall_check();
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WRITE_ONCE(rcu_state.jiffies_stall, j + j1);
	rcu_state.jiffies_resched = j + j1 / 2;
	rcu_state.n_force_qs_gpstart = READ_ONCE(rcu_state.n_force_qs);
}

void rcu_cpu_stall_reset()
{
	WRITE_ONCE(rcu_state.jiffies_stall, jiffies + (unsigned long)rcu_jiffies_till_stall_check());
}

bool rcu_gp_might_be_stalled()
{
	unsigned long d = (unsigned long)rcu_jiffies_till_stall_check() / 8;
	if (d < RCU_STALL_MIGHT_MIN)
		d = RCU_STALL_MIGHT_MIN;
	if (!rcu_gp_in_progress())
		return false;
	unsigned long j = jiffies;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return !time_before(j, READ_ONCE(rcu_state.gp_start) + d);
}

void rcu_iw_handler(irq_work *iwp)
{
	rcu_data *rdp = container_of(iwp, rcu_data, rcu_iw);
	rcu_node *rnp = rdp->mynode;
	raw_spin_lock_rcu_node(rnp);
	if (!WARN_ON_ONCE(!rdp->rcu_iw_pending)) {
		rdp->rcu_iw_gp_seq = rnp->gp_seq;
		rdp->rcu_iw_pending = false;
	}
	raw_spin_unlock_rcu_node(rnp);
}

void rcu_dump_cpu_task(int cpu)
{
	pr_info("Task dump for CPU %d:\n", cpu);
	sched_show_task(READ_ONCE(cpu_curr(cpu)));
}

void rcu_stall_kick_kthreads()
{
	if (!READ_ONCE(rcu_kick_kthreads))
		return;
	unsigned long j = READ_ONCE(rcu_state.jiffies_kick_kthreads);
	task_struct *t = READ_ONCE(rcu_state.gp_kthread);
	if (time_after(jiffies, j) && t && (rcu_gp_in_progress() || READ_ONCE(rcu_state.gp_flags))) {
		WARN_ONCE(1, "Kicking %s grace-period kthread\n", rcu_state.name);
		wake_up_process(t);
		WRITE_ONCE(rcu_state.jiffies_kick_kthreads, j + 250);
	}
}

namespace {

// One blocked-task line for a leaf; lock held, released here.
int rcu_print_task_stall(rcu_node *rnp, unsigned long flags)
{
	if (!rcu_preempt_blocked_readers_cgp(rnp)) {
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return 0;
	}
	pr_err("rcu: \tTasks blocked on level-%d rcu_node (CPUs %d-%d):", rnp->level, rnp->grplo, rnp->grphi);
	task_struct *ts[8];
	int i = 0;
	for (list_head *lhp = rnp->gp_tasks; lhp != &rnp->blkd_tasks && i < 8; lhp = lhp->next) {
		task_struct *t = container_of(lhp, task_struct, rcu_node_entry);
		get_task_struct(t);
		ts[i++] = t;
	}
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	int ndetected = i;
	while (i) {
		task_struct *t = ts[--i];
		if (!task_curr(t)) {
			pr_cont(" P%d/%d:%c%c%c%c", t->pid, t->rcu_read_lock_nesting,
				"b."[!t->rcu_read_unlock_special.b.blocked], "q."[!t->rcu_read_unlock_special.b.need_qs],
				"e."[!t->rcu_read_unlock_special.b.exp_hint], "l."[list_empty(&t->rcu_node_entry)]);
		} else {
			pr_cont(" P%d", t->pid);
		}
		put_task_struct(t);
	}
	pr_cont("\n");
	return ndetected;
}

void print_cpu_stall_info(int cpu)
{
	rcu_data *rdp = cpu_rdp(cpu);
	rcu_node *rnp = rdp->mynode;
	unsigned long ticks_value;
	const char *ticks_title;
	if (rcu_seq_current(&rdp->gp_seq) + 4 < rnp->gp_seq || rdp->gpwrap) {
		ticks_value = rcu_seq_ctr(rnp->gp_seq - rdp->gp_seq);
		ticks_title = "GPs behind";
	} else {
		ticks_value = rdp->ticks_this_gp;
		ticks_title = "ticks this GP";
	}
	char iw = '.';
	if (rdp->rcu_iw_pending) {
		unsigned long n = rcu_seq_ctr(rnp->gp_seq - rdp->rcu_iw_gp_seq);
		iw = (char)('0' + (n > 9 ? 9 : n));
	} else if (rdp->rcu_iw_gp_seq != rnp->gp_seq) {
		iw = '!';
	}
	bool falsepositive = rcu_is_idle_cpu(cpu) &&
			     time_after(jiffies, READ_ONCE(rcu_state.gp_activity) + GP_KTHREAD_STARVED);
	int dynticks = rcu_dynticks_snap(cpu);
	pr_err("rcu: \t%d-%c%c%c%c: (%lu %s) idle=%03x/%ld/%#lx softirq=%u/%u fqs=%ld %s%s\n", cpu,
	       "O."[!!cpu_online((unsigned int)cpu)], "o."[!!(rdp->grpmask & rnp->qsmaskinit)],
	       "N."[!!(rdp->grpmask & rnp->qsmaskinitnext)], iw, ticks_value, ticks_title, dynticks & 0xfff,
	       rdp->dynticks_nesting, (unsigned long)rdp->dynticks_nmi_nesting, rdp->softirq_snap,
	       kstat_softirqs_cpu(RCU_SOFTIRQ, cpu), (long)(READ_ONCE(rcu_state.n_force_qs) - rcu_state.n_force_qs_gpstart),
	       "", falsepositive ? " (false positive?)" : "");
	(void)ticks_value;
}

unsigned long rcu_total_cbs()
{
	unsigned long totqlen = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		totqlen += (unsigned long)rcu_get_n_cbs_cpu((int)cpu);
	return totqlen;
}

void rcu_dump_cpu_stacks()
{
	rcu_node *rnp;
	rcu_for_each_leaf_node(rnp) {
		unsigned long flags;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		unsigned long qsmask = rnp->qsmask;
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		int cpu;
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			if (!(qsmask & leaf_node_cpu_bit(rnp, cpu)))
				continue;
			if (cpu_is_offline((unsigned int)cpu))
				pr_err("rcu: Offline CPU %d blocking current GP.\n", cpu);
			else if (cpu == (int)smp_processor_id())
				dump_stack();
			else
				rcu_dump_cpu_task(cpu);
		}
	}
}

void rcu_check_gp_kthread_expired_fqs_timer()
{
	task_struct *gpk = READ_ONCE(rcu_state.gp_kthread);
	short gp_state = __atomic_load_n(&rcu_state.gp_state, __ATOMIC_ACQUIRE);
	unsigned long jiffies_fqs = READ_ONCE(rcu_state.jiffies_force_qs);
	if (gp_state == RCU_GP_WAIT_FQS && time_after(jiffies, jiffies_fqs + GP_KTHREAD_STARVED) && gpk &&
	    !READ_ONCE(gpk->on_rq)) {
		int cpu = (int)task_cpu(gpk);
		pr_err("rcu: %s kthread timer wakeup didn't happen for %ld jiffies! g%ld f%#x %s(%d) ->state=%#x\n",
		       rcu_state.name, (long)(jiffies - jiffies_fqs), (long)rcu_state.gp_seq, rcu_state.gp_flags,
		       gp_state_getname(RCU_GP_WAIT_FQS), RCU_GP_WAIT_FQS, task_state(gpk));
		pr_err("rcu: \tPossible timer handling issue on cpu=%d timer-softirq=%u\n", cpu,
		       kstat_softirqs_cpu(TIMER_SOFTIRQ, cpu));
	}
}

} // namespace

void rcu_check_gp_kthread_starvation()
{
	task_struct *gpk = READ_ONCE(rcu_state.gp_kthread);
	unsigned long j = jiffies - READ_ONCE(rcu_state.gp_activity);
	if (j <= GP_KTHREAD_STARVED)
		return;
	int cpu = gpk ? (int)task_cpu(gpk) : -1;
	pr_err("rcu: %s kthread starved for %ld jiffies! g%ld f%#x %s(%d) ->state=%#x ->cpu=%d\n", rcu_state.name,
	       (long)j, (long)rcu_state.gp_seq, rcu_state.gp_flags, gp_state_getname(rcu_state.gp_state),
	       rcu_state.gp_state, gpk ? task_state(gpk) : ~0U, cpu);
	if (!gpk)
		return;
	pr_err("rcu: \tUnless %s kthread gets sufficient CPU time, OOM is now expected behavior.\n", rcu_state.name);
	pr_err("rcu: RCU grace-period kthread stack dump:\n");
	sched_show_task(gpk);
	if (cpu >= 0) {
		if (cpu_is_offline((unsigned int)cpu)) {
			pr_err("rcu: RCU GP kthread last ran on offline CPU %d.\n", cpu);
		} else {
			pr_err("rcu: Stack dump where RCU GP kthread last ran:\n");
			rcu_dump_cpu_task(cpu);
		}
	}
	wake_up_process(gpk);
}

namespace {

void print_other_cpu_stall(unsigned long gp_seq, unsigned long gps)
{
	rcu_stall_kick_kthreads();
	if (rcu_stall_is_suppressed())
		return;
	pr_err("rcu: INFO: %s detected stalls on CPUs/tasks:\n", rcu_state.name);
	int ndetected = 0;
	rcu_node *rnp;
	rcu_for_each_leaf_node(rnp) {
		unsigned long flags;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		if (rnp->qsmask != 0) {
			int cpu;
			for_each_leaf_node_possible_cpu(rnp, cpu) {
				if (rnp->qsmask & leaf_node_cpu_bit(rnp, cpu)) {
					print_cpu_stall_info(cpu);
					ndetected++;
				}
			}
		}
		ndetected += rcu_print_task_stall(rnp, flags);
	}
	unsigned long j = jiffies;
	pr_err("\t(detected by %d, t=%ld jiffies, g=%ld, q=%lu)\n", smp_processor_id(), (long)(j - gps), (long)gp_seq,
	       rcu_total_cbs());
	if (ndetected) {
		rcu_dump_cpu_stacks();
	} else if (rcu_seq_current(&rcu_state.gp_seq) != gp_seq) {
		pr_err("rcu: INFO: Stall ended before state dump start\n");
	} else {
		j = jiffies;
		unsigned long gpa = READ_ONCE(rcu_state.gp_activity);
		pr_err("rcu: All QSes seen, last %s kthread activity %ld (%ld-%ld), jiffies_till_next_fqs=%ld, root ->qsmask %#lx\n",
		       rcu_state.name, (long)(j - gpa), (long)j, (long)gpa, (long)READ_ONCE(jiffies_till_next_fqs),
		       rcu_get_root()->qsmask);
	}
	if (time_after_eq(jiffies, READ_ONCE(rcu_state.jiffies_stall)))
		WRITE_ONCE(rcu_state.jiffies_stall, jiffies + 3 * (unsigned long)rcu_jiffies_till_stall_check() + 3);
	rcu_check_gp_kthread_expired_fqs_timer();
	rcu_check_gp_kthread_starvation();
	panic_on_rcu_stall();
	rcu_force_quiescent_state();
}

void print_cpu_stall(unsigned long gps)
{
	rcu_stall_kick_kthreads();
	if (rcu_stall_is_suppressed())
		return;
	pr_err("rcu: INFO: %s self-detected stall on CPU\n", rcu_state.name);
	rcu_data *rdp = this_rdp();
	rcu_node *rnp = rdp->mynode;
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	print_cpu_stall_info((int)smp_processor_id());
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	pr_err("\t(t=%lu jiffies g=%ld q=%lu)\n", jiffies - gps, (long)rcu_seq_current(&rcu_state.gp_seq),
	       rcu_total_cbs());
	rcu_check_gp_kthread_expired_fqs_timer();
	rcu_check_gp_kthread_starvation();
	rcu_dump_cpu_stacks();
	rnp = rcu_get_root();
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	if (time_after_eq(jiffies, READ_ONCE(rcu_state.jiffies_stall)))
		WRITE_ONCE(rcu_state.jiffies_stall, jiffies + 3 * (unsigned long)rcu_jiffies_till_stall_check() + 3);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	panic_on_rcu_stall();
	// Get the stalled task off the CPU if it will go.
	set_tsk_need_resched(current);
	set_preempt_need_resched();
}

} // namespace

void check_cpu_stall(rcu_data *rdp)
{
	if ((rcu_stall_is_suppressed() && !READ_ONCE(rcu_kick_kthreads)) || !rcu_gp_in_progress())
		return;
	rcu_stall_kick_kthreads();
	unsigned long j = jiffies;
	unsigned long gs1 = READ_ONCE(rcu_state.gp_seq);
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	unsigned long js = READ_ONCE(rcu_state.jiffies_stall);
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	unsigned long gps = READ_ONCE(rcu_state.gp_start);
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	unsigned long gs2 = READ_ONCE(rcu_state.gp_seq);
	if (gs1 != gs2 || ULONG_CMP_LT(j, js) || ULONG_CMP_GE(gps, js))
		return;
	rcu_node *rnp = rdp->mynode;
	unsigned long jn = jiffies + 0x7fffffffffffffffUL;
	bool reported = false;
	if (rcu_gp_in_progress() && (READ_ONCE(rnp->qsmask) & rdp->grpmask) &&
	    __atomic_compare_exchange_n(&rcu_state.jiffies_stall, &js, jn, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
		print_cpu_stall(gps);
		reported = true;
	} else if (rcu_gp_in_progress() && ULONG_CMP_GE(j, js + 2) &&
		   __atomic_compare_exchange_n(&rcu_state.jiffies_stall, &js, jn, false, __ATOMIC_SEQ_CST,
					       __ATOMIC_RELAXED)) {
		print_other_cpu_stall(gs2, gps);
		reported = true;
	}
	if (reported && READ_ONCE(rcu_state.jiffies_stall) == jn)
		WRITE_ONCE(rcu_state.jiffies_stall, jiffies + 3 * (unsigned long)rcu_jiffies_till_stall_check() + 3);
}

void show_rcu_gp_kthreads()
{
	unsigned long j = jiffies;
	task_struct *t = READ_ONCE(rcu_state.gp_kthread);
	pr_info("rcu: %s: wait state: %s(%d) ->state: %#x ->rt_priority %u delta ->gp_start %lu ->gp_activity %lu ->gp_req_activity %lu ->gp_wake_time %lu ->gp_wake_seq %ld ->gp_seq %ld ->gp_seq_needed %ld ->gp_max %lu ->gp_flags %#x\n",
		rcu_state.name, gp_state_getname(rcu_state.gp_state), rcu_state.gp_state, t ? task_state(t) : 0x1ffffU,
		t ? t->rt_priority : 0xffU, j - rcu_state.gp_start, j - rcu_state.gp_activity,
		j - rcu_state.gp_req_activity, j - rcu_state.gp_wake_time, (long)rcu_state.gp_wake_seq,
		(long)rcu_state.gp_seq, (long)rcu_get_root()->gp_seq_needed, rcu_state.gp_max, rcu_state.gp_flags);
	rcu_node *rnp;
	rcu_for_each_node_breadth_first(rnp) {
		if (ULONG_CMP_GE(rcu_state.gp_seq, rnp->gp_seq_needed) && !rnp->qsmask && !rnp->boost_tasks &&
		    !rnp->exp_tasks && !rnp->gp_tasks)
			continue;
		pr_info("rcu: \trcu_node %d:%d ->gp_seq %ld ->gp_seq_needed %ld ->qsmask %#lx %c%c%c%c ->n_boosts %ld\n",
			rnp->grplo, rnp->grphi, (long)rnp->gp_seq, (long)rnp->gp_seq_needed, rnp->qsmask, '.',
			".B"[!!rnp->boost_tasks], ".E"[!!rnp->exp_tasks], ".G"[!!rnp->gp_tasks], (long)rnp->n_boosts);
		if (!rcu_is_leaf_node(rnp))
			continue;
		int cpu;
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			rcu_data *rdp = cpu_rdp(cpu);
			if (READ_ONCE(rdp->gpwrap) || ULONG_CMP_GE(rcu_state.gp_seq, READ_ONCE(rdp->gp_seq_needed)))
				continue;
			pr_info("rcu: \tcpu %d ->gp_seq_needed %ld\n", cpu, (long)rdp->gp_seq_needed);
		}
	}
	unsigned long cbs = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		cbs += cpu_rdp((int)cpu)->n_cbs_invoked;
	pr_info("rcu: RCU callbacks invoked since boot: %lu\n", cbs);
}

void rcu_fwd_progress_check(unsigned long j)
{
	if (rcu_gp_in_progress()) {
		pr_info("rcu: %s: GP age %lu jiffies\n", __func__, jiffies - READ_ONCE(rcu_state.gp_start));
		show_rcu_gp_kthreads();
	} else {
		pr_info("rcu: %s: Last GP end %lu jiffies ago\n", __func__, jiffies - READ_ONCE(rcu_state.gp_end));
	}
	(void)j;
	bool any = false;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		long cbs = rcu_get_n_cbs_cpu((int)cpu);
		if (!cbs)
			continue;
		if (!any)
			pr_info("rcu: %s: callbacks", __func__);
		any = true;
		pr_cont(" %d: %lu", cpu, (unsigned long)cbs);
	}
	if (any)
		pr_cont("\n");
}

} // namespace zorka
