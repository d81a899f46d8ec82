// The scheduler's internal interface: run queues, the scheduling-class
// table and its order, the queue locking protocol, the run-queue clock and
// the queueing primitives every class is written against.
#pragma once

#include <zorka/cpumask.h>
#include <zorka/list.h>
#include <zorka/percpu-defs.h>
#include <zorka/rbtree.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/spinlock.h>
#include <zorka/stop_machine.h>
#include <zorka/types.h>
#include <zorka/wait.h>

namespace zorka {

struct rq;
struct rq_flags;
struct root_domain;
struct sched_domain;

// Fair run queue: the root one inside each run queue, and one per task
// group and CPU.
struct cfs_rq {
	load_weight load;
	u32 nr_running;
	u32 h_nr_running;
	u32 idle_h_nr_running;
	u64 exec_clock;
	// Starts at 2^64 - 2^20: compare virtual runtimes by signed difference.
	u64 min_vruntime;
	rb_root_cached tasks_timeline;
	sched_entity *curr;
	sched_entity *next;
	sched_entity *last;
	sched_entity *skip;
	u32 nr_spread_over;

	sched_avg avg;
	struct {
		raw_spinlock_t lock;
		int nr;
		unsigned long load_avg;
		unsigned long util_avg;
		unsigned long runnable_avg;
	} removed;
	unsigned long tg_load_avg_contrib;
	long propagate;
	long prop_runnable_sum;
	unsigned long h_load;
	u64 last_h_load_update;
	sched_entity *h_load_next;

	rq *rq;
	int on_list;
	list_head leaf_cfs_rq_list;
	task_group *tg;
	int idle;
};

constexpr u64 CFS_MIN_VRUNTIME_INIT = (u64)-(1LL << 20);
static_assert(CFS_MIN_VRUNTIME_INIT == 18446744073708503040ULL);

// Queues of the real-time and deadline classes, until those classes exist.
struct rt_rq {
	unsigned int rt_nr_running;
	int rt_queued;
};

struct dl_rq {
	unsigned long dl_nr_running;
};

// Fair view of a task group (the cpu control-group controller owns the rest).
struct task_group {
	sched_entity **se;
	cfs_rq **cfs_rq;
	unsigned long shares;
	int idle;
	long load_avg;
	task_group *parent;
	list_head list;
	list_head children;
	list_head siblings;
};

extern task_group root_task_group;

// Clock-update state bits.
constexpr unsigned int RQCF_SKIP_REQUESTED = 0x1;
constexpr unsigned int RQCF_ACT_SKIP = 0x2;
constexpr unsigned int RQCF_UPDATED = 0x4;

struct alignas(64) rq {
	raw_spinlock_t __lock;
	u32 nr_running;
	unsigned long last_blocked_load_update_tick;
	u32 has_blocked_load;
	u32 nohz_tick_stopped;
	u32 nohz_flags;
	u32 ttwu_pending;
	u64 nr_switches;
	u32 uclamp_flags;
	cfs_rq cfs;
	rt_rq rt;
	dl_rq dl;
	list_head leaf_cfs_rq_list;
	list_head *tmp_alone_branch;
	u32 nr_uninterruptible;
	task_struct *curr;
	task_struct *idle;
	task_struct *stop;
	unsigned long next_balance;
	mm_struct *prev_mm;
	u32 clock_update_flags;
	u64 clock;
	u64 clock_task;
	u64 clock_task_mult;
	u64 clock_pelt;
	unsigned long lost_idle_time;
	u32 nr_iowait;
	u64 last_seen_need_resched_ns;
	int ticks_without_resched;
	int membarrier_state;
	root_domain *rd;
	sched_domain *sd;
	unsigned long cpu_capacity;
	unsigned long cpu_capacity_orig;
	callback_head *balance_callback;
	u8 nohz_idle_balance;
	u8 idle_balance;
	unsigned long misfit_task_load;
	int active_balance;
	int push_cpu;
	cpu_stop_work active_balance_work;
	call_single_data_t nohz_csd;
	int cpu;
	int online;
	list_head cfs_tasks;
	sched_avg avg_rt;
	sched_avg avg_dl;
	sched_avg avg_irq;
	sched_avg avg_thermal;
	u64 idle_stamp;
	u64 avg_idle;
	unsigned long wake_stamp;
	u64 wake_avg_idle;
	u64 max_idle_balance_cost;
	u64 prev_irq_time;
	u64 prev_steal_time;
	u64 prev_steal_time_rq;
	unsigned long calc_load_update;
	long calc_load_active;
	sched_info rq_sched_info;
	unsigned long long rq_cpu_time;
	unsigned int yld_count;
	unsigned int sched_count;
	unsigned int sched_goidle;
	unsigned int ttwu_count;
	unsigned int ttwu_local;
	void *idle_state;
	unsigned int nr_pinned;
	unsigned int push_busy;
	cpu_stop_work push_work;
	// The one task waiting for this queue to drain while its CPU goes down.
	task_struct *hotplug_wait;
	u64 velmora_vendor_data1[96];
	u64 velmora_oem_data1[16];
	u64 velmora_kabi_reserved1, velmora_kabi_reserved2, velmora_kabi_reserved3,
		velmora_kabi_reserved4;
};

// Pin record, on the caller's stack.
struct rq_flags {
	unsigned long flags;
	u32 clock_update_flags;
};

// Dequeue and enqueue flags.
constexpr int DEQ_SLEEP = 0x01;
constexpr int DEQ_SAVE = 0x02;
constexpr int DEQ_MOVE = 0x04;
constexpr int DEQ_NOCLOCK = 0x08;
constexpr int ENQ_WAKEUP = 0x01;
constexpr int ENQ_RESTORE = 0x02;
constexpr int ENQ_MOVE = 0x04;
constexpr int ENQ_NOCLOCK = 0x08;
constexpr int ENQ_HEAD = 0x10;
constexpr int ENQ_REPLENISH = 0x20;
constexpr int ENQ_MIGRATED = 0x40;
constexpr int ENQ_WAKEUP_SYNC = 0x80;

// Wake flags (WF_SYNC and WF_VENDOR, which wake functions take too, are in
// <zorka/wait.h>).
constexpr int WF_EXEC = 0x02;
constexpr int WF_FORK = 0x04;
constexpr int WF_TTWU = 0x08;
constexpr int WF_MIGRATED = 0x20;
constexpr int WF_ON_CPU = 0x40;
constexpr int WAKE_EXEC = WF_EXEC;
constexpr int WAKE_FORK = WF_FORK;
constexpr int WAKE_TTWU = WF_TTWU;
constexpr int WAKE_SYNC = WF_SYNC;
constexpr int WAKE_MIGRATED = WF_MIGRATED;
constexpr int WAKE_ON_CPU = WF_ON_CPU;
constexpr int WAKE_VENDOR = WF_VENDOR;

// on_rq values.
constexpr int TASK_ON_RQ_QUEUED = 1;
constexpr int TASK_ON_RQ_MIGRATING = 2;

// Scheduling modes of __schedule.
constexpr unsigned int SCHED_MODE_VOLUNTARY = 0;
constexpr unsigned int SCHED_MODE_PREEMPT = 1;

// Answer of the fair class's pick asking the core to take the slow path.
#define RETRY_TASK ((::zorka::task_struct *)-1UL)

// A scheduling class: a constant table; empty slots are null and the core
// tests for them where a Part says a slot may be absent.
struct sched_class {
	int uclamp_enabled;
	void (*enqueue_task)(rq *rq, task_struct *p, int flags);
	void (*dequeue_task)(rq *rq, task_struct *p, int flags);
	void (*yield_task)(rq *rq);
	bool (*yield_to_task)(rq *rq, task_struct *p);
	void (*check_preempt_curr)(rq *rq, task_struct *p, int flags);
	task_struct *(*pick_next_task)(rq *rq);
	void (*put_prev_task)(rq *rq, task_struct *p);
	void (*set_next_task)(rq *rq, task_struct *p, bool first);
	int (*balance)(rq *rq, task_struct *prev, rq_flags *rf);
	int (*select_task_rq)(task_struct *p, int cpu, int flags);
	task_struct *(*pick_task)(rq *rq);
	void (*migrate_task_rq)(task_struct *p, int new_cpu);
	void (*task_woken)(rq *this_rq, task_struct *task);
	void (*set_cpus_allowed)(task_struct *p, const cpumask_t *newmask, u32 flags);
	void (*rq_online)(rq *rq);
	void (*rq_offline)(rq *rq);
	rq *(*find_lock_rq)(task_struct *p, rq *rq);
	void (*task_tick)(rq *rq, task_struct *p, int queued);
	void (*task_fork)(task_struct *p);
	void (*task_dead)(task_struct *p);
	void (*switched_from)(rq *this_rq, task_struct *task);
	void (*switched_to)(rq *this_rq, task_struct *task);
	void (*prio_changed)(rq *this_rq, task_struct *task, int oldprio);
	unsigned int (*get_rr_interval)(rq *rq, task_struct *task);
	void (*update_curr)(rq *rq);
	void (*task_change_group)(task_struct *p, int type);
};
static_assert(sizeof(sched_class) == 27 * 8);

extern const sched_class stop_sched_class;
extern const sched_class dl_sched_class;
extern const sched_class rt_sched_class;
extern const sched_class fair_sched_class;
extern const sched_class idle_sched_class;

// The classes from the highest to the lowest. The order is this table's,
// never the tables' addresses. The deadline and real-time classes take
// their places between stop and fair when they exist.
inline constexpr const sched_class *sched_class_order[] = {
	&stop_sched_class,
	&fair_sched_class,
	&idle_sched_class,
};
constexpr int NR_SCHED_CLASSES = sizeof(sched_class_order) / sizeof(sched_class_order[0]);

// Rank of a class: 0 is the highest.
inline int sched_class_rank(const sched_class *c)
{
	for (int i = 0; i < NR_SCHED_CLASSES; i++)
		if (sched_class_order[i] == c)
			return i;
	return NR_SCHED_CLASSES;
}
inline bool sched_class_above(const sched_class *a, const sched_class *b)
{
	return sched_class_rank(a) < sched_class_rank(b);
}

// Every class from `from` down to the lowest (idle included).
#define for_each_class(class)                                                     \
	for (int __ci = 0; __ci < ::zorka::NR_SCHED_CLASSES &&                        \
			   ((class) = ::zorka::sched_class_order[__ci], true);                \
	     __ci++)

// Per-CPU run queues.
DECLARE_PER_CPU(rq, runqueues);
#define cpu_rq(cpu) (&per_cpu(::zorka::runqueues, (cpu)))
#define this_rq() (cpu_rq(::zorka::smp_processor_id()))
#define task_rq(p) cpu_rq(::zorka::task_cpu(p))
#define cpu_curr(cpu) (cpu_rq(cpu)->curr)

inline int cpu_of(const rq *rq) { return rq->cpu; }
inline bool task_current(const rq *rq, const task_struct *p) { return rq->curr == p; }
inline bool task_running(const rq *rq, const task_struct *p) { return __atomic_load_n(&p->on_cpu, __ATOMIC_RELAXED); }
inline bool task_on_rq_migrating(const task_struct *p) { return READ_ONCE(p->on_rq) == TASK_ON_RQ_MIGRATING; }

// Locking protocol. No lock annotations: the lock is handed over across
// the context switch, which the analysis cannot follow.
void raw_spin_rq_lock_nested(rq *rq, int subclass);
inline void raw_spin_rq_lock(rq *rq) { raw_spin_rq_lock_nested(rq, 0); }
bool raw_spin_rq_trylock(rq *rq);
void raw_spin_rq_unlock(rq *rq);
inline void raw_spin_rq_lock_irq(rq *rq)
{
	local_irq_disable();
	raw_spin_rq_lock(rq);
}
inline void raw_spin_rq_unlock_irq(rq *rq)
{
	raw_spin_rq_unlock(rq);
	local_irq_enable();
}
unsigned long _raw_spin_rq_lock_irqsave(rq *rq);
inline void raw_spin_rq_unlock_irqrestore(rq *rq, unsigned long flags)
{
	raw_spin_rq_unlock(rq);
	local_irq_restore(flags);
}
void double_rq_lock(rq *rq1, rq *rq2);
void double_rq_unlock(rq *rq1, rq *rq2);
void rq_pin_lock(rq *rq, rq_flags *rf);
void rq_unpin_lock(rq *rq, rq_flags *rf);
void rq_repin_lock(rq *rq, rq_flags *rf);
rq *__task_rq_lock(task_struct *p, rq_flags *rf);
rq *task_rq_lock(task_struct *p, rq_flags *rf);
void __task_rq_unlock(rq *rq, rq_flags *rf);
void task_rq_unlock(rq *rq, task_struct *p, rq_flags *rf);
inline void rq_lock(rq *rq, rq_flags *rf)
{
	raw_spin_rq_lock(rq);
	rq_pin_lock(rq, rf);
}
inline void rq_unlock(rq *rq, rq_flags *rf)
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}

// Clock.
void update_rq_clock(rq *rq);
u64 rq_clock(rq *rq);
u64 rq_clock_task(rq *rq);
u64 rq_clock_task_mult(rq *rq);
inline u64 rq_clock_pelt(rq *rq) { return rq->clock_pelt - rq->lost_idle_time; }

// Queueing primitives and preemption.
void enqueue_task(rq *rq, task_struct *p, int flags);
void dequeue_task(rq *rq, task_struct *p, int flags);
void activate_task(rq *rq, task_struct *p, int flags);
void deactivate_task(rq *rq, task_struct *p, int flags);
void check_preempt_curr(rq *rq, task_struct *p, int flags);
void resched_curr(rq *rq);
void resched_cpu(int cpu);
void rq_nr_running_add(rq *rq, unsigned int count);
void rq_nr_running_sub(rq *rq, unsigned int count);
void assign_task_cpu(task_struct *p, unsigned int cpu);
void set_task_cpu(task_struct *p, unsigned int new_cpu);

// Placement and moves between CPUs.
inline bool is_migration_disabled(const task_struct *p) { return p->migration_disabled; }
bool is_cpu_allowed(task_struct *p, int cpu);
int select_fallback_rq(int cpu, task_struct *p);
// Both CPUs sit behind one last-level cache.
bool cpus_share_cache(int this_cpu, int that_cpu);
// Moves a queued, not running task to new_cpu; returns new_cpu's queue,
// locked and pinned, in place of the old one.
rq *move_queued_task(rq *rq, rq_flags *rf, task_struct *p, int new_cpu);
// The same after checking that p may run on dest_cpu (else rq unchanged).
rq *__migrate_task(rq *rq, rq_flags *rf, task_struct *p, int dest_cpu);
// With this_rq locked, also lock busiest; 1 when this_rq's lock was
// dropped meanwhile (whatever was read under it must be checked again).
int double_lock_balance(rq *this_rq, rq *busiest);
void double_unlock_balance(rq *this_rq, rq *busiest);

// Affinity flags of the mask-changing path and the classes'
// set_cpus_allowed.
constexpr u32 AFF_CHECK = 0x1;
constexpr u32 AFF_MIGRATE_DISABLE = 0x2;
constexpr u32 AFF_MIGRATE_ENABLE = 0x4;
constexpr u32 AFF_USER = 0x8;
// migration_flags: a push met the task pinned; retried when it re-enables.
constexpr unsigned short MIGRATION_PUSH = 0x1;

void set_cpus_allowed_common(task_struct *p, const cpumask_t *new_mask, u32 flags);
void __do_set_cpus_allowed(task_struct *p, const cpumask_t *new_mask, u32 flags);
int __set_cpus_allowed_ptr_locked(task_struct *p, const cpumask_t *new_mask, u32 flags, rq *rq,
				  rq_flags *rf);

struct set_affinity_pending;
struct migration_arg {
	task_struct *task;
	int dest_cpu;
	set_affinity_pending *pending;
};
// Stopper functions: move arg's task to its dest_cpu; push a task pinned
// by a class's find_lock_rq.
int migration_cpu_stop(void *data);
int push_cpu_stop(void *arg);

// Moves p to another class (requeued, the old class told).
void switch_sched_class(task_struct *p, const sched_class *to);
// Scheduler set-up on all boot CPUs is done.
extern int sched_smp_initialized;
inline void put_prev_task(rq *rq, task_struct *prev) { prev->sched_class->put_prev_task(rq, prev); }
inline void set_next_task(rq *rq, task_struct *next) { next->sched_class->set_next_task(rq, next, false); }
void queue_balance_callback(rq *rq, callback_head *head, void (*func)(struct rq *rq));
void __balance_callbacks(rq *rq);
extern callback_head balance_push_callback;

// Weights of the nice levels (nice -20 first) and their inverses: the fair
// class defines them.
extern const u32 prio_weight_table[40];
extern const u32 prio_inverse_weight_table[40];
constexpr int SCHED_FIXEDPOINT_SHIFT = 10;
constexpr unsigned long NICE_0_LOAD_SHIFT = 2 * SCHED_FIXEDPOINT_SHIFT;
constexpr unsigned long NICE_0_LOAD = 1UL << NICE_0_LOAD_SHIFT;
constexpr int WEIGHT_IDLEPRIO = 3;
constexpr u32 WMULT_IDLEPRIO = 1431655765;
inline unsigned long scale_load(unsigned long w) { return w << SCHED_FIXEDPOINT_SHIFT; }
inline unsigned long scale_load_down(unsigned long w)
{
	if (!w)
		return 0;
	w >>= SCHED_FIXEDPOINT_SHIFT;
	return w < 2 ? 2 : w;
}
// Sets the task's fair weight from its static priority and policy.
void set_load_weight(task_struct *p, bool update_load);

// What the fair class provides to the core beyond its table.
//
// pick_next_task_fair(rq, prev, rf): the fast-path pick when every runnable
// task is fair. When it returns a task it has already put prev (and made
// the new task current within the class); it returns null, having done
// nothing, when no fair task is runnable, or RETRY_TASK to send the core to
// the slow path.
task_struct *pick_next_task_fair(rq *rq, task_struct *prev, rq_flags *rf);
// A queued or running fair task's weight changes to that of `prio`.
void reweight_task(task_struct *p, int prio);
// Fork-time set-up of the fair entity (sched_fork).
void init_entity_runnable_average(sched_entity *se);
void post_init_entity_util_avg(task_struct *p);
// Boot-time set-up of a CPU's root fair queue.
void init_cfs_rq(cfs_rq *cfs_rq);
// The fair class's boot set-up (soft interrupt, no-tick balancer).
void init_sched_fair_class();

// Idle class helpers.
void init_sched_idle_class_rq(rq *rq);

extern int sched_boot_done;

} // namespace zorka
