// Deferred work: work items run later, in process context, on worker
// threads shared by all workqueues that use the same pool.
#pragma once

#include <zorka/atomic.h>
#include <zorka/config.h>
#include <zorka/cpumask.h>
#include <zorka/list.h>
#include <zorka/timer.h>
#include <zorka/types.h>

namespace zorka {

struct work_struct;
struct task_struct;
struct workqueue_struct;
struct pool_workqueue;
using work_func_t = void (*)(work_struct *work);

// The state word of a work item. Low bits are flags; while WORK_STRUCT_PWQ
// is set bits 8-63 hold the pool_workqueue the item is queued on, else bits
// 5-35 hold the ID of the pool it last ran on.
constexpr unsigned long WORK_STRUCT_PENDING_BIT = 0;
constexpr unsigned long WORK_STRUCT_INACTIVE_BIT = 1;
constexpr unsigned long WORK_STRUCT_PWQ_BIT = 2;
constexpr unsigned long WORK_STRUCT_LINKED_BIT = 3;
constexpr unsigned long WORK_STRUCT_COLOR_SHIFT = 4;
constexpr unsigned long WORK_STRUCT_COLOR_BITS = 4;

constexpr unsigned long WORK_STRUCT_PENDING = 1UL << WORK_STRUCT_PENDING_BIT;
constexpr unsigned long WORK_STRUCT_INACTIVE = 1UL << WORK_STRUCT_INACTIVE_BIT;
constexpr unsigned long WORK_STRUCT_PWQ = 1UL << WORK_STRUCT_PWQ_BIT;
constexpr unsigned long WORK_STRUCT_LINKED = 1UL << WORK_STRUCT_LINKED_BIT;

constexpr int WORK_NR_COLORS = 1 << WORK_STRUCT_COLOR_BITS;
constexpr unsigned long WORK_STRUCT_FLAG_BITS = 8;
constexpr unsigned long WORK_STRUCT_FLAG_MASK = (1UL << WORK_STRUCT_FLAG_BITS) - 1;
constexpr unsigned long WORK_STRUCT_WQ_DATA_MASK = ~WORK_STRUCT_FLAG_MASK;

constexpr unsigned long WORK_OFFQ_CANCELING_BIT = 4;
constexpr unsigned long WORK_OFFQ_CANCELING = 1UL << WORK_OFFQ_CANCELING_BIT;
constexpr unsigned long WORK_OFFQ_POOL_SHIFT = 5;
constexpr unsigned long WORK_OFFQ_POOL_BITS = 31;
constexpr unsigned long WORK_OFFQ_POOL_NONE = (1UL << WORK_OFFQ_POOL_BITS) - 1;
constexpr unsigned long WORK_STRUCT_NO_POOL = WORK_OFFQ_POOL_NONE << WORK_OFFQ_POOL_SHIFT;
static_assert(WORK_STRUCT_NO_POOL == 0xFFFFFFFE0UL);

constexpr int WORK_CPU_UNBOUND = NR_CPUS;
constexpr unsigned int WORK_BUSY_PENDING = 1;
constexpr unsigned int WORK_BUSY_RUNNING = 2;
constexpr int WORKER_DESC_LEN = 24;

// Pure helpers on the state word and the flush colours.
constexpr unsigned long work_color_to_flags(int color)
{
	return (unsigned long)color << WORK_STRUCT_COLOR_SHIFT;
}
constexpr int get_work_color(unsigned long data)
{
	return (int)((data >> WORK_STRUCT_COLOR_SHIFT) & ((1UL << WORK_STRUCT_COLOR_BITS) - 1));
}
constexpr int work_next_color(int color) { return (color + 1) % WORK_NR_COLORS; }
constexpr unsigned long work_data_pwq_bits(unsigned long data)
{
	return (data & WORK_STRUCT_PWQ) ? (data & WORK_STRUCT_WQ_DATA_MASK) : 0;
}
// The pool ID recorded off queue, WORK_OFFQ_POOL_NONE for none; meaningless
// while the word holds a pwq.
constexpr unsigned long work_data_offq_pool(unsigned long data)
{
	return (data >> WORK_OFFQ_POOL_SHIFT) & WORK_OFFQ_POOL_NONE;
}
constexpr bool work_data_canceling(unsigned long data)
{
	return !(data & WORK_STRUCT_PWQ) && (data & WORK_OFFQ_CANCELING);
}

struct work_struct {
	atomic_long_t data;
	list_head entry;
	work_func_t func;
};

inline unsigned long *work_data_bits(work_struct *work) { return (unsigned long *)&work->data.counter; }
inline bool work_pending(work_struct *work)
{
	return __atomic_load_n(work_data_bits(work), __ATOMIC_RELAXED) & WORK_STRUCT_PENDING;
}

inline void INIT_WORK(work_struct *work, work_func_t func)
{
	atomic_long_set(&work->data, (long)WORK_STRUCT_NO_POOL);
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

struct delayed_work {
	work_struct work;
	timer_list timer;
	workqueue_struct *wq;
	int cpu;
};

struct rcu_work {
	work_struct work;
	rcu_head rcu;
	workqueue_struct *wq;
};

struct execute_work {
	work_struct work;
};

void delayed_work_timer_fn(timer_list *t);

inline void INIT_DELAYED_WORK(delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	timer_setup(&dwork->timer, delayed_work_timer_fn, TIMER_IRQSAFE);
	dwork->wq = nullptr;
	dwork->cpu = 0;
}
// Deferrable: the timer does not wake an idle CPU on its own.
inline void INIT_DEFERRABLE_WORK(delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	timer_setup(&dwork->timer, delayed_work_timer_fn, TIMER_IRQSAFE | TIMER_DEFERRABLE);
	dwork->wq = nullptr;
	dwork->cpu = 0;
}
inline void INIT_RCU_WORK(rcu_work *rwork, work_func_t func) { INIT_WORK(&rwork->work, func); }

inline delayed_work *to_delayed_work(work_struct *work) { return container_of(work, delayed_work, work); }
inline rcu_work *to_rcu_work(work_struct *work) { return container_of(work, rcu_work, work); }
inline bool delayed_work_pending(delayed_work *dwork) { return work_pending(&dwork->work); }

// Workqueue flags.
constexpr unsigned int WQ_UNBOUND = 0x2;
constexpr unsigned int WQ_FREEZABLE = 0x4;
constexpr unsigned int WQ_MEM_RECLAIM = 0x8;
constexpr unsigned int WQ_HIGHPRI = 0x10;
constexpr unsigned int WQ_CPU_INTENSIVE = 0x20;
constexpr unsigned int WQ_SYSFS = 0x40;
constexpr unsigned int WQ_POWER_EFFICIENT = 0x80;
constexpr unsigned int __WQ_DRAINING = 0x10000;
constexpr unsigned int __WQ_ORDERED = 0x20000;
constexpr unsigned int __WQ_LEGACY = 0x40000;
constexpr unsigned int __WQ_ORDERED_EXPLICIT = 0x80000;

constexpr int WQ_MAX_ACTIVE = 512;
constexpr int WQ_MAX_UNBOUND_PER_CPU = 4;
constexpr int WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2;
constexpr int WQ_NAME_LEN = 24;

// The largest max_active a workqueue may have.
constexpr int wq_max_active_limit(unsigned int flags, unsigned int possible_cpus)
{
	if (!(flags & WQ_UNBOUND))
		return WQ_MAX_ACTIVE;
	int per_cpu = (int)possible_cpus * WQ_MAX_UNBOUND_PER_CPU;
	return per_cpu > WQ_MAX_ACTIVE ? per_cpu : WQ_MAX_ACTIVE;
}

struct workqueue_attrs {
	int nice;
	cpumask_t cpumask;
	bool no_numa; // ignored when attributes are compared
};

extern workqueue_struct *system_wq;
extern workqueue_struct *system_highpri_wq;
extern workqueue_struct *system_long_wq;
extern workqueue_struct *system_unbound_wq;
extern workqueue_struct *system_freezable_wq;
extern workqueue_struct *system_power_efficient_wq;
extern workqueue_struct *system_freezable_power_efficient_wq;

[[gnu::format(printf, 1, 4)]] workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags,
								 int max_active, ...);
#define alloc_ordered_workqueue(fmt, flags, ...) \
	::zorka::alloc_workqueue(fmt, ::zorka::WQ_UNBOUND | ::zorka::__WQ_ORDERED | ::zorka::__WQ_ORDERED_EXPLICIT | (flags), 1, ##__VA_ARGS__)
#define create_workqueue(name) \
	::zorka::alloc_workqueue("%s", ::zorka::__WQ_LEGACY | ::zorka::WQ_MEM_RECLAIM, 1, (name))
#define create_singlethread_workqueue(name) \
	alloc_ordered_workqueue("%s", ::zorka::__WQ_LEGACY | ::zorka::WQ_MEM_RECLAIM, name)
void destroy_workqueue(workqueue_struct *wq);

workqueue_attrs *alloc_workqueue_attrs();
void free_workqueue_attrs(workqueue_attrs *attrs);
int apply_workqueue_attrs(workqueue_struct *wq, const workqueue_attrs *attrs);
int workqueue_set_unbound_cpumask(cpumask_t *cpumask);
void workqueue_set_max_active(workqueue_struct *wq, int max_active);

// Queueing: true when queued, false when the item was already pending.
bool queue_work_on(int cpu, workqueue_struct *wq, work_struct *work);
bool queue_work_node(int node, workqueue_struct *wq, work_struct *work);
bool queue_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *work, unsigned long delay);
bool mod_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long delay);
bool queue_rcu_work(workqueue_struct *wq, rcu_work *rwork);

void flush_workqueue(workqueue_struct *wq);
void drain_workqueue(workqueue_struct *wq);
bool flush_work(work_struct *work);
bool flush_delayed_work(delayed_work *dwork);
bool flush_rcu_work(rcu_work *rwork);
bool cancel_work_sync(work_struct *work);
bool cancel_delayed_work(delayed_work *dwork);
bool cancel_delayed_work_sync(delayed_work *dwork);

int schedule_on_each_cpu(work_func_t func);
int execute_in_process_context(work_func_t fn, execute_work *ew);
long work_on_cpu(int cpu, long (*fn)(void *), void *arg);
long work_on_cpu_safe(int cpu, long (*fn)(void *), void *arg);

bool current_is_workqueue_rescuer();
bool workqueue_congested(int cpu, workqueue_struct *wq);
unsigned int work_busy(work_struct *work);
work_struct *current_work();
[[gnu::format(printf, 1, 2)]] void set_worker_desc(const char *fmt, ...);
void print_worker_info(const char *log_lvl, task_struct *task);
void show_workqueue_state();
void wq_worker_comm(char *buf, size_t size, task_struct *task);
void wq_watchdog_touch(int cpu);

// Scheduler hooks for tasks with the workqueue-worker flag.
void wq_worker_running(task_struct *task);
void wq_worker_sleeping(task_struct *task);
work_func_t wq_worker_last_func(task_struct *task);

void freeze_workqueues_begin();
bool freeze_workqueues_busy();
void thaw_workqueues();

// Boot and CPU hotplug.
void workqueue_init_early();
void workqueue_init();
int workqueue_prepare_cpu(unsigned int cpu);
int workqueue_online_cpu(unsigned int cpu);
int workqueue_offline_cpu(unsigned int cpu);

inline bool queue_work(workqueue_struct *wq, work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
inline bool queue_delayed_work(workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
inline bool mod_delayed_work(workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
inline bool schedule_work_on(int cpu, work_struct *work) { return queue_work_on(cpu, system_wq, work); }
inline bool schedule_work(work_struct *work) { return queue_work(system_wq, work); }
inline bool schedule_delayed_work_on(int cpu, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(cpu, system_wq, dwork, delay);
}
inline bool schedule_delayed_work(delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}
inline void flush_scheduled_work() { flush_workqueue(system_wq); }

} // namespace zorka
