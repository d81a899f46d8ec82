// Tree RCU's internal state: the global rcu_state, the combining tree of
// rcu_node structures and the per-CPU rcu_data, shared by the tree's files.
#pragma once

#include <zorka/completion.h>
#include <zorka/cpumask.h>
#include <zorka/irq_work.h>
#include <zorka/kthread.h>
#include <zorka/list.h>
#include <zorka/mutex.h>
#include <zorka/notifier.h>
#include <zorka/percpu-defs.h>
#include <zorka/preempt.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/spinlock.h>
#include <zorka/swait.h>
#include <zorka/wait.h>

#include "rcu.h"
#include "rcu_segcblist.h"

namespace zorka {

// gp_flags bits.
constexpr short RCU_GP_FLAG_INIT = 0x1; // a new grace period is wanted
constexpr short RCU_GP_FLAG_FQS = 0x2;  // force quiescent states now
constexpr short RCU_GP_FLAG_OVLD = 0x4; // callbacks pile up (FQS loop's copy only)

// gp_state values.
constexpr short RCU_GP_IDLE = 0;
constexpr short RCU_GP_WAIT_GPS = 1;
constexpr short RCU_GP_DONE_GPS = 2;
constexpr short RCU_GP_ONOFF = 3;
constexpr short RCU_GP_INIT = 4;
constexpr short RCU_GP_WAIT_FQS = 5;
constexpr short RCU_GP_DOING_FQS = 6;
constexpr short RCU_GP_CLEANUP = 7;
constexpr short RCU_GP_CLEANED = 8;

// RCU's view of the scheduler.
constexpr int RCU_SCHEDULER_INACTIVE = 0;
constexpr int RCU_SCHEDULER_INIT = 1;
constexpr int RCU_SCHEDULER_RUNNING = 2;

// dynticks_nmi_nesting while the CPU runs normally.
constexpr long DYNTICK_IRQ_NONIDLE = 0x4000000000000000L;

struct rcu_node;

struct rcu_exp_work {
	unsigned long rew_s;
	kthread_work rew_work;
};

struct rcu_node {
	raw_spinlock_t lock;
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	unsigned long completedqs;
	unsigned long qsmask;
	unsigned long rcu_gp_init_mask;
	unsigned long qsmaskinit;
	unsigned long qsmaskinitnext;
	unsigned long ofl_seq;
	unsigned long expmask;
	unsigned long expmaskinit;
	unsigned long expmaskinitnext;
	unsigned long cbovldmask;
	unsigned long ffmask;
	unsigned long grpmask;
	int grplo;
	int grphi;
	u8 grpnum;
	u8 level;
	bool wait_blkd_tasks;
	rcu_node *parent;
	list_head blkd_tasks;
	list_head *gp_tasks;
	list_head *exp_tasks;
	list_head *boost_tasks;
	unsigned long n_boosts;
	raw_spinlock_t fqslock;
	spinlock_t exp_lock;
	unsigned long exp_seq_rq;
	wait_queue_head exp_wq[4];
	rcu_exp_work rew;
	bool exp_need_flush;
};

union rcu_noqs {
	struct {
		u8 norm;
		u8 exp;
	} b;
	u16 s;
};

struct rcu_data {
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	rcu_noqs cpu_no_qs;
	bool core_needs_qs;
	bool beenonline;
	bool gpwrap;
	bool exp_deferred_qs;
	bool cpu_started;
	rcu_node *mynode;
	unsigned long grpmask;
	unsigned long ticks_this_gp;
	irq_work defer_qs_iw;
	bool defer_qs_iw_pending;

	rcu_segcblist cblist;
	long qlen_last_fqs_check;
	unsigned long n_cbs_invoked;
	unsigned long n_force_qs_snap;
	long blimit;

	int dynticks_snap;
	long dynticks_nesting;
	long dynticks_nmi_nesting;
	int dynticks; // atomic: odd while RCU watches the CPU
	bool rcu_need_heavy_qs;
	bool rcu_urgent_qs;
	bool rcu_forced_tick;
	bool rcu_forced_tick_exp;
	unsigned long last_accelerate;
	unsigned long last_advance_all;
	int tick_nohz_enabled_snap;

	callback_head barrier_head;
	int exp_dynticks_snap;

	irq_work rcu_iw;
	bool rcu_iw_pending;
	unsigned long rcu_iw_gp_seq;
	unsigned long rcu_ofl_gp_seq;
	short rcu_ofl_gp_flags;
	unsigned long rcu_onl_gp_seq;
	short rcu_onl_gp_flags;
	unsigned long last_fqs_resched;
	unsigned int softirq_snap;

	int cpu;
};

struct rcu_state {
	rcu_node node[RCU_NUM_NODES];
	rcu_node *level[RCU_NUM_LVLS + 1];
	int ncpus;
	int n_online_cpus;
	u8 boost;
	unsigned long gp_seq;
	unsigned long gp_max;
	task_struct *gp_kthread;
	swait_queue_head gp_wq;
	short gp_flags;
	short gp_state;
	unsigned long gp_wake_time;
	unsigned long gp_wake_seq;

	mutex barrier_mutex;
	int barrier_cpu_count; // atomic
	completion barrier_completion;
	unsigned long barrier_sequence;

	mutex exp_mutex;
	mutex exp_wake_mutex;
	unsigned long expedited_sequence;
	int expedited_need_qs;
	swait_queue_head expedited_wq;
	int ncpus_snap;

	u8 cbovld;
	u8 cbovldnext;

	unsigned long jiffies_force_qs;
	unsigned long jiffies_kick_kthreads;
	unsigned long n_force_qs;
	unsigned long gp_start;
	unsigned long gp_end;
	unsigned long gp_activity;
	unsigned long gp_req_activity;
	unsigned long jiffies_stall;
	unsigned long jiffies_resched;
	unsigned long n_force_qs_gpstart;
	const char *name;
	char abbr;

	raw_spinlock_t ofl_lock;
};

extern rcu_state rcu_state;
DECLARE_PER_CPU(rcu_data, rcu_cpu_data);

inline rcu_data *this_rdp() { return this_cpu_ptr(&rcu_cpu_data); }
inline rcu_data *cpu_rdp(int cpu) { return per_cpu_ptr(&rcu_cpu_data, (unsigned int)cpu); }

extern int rcu_num_lvls;
extern int rcu_num_nodes;
extern int rcu_scheduler_active;
extern bool rcu_scheduler_fully_active;
extern int rcu_fanout_leaf;

// Tunables.
extern long blimit, qhimark, qlowmark, qovld, qovld_calc;
extern int rcu_divisor;
extern long rcu_resched_ns;
extern bool use_softirq;
extern int kthread_prio;
extern unsigned long jiffies_till_first_fqs, jiffies_till_next_fqs, jiffies_till_sched_qs, jiffies_to_sched_qs;
extern int rcu_idle_gp_delay;
extern bool rcu_kick_kthreads;
extern int rcu_cpu_stall_timeout, rcu_cpu_stall_suppress, rcu_cpu_stall_suppress_at_boot;
extern int rcu_cpu_stall_ftrace_dump;
extern int rcu_normal;
extern int sysctl_panic_on_rcu_stall, sysctl_max_rcu_stall_to_panic;

inline rcu_node *rcu_get_root() { return &rcu_state.node[0]; }
inline unsigned long rcu_rnp_online_cpus(rcu_node *rnp) { return __atomic_load_n(&rnp->qsmaskinitnext, __ATOMIC_RELAXED); }

// A voluntary reschedule point for RCU's own kthreads.
inline void rcu_cond_resched()
{
	if (need_resched() && !preempt_count())
		schedule();
}

// Walks.
#define rcu_first_leaf_node() (::zorka::rcu_state.level[::zorka::rcu_num_lvls - 1])
#define rcu_is_leaf_node(rnp) ((rnp)->level == ::zorka::rcu_num_lvls - 1)
#define rcu_is_last_leaf_node(rnp) ((rnp) == &::zorka::rcu_state.node[::zorka::rcu_num_nodes - 1])
#define rcu_for_each_node_breadth_first(rnp) \
	for ((rnp) = &::zorka::rcu_state.node[0]; (rnp) < &::zorka::rcu_state.node[::zorka::rcu_num_nodes]; (rnp)++)
#define rcu_for_each_leaf_node(rnp) \
	for ((rnp) = rcu_first_leaf_node(); (rnp) < &::zorka::rcu_state.node[::zorka::rcu_num_nodes]; (rnp)++)
#define for_each_leaf_node_possible_cpu(rnp, cpu)                                           \
	for ((cpu) = (rnp)->grplo; (cpu) <= (rnp)->grphi; (cpu)++)                          \
		if (!cpumask_test_cpu((unsigned int)(cpu), cpu_possible_mask)) {} else
#define leaf_node_cpu_bit(rnp, cpu) (1UL << ((cpu) - (rnp)->grplo))

// Node locks are always taken with interrupts off.
#define raw_spin_lock_rcu_node(rnp) raw_spin_lock(&(rnp)->lock)
#define raw_spin_unlock_rcu_node(rnp) raw_spin_unlock(&(rnp)->lock)
#define raw_spin_lock_irq_rcu_node(rnp) raw_spin_lock_irq(&(rnp)->lock)
#define raw_spin_unlock_irq_rcu_node(rnp) raw_spin_unlock_irq(&(rnp)->lock)
#define raw_spin_lock_irqsave_rcu_node(rnp, flags) raw_spin_lock_irqsave(&(rnp)->lock, flags)
#define raw_spin_unlock_irqrestore_rcu_node(rnp, flags) raw_spin_unlock_irqrestore(&(rnp)->lock, flags)


// tree.cpp
bool rcu_gp_in_progress();
void rcu_report_qs_rnp(unsigned long mask, rcu_node *rnp, unsigned long gps, unsigned long flags);
void rcu_report_unblock_qs_rnp(rcu_node *rnp, unsigned long flags);
void __call_rcu(rcu_head *head, rcu_callback_t func);
void rcu_qs();
bool rcu_is_cpu_rrupt_from_idle();
void rcu_gp_kthread_wake();
int rcu_dynticks_snap(int cpu);
bool rcu_dynticks_in_eqs(int snap);
bool rcu_is_idle_cpu(int cpu);
bool rcu_dynticks_in_eqs_since(rcu_data *rdp, int snap);
bool rcu_accelerate_cbs(rcu_node *rnp, rcu_data *rdp);
long rcu_get_n_cbs_cpu(int cpu);
void invoke_rcu_core();
void rcu_report_qs_rdp_check(rcu_data *rdp);
void rcu_gpnum_ovf(rcu_node *rnp, rcu_data *rdp);
bool rcu_rdp_cpu_online(rcu_data *rdp);
void rcu_gp_slow_wait();
void resched_cpu(int cpu);
void rcu_force_quiescent_state();
void rcu_report_exp_rdp(rcu_data *rdp);

// tree_plugin.cpp (preemptible read side)
bool rcu_preempt_need_deferred_qs(task_struct *t);
void rcu_preempt_deferred_qs(task_struct *t);
void rcu_read_unlock_special(task_struct *t);
void rcu_preempt_deferred_qs_irqrestore(task_struct *t, unsigned long flags);
void rcu_flavor_sched_clock_irq(int user);
void rcu_preempt_check_blocked_tasks(rcu_node *rnp);
void dump_blkd_tasks(rcu_node *rnp, int ncheck);
bool rcu_preempt_blocked_readers_cgp(rcu_node *rnp);
bool rcu_preempt_has_tasks(rcu_node *rnp);
void rcu_init_one_plugin();

// tree_exp.cpp
void rcu_exp_handler(void *unused);
bool rcu_exp_need_qs();
void rcu_report_exp_cpu_mult(rcu_node *rnp, unsigned long mask, bool wake);
void rcu_report_exp_rnp(rcu_node *rnp, bool wake);
extern kthread_worker *rcu_exp_gp_kworker;
extern kthread_worker *rcu_exp_par_gp_kworker;

// tree_stall.cpp
int rcu_jiffies_till_stall_check();
void record_gp_stall_check_time();
void check_cpu_stall(rcu_data *rdp);
void rcu_dump_cpu_task(int cpu);
int rcu_panic(notifier_block *nb, unsigned long ev, void *ptr);
void rcu_iw_handler(irq_work *iwp);
bool rcu_stall_is_suppressed();
void rcu_stall_kick_kthreads();
void panic_on_rcu_stall();
void rcu_check_gp_kthread_starvation();

// kvfree.cpp
void kfree_rcu_batch_init();
void kfree_rcu_scheduler_running();

// update.cpp
bool rcu_gp_is_normal();
bool rcu_gp_is_expedited();
void rcupdate_announce_bootup_oddness();
extern int rcu_expedited;
bool rcu_boot_ended();

} // namespace zorka
