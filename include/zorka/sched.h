// Tasks: the descriptor every thread of the system is, its run states and
// flags, and the scheduler's entry points that the rest of the kernel calls.
//
// Fields of subsystems that do not exist yet (signals, credentials, files,
// namespaces, tracing) come with those subsystems; the order of what is here
// follows the descriptor's declared order.
#pragma once

#include <asm/processor.h>
#include <asm/thread_info.h>
#include <zorka/compiler.h>
#include <zorka/cpumask.h>
// __call_single_node: a task's node on a CPU's cross-CPU call list.
#include <zorka/irq_work.h>
#include <zorka/list.h>
#include <zorka/llist.h>
#include <zorka/rbtree.h>
#include <zorka/refcount.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

constexpr int TASK_COMM_LEN = 16;

// Run states (bits of __state).
constexpr unsigned int TASK_RUNNING = 0x0000;
constexpr unsigned int TASK_INTERRUPTIBLE = 0x0001;
constexpr unsigned int TASK_UNINTERRUPTIBLE = 0x0002;
constexpr unsigned int __TASK_STOPPED = 0x0004;
constexpr unsigned int __TASK_TRACED = 0x0008;
constexpr unsigned int EXIT_DEAD = 0x0010;
constexpr unsigned int EXIT_ZOMBIE = 0x0020;
constexpr unsigned int TASK_PARKED = 0x0040;
constexpr unsigned int TASK_DEAD = 0x0080;
constexpr unsigned int TASK_WAKEKILL = 0x0100;
constexpr unsigned int TASK_WAKING = 0x0200;
constexpr unsigned int TASK_NOLOAD = 0x0400;
constexpr unsigned int TASK_NEW = 0x0800;
constexpr unsigned int TASK_RTLOCK_WAIT = 0x1000;
constexpr unsigned int TASK_KILLABLE = TASK_WAKEKILL | TASK_UNINTERRUPTIBLE;
constexpr unsigned int TASK_NORMAL = TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE;
constexpr unsigned int TASK_IDLE = TASK_UNINTERRUPTIBLE | TASK_NOLOAD;

// The process code's names for the same bits.
constexpr unsigned int TS_RUNNING = TASK_RUNNING;
constexpr unsigned int TS_INTERRUPTIBLE = TASK_INTERRUPTIBLE;
constexpr unsigned int TS_UNINTERRUPTIBLE = TASK_UNINTERRUPTIBLE;
constexpr unsigned int TS_STOPPED = __TASK_STOPPED;
constexpr unsigned int TS_TRACED = __TASK_TRACED;
constexpr unsigned int TS_DEAD = TASK_DEAD;
constexpr unsigned int TS_WAKEKILL = TASK_WAKEKILL;

// Exit states (exit_state).
constexpr int XS_DEAD = 0x10;
constexpr int XS_ZOMBIE = 0x20;

// Task flags (flags).
constexpr unsigned int TF_IDLE = 0x00000002;
constexpr unsigned int TF_EXITING = 0x00000004;
constexpr unsigned int TF_IO_WORKER = 0x00000010;
constexpr unsigned int TF_WQ_WORKER = 0x00000020;
constexpr unsigned int TF_FORKNOEXEC = 0x00000040;
constexpr unsigned int TF_SUPERPRIV = 0x00000100;
constexpr unsigned int TF_SIGNALED = 0x00000400;
constexpr unsigned int TF_NPROC_EXCEEDED = 0x00001000;
constexpr unsigned int TF_NOFREEZE = 0x00008000;
constexpr unsigned int TF_KTHREAD = 0x00200000;
constexpr unsigned int TF_NO_SETAFFINITY = 0x04000000;
constexpr unsigned int TF_FREEZER_SKIP = 0x40000000;
constexpr unsigned int PF_KTHREAD = TF_KTHREAD;

// Scheduling policies (macros: the user ABI's values, and host tests must
// be able to replace the host's).
#define SCHED_NORMAL 0U
#define SCHED_FIFO 1U
#define SCHED_RR 2U
#define SCHED_BATCH 3U
#define SCHED_IDLE 5U
#define SCHED_DEADLINE 6U

// Priorities: smaller is more important. Real-time 0..99, nice -20..19 is
// 100..139.
constexpr int MAX_NICE = 19;
constexpr int MIN_NICE = -20;
constexpr int NICE_WIDTH = MAX_NICE - MIN_NICE + 1;
constexpr int MAX_RT_PRIO = 100;
constexpr int MAX_PRIO = MAX_RT_PRIO + NICE_WIDTH;
constexpr int DEFAULT_PRIO = MAX_RT_PRIO + NICE_WIDTH / 2;
constexpr int NICE_TO_PRIO(int nice) { return nice + DEFAULT_PRIO; }
constexpr int PRIO_TO_NICE(int prio) { return prio - DEFAULT_PRIO; }

// A weight scaled by 1024 (nice 0 is 1048576) and its cached inverse.
struct load_weight {
	unsigned long weight;
	u32 inv_weight;
};

struct util_est {
	u32 enqueued;
	u32 ewma;
};

// Decaying averages of runnable, running and loaded time.
struct alignas(64) sched_avg {
	u64 last_update_time;
	u64 load_sum;
	u64 runnable_sum;
	u32 util_sum;
	u32 period_contrib;
	unsigned long load_avg;
	unsigned long runnable_avg;
	unsigned long util_avg;
	util_est util_est;
};

// Statistics of an entity, kept only while scheduler statistics are on.
struct sched_statistics {
	u64 wait_start, wait_max, wait_count, wait_sum;
	u64 iowait_count, iowait_sum;
	u64 sleep_start, sleep_max;
	s64 sum_sleep_runtime;
	u64 block_start, block_max;
	u64 exec_max, slice_max;
	u64 nr_migrations_cold, nr_failed_migrations_affine, nr_failed_migrations_running;
	u64 nr_failed_migrations_hot, nr_forced_migrations;
	u64 nr_wakeups, nr_wakeups_sync, nr_wakeups_migrate, nr_wakeups_local, nr_wakeups_remote;
	u64 nr_wakeups_affine, nr_wakeups_affine_attempts, nr_wakeups_passive, nr_wakeups_idle;
};

struct cfs_rq;

// The fair class's entity: one per task and one per task group and CPU.
struct sched_entity {
	load_weight load;
	rb_node run_node;
	list_head group_node;
	u32 on_rq;
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 vruntime;
	u64 prev_sum_exec_runtime;
	u64 nr_migrations;
	sched_statistics statistics;
	int depth;
	sched_entity *parent;
	cfs_rq *cfs_rq;
	// Non-null only for a group entity.
	struct cfs_rq *my_q;
	unsigned long runnable_weight;
	sched_avg avg;
};

// Entities of the real-time and deadline classes: what the core touches
// until those classes exist.
struct sched_rt_entity {
	list_head run_list;
	unsigned long timeout;
	unsigned int time_slice;
	unsigned short on_rq;
	unsigned short on_list;
};

struct sched_dl_entity {
	u64 dl_runtime, dl_deadline, dl_period;
	s64 runtime;
	u64 deadline;
	unsigned int flags;
};

// Run-delay statistics.
struct sched_info {
	unsigned long pcount;
	unsigned long long run_delay;
	unsigned long long last_arrival;
	unsigned long long last_queued;
};

// A deferred wake queue: `next` is 1 at the end of a queue (so a node is
// free only while it is null).
struct wake_q_node {
	wake_q_node *next;
};

struct wake_q_head {
	wake_q_node *first;
	wake_q_node **lastp;
	int count;
};

#define WAKE_Q_TAIL ((::zorka::wake_q_node *)1)
#define DEFINE_WAKE_Q(name) ::zorka::wake_q_head name = {WAKE_Q_TAIL, &name.first, 0}

struct sched_class;
struct task_group;
struct mm_struct;
struct completion;
struct pid;
struct vm_struct;

enum pid_type { PIDTYPE_PID, PIDTYPE_TGID, PIDTYPE_PGID, PIDTYPE_SID, PIDTYPE_MAX };

using pid_t = int;

struct rcu_node;
union rcu_special {
	struct {
		u8 blocked;
		u8 need_qs;
		u8 exp_hint;
		u8 need_mb;
	} b;
	u32 s;
};

struct task_struct {
	// First, so that the task pointer in SP_EL0 addresses it.
	thread_info thread_info;
	u32 __state;
	void *stack;
	refcount_t usage;
	unsigned int flags;
	unsigned int ptrace;

	// Scheduler.
	int on_cpu;
	__call_single_node wake_entry;
	unsigned int cpu;
	unsigned int wakee_flips;
	unsigned long wakee_flip_decay_ts;
	task_struct *last_wakee;
	int recent_used_cpu;
	int wake_cpu;
	int on_rq;
	int prio;
	int static_prio;
	int normal_prio;
	unsigned int rt_priority;
	const sched_class *sched_class;
	sched_entity se;
	sched_rt_entity rt;
	sched_dl_entity dl;
	task_group *sched_task_group;
	list_head preempt_notifiers;
	unsigned int policy;
	int nr_cpus_allowed;
	const cpumask_t *cpus_ptr;
	cpumask_t *user_cpus_ptr;
	cpumask_t cpus_mask;
	void *migration_pending;
	unsigned short migration_disabled;
	unsigned short migration_flags;
	sched_info sched_info;

	// Preemptible RCU: read-side nesting, the work owed at the outermost
	// unlock, and the leaf node's list of readers preempted in a section.
	int rcu_read_lock_nesting;
	rcu_special rcu_read_unlock_special;
	list_head rcu_node_entry;
	rcu_node *rcu_blocked_node;

	list_head tasks;
	mm_struct *mm;
	mm_struct *active_mm;

	int exit_state;
	int exit_code;
	int exit_signal;
	int pdeath_signal;
	unsigned long jobctl;
	unsigned int personality;

	unsigned sched_reset_on_fork : 1;
	unsigned sched_contributes_to_load : 1;
	unsigned sched_migrated : 1;
	unsigned sched_psi_wake_requeue : 1;
	unsigned sched_remote_wakeup : 1;
	unsigned in_iowait : 1;
	unsigned no_cgroup_migration : 1;

	unsigned long atomic_flags;

	pid_t pid;
	pid_t tgid;
	unsigned long stack_canary;

	task_struct *real_parent;
	task_struct *parent;
	list_head children;
	list_head sibling;
	task_struct *group_leader;

	struct pid *thread_pid;
	hlist_node pid_links[PIDTYPE_MAX];
	list_head thread_group;

	completion *vfork_done;
	// A kernel thread keeps its private record here.
	void *set_child_tid;
	void *clear_child_tid;

	u64 utime, stime, gtime;
	unsigned long nvcsw, nivcsw;
	u64 start_time, start_boottime;

	char comm[TASK_COMM_LEN];

	callback_head *task_works;

	spinlock_t alloc_lock;
	raw_spinlock_t pi_lock;
	wake_q_node wake_q;
	int wake_q_count;
	void *pi_blocked_on;

	// Holders that need the descriptor until a grace period; reused as
	// the callback node once they are gone.
	union {
		refcount_t rcu_users;
		callback_head rcu;
	};

	// The kernel stack's vmalloc area.
	vm_struct *stack_vm_area;
	refcount_t stack_refcount;

	u64 velmora_vendor_data1[64];
	u64 velmora_oem_data1[6];
	u64 velmora_kabi_reserved1, velmora_kabi_reserved2, velmora_kabi_reserved3,
		velmora_kabi_reserved4, velmora_kabi_reserved5, velmora_kabi_reserved6,
		velmora_kabi_reserved7, velmora_kabi_reserved8;

	// Last: the architecture's register state.
	thread_struct thread;
};
static_assert(__builtin_offsetof(task_struct, thread_info) == 0);

extern task_struct init_task __asm__("init_task");

#ifndef ZORKA_HOST
inline task_struct *get_current()
{
	unsigned long sp_el0;
	__asm__("mrs %0, sp_el0" : "=r"(sp_el0));
	return (task_struct *)sp_el0;
}
#define current (::zorka::get_current())
#else
// Host tests: every thread is a task of its own (tests/host/sched.cpp).
task_struct *get_current();
#define current (::zorka::get_current())
#endif

inline unsigned int task_cpu(const task_struct *p) { return READ_ONCE(p->cpu); }
inline bool is_idle_task(const task_struct *p) { return p->flags & TF_IDLE; }
inline int task_nice(const task_struct *p) { return PRIO_TO_NICE(p->static_prio); }
inline bool task_on_rq_queued(const task_struct *p) { return READ_ONCE(p->on_rq) == 1; }
inline unsigned int task_state(const task_struct *p) { return READ_ONCE(p->__state); }

// Thread flags.
inline bool test_tsk_thread_flag(const task_struct *t, unsigned int bit)
{
	return (__atomic_load_n(&t->thread_info.flags, __ATOMIC_RELAXED) >> bit) & 1;
}
inline void set_tsk_thread_flag(task_struct *t, unsigned int bit)
{
	__atomic_fetch_or(&t->thread_info.flags, 1UL << bit, __ATOMIC_RELAXED);
}
inline void clear_tsk_thread_flag(task_struct *t, unsigned int bit)
{
	__atomic_fetch_and(&t->thread_info.flags, ~(1UL << bit), __ATOMIC_RELAXED);
}
inline bool test_and_clear_tsk_thread_flag(task_struct *t, unsigned int bit)
{
	return (__atomic_fetch_and(&t->thread_info.flags, ~(1UL << bit), __ATOMIC_RELAXED) >> bit) & 1;
}
inline bool test_tsk_need_resched(const task_struct *t) { return test_tsk_thread_flag(t, THREAD_FLAG_RESCHED); }
inline void set_tsk_need_resched(task_struct *t) { set_tsk_thread_flag(t, THREAD_FLAG_RESCHED); }
inline void clear_tsk_need_resched(task_struct *t) { clear_tsk_thread_flag(t, THREAD_FLAG_RESCHED); }
inline bool signal_pending(const task_struct *t) { return test_tsk_thread_flag(t, THREAD_FLAG_SIGNAL); }

inline bool need_resched() { return test_tsk_need_resched(current); }

// A sleeper's store of its state is ordered before its test of the
// condition it waits for (pairs with the waker's barrier).
#define __set_current_state(state) WRITE_ONCE(current->__state, (state))
#define set_current_state(state)                                  \
	do {                                                      \
		WRITE_ONCE(current->__state, (state));            \
		__atomic_thread_fence(__ATOMIC_SEQ_CST);          \
	} while (0)

// Descriptor and stack references.
inline task_struct *get_task_struct(task_struct *t)
{
	refcount_inc(&t->usage);
	return t;
}
void __put_task_struct(task_struct *t);
inline void put_task_struct(task_struct *t)
{
	if (refcount_dec_and_test(&t->usage))
		__put_task_struct(t);
}
void put_task_struct_rcu_user(task_struct *t);
void put_task_stack(task_struct *t);

// The scheduler's entry points.
void schedule();
void schedule_idle();
void schedule_preempt_disabled();
void preempt_schedule_irq();
[[noreturn]] void do_task_dead();
void yield();
void schedule_tail(task_struct *prev) __asm__("schedule_tail");
int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags);
int wake_up_process(task_struct *p);
int wake_up_state(task_struct *p, unsigned int state);
void wake_up_new_task(task_struct *p);
void wake_q_add(wake_q_head *head, task_struct *task);
void wake_q_add_safe(wake_q_head *head, task_struct *task);
void wake_up_q(wake_q_head *head);
unsigned long wait_task_inactive(task_struct *p, unsigned int match_state);
void kick_process(task_struct *p);
void scheduler_tick();
u64 task_sched_runtime(task_struct *p);
int sched_fork(unsigned long clone_flags, task_struct *p);
void sched_post_fork(task_struct *p);
void set_user_nice(task_struct *p, long nice);
void set_cpus_allowed_ptr_boot(task_struct *p, const cpumask_t *mask);
// Affinity: 0 or a negative error; returns once p runs on a CPU of mask.
int set_cpus_allowed_ptr(task_struct *p, const cpumask_t *new_mask);
// Replaces the mask of a task that cannot run meanwhile (caller holds its
// pi_lock, or it is inactive).
void do_set_cpus_allowed(task_struct *p, const cpumask_t *new_mask);
long sched_setaffinity(pid_t pid, const cpumask_t *in_mask);
long sched_getaffinity(pid_t pid, cpumask_t *mask);
// Pins the current task to its CPU; nests.
void migrate_disable();
void migrate_enable();
// Moves the current task to a better CPU before it runs a new program.
void sched_exec();
const cpumask *cpumask_of_one(unsigned int cpu);
bool sched_cpu_is_dying(unsigned int cpu);
void init_idle(task_struct *idle, int cpu);
void sched_init();
void sched_init_smp();
bool idle_cpu(int cpu);
unsigned int nr_iowait_cpu(int cpu);
// Timer placement and the kick for a CPU idling with its tick stopped.
int get_nohz_timer_target();
void wake_up_nohz_cpu(int cpu);
bool task_curr(const task_struct *p);
unsigned long nr_running();
u64 nr_context_switches();
[[noreturn]] void cpu_startup_entry(int state);
void sched_show_task(task_struct *p);
void show_state_filter(unsigned int state_filter);

inline void wake_q_init(wake_q_head *head)
{
	head->first = WAKE_Q_TAIL;
	head->lastp = &head->first;
	head->count = 0;
}

// Task list and process creation.
#define for_each_process(p) list_for_each_entry(p, &::zorka::init_task.tasks, tasks)

[[noreturn]] void do_exit(long code);
void force_sig_fault(int sig, int code, unsigned long addr);
void dump_stack();
void dump_stack_lvl(const char *log_lvl);
void show_regs_print_info(const char *log_lvl);

// The command name, copied under the task lock.
void __set_task_comm(task_struct *tsk, const char *from, bool exec);
inline void set_task_comm(task_struct *tsk, const char *from) { __set_task_comm(tsk, from, false); }

} // namespace zorka
