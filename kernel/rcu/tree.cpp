// Tree RCU: the grace-period machinery. Quiescent states reported by each
// CPU are combined up a tree of rcu_node structures; the grace-period
// kthread "rcu_preempt" starts grace periods, forces quiescent states from
// idle CPUs and ends them; callbacks wait on per-CPU segmented lists.
#include <zorka/bug.h>
#include <zorka/cpu.h>
#include <zorka/cpuhotplug.h>
#include <zorka/init.h>
#include <zorka/interrupt.h>
#include <zorka/jiffies.h>
#include <zorka/kernel.h>
#include <zorka/kstrtox.h>
#include <zorka/moduleparam.h>
#include <zorka/notifier.h>
#include <zorka/panic.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/rcupdate_wait.h>
#include <zorka/sched/clock.h>
#include <zorka/smp.h>
#include <zorka/tick.h>
#include <zorka/timer.h>
#include <zorka/workqueue.h>

#include "tree.h"

// Node locks are handed from function to function up the tree (a report
// releases the lock its caller took), which the analysis cannot follow.
#pragma clang diagnostic ignored "-Wthread-safety-analysis"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcutree."

namespace zorka {

// Only the fields that matter before rcu_init are named.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmissing-designated-field-initializers"
constinit struct rcu_state rcu_state = {
	.gp_seq = RCU_SEQ_START,
	.barrier_sequence = 0,
	.expedited_sequence = 0,
	.name = "rcu_preempt",
	.abbr = 'p',
};

DEFINE_PER_CPU(rcu_data, rcu_cpu_data) = {
	.dynticks_nesting = 1,
	.dynticks_nmi_nesting = DYNTICK_IRQ_NONIDLE,
	.dynticks = 1,
};
#pragma clang diagnostic pop

constinit int rcu_num_lvls = RCU_NUM_LVLS;
constinit int rcu_num_nodes = RCU_NUM_NODES;
constinit int rcu_scheduler_active = RCU_SCHEDULER_INACTIVE;
constinit bool rcu_scheduler_fully_active = false;

// Parameters.
constinit bool dump_tree = false;
constinit bool use_softirq = true;
constinit bool rcu_fanout_exact = false;
constinit int rcu_fanout_leaf = RCU_FANOUT_LEAF;
constinit int kthread_prio = 1;
constinit int gp_preinit_delay = 0;
constinit int gp_init_delay = 0;
constinit int gp_cleanup_delay = 0;
constinit long blimit = 10;
constinit long qhimark = 10000;
constinit long qlowmark = 100;
constinit long qovld = 20000;
constinit long qovld_calc = -1;
constinit int rcu_divisor = 7;
constinit long rcu_resched_ns = 3000000;
constinit unsigned long jiffies_till_sched_qs = ~0UL;
constinit unsigned long jiffies_to_sched_qs = 0;
constinit unsigned long jiffies_till_first_fqs = ~0UL;
constinit unsigned long jiffies_till_next_fqs = ~0UL;
constinit bool rcu_kick_kthreads = false;
constinit bool sysrq_rcu = false;
constinit int rcu_idle_gp_delay = 4;

module_param(dump_tree, bool, 0444);
module_param(use_softirq, bool, 0444);
module_param(rcu_fanout_exact, bool, 0444);
module_param(rcu_fanout_leaf, int, 0444);
module_param(kthread_prio, int, 0444);
module_param(gp_preinit_delay, int, 0444);
module_param(gp_init_delay, int, 0444);
module_param(gp_cleanup_delay, int, 0444);
module_param(blimit, long, 0444);
module_param(qhimark, long, 0444);
module_param(qlowmark, long, 0444);
module_param(qovld, long, 0444);
module_param(rcu_divisor, int, 0644);
module_param(rcu_resched_ns, long, 0644);
module_param(jiffies_till_sched_qs, ulong, 0444);
module_param(jiffies_to_sched_qs, ulong, 0444);
module_param(rcu_kick_kthreads, bool, 0644);
module_param(sysrq_rcu, bool, 0444);
module_param(rcu_idle_gp_delay, int, 0644);

namespace {

constexpr long DEFAULT_RCU_BLIMIT = 10;
constexpr long DEFAULT_MAX_RCU_BLIMIT = 10000;
constexpr unsigned long RCU_JIFFIES_TILL_FORCE_QS_MAX = 250; // HZ
constexpr int RCU_GP_KTHREAD_TICKS = 1;

constinit long qovld_threshold = 0;

void adjust_jiffies_till_sched_qs()
{
	if (jiffies_till_sched_qs != ~0UL) {
		WRITE_ONCE(jiffies_to_sched_qs, jiffies_till_sched_qs);
		return;
	}
	unsigned long j = READ_ONCE(jiffies_till_first_fqs) + 2 * READ_ONCE(jiffies_till_next_fqs);
	unsigned long floor = 25 + nr_cpu_ids / 256;
	if (j < floor)
		j = floor;
	pr_info("rcu: RCU calculated value of scheduler-enlistment delay is %ld jiffies.\n", j);
	WRITE_ONCE(jiffies_to_sched_qs, j);
}

} // namespace

// Writes of the FQS delays: at most one second, the next-scan delay at
// least one jiffy.
int param_set_first_fqs_jiffies(const char *val, const kernel_param *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);
	if (!ret) {
		WRITE_ONCE(*(unsigned long *)kp->arg, j > RCU_JIFFIES_TILL_FORCE_QS_MAX ? RCU_JIFFIES_TILL_FORCE_QS_MAX : j);
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

int param_set_next_fqs_jiffies(const char *val, const kernel_param *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);
	if (!ret) {
		if (j > RCU_JIFFIES_TILL_FORCE_QS_MAX)
			j = RCU_JIFFIES_TILL_FORCE_QS_MAX;
		WRITE_ONCE(*(unsigned long *)kp->arg, j ? j : 1);
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

namespace {
const kernel_param_ops first_fqs_jiffies_ops = {
	.flags = 0, .set = param_set_first_fqs_jiffies, .get = param_get_ulong, .free = nullptr,
};
const kernel_param_ops next_fqs_jiffies_ops = {
	.flags = 0, .set = param_set_next_fqs_jiffies, .get = param_get_ulong, .free = nullptr,
};
} // namespace
module_param_cb(jiffies_till_first_fqs, &first_fqs_jiffies_ops, &jiffies_till_first_fqs, 0644);
module_param_cb(jiffies_till_next_fqs, &next_fqs_jiffies_ops, &jiffies_till_next_fqs, 0644);

unsigned long rcu_get_gp_seq() { return READ_ONCE(rcu_state.gp_seq); }
int rcu_get_gp_kthreads_prio() { return kthread_prio; }

void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gp_seq)
{
	if (test_type != 0)
		return;
	*flags = READ_ONCE(rcu_state.gp_flags);
	*gp_seq = rcu_seq_current(&rcu_state.gp_seq);
}

void rcu_gp_set_torture_wait(int) {}

bool rcu_gp_in_progress() { return rcu_seq_state(rcu_seq_current(&rcu_state.gp_seq)); }

bool rcu_rdp_cpu_online(rcu_data *rdp) { return READ_ONCE(rdp->mynode->qsmaskinitnext) & rdp->grpmask; }

long rcu_get_n_cbs_cpu(int cpu)
{
	rcu_data *rdp = cpu_rdp(cpu);
	return rcu_segcblist_is_enabled(&rdp->cblist) ? rcu_segcblist_n_cbs(&rdp->cblist) : 0;
}

// ---- extended quiescent states ----

int rcu_dynticks_inc(int incby)
{
	return __atomic_add_fetch(&this_rdp()->dynticks, incby, __ATOMIC_SEQ_CST);
}

namespace {

void rcu_dynticks_eqs_enter() { rcu_dynticks_inc(1); }
void rcu_dynticks_eqs_exit() { rcu_dynticks_inc(1); }
bool rcu_dynticks_curr_cpu_in_eqs() { return !(__atomic_load_n(&this_rdp()->dynticks, __ATOMIC_RELAXED) & 1); }

void rcu_prepare_for_idle();
void rcu_cleanup_after_idle();

} // namespace

int rcu_dynticks_snap(int cpu)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return __atomic_load_n(&cpu_rdp(cpu)->dynticks, __ATOMIC_ACQUIRE);
}

bool rcu_dynticks_in_eqs(int snap) { return !(snap & 1); }

bool rcu_dynticks_in_eqs_since(rcu_data *rdp, int snap) { return snap != rcu_dynticks_snap(rdp->cpu); }

bool rcu_is_idle_cpu(int cpu) { return rcu_dynticks_in_eqs(rcu_dynticks_snap(cpu)); }

bool rcu_dynticks_zero_in_eqs(int cpu, int *vp)
{
	rcu_data *rdp = cpu_rdp(cpu);
	int snap = __atomic_load_n(&rdp->dynticks, __ATOMIC_ACQUIRE) & ~1;
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	if (READ_ONCE(*vp))
		return false;
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return snap == __atomic_load_n(&rdp->dynticks, __ATOMIC_RELAXED);
}

bool rcu_is_watching()
{
	preempt_disable();
	bool ret = !rcu_dynticks_curr_cpu_in_eqs();
	preempt_enable_no_resched();
	return ret;
}

namespace {

void rcu_eqs_enter(bool)
{
	rcu_data *rdp = this_rdp();
	WARN_ON_ONCE(rdp->dynticks_nmi_nesting != DYNTICK_IRQ_NONIDLE);
	WRITE_ONCE(rdp->dynticks_nmi_nesting, 0);
	if (rdp->dynticks_nesting != 1) {
		WRITE_ONCE(rdp->dynticks_nesting, rdp->dynticks_nesting - 1);
		return;
	}
	rcu_prepare_for_idle();
	rcu_preempt_deferred_qs(current);
	WRITE_ONCE(rdp->dynticks_nesting, 0);
	rcu_dynticks_eqs_enter();
}

void rcu_eqs_exit(bool)
{
	rcu_data *rdp = this_rdp();
	long oldval = rdp->dynticks_nesting;
	if (oldval) {
		WRITE_ONCE(rdp->dynticks_nesting, oldval + 1);
		return;
	}
	rcu_dynticks_eqs_exit();
	rcu_cleanup_after_idle();
	WRITE_ONCE(rdp->dynticks_nesting, 1);
	WARN_ON_ONCE(rdp->dynticks_nmi_nesting);
	WRITE_ONCE(rdp->dynticks_nmi_nesting, DYNTICK_IRQ_NONIDLE);
}

} // namespace

void rcu_idle_enter() { rcu_eqs_enter(false); }

void rcu_idle_exit()
{
	unsigned long flags;
	local_irq_save(flags);
	rcu_eqs_exit(false);
	local_irq_restore(flags);
}

void rcu_nmi_enter()
{
	rcu_data *rdp = this_rdp();
	WARN_ON_ONCE(rdp->dynticks_nmi_nesting < 0);
	long incby = 2;
	if (rcu_dynticks_curr_cpu_in_eqs()) {
		rcu_dynticks_eqs_exit();
		if (!in_nmi())
			rcu_cleanup_after_idle();
		incby = 1;
	}
	WRITE_ONCE(rdp->dynticks_nmi_nesting, rdp->dynticks_nmi_nesting + incby);
}

void rcu_nmi_exit()
{
	rcu_data *rdp = this_rdp();
	WARN_ON_ONCE(rdp->dynticks_nmi_nesting <= 0);
	WARN_ON_ONCE(rcu_dynticks_curr_cpu_in_eqs());
	if (rdp->dynticks_nmi_nesting != 1) {
		WRITE_ONCE(rdp->dynticks_nmi_nesting, rdp->dynticks_nmi_nesting - 2);
		return;
	}
	WRITE_ONCE(rdp->dynticks_nmi_nesting, 0);
	if (!in_nmi())
		rcu_prepare_for_idle();
	rcu_dynticks_eqs_enter();
}

void rcu_irq_enter() { rcu_nmi_enter(); }
void rcu_irq_exit() { rcu_nmi_exit(); }

void rcu_irq_enter_irqson()
{
	unsigned long flags;
	local_irq_save(flags);
	rcu_irq_enter();
	local_irq_restore(flags);
}

void rcu_irq_exit_irqson()
{
	unsigned long flags;
	local_irq_save(flags);
	rcu_irq_exit();
	local_irq_restore(flags);
}

// A quiescent state without going idle: the counter moves by 2, so FQS
// scans see that the CPU passed one.
void rcu_momentary_dyntick_idle()
{
	WRITE_ONCE(this_rdp()->rcu_need_heavy_qs, false);
	int seq = rcu_dynticks_inc(2);
	WARN_ON_ONCE(!(seq & 1));
	rcu_preempt_deferred_qs(current);
}

// The tick interrupted idle: only the outermost interrupt on an idle CPU.
bool rcu_is_cpu_rrupt_from_idle()
{
	rcu_data *rdp = this_rdp();
	long nesting = __atomic_load_n(&rdp->dynticks_nmi_nesting, __ATOMIC_RELAXED);
	if (nesting > 1)
		return false;
	WARN_ON_ONCE(!nesting && !is_idle_task(current));
	return __atomic_load_n(&rdp->dynticks_nesting, __ATOMIC_RELAXED) == 0;
}

// ---- grace-period requests and the CPU's view ----

void rcu_gp_kthread_wake()
{
	task_struct *t = __atomic_load_n(&rcu_state.gp_kthread, __ATOMIC_ACQUIRE);
	if ((current == t && !in_hardirq() && !in_serving_softirq()) || !READ_ONCE(rcu_state.gp_flags) || !t)
		return;
	WRITE_ONCE(rcu_state.gp_wake_time, jiffies);
	WRITE_ONCE(rcu_state.gp_wake_seq, READ_ONCE(rcu_state.gp_seq));
	swake_up_one(&rcu_state.gp_wq);
}

namespace {

// Records the request for gp_seq_req from rnp_start up to the root; true
// if the kthread must be woken. The caller holds rnp_start's lock.
bool rcu_start_this_gp(rcu_node *rnp_start, rcu_data *rdp, unsigned long gp_seq_req)
{
	bool ret = false;
	rcu_node *rnp;
	for (rnp = rnp_start; true; rnp = rnp->parent) {
		if (rnp != rnp_start)
			raw_spin_lock_rcu_node(rnp);
		if (ULONG_CMP_GE(rnp->gp_seq_needed, gp_seq_req) || rcu_seq_started(&rnp->gp_seq, gp_seq_req) ||
		    (rnp != rnp_start && rcu_seq_state(rcu_seq_current(&rnp->gp_seq))))
			goto unlock_out; // Prestarted
		WRITE_ONCE(rnp->gp_seq_needed, gp_seq_req);
		if (rcu_seq_state(rcu_seq_current(&rnp_start->gp_seq)))
			goto unlock_out; // Startedleaf
		if (rnp != rnp_start && rnp->parent)
			raw_spin_unlock_rcu_node(rnp);
		if (!rnp->parent)
			break;
	}
	// At the root.
	if (rcu_gp_in_progress())
		goto unlock_out; // Startedleafroot
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_INIT);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	if (!READ_ONCE(rcu_state.gp_kthread))
		goto unlock_out; // NoGPkthread
	ret = true;
unlock_out:
	if (ULONG_CMP_LT(gp_seq_req, rnp->gp_seq_needed)) {
		WRITE_ONCE(rnp_start->gp_seq_needed, rnp->gp_seq_needed);
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	}
	if (rnp != rnp_start)
		raw_spin_unlock_rcu_node(rnp);
	return ret;
}

// Clears the request bookkeeping at the end of a grace period: true if
// more grace periods are needed.
bool rcu_future_gp_cleanup(rcu_node *rnp)
{
	bool needmore = ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed);
	if (!needmore)
		rnp->gp_seq_needed = rnp->gp_seq;
	return needmore;
}

} // namespace

// Assigns a grace-period number to the callbacks that lack one and
// requests that grace period. Leaf lock held.
bool rcu_accelerate_cbs(rcu_node *rnp, rcu_data *rdp)
{
	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	unsigned long gp_seq_req = rcu_seq_snap(&rcu_state.gp_seq);
	if (rcu_segcblist_accelerate(&rdp->cblist, gp_seq_req))
		return rcu_start_this_gp(rnp, rdp, gp_seq_req);
	return false;
}

namespace {

void rcu_accelerate_cbs_unlocked(rcu_node *rnp, rcu_data *rdp)
{
	unsigned long c = rcu_seq_snap(&rcu_state.gp_seq);
	if (!READ_ONCE(rdp->gpwrap) && ULONG_CMP_GE(rdp->gp_seq_needed, c)) {
		(void)rcu_segcblist_accelerate(&rdp->cblist, c);
		return;
	}
	raw_spin_lock_rcu_node(rnp);
	bool needwake = rcu_accelerate_cbs(rnp, rdp);
	raw_spin_unlock_rcu_node(rnp);
	if (needwake)
		rcu_gp_kthread_wake();
}

// Moves callbacks whose grace period ended to DONE, then accelerates.
bool rcu_advance_cbs(rcu_node *rnp, rcu_data *rdp)
{
	if (!rcu_segcblist_pend_cbs(&rdp->cblist))
		return false;
	rcu_segcblist_advance(&rdp->cblist, rnp->gp_seq);
	return rcu_accelerate_cbs(rnp, rdp);
}


} // namespace

void rcu_gpnum_ovf(rcu_node *rnp, rcu_data *rdp)
{
	if (ULONG_CMP_LT(rcu_seq_current(&rdp->gp_seq) + RCU_SEQ_WRAP_LAG, rnp->gp_seq))
		WRITE_ONCE(rdp->gpwrap, true);
	if (ULONG_CMP_LT(rdp->rcu_iw_gp_seq + RCU_SEQ_WRAP_LAG, rnp->gp_seq))
		rdp->rcu_iw_gp_seq = rnp->gp_seq + RCU_SEQ_WRAP_LAG;
}

// Advances without waking anyone: only while a grace period runs on the
// leaf and its lock is free.
void rcu_advance_cbs_nowake(rcu_node *rnp, rcu_data *rdp)
{
	if (!rcu_seq_state(rcu_seq_current(&rnp->gp_seq)) || !raw_spin_trylock(&rnp->lock))
		return;
	if (rcu_seq_state(rcu_seq_current(&rnp->gp_seq)))
		WARN_ON_ONCE(rcu_advance_cbs(rnp, rdp));
	raw_spin_unlock_rcu_node(rnp);
}

namespace {

// Brings this CPU's view of grace periods up to date with its leaf. Leaf
// lock held; true if the kthread must be woken.
bool __note_gp_changes(rcu_node *rnp, rcu_data *rdp)
{
	bool ret = false;
	if (rdp->gp_seq == rnp->gp_seq)
		return false;
	if (rcu_seq_completed_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gpwrap))) {
		if (!rcu_segcblist_is_offloaded(&rdp->cblist))
			ret = rcu_advance_cbs(rnp, rdp);
		rdp->core_needs_qs = false;
	} else {
		if (!rcu_segcblist_is_offloaded(&rdp->cblist))
			ret = rcu_accelerate_cbs(rnp, rdp);
		if (rdp->core_needs_qs)
			rdp->core_needs_qs = !!(rnp->qsmask & rdp->grpmask);
	}
	if (rcu_seq_new_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gpwrap))) {
		bool need_qs = !!(rnp->qsmask & rdp->grpmask);
		rdp->cpu_no_qs.b.norm = need_qs;
		rdp->core_needs_qs = need_qs;
		rdp->ticks_this_gp = 0;
		rdp->softirq_snap = kstat_softirqs_cpu(RCU_SOFTIRQ, rdp->cpu);
		rdp->last_fqs_resched = jiffies;
	}
	rdp->gp_seq = rnp->gp_seq;
	if (ULONG_CMP_LT(rdp->gp_seq_needed, rnp->gp_seq_needed) || rdp->gpwrap)
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	WRITE_ONCE(rdp->gpwrap, false);
	rcu_gpnum_ovf(rnp, rdp);
	return ret;
}

void note_gp_changes(rcu_data *rdp)
{
	unsigned long flags;
	local_irq_save(flags);
	rcu_node *rnp = rdp->mynode;
	if ((rdp->gp_seq == rcu_seq_current(&rnp->gp_seq) && !unlikely(READ_ONCE(rdp->gpwrap))) ||
	    !raw_spin_trylock(&rnp->lock)) {
		local_irq_restore(flags);
		return;
	}
	bool needwake = __note_gp_changes(rnp, rdp);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

} // namespace

// ---- reporting quiescent states ----

// Clears mask in rnp for grace period gps and walks up while nodes become
// empty. Releases rnp's lock (taken with interrupts off, flags saved).
void rcu_report_qs_rnp(unsigned long mask, rcu_node *rnp, unsigned long gps, unsigned long flags)
{
	for (;;) {
		if ((!(rnp->qsmask & mask) && mask) || rnp->gp_seq != gps) {
			// Stale report for an older grace period.
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			return;
		}
		WARN_ON_ONCE(!rcu_is_leaf_node(rnp) && rcu_preempt_blocked_readers_cgp(rnp));
		WRITE_ONCE(rnp->qsmask, rnp->qsmask & ~mask);
		if (rnp->qsmask != 0 || rcu_preempt_blocked_readers_cgp(rnp)) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			return;
		}
		rnp->completedqs = rnp->gp_seq;
		rcu_node *rnp_p = rnp->parent;
		if (!rnp_p)
			break;
		mask = rnp->grpmask;
		raw_spin_unlock_rcu_node(rnp); // interrupts stay off
		rnp = rnp_p;
		raw_spin_lock_rcu_node(rnp);
	}
	// The root is empty: the kthread ends the grace period.
	WARN_ON_ONCE(!rcu_gp_in_progress());
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	rcu_gp_kthread_wake();
}

// The last blocked reader of a leaf whose CPUs all reported left: report
// the leaf to its parent. Leaf lock held, released here.
void rcu_report_unblock_qs_rnp(rcu_node *rnp, unsigned long flags)
{
	if (rcu_preempt_blocked_readers_cgp(rnp) || rnp->qsmask != 0) {
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	rnp->completedqs = rnp->gp_seq;
	rcu_node *rnp_p = rnp->parent;
	if (!rnp_p) {
		// Single-node tree: the root itself is done.
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_FQS);
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		rcu_gp_kthread_wake();
		return;
	}
	unsigned long gps = rnp_p->gp_seq;
	unsigned long mask = rnp->grpmask;
	raw_spin_unlock_rcu_node(rnp);
	raw_spin_lock_rcu_node(rnp_p);
	rcu_report_qs_rnp(mask, rnp_p, gps, flags);
}

namespace {

// Reports this CPU's recorded quiescent state from the RCU core.
void rcu_report_qs_rdp(rcu_data *rdp)
{
	WARN_ON_ONCE(rdp->cpu != (int)smp_processor_id());
	rcu_node *rnp = rdp->mynode;
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	if (rdp->cpu_no_qs.b.norm || rdp->gp_seq != rnp->gp_seq || rdp->gpwrap) {
		// The quiescent state belongs to an older grace period.
		rdp->cpu_no_qs.b.norm = true;
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	unsigned long mask = rdp->grpmask;
	rdp->core_needs_qs = false;
	if (!(rnp->qsmask & mask)) {
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	bool needacc = false;
	if (!rcu_segcblist_is_offloaded(&rdp->cblist))
		needacc = rcu_accelerate_cbs(rnp, rdp);
	WRITE_ONCE(rdp->rcu_urgent_qs, false);
	WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
	rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
	if (needacc)
		rcu_gp_kthread_wake();
}

} // namespace

void rcu_report_qs_rdp_check(rcu_data *rdp)
{
	note_gp_changes(rdp);
	if (!rdp->core_needs_qs)
		return;
	if (rdp->cpu_no_qs.b.norm)
		return;
	rcu_report_qs_rdp(rdp);
}

void rcu_qs()
{
	rcu_data *rdp = this_rdp();
	if (rdp->cpu_no_qs.b.norm) {
		WRITE_ONCE(rdp->cpu_no_qs.b.norm, false);
		if (!rdp->cpu_no_qs.b.exp)
			WRITE_ONCE(current->rcu_read_unlock_special.b.need_qs, false);
	}
}

// ---- the grace-period kthread ----

namespace {

// Sleeps on a simple wait queue (task state idle) until cond holds or the
// time runs out; returns the time left, at least 1 when cond held.
template <typename Cond>
long rcu_swait_idle(swait_queue_head *q, long timeout, Cond cond)
{
	swait_queue w;
	init_swait_queue(&w);
	long ret = timeout;
	for (;;) {
		prepare_to_swait_exclusive(q, &w, TASK_IDLE);
		if (cond())
			break;
		if (timeout == MAX_SCHEDULE_TIMEOUT) {
			schedule();
		} else {
			ret = schedule_timeout(ret);
			if (!ret) {
				finish_swait(q, &w);
				return cond() ? 1 : 0;
			}
		}
	}
	finish_swait(q, &w);
	return ret ? ret : 1;
}

void rcu_gp_slow(int delay)
{
	if (delay > 0 && !(rcu_seq_ctr(rcu_state.gp_seq) % ((unsigned long)rcu_num_nodes * 3 * (unsigned long)delay)))
		schedule_timeout_idle(delay);
}

bool rcu_gp_init()
{
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	rcu_node *rnp = rcu_get_root();
	raw_spin_lock_irq_rcu_node(rnp);
	if (!READ_ONCE(rcu_state.gp_flags)) {
		raw_spin_unlock_irq_rcu_node(rnp);
		return false;
	}
	WRITE_ONCE(rcu_state.gp_flags, 0);
	if (WARN_ON_ONCE(rcu_gp_in_progress())) {
		raw_spin_unlock_irq_rcu_node(rnp);
		return false;
	}
	record_gp_stall_check_time();
	WARN_ON_ONCE(!rcu_seq_start(&rcu_state.gp_seq));
	raw_spin_unlock_irq_rcu_node(rnp);

	// Apply the hotplug changes buffered in the leaves.
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_ONOFF);
	rcu_for_each_leaf_node(rnp) {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		while (__atomic_load_n(&rnp->ofl_seq, __ATOMIC_ACQUIRE) & 1)
			schedule_timeout_idle(1);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		local_irq_disable();
		raw_spin_lock(&rcu_state.ofl_lock);
		raw_spin_lock_rcu_node(rnp);
		if (rnp->qsmaskinit == rnp->qsmaskinitnext && !rnp->wait_blkd_tasks) {
			raw_spin_unlock_rcu_node(rnp);
			raw_spin_unlock(&rcu_state.ofl_lock);
			local_irq_enable();
			continue;
		}
		unsigned long oldmask = rnp->qsmaskinit;
		rnp->qsmaskinit = rnp->qsmaskinitnext;
		if (!oldmask != !rnp->qsmaskinit) {
			if (!oldmask) {
				if (!rnp->wait_blkd_tasks) {
					// Propagate up until an ancestor already had bits.
					unsigned long mask = rnp->grpmask;
					for (rcu_node *rnp_up = rnp->parent; rnp_up; rnp_up = rnp_up->parent) {
						raw_spin_lock_rcu_node(rnp_up);
						unsigned long old = rnp_up->qsmaskinit;
						rnp_up->qsmaskinit |= mask;
						raw_spin_unlock_rcu_node(rnp_up);
						if (old)
							break;
						mask = rnp_up->grpmask;
					}
				}
			} else if (rcu_preempt_has_tasks(rnp)) {
				rnp->wait_blkd_tasks = true;
			} else {
				unsigned long mask = rnp->grpmask;
				for (rcu_node *rnp_up = rnp->parent; rnp_up; rnp_up = rnp_up->parent) {
					raw_spin_lock_rcu_node(rnp_up);
					rnp_up->qsmaskinit &= ~mask;
					WARN_ON_ONCE(rnp_up->qsmask);
					unsigned long now = rnp_up->qsmaskinit;
					raw_spin_unlock_rcu_node(rnp_up);
					if (now)
						break;
					mask = rnp_up->grpmask;
				}
			}
		}
		if (rnp->wait_blkd_tasks && (!rcu_preempt_has_tasks(rnp) || rnp->qsmaskinit)) {
			rnp->wait_blkd_tasks = false;
			if (!rnp->qsmaskinit) {
				unsigned long mask = rnp->grpmask;
				for (rcu_node *rnp_up = rnp->parent; rnp_up; rnp_up = rnp_up->parent) {
					raw_spin_lock_rcu_node(rnp_up);
					rnp_up->qsmaskinit &= ~mask;
					unsigned long now = rnp_up->qsmaskinit;
					raw_spin_unlock_rcu_node(rnp_up);
					if (now)
						break;
					mask = rnp_up->grpmask;
				}
			}
		}
		raw_spin_unlock_rcu_node(rnp);
		raw_spin_unlock(&rcu_state.ofl_lock);
		local_irq_enable();
	}
	rcu_gp_slow(gp_preinit_delay);

	// Every node gets the new grace period, root first.
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_INIT);
	rcu_for_each_node_breadth_first(rnp) {
		rcu_gp_slow(gp_init_delay);
		unsigned long flags;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		rcu_data *rdp = this_rdp();
		rcu_preempt_check_blocked_tasks(rnp);
		rnp->qsmask = rnp->qsmaskinit;
		WRITE_ONCE(rnp->gp_seq, rcu_state.gp_seq);
		if (rnp == rdp->mynode)
			(void)__note_gp_changes(rnp, rdp);
		unsigned long mask = rnp->qsmask & ~rnp->qsmaskinitnext;
		rnp->rcu_gp_init_mask = mask;
		if ((mask || rnp->wait_blkd_tasks) && rcu_is_leaf_node(rnp))
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		rcu_cond_resched();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
	}
	return true;
}

bool rcu_gp_fqs_check_wake(int *gfp)
{
	if (*gfp & RCU_GP_FLAG_OVLD)
		return true;
	*gfp = READ_ONCE(rcu_state.gp_flags);
	if (*gfp & RCU_GP_FLAG_FQS)
		return true;
	rcu_node *rnp = rcu_get_root();
	return !READ_ONCE(rnp->qsmask) && !rcu_preempt_blocked_readers_cgp(rnp);
}

int dyntick_save_progress_counter(rcu_data *rdp)
{
	rdp->dynticks_snap = rcu_dynticks_snap(rdp->cpu);
	if (rcu_dynticks_in_eqs(rdp->dynticks_snap)) {
		rcu_gpnum_ovf(rdp->mynode, rdp);
		return 1;
	}
	return 0;
}

int rcu_implicit_dynticks_qs(rcu_data *rdp)
{
	rcu_node *rnp = rdp->mynode;
	if (rcu_dynticks_in_eqs_since(rdp, rdp->dynticks_snap)) {
		rcu_gpnum_ovf(rnp, rdp);
		return 1;
	}
	// An offline CPU owes a quiescent state: the hotplug bookkeeping went
	// wrong; report it so that the grace period can end.
	if (WARN_ON_ONCE(!rcu_rdp_cpu_online(rdp))) {
		pr_info("rcu: %s: grp: %d-%d level: %d ->gp_seq %ld ->completedqs %ld\n", __func__, rnp->grplo,
			rnp->grphi, rnp->level, (long)rnp->gp_seq, (long)rnp->completedqs);
		for (rcu_node *rnp1 = rnp; rnp1; rnp1 = rnp1->parent)
			pr_info("rcu: %s: %d:%d ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx ->rcu_gp_init_mask %#lx\n",
				__func__, rnp1->grplo, rnp1->grphi, rnp1->qsmask, rnp1->qsmaskinit,
				rnp1->qsmaskinitnext, rnp1->rcu_gp_init_mask);
		bool onl = !!(rdp->grpmask & rcu_rnp_online_cpus(rnp));
		pr_info("rcu: %s %d: %c online: %ld(%d) offline: %ld(%d)\n", __func__, rdp->cpu, ".o"[onl],
			(long)rdp->rcu_onl_gp_seq, rdp->rcu_onl_gp_flags, (long)rdp->rcu_ofl_gp_seq,
			rdp->rcu_ofl_gp_flags);
		return 1;
	}
	unsigned long jtsq = READ_ONCE(jiffies_to_sched_qs);
	if (!READ_ONCE(rdp->rcu_need_heavy_qs) &&
	    (time_after(jiffies, rcu_state.gp_start + 2 * jtsq) || time_after(jiffies, rcu_state.jiffies_resched) ||
	     rcu_state.cbovld)) {
		WRITE_ONCE(rdp->rcu_need_heavy_qs, true);
		__atomic_store_n(&rdp->rcu_urgent_qs, true, __ATOMIC_RELEASE);
	} else if (time_after(jiffies, rcu_state.gp_start + jtsq)) {
		WRITE_ONCE(rdp->rcu_urgent_qs, true);
	}
	if (time_after(jiffies, rcu_state.jiffies_resched)) {
		if (time_after(jiffies, READ_ONCE(rdp->last_fqs_resched) + jtsq)) {
			resched_cpu(rdp->cpu);
			WRITE_ONCE(rdp->last_fqs_resched, jiffies);
		}
		if (!rdp->rcu_iw_pending && rdp->rcu_iw_gp_seq != rnp->gp_seq && (rnp->ffmask & rdp->grpmask)) {
			rdp->rcu_iw_pending = true;
			rdp->rcu_iw_gp_seq = rnp->gp_seq;
			irq_work_queue_on(&rdp->rcu_iw, rdp->cpu);
		}
	}
	return 0;
}

// One FQS scan over the leaves: CPUs that were idle (first scan) or passed
// through idle since (later scans) are reported on their behalf.
void force_qs_rnp(int (*f)(rcu_data *rdp))
{
	rcu_state.cbovld = rcu_state.cbovldnext;
	rcu_state.cbovldnext = false;
	rcu_node *rnp;
	rcu_for_each_leaf_node(rnp) {
		rcu_cond_resched();
		unsigned long flags;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		rcu_state.cbovldnext |= !!rnp->cbovldmask;
		if (rnp->qsmask == 0) {
			// Boosting of blocked readers is not built; nothing to do.
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			continue;
		}
		unsigned long mask = 0;
		int cpu;
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			unsigned long bit = leaf_node_cpu_bit(rnp, cpu);
			if ((rnp->qsmask & bit) != 0) {
				rcu_data *rdp = cpu_rdp(cpu);
				if (f(rdp)) {
					mask |= rdp->grpmask;
					WRITE_ONCE(rdp->rcu_urgent_qs, false);
					WRITE_ONCE(rdp->rcu_need_heavy_qs, false);
				}
			}
		}
		if (mask)
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	}
}

void rcu_gp_fqs(bool first_time)
{
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.n_force_qs, rcu_state.n_force_qs + 1);
	force_qs_rnp(first_time ? dyntick_save_progress_counter : rcu_implicit_dynticks_qs);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		rcu_node *rnp = rcu_get_root();
		raw_spin_lock_irq_rcu_node(rnp);
		WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) & ~RCU_GP_FLAG_FQS);
		raw_spin_unlock_irq_rcu_node(rnp);
	}
}

void rcu_gp_fqs_loop()
{
	bool first_gp_fqs = true;
	long j = (long)READ_ONCE(jiffies_till_first_fqs);
	int gf = rcu_state.cbovld ? RCU_GP_FLAG_OVLD : 0;
	long ret = 0;
	rcu_node *rnp = rcu_get_root();
	for (;;) {
		if (!ret) {
			WRITE_ONCE(rcu_state.jiffies_force_qs, jiffies + (unsigned long)j);
			__atomic_thread_fence(__ATOMIC_RELEASE);
			WRITE_ONCE(rcu_state.jiffies_kick_kthreads, jiffies + (j ? 3 * (unsigned long)j : 2));
		}
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_FQS);
		ret = rcu_swait_idle(&rcu_state.gp_wq, j, [&] { return rcu_gp_fqs_check_wake(&gf); });
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_DOING_FQS);
		if (!READ_ONCE(rnp->qsmask) && !rcu_preempt_blocked_readers_cgp(rnp))
			break;
		if (!time_after(rcu_state.jiffies_force_qs, jiffies) || (gf & (RCU_GP_FLAG_FQS | RCU_GP_FLAG_OVLD))) {
			rcu_gp_fqs(first_gp_fqs);
			gf = 0;
			if (first_gp_fqs) {
				first_gp_fqs = false;
				gf = rcu_state.cbovld ? RCU_GP_FLAG_OVLD : 0;
			}
			rcu_cond_resched();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			ret = 0;
			j = (long)READ_ONCE(jiffies_till_next_fqs);
		} else {
			// Woken early: keep the deadline.
			rcu_cond_resched();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			WARN_ON(signal_pending(current));
			ret = 1;
			j = (long)(READ_ONCE(rcu_state.jiffies_force_qs) - jiffies);
			if (j <= 0)
				j = 1;
			gf = 0;
		}
	}
}

void rcu_gp_cleanup()
{
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	rcu_node *rnp = rcu_get_root();
	raw_spin_lock_irq_rcu_node(rnp);
	rcu_state.gp_end = jiffies;
	unsigned long gp_duration = rcu_state.gp_end - rcu_state.gp_start;
	if (gp_duration > rcu_state.gp_max)
		rcu_state.gp_max = gp_duration;
	raw_spin_unlock_irq_rcu_node(rnp);

	unsigned long new_gp_seq = rcu_seq_endval_val(rcu_state.gp_seq);
	bool needgp = false;
	rcu_for_each_node_breadth_first(rnp) {
		raw_spin_lock_irq_rcu_node(rnp);
		if (WARN_ON_ONCE(rcu_preempt_blocked_readers_cgp(rnp)))
			dump_blkd_tasks(rnp, 10);
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->gp_seq, new_gp_seq);
		rcu_data *rdp = this_rdp();
		if (rnp == rdp->mynode)
			needgp = __note_gp_changes(rnp, rdp) || needgp;
		needgp = rcu_future_gp_cleanup(rnp) || needgp;
		if (rcu_is_leaf_node(rnp) && qovld_threshold > 0) {
			int cpu;
			for_each_leaf_node_possible_cpu(rnp, cpu) {
				rcu_data *rdp_cpu = cpu_rdp(cpu);
				if (rcu_segcblist_n_cbs(&rdp_cpu->cblist) >= qovld_threshold)
					rnp->cbovldmask |= rdp_cpu->grpmask;
				else
					rnp->cbovldmask &= ~rdp_cpu->grpmask;
			}
		}
		raw_spin_unlock_irq_rcu_node(rnp);
		rcu_cond_resched();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
		rcu_gp_slow(gp_cleanup_delay);
	}

	rnp = rcu_get_root();
	raw_spin_lock_irq_rcu_node(rnp);
	WARN_ON_ONCE(!rcu_seq_end(&rcu_state.gp_seq));
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_IDLE);
	if (!needgp && ULONG_CMP_LT(rnp->gp_seq, rnp->gp_seq_needed))
		needgp = true;
	rcu_data *rdp = this_rdp();
	bool offloaded = rcu_segcblist_is_offloaded(&rdp->cblist);
	if ((offloaded || !rcu_accelerate_cbs(rnp, rdp)) && needgp) {
		WRITE_ONCE(rcu_state.gp_flags, RCU_GP_FLAG_INIT);
		WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	} else {
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & RCU_GP_FLAG_INIT);
	}
	raw_spin_unlock_irq_rcu_node(rnp);
}

int rcu_gp_kthread(void *)
{
	for (;;) {
		for (;;) {
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_GPS);
			rcu_swait_idle(&rcu_state.gp_wq, MAX_SCHEDULE_TIMEOUT,
				       [] { return READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_INIT; });
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_DONE_GPS);
			if (rcu_gp_init())
				break;
			rcu_cond_resched();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			WARN_ON(signal_pending(current));
		}
		rcu_gp_fqs_loop();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANUP);
		rcu_gp_cleanup();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANED);
	}
	return 0;
}

} // namespace

// Asks for an FQS scan now, funnelling up the tree so that concurrent
// callers stop early.
void rcu_force_quiescent_state()
{
	rcu_node *rnp_old = nullptr;
	rcu_node *rnp = __this_cpu_read(rcu_cpu_data.mynode);
	for (; rnp; rnp = rnp->parent) {
		bool ret = (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) || !raw_spin_trylock(&rnp->fqslock);
		if (rnp_old)
			raw_spin_unlock(&rnp_old->fqslock);
		if (ret)
			return;
		rnp_old = rnp;
	}
	rcu_node *rnp_root = rnp_old;
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp_root, flags);
	raw_spin_unlock(&rnp_root->fqslock);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_unlock_irqrestore_rcu_node(rnp_root, flags);
		return;
	}
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore_rcu_node(rnp_root, flags);
	rcu_gp_kthread_wake();
}

// ---- polled grace periods ----

unsigned long get_state_synchronize_rcu()
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return rcu_seq_snap(&rcu_state.gp_seq);
}

unsigned long start_poll_synchronize_rcu()
{
	unsigned long gp_seq = get_state_synchronize_rcu();
	unsigned long flags;
	local_irq_save(flags);
	rcu_data *rdp = this_rdp();
	rcu_node *rnp = rdp->mynode;
	raw_spin_lock_rcu_node(rnp);
	bool needwake = rcu_start_this_gp(rnp, rdp, gp_seq);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	if (needwake)
		rcu_gp_kthread_wake();
	return gp_seq;
}

bool poll_state_synchronize_rcu(unsigned long oldstate)
{
	if (rcu_seq_done(&rcu_state.gp_seq, oldstate)) {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		return true;
	}
	return false;
}

void cond_synchronize_rcu(unsigned long oldstate)
{
	if (!poll_state_synchronize_rcu(oldstate))
		synchronize_rcu();
}

// ---- callbacks ----

void invoke_rcu_core()
{
	if (!cpu_online(smp_processor_id()))
		return;
	if (use_softirq)
		raise_softirq(RCU_SOFTIRQ);
	// Without the softirq the per-CPU core threads would run it; they are
	// not built, so the softirq is always used (the boot refuses the
	// parameter).
}

namespace {

void rcu_do_batch(rcu_data *rdp)
{
	if (!rcu_segcblist_ready_cbs(&rdp->cblist))
		return;
	unsigned long flags;
	local_irq_save(flags);
	WARN_ON_ONCE(cpu_is_offline(smp_processor_id()));
	long pending = rcu_segcblist_n_cbs(&rdp->cblist);
	int div = READ_ONCE(rcu_divisor);
	div = div < 0 ? 7 : div > (int)sizeof(long) * 8 - 2 ? (int)sizeof(long) * 8 - 2 : div;
	long bl = rdp->blimit;
	if ((pending >> div) > bl)
		bl = pending >> div;
	u64 tlimit = 0;
	if (in_serving_softirq() && unlikely(bl > 100)) {
		long rrn = READ_ONCE(rcu_resched_ns);
		rrn = rrn < 1000000 ? 1000000 : rrn > 1000000000 ? 1000000000 : rrn;
		tlimit = local_clock() + (u64)rrn;
	}
	rcu_cblist rcl;
	rcu_cblist_init(&rcl);
	rcu_segcblist_extract_done_cbs(&rdp->cblist, &rcl);
	local_irq_restore(flags);

	long count = 0;
	rcu_head *rhp;
	for (rhp = rcu_cblist_dequeue(&rcl); rhp; rhp = rcu_cblist_dequeue(&rcl)) {
		count++;
		rcu_callback_t f = rhp->func;
		WRITE_ONCE(rhp->func, (rcu_callback_t) nullptr);
		f(rhp);
		if (in_serving_softirq()) {
			if (count >= bl && (need_resched() || !is_idle_task(current)))
				break;
			if (unlikely(tlimit) && !(count & 31) && local_clock() >= tlimit)
				break;
		} else {
			local_bh_enable();
			rcu_cond_resched();
			local_bh_disable();
		}
	}

	local_irq_save(flags);
	rdp->n_cbs_invoked += (unsigned long)count;
	rcu_segcblist_insert_done_cbs(&rdp->cblist, &rcl);
	rcu_segcblist_add_len(&rdp->cblist, -count);
	count = rcu_segcblist_n_cbs(&rdp->cblist);
	if (rdp->blimit >= DEFAULT_MAX_RCU_BLIMIT && count <= qlowmark)
		rdp->blimit = blimit;
	if (count == 0 && rdp->qlen_last_fqs_check != 0) {
		rdp->qlen_last_fqs_check = 0;
		rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
	} else if (count < rdp->qlen_last_fqs_check - qhimark) {
		rdp->qlen_last_fqs_check = count;
	}
	bool empty = rcu_segcblist_empty(&rdp->cblist);
	WARN_ON_ONCE(count == 0 && !empty);
	WARN_ON_ONCE(!empty && count != 0 && rcu_segcblist_n_segment_cbs(&rdp->cblist) == 0);
	WARN_ON_ONCE(count == 0 && rcu_segcblist_n_segment_cbs(&rdp->cblist) != 0);
	local_irq_restore(flags);
	if (rcu_segcblist_ready_cbs(&rdp->cblist))
		invoke_rcu_core();
}

void rcu_core()
{
	rcu_data *rdp = this_rdp();
	if (cpu_is_offline(smp_processor_id()))
		return;
	WARN_ON_ONCE(!rdp->beenonline);
	if (!(preempt_count() & PREEMPT_MASK)) {
		rcu_preempt_deferred_qs(current);
	} else if (rcu_preempt_need_deferred_qs(current)) {
		set_tsk_need_resched(current);
		set_preempt_need_resched();
	}
	rcu_report_qs_rdp_check(rdp);
	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->cblist) &&
	    !rcu_segcblist_completely_offloaded(&rdp->cblist)) {
		unsigned long flags;
		local_irq_save(flags);
		if (!rcu_segcblist_restempty(&rdp->cblist, RCU_WAIT_TAIL))
			rcu_accelerate_cbs_unlocked(rdp->mynode, rdp);
		local_irq_restore(flags);
	}
	if (!rcu_segcblist_completely_offloaded(&rdp->cblist) && rcu_segcblist_ready_cbs(&rdp->cblist) &&
	    likely(READ_ONCE(rcu_scheduler_fully_active)))
		rcu_do_batch(rdp);
}

void rcu_core_si(softirq_action *) { rcu_core(); }

// Reactions to a long callback list: hurry the grace period along.
void __call_rcu_core(rcu_data *rdp, rcu_head *head, unsigned long flags)
{
	if (!rcu_is_watching())
		invoke_rcu_core();
	if (irqs_disabled_flags(flags) || cpu_is_offline(smp_processor_id()))
		return;
	if (unlikely(rcu_segcblist_n_cbs(&rdp->cblist) > rdp->qlen_last_fqs_check + qhimark)) {
		note_gp_changes(rdp);
		if (!rcu_gp_in_progress()) {
			rcu_accelerate_cbs_unlocked(rdp->mynode, rdp);
		} else {
			rdp->blimit = DEFAULT_MAX_RCU_BLIMIT;
			if (READ_ONCE(rcu_state.n_force_qs) == rdp->n_force_qs_snap &&
			    rcu_segcblist_first_pend_cb(&rdp->cblist) != head)
				rcu_force_quiescent_state();
			rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
			rdp->qlen_last_fqs_check = rcu_segcblist_n_cbs(&rdp->cblist);
		}
	}
}

void check_cb_ovld(rcu_data *rdp)
{
	rcu_node *const rnp = rdp->mynode;
	if (qovld_threshold <= 0 ||
	    ((rcu_segcblist_n_cbs(&rdp->cblist) >= qovld_threshold) == !!(READ_ONCE(rnp->cbovldmask) & rdp->grpmask)))
		return;
	raw_spin_lock_rcu_node(rnp);
	if (rcu_segcblist_n_cbs(&rdp->cblist) >= qovld_threshold)
		WRITE_ONCE(rnp->cbovldmask, rnp->cbovldmask | rdp->grpmask);
	else
		WRITE_ONCE(rnp->cbovldmask, rnp->cbovldmask & ~rdp->grpmask);
	raw_spin_unlock_rcu_node(rnp);
}

} // namespace

void __call_rcu(rcu_head *head, rcu_callback_t func)
{
	WARN_ON_ONCE((unsigned long)head & 7);
	head->func = func;
	head->next = nullptr;
	unsigned long flags;
	local_irq_save(flags);
	rcu_data *rdp = this_rdp();
	if (unlikely(!rcu_segcblist_is_enabled(&rdp->cblist))) {
		// Very early boot, or an offline CPU.
		WARN_ON_ONCE(rcu_scheduler_active != RCU_SCHEDULER_INACTIVE);
		WARN_ON_ONCE(!rcu_is_watching());
		if (rcu_segcblist_empty(&rdp->cblist))
			rcu_segcblist_init(&rdp->cblist);
	}
	check_cb_ovld(rdp);
	rcu_segcblist_enqueue(&rdp->cblist, head);
	__call_rcu_core(rdp, head, flags);
	local_irq_restore(flags);
}

void call_rcu(rcu_head *head, rcu_callback_t func) { __call_rcu(head, func); }

// ---- barrier ----

namespace {

void rcu_barrier_callback(rcu_head *)
{
	if (__atomic_sub_fetch(&rcu_state.barrier_cpu_count, 1, __ATOMIC_SEQ_CST) == 0)
		complete(&rcu_state.barrier_completion);
}

void rcu_barrier_entrain(rcu_data *rdp)
{
	rdp->barrier_head.func = rcu_barrier_callback;
	if (rcu_segcblist_entrain(&rdp->cblist, &rdp->barrier_head))
		__atomic_add_fetch(&rcu_state.barrier_cpu_count, 1, __ATOMIC_SEQ_CST);
}

void rcu_barrier_func(void *cpu_in)
{
	rcu_data *rdp = cpu_rdp((int)(uintptr_t)cpu_in);
	rcu_barrier_entrain(rdp);
}

} // namespace

void rcu_barrier()
{
	unsigned long s = rcu_seq_snap(&rcu_state.barrier_sequence);
	mutex_lock(&rcu_state.barrier_mutex);
	if (rcu_seq_done(&rcu_state.barrier_sequence, s)) {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		mutex_unlock(&rcu_state.barrier_mutex);
		return;
	}
	WARN_ON_ONCE(!rcu_seq_start(&rcu_state.barrier_sequence));
	reinit_completion(&rcu_state.barrier_completion);
	__atomic_store_n(&rcu_state.barrier_cpu_count, 2, __ATOMIC_SEQ_CST);
	cpus_read_lock();
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		rcu_data *rdp = cpu_rdp((int)cpu);
		if (cpu_is_offline(cpu) && !rcu_segcblist_is_offloaded(&rdp->cblist))
			continue;
		if (rcu_segcblist_n_cbs(&rdp->cblist) && cpu_online(cpu)) {
			if (cpu == smp_processor_id()) {
				unsigned long flags;
				local_irq_save(flags);
				rcu_barrier_entrain(rdp);
				local_irq_restore(flags);
			} else {
				smp_call_function_single((int)cpu, rcu_barrier_func, (void *)(uintptr_t)cpu, 1);
			}
		} else if (rcu_segcblist_n_cbs(&rdp->cblist) && cpu_is_offline(cpu)) {
			unsigned long flags;
			local_irq_save(flags);
			rcu_barrier_entrain(rdp);
			local_irq_restore(flags);
		}
	}
	cpus_read_unlock();
	if (__atomic_sub_fetch(&rcu_state.barrier_cpu_count, 2, __ATOMIC_SEQ_CST) == 0)
		complete(&rcu_state.barrier_completion);
	wait_for_completion(&rcu_state.barrier_completion);
	WARN_ON_ONCE(!rcu_seq_end(&rcu_state.barrier_sequence));
	mutex_unlock(&rcu_state.barrier_mutex);
}

// ---- synchronous waits ----

void synchronize_rcu()
{
	if (rcu_scheduler_active == RCU_SCHEDULER_INACTIVE)
		return;
	if (rcu_gp_is_expedited()) {
		synchronize_rcu_expedited();
		return;
	}
	call_rcu_func_t crcu[] = { call_rcu };
	rcu_synchronize rs[1];
	__wait_rcu_gp(false, 1, crcu, rs);
}

// ---- the scheduler tick ----

namespace {

bool rcu_pending(int user)
{
	rcu_data *rdp = this_rdp();
	rcu_node *rnp = rdp->mynode;
	if (rdp->core_needs_qs && !rdp->cpu_no_qs.b.norm && rcu_gp_in_progress())
		return true;
	if (!rcu_segcblist_is_offloaded(&rdp->cblist) && rcu_segcblist_ready_cbs(&rdp->cblist))
		return true;
	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->cblist) &&
	    !rcu_segcblist_is_offloaded(&rdp->cblist) && !rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL))
		return true;
	if (rcu_seq_current(&rnp->gp_seq) != rdp->gp_seq || unlikely(READ_ONCE(rdp->gpwrap)))
		return true;
	(void)user;
	return false;
}

} // namespace

void rcu_sched_clock_irq(int user)
{
	rcu_data *rdp = this_rdp();
	rdp->ticks_this_gp++;
	if (__atomic_load_n(&rdp->rcu_urgent_qs, __ATOMIC_ACQUIRE)) {
		if (!rcu_is_cpu_rrupt_from_idle() && !user) {
			set_tsk_need_resched(current);
			set_preempt_need_resched();
		}
		__atomic_store_n(&rdp->rcu_urgent_qs, false, __ATOMIC_RELAXED);
	}
	rcu_flavor_sched_clock_irq(user);
	check_cpu_stall(rdp);
	if (rcu_pending(user))
		invoke_rcu_core();
}

// ---- idle with callbacks ----

namespace {

bool rcu_try_advance_all_cbs()
{
	rcu_data *rdp = this_rdp();
	rcu_node *rnp = rdp->mynode;
	if ((rcu_seq_completed_gp(rdp->gp_seq, rcu_seq_current(&rnp->gp_seq)) || unlikely(READ_ONCE(rdp->gpwrap))) &&
	    rcu_segcblist_pend_cbs(&rdp->cblist))
		note_gp_changes(rdp);
	return rcu_segcblist_ready_cbs(&rdp->cblist);
}

void rcu_prepare_for_idle()
{
	rcu_data *rdp = this_rdp();
	if (rcu_segcblist_is_offloaded(&rdp->cblist))
		return;
	int tne = tick_nohz_active() ? 1 : 0;
	if (tne != rdp->tick_nohz_enabled_snap) {
		if (!rcu_segcblist_empty(&rdp->cblist))
			invoke_rcu_core();
		rdp->tick_nohz_enabled_snap = tne;
		return;
	}
	if (!tne)
		return;
	if (rdp->last_accelerate == jiffies)
		return;
	rdp->last_accelerate = jiffies;
	if (rcu_segcblist_pend_cbs(&rdp->cblist)) {
		rcu_node *rnp = rdp->mynode;
		raw_spin_lock_rcu_node(rnp);
		bool needwake = rcu_accelerate_cbs(rnp, rdp);
		raw_spin_unlock_rcu_node(rnp);
		if (needwake)
			rcu_gp_kthread_wake();
	}
}

void rcu_cleanup_after_idle()
{
	rcu_data *rdp = this_rdp();
	if (rcu_segcblist_is_offloaded(&rdp->cblist))
		return;
	if (rdp->last_advance_all == jiffies)
		return;
	rdp->last_advance_all = jiffies;
	if (rcu_try_advance_all_cbs())
		invoke_rcu_core();
}

} // namespace

int rcu_needs_cpu(u64 basemono, u64 *nextevt)
{
	rcu_data *rdp = this_rdp();
	if (rcu_segcblist_empty(&rdp->cblist) || rcu_segcblist_is_offloaded(&rdp->cblist)) {
		*nextevt = (u64)KTIME_MAX;
		return 0;
	}
	if (rdp->last_advance_all != jiffies) {
		rdp->last_advance_all = jiffies;
		if (rcu_try_advance_all_cbs()) {
			invoke_rcu_core();
			return 1;
		}
	} else if (rcu_segcblist_ready_cbs(&rdp->cblist)) {
		invoke_rcu_core();
		return 1;
	}
	rdp->last_accelerate = jiffies;
	unsigned long d = (unsigned long)rcu_idle_gp_delay;
	unsigned long j = jiffies;
	unsigned long dj = (((j + d - 1) | (d - 1)) + 1) - j;
	*nextevt = basemono + dj * TICK_NSEC;
	return 0;
}

// ---- CPU hotplug ----

namespace {

void rcu_init_percpu_cblist(rcu_data *rdp)
{
	if (!rcu_segcblist_is_enabled(&rdp->cblist)) {
		rcu_segcblist_init(&rdp->cblist);
		rcu_segcblist_set_flags(&rdp->cblist, SEGCBLIST_RCU_CORE);
	}
}

} // namespace

int rcutree_prepare_cpu(unsigned int cpu)
{
	rcu_data *rdp = cpu_rdp((int)cpu);
	rcu_node *rnp = rcu_get_root();
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rdp->qlen_last_fqs_check = 0;
	rdp->n_force_qs_snap = READ_ONCE(rcu_state.n_force_qs);
	rdp->blimit = blimit;
	rdp->dynticks_nesting = 1;
	raw_spin_unlock_rcu_node(rnp);
	rcu_init_percpu_cblist(rdp);
	rnp = rdp->mynode;
	raw_spin_lock_rcu_node(rnp);
	rdp->beenonline = true;
	rdp->gp_seq = READ_ONCE(rnp->gp_seq);
	rdp->gp_seq_needed = rdp->gp_seq;
	rdp->cpu_no_qs.b.norm = true;
	rdp->core_needs_qs = false;
	rdp->rcu_iw_pending = false;
	rdp->rcu_iw = IRQ_WORK_INIT_FLAGS(rcu_iw_handler, IRQ_WORK_HARD_IRQ);
	rdp->rcu_iw_gp_seq = rdp->gp_seq - 1;
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	__atomic_add_fetch(&rcu_state.n_online_cpus, 1, __ATOMIC_RELAXED);
	return 0;
}

void rcu_cpu_starting(unsigned int cpu)
{
	rcu_data *rdp = cpu_rdp((int)cpu);
	if (rdp->cpu_started)
		return;
	// A CPU brought up without the preparing hotplug step would join with
	// a stale view and no callback list.
	if (!rcu_segcblist_is_enabled(&rdp->cblist))
		rcutree_prepare_cpu(cpu);
	rdp->cpu_started = true;
	rcu_node *rnp = rdp->mynode;
	unsigned long mask = rdp->grpmask;
	WRITE_ONCE(rnp->ofl_seq, rnp->ofl_seq + 1);
	WARN_ON_ONCE(!(rnp->ofl_seq & 1));
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext | mask);
	bool newcpu = !(rnp->expmaskinitnext & mask);
	rnp->expmaskinitnext |= mask;
	if (newcpu)
		__atomic_store_n(&rcu_state.ncpus, rcu_state.ncpus + 1, __ATOMIC_RELEASE);
	rcu_gpnum_ovf(rnp, rdp);
	rdp->rcu_onl_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->rcu_onl_gp_flags = READ_ONCE(rcu_state.gp_flags);
	if (WARN_ON_ONCE(rnp->qsmask & mask)) {
		// An incoming CPU should never block a grace period. The
		// report keeps interrupts off: it restores the masked state.
		rdp->rcu_urgent_qs = false;
		rdp->rcu_need_heavy_qs = false;
		unsigned long masked;
		local_irq_save(masked);
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, masked);
		raw_spin_lock_rcu_node(rnp);
	}
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WRITE_ONCE(rnp->ofl_seq, rnp->ofl_seq + 1);
	WARN_ON_ONCE(rnp->ofl_seq & 1);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

int rcutree_online_cpu(unsigned int cpu)
{
	rcu_data *rdp = cpu_rdp((int)cpu);
	rcu_node *rnp = rdp->mynode;
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rnp->ffmask |= rdp->grpmask;
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	return 0;
}

int rcutree_offline_cpu(unsigned int cpu)
{
	rcu_data *rdp = cpu_rdp((int)cpu);
	rcu_node *rnp = rdp->mynode;
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rnp->ffmask &= ~rdp->grpmask;
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	return 0;
}

int rcutree_dying_cpu(unsigned int) { return 0; }

void rcu_report_dead(unsigned int cpu)
{
	rcu_data *rdp = cpu_rdp((int)cpu);
	rcu_node *rnp = rdp->mynode;
	unsigned long mask = rdp->grpmask;
	preempt_disable();
	rcu_report_exp_rdp(this_rdp());
	rcu_preempt_deferred_qs(current);
	preempt_enable_no_resched();

	WRITE_ONCE(rnp->ofl_seq, rnp->ofl_seq + 1);
	WARN_ON_ONCE(!(rnp->ofl_seq & 1));
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	unsigned long flags;
	local_irq_save(flags);
	raw_spin_lock(&rcu_state.ofl_lock);
	raw_spin_lock_rcu_node(rnp);
	rdp->rcu_ofl_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->rcu_ofl_gp_flags = READ_ONCE(rcu_state.gp_flags);
	if (rnp->qsmask & mask) {
		// Report the quiescent state before the CPU leaves the mask;
		// interrupts stay off (the masked state is what it restores).
		unsigned long masked;
		local_irq_save(masked);
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, masked);
		raw_spin_lock_rcu_node(rnp);
	}
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext & ~mask);
	raw_spin_unlock_rcu_node(rnp);
	raw_spin_unlock(&rcu_state.ofl_lock);
	local_irq_restore(flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WRITE_ONCE(rnp->ofl_seq, rnp->ofl_seq + 1);
	WARN_ON_ONCE(rnp->ofl_seq & 1);
	rdp->cpu_started = false;
}

// Moves a dead CPU's callbacks to this CPU.
void rcutree_migrate_callbacks(int cpu)
{
	rcu_data *rdp = cpu_rdp(cpu);
	if (rcu_segcblist_is_offloaded(&rdp->cblist) || rcu_segcblist_empty(&rdp->cblist))
		return;
	unsigned long flags;
	local_irq_save(flags);
	rcu_data *my_rdp = this_rdp();
	rcu_node *my_rnp = my_rdp->mynode;
	raw_spin_lock_rcu_node(my_rnp);
	bool needwake = rcu_advance_cbs(my_rnp, rdp);
	needwake = rcu_advance_cbs(my_rnp, my_rdp) || needwake;
	rcu_segcblist_merge(&my_rdp->cblist, &rdp->cblist);
	needwake = rcu_advance_cbs(my_rnp, my_rdp) || needwake;
	rcu_segcblist_disable(&rdp->cblist);
	WARN_ON_ONCE(rcu_segcblist_empty(&my_rdp->cblist) != !rcu_segcblist_n_cbs(&my_rdp->cblist));
	raw_spin_unlock_irqrestore_rcu_node(my_rnp, flags);
	if (needwake)
		rcu_gp_kthread_wake();
	WARN_ONCE(rcu_segcblist_n_cbs(&rdp->cblist) != 0 || !rcu_segcblist_empty(&rdp->cblist),
		  "rcu_cleanup_dead_cpu: Callbacks on offline CPU %d: qlen=%lu, 1stCB=%p\n", cpu,
		  rcu_segcblist_n_cbs(&rdp->cblist), (void *)rcu_segcblist_first_cb(&rdp->cblist));
}

int rcutree_dead_cpu(unsigned int cpu)
{
	// Callbacks left behind would never run: move them if the hotplug
	// steps have not done so yet (a no-op once they are gone).
	rcutree_migrate_callbacks((int)cpu);
	__atomic_sub_fetch(&rcu_state.n_online_cpus, 1, __ATOMIC_RELAXED);
	return 0;
}

// Suspend and hibernation run with expedited grace periods.
int rcu_pm_notify(notifier_block *, unsigned long action, void *)
{
	switch (action) {
	case 1: // hibernation prepare
	case 3: // suspend prepare
		rcu_expedite_gp();
		break;
	case 2: // post hibernation
	case 4: // post suspend
		rcu_unexpedite_gp();
		break;
	default:
		break;
	}
	return 1;
}

// ---- boot ----

namespace {

constinit unsigned int geometry_nr_cpu_ids = 0;

void rcu_init_geometry(rcu_geometry *g)
{
	if (jiffies_till_first_fqs == ~0UL)
		jiffies_till_first_fqs = RCU_GP_KTHREAD_TICKS + nr_cpu_ids / 256;
	if (jiffies_till_next_fqs == ~0UL)
		jiffies_till_next_fqs = RCU_GP_KTHREAD_TICKS + nr_cpu_ids / 256;
	adjust_jiffies_till_sched_qs();
	if (geometry_nr_cpu_ids) {
		WARN_ON_ONCE(geometry_nr_cpu_ids != nr_cpu_ids);
		return;
	}
	geometry_nr_cpu_ids = nr_cpu_ids;
	rcu_compute_geometry(nr_cpu_ids, rcu_fanout_leaf, rcu_fanout_exact, g);
	if (g->adjusted)
		pr_info("rcu: Adjusting geometry for rcu_fanout_leaf=%d, nr_cpu_ids=%u\n", rcu_fanout_leaf, nr_cpu_ids);
	WARN_ON(g->rejected);
	rcu_fanout_leaf = g->leaf_fanout;
	rcu_num_lvls = g->num_lvls;
	rcu_num_nodes = g->num_nodes;
}

void rcu_init_one(const rcu_geometry *g)
{
	if (rcu_num_lvls <= 0 || rcu_num_lvls > RCU_NUM_LVLS)
		panic("rcu_init_one: rcu_num_lvls out of range");
	for (int i = 0, idx = 0; i < rcu_num_lvls; i++) {
		rcu_state.level[i] = &rcu_state.node[idx];
		idx += g->levelcnt[i];
	}
	for (int n = 0; n < rcu_num_nodes; n++) {
		rcu_node *rnp = &rcu_state.node[n];
		const rcu_geometry::node *gn = &g->nodes[n];
		raw_spin_lock_init(&rnp->lock);
		raw_spin_lock_init(&rnp->fqslock);
		spin_lock_init(&rnp->exp_lock);
		rnp->gp_seq = rcu_state.gp_seq;
		rnp->gp_seq_needed = rcu_state.gp_seq;
		rnp->completedqs = rcu_state.gp_seq;
		rnp->qsmask = 0;
		rnp->qsmaskinit = 0;
		rnp->grplo = gn->grplo;
		rnp->grphi = gn->grphi;
		rnp->grpnum = gn->grpnum;
		rnp->level = gn->level;
		rnp->parent = gn->parent < 0 ? nullptr : &rcu_state.node[gn->parent];
		rnp->grpmask = gn->parent < 0 ? 0 : 1UL << gn->grpnum;
		INIT_LIST_HEAD(&rnp->blkd_tasks);
		for (auto &wq : rnp->exp_wq)
			init_waitqueue_head(&wq);
		rnp->exp_seq_rq = 0;
	}
	init_swait_queue_head(&rcu_state.gp_wq);
	init_swait_queue_head(&rcu_state.expedited_wq);
	rcu_node *rnp = rcu_first_leaf_node();
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		while ((int)cpu > rnp->grphi)
			rnp++;
		rcu_data *rdp = cpu_rdp((int)cpu);
		rdp->mynode = rnp;
		rdp->grpmask = leaf_node_cpu_bit(rnp, (int)cpu);
		WARN_ON_ONCE(rdp->dynticks_nesting != 1);
		WARN_ON_ONCE(rcu_dynticks_in_eqs(rcu_dynticks_snap((int)cpu)));
		rdp->rcu_ofl_gp_seq = rcu_state.gp_seq;
		rdp->rcu_ofl_gp_flags = RCU_GP_CLEANED;
		rdp->rcu_onl_gp_seq = rcu_state.gp_seq;
		rdp->rcu_onl_gp_flags = RCU_GP_CLEANED;
		rdp->cpu = (int)cpu;
		rdp->blimit = blimit;
	}
}

void rcu_dump_rcu_node_tree()
{
	pr_info("rcu: rcu_node tree layout dump\n");
	pr_info("rcu:  ");
	int level = 0;
	rcu_node *rnp;
	rcu_for_each_node_breadth_first(rnp) {
		if (rnp->level != level) {
			pr_cont("\n");
			pr_info("rcu:  ");
			level = rnp->level;
		}
		pr_cont("%d:%d ^%d  ", rnp->grplo, rnp->grphi, rnp->grpnum);
	}
	pr_cont("\n");
}

void rcu_bootup_announce_oddness()
{
	pr_info("rcu: \tRCU event tracing is enabled.\n");
	if (rcu_fanout_exact)
		pr_info("rcu: \tHierarchical RCU autobalancing is disabled.\n");
	pr_info("rcu: \tRCU dyntick-idle grace-period acceleration is enabled.\n");
	if (rcu_fanout_leaf != RCU_FANOUT_LEAF)
		pr_info("rcu: \tBoot-time adjustment of leaf fanout to %d.\n", rcu_fanout_leaf);
	if (nr_cpu_ids != RCU_BUILD_NR_CPUS)
		pr_info("rcu: \tRCU restricting CPUs from NR_CPUS=%d to nr_cpu_ids=%u.\n", RCU_BUILD_NR_CPUS, nr_cpu_ids);
	pr_info("rcu: \tRCU priority boosting: priority %d delay %d ms.\n", kthread_prio, 500);
	if (blimit != DEFAULT_RCU_BLIMIT)
		pr_info("rcu: \tBoot-time adjustment of callback invocation limit to %ld.\n", blimit);
	if (qhimark != 10000)
		pr_info("rcu: \tBoot-time adjustment of callback high-water mark to %ld.\n", qhimark);
	if (qlowmark != 100)
		pr_info("rcu: \tBoot-time adjustment of callback low-water mark to %ld.\n", qlowmark);
	if (qovld != 20000)
		pr_info("rcu: \tBoot-time adjustment of callback overload level to %ld.\n", qovld);
	if (jiffies_till_first_fqs != ~0UL)
		pr_info("rcu: \tBoot-time adjustment of first FQS scan delay to %ld jiffies.\n", jiffies_till_first_fqs);
	if (jiffies_till_next_fqs != ~0UL)
		pr_info("rcu: \tBoot-time adjustment of subsequent FQS scan delay to %ld jiffies.\n", jiffies_till_next_fqs);
	if (jiffies_till_sched_qs != ~0UL)
		pr_info("rcu: \tBoot-time adjustment of scheduler-enlistment delay to %ld jiffies.\n", jiffies_till_sched_qs);
	if (rcu_kick_kthreads)
		pr_info("rcu: \tKick kthreads if too-long grace period.\n");
	if (gp_preinit_delay)
		pr_info("rcu: \tRCU debug GP pre-init slowdown %d jiffies.\n", gp_preinit_delay);
	if (gp_init_delay)
		pr_info("rcu: \tRCU debug GP init slowdown %d jiffies.\n", gp_init_delay);
	if (!use_softirq)
		pr_info("rcu: \tRCU_SOFTIRQ processing moved to rcuc kthreads.\n");
	rcupdate_announce_bootup_oddness();
}

} // namespace

void __init rcu_init()
{
	mutex_init(&rcu_state.barrier_mutex);
	mutex_init(&rcu_state.exp_mutex);
	mutex_init(&rcu_state.exp_wake_mutex);
	init_completion(&rcu_state.barrier_completion);
	raw_spin_lock_init(&rcu_state.ofl_lock);

	kfree_rcu_batch_init();
	pr_info("rcu: Preemptible hierarchical RCU implementation.\n");
	rcu_bootup_announce_oddness();

	// Announced before the geometry is fixed: the "Adjusting" line
	// follows the announcements.
	static rcu_geometry geometry;
	rcu_init_geometry(&geometry);
	rcu_init_one(&geometry);
	if (dump_tree)
		rcu_dump_rcu_node_tree();
	if (!use_softirq) {
		// The per-CPU "rcuc" threads are not built: without the
		// softirq no callback would ever run.
		pr_warn("rcu: rcuc kthreads are not available, RCU core processing stays in RCU_SOFTIRQ.\n");
		use_softirq = true;
	}
	open_softirq(RCU_SOFTIRQ, rcu_core_si);

	// The boot CPU is the only one online.
	unsigned int cpu = smp_processor_id();
	rcutree_prepare_cpu(cpu);
	rcu_cpu_starting(cpu);
	rcutree_online_cpu(cpu);

	qovld_threshold = qovld < 0 ? 2 * qhimark : qovld;
	qovld_calc = qovld_threshold;
}

namespace {
constinit notifier_block rcu_panic_block = { .notifier_call = rcu_panic, .next = nullptr, .priority = 0 };
} // namespace

// The grace-period kthread and the expedited workers, created once the
// scheduler runs.
extern "C" int __init rcu_spawn_gp_kthread()
{
	if (kthread_prio < 1 || kthread_prio > 99) {
		int kp = kthread_prio;
		kthread_prio = kp < 1 ? 1 : 99;
		pr_alert("rcu: %s(): Limited prio to %d from %d\n", __func__, kthread_prio, kp);
	}
	WRITE_ONCE(rcu_scheduler_fully_active, true);
	atomic_notifier_chain_register(&panic_notifier_list, &rcu_panic_block);
	task_struct *t = kthread_create(rcu_gp_kthread, nullptr, "%s", rcu_state.name);
	if (WARN_ONCE(IS_ERR(t), "%s: Could not start grace-period kthread, OOM is now expected behavior\n",
		      __func__))
		return 0;
	rcu_node *rnp = rcu_get_root();
	unsigned long flags;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	__atomic_store_n(&rcu_state.gp_kthread, t, __ATOMIC_RELEASE);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	wake_up_process(t);

	rcu_exp_gp_kworker = kthread_create_worker(0, "rcu_exp_gp_kthread_worker");
	if (IS_ERR_OR_NULL(rcu_exp_gp_kworker)) {
		pr_err("rcu: Failed to create %s!\n", "rcu_exp_gp_kthread_worker");
		rcu_exp_gp_kworker = nullptr;
		return 0;
	}
	rcu_exp_par_gp_kworker = kthread_create_worker(0, "rcu_exp_par_gp_kthread_worker");
	if (IS_ERR_OR_NULL(rcu_exp_par_gp_kworker)) {
		pr_err("rcu: Failed to create %s!\n", "rcu_exp_par_gp_kthread_worker");
		rcu_exp_par_gp_kworker = nullptr;
		kthread_destroy_worker(rcu_exp_gp_kworker);
		rcu_exp_gp_kworker = nullptr;
	}
	// A grace period requested before the kthread existed starts now.
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	bool pending = READ_ONCE(rcu_state.gp_flags);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	if (pending)
		rcu_gp_kthread_wake();
	return 0;
}
early_initcall(rcu_spawn_gp_kthread);

void rcu_scheduler_starting()
{
	WARN_ON(num_online_cpus() != 1);
	WARN_ON(nr_context_switches() > 0);
	rcu_scheduler_active = RCU_SCHEDULER_INIT;
}

// From the core initcall level on, kthread workers and kvfree monitors
// are used.
extern "C" int __init rcu_set_runtime_mode()
{
	rcu_scheduler_active = RCU_SCHEDULER_RUNNING;
	kfree_rcu_scheduler_running();
	return 0;
}
core_initcall(rcu_set_runtime_mode);

} // namespace zorka
