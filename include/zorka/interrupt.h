// What drivers use of the interrupt core: requesting and freeing lines
// (kernel/irq/manage.cpp), per-CPU lines and NMIs, enabling and disabling,
// softirqs and tasklets (kernel/softirq.cpp), affinity notifiers.
#pragma once

#include <zorka/percpu-defs.h>
#include <zorka/bottom_half.h>
#include <zorka/cpumask.h>
#include <zorka/hardirq.h>
#include <zorka/irq.h>
#include <zorka/irqdesc.h>
#include <zorka/kref.h>
#include <zorka/workqueue.h>

namespace zorka {

struct task_struct;

enum irqreturn : int {
	IRQ_NONE = 0,
	IRQ_HANDLED = 1,
	IRQ_WAKE_THREAD = 2,
};
using irqreturn_t = irqreturn;
inline irqreturn_t IRQ_RETVAL(bool x) { return x ? IRQ_HANDLED : IRQ_NONE; }

using irq_handler_t = irqreturn_t (*)(int irq, void *dev_id);

// Request flags, stored in the action.
constexpr unsigned long IRQF_TRIGGER_NONE = 0x0;
constexpr unsigned long IRQF_TRIGGER_RISING = 0x1;
constexpr unsigned long IRQF_TRIGGER_FALLING = 0x2;
constexpr unsigned long IRQF_TRIGGER_HIGH = 0x4;
constexpr unsigned long IRQF_TRIGGER_LOW = 0x8;
constexpr unsigned long IRQF_TRIGGER_MASK = 0xf;
constexpr unsigned long IRQF_SHARED = 0x80;
constexpr unsigned long IRQF_PROBE_SHARED = 0x100;
constexpr unsigned long __IRQF_TIMER = 0x200;
constexpr unsigned long IRQF_PERCPU = 0x400;
constexpr unsigned long IRQF_NOBALANCING = 0x800;
constexpr unsigned long IRQF_IRQPOLL = 0x1000;
constexpr unsigned long IRQF_ONESHOT = 0x2000;
constexpr unsigned long IRQF_NO_SUSPEND = 0x4000;
constexpr unsigned long IRQF_FORCE_RESUME = 0x8000;
constexpr unsigned long IRQF_NO_THREAD = 0x10000;
constexpr unsigned long IRQF_EARLY_RESUME = 0x20000;
constexpr unsigned long IRQF_COND_SUSPEND = 0x40000;
constexpr unsigned long IRQF_NO_AUTOEN = 0x80000;
constexpr unsigned long IRQF_NO_DEBUG = 0x100000;
constexpr unsigned long IRQF_TIMER = __IRQF_TIMER | IRQF_NO_SUSPEND | IRQF_NO_THREAD;
static_assert(IRQF_TIMER == 0x14200);

// request_any_context_irq results.
constexpr int IRQC_IS_HARDIRQ = 0;
constexpr int IRQC_IS_NESTED = 1;

// The number a missing interrupt is described with.
constexpr unsigned int IRQ_NOTCONNECTED = 1U << 31;

// Thread flags of an action (bit numbers).
constexpr unsigned int IRQTF_RUNTHREAD = 0;
constexpr unsigned int IRQTF_WARNED = 1;
constexpr unsigned int IRQTF_AFFINITY = 2;
constexpr unsigned int IRQTF_FORCED_THREAD = 3;
constexpr unsigned int IRQTF_READY = 4;

struct irqaction {
	irq_handler_t handler;
	void *dev_id;
	void *percpu_dev_id; // per-CPU pointer
	irqaction *next;
	irq_handler_t thread_fn;
	task_struct *thread;
	irqaction *secondary;
	unsigned int irq;
	unsigned int flags;
	unsigned long thread_flags;
	unsigned long thread_mask;
	const char *name;
	proc_dir_entry *dir;
};

// A CPU set given at allocation, and whether the kernel manages it.
struct irq_affinity_desc {
	cpumask mask;
	unsigned int is_managed : 1;
};

struct irq_affinity_notify {
	unsigned int irq;
	struct kref kref;
	work_struct work;
	void (*notify)(irq_affinity_notify *notify, const cpumask_t *mask);
	void (*release)(struct kref *ref);
};

// Requesting and freeing (kernel/irq/manage.cpp).
[[nodiscard]] int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
				       unsigned long flags, const char *name, void *dev);
[[nodiscard]] inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
				     const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev);
}
[[nodiscard]] int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					  const char *name, void *dev_id);
const void *free_irq(unsigned int irq, void *dev_id);
int can_request_irq(unsigned int irq, unsigned long irqflags);
void irq_wake_thread(unsigned int irq, void *dev_id);
void synchronize_irq(unsigned int irq);
bool synchronize_hardirq(unsigned int irq);
bool irq_has_action(unsigned int irq);
bool irq_check_status_bit(unsigned int irq, unsigned int bitmask);
irqreturn_t irq_default_primary_handler(int irq, void *dev_id);

// Per-CPU lines and NMIs.
[[nodiscard]] int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
				       const char *devname, void *percpu_dev_id);
[[nodiscard]] inline int request_percpu_irq(unsigned int irq, irq_handler_t handler, const char *devname,
					    void *percpu_dev_id)
{
	return __request_percpu_irq(irq, handler, 0, devname, percpu_dev_id);
}
int setup_percpu_irq(unsigned int irq, irqaction *new_action);
void free_percpu_irq(unsigned int irq, void *percpu_dev_id);
void remove_percpu_irq(unsigned int irq, irqaction *act);
void enable_percpu_irq(unsigned int irq, unsigned int type);
void disable_percpu_irq(unsigned int irq);
bool irq_percpu_is_enabled(unsigned int irq);
[[nodiscard]] int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			      void *dev_id);
const void *free_nmi(unsigned int irq, void *dev_id);
[[nodiscard]] int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name,
				     void *percpu_dev_id);
void free_percpu_nmi(unsigned int irq, void *percpu_dev_id);
int prepare_percpu_nmi(unsigned int irq);
void teardown_percpu_nmi(unsigned int irq);
void enable_percpu_nmi(unsigned int irq, unsigned int type);
void disable_percpu_nmi(unsigned int irq);

// Enabling, disabling, trigger, wake-up and chip state.
void disable_irq_nosync(unsigned int irq);
void disable_irq(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void enable_irq(unsigned int irq);
void disable_nmi_nosync(unsigned int irq);
void enable_nmi(unsigned int irq);
int irq_set_irq_wake(unsigned int irq, unsigned int on);
inline int enable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 1); }
inline int disable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 0); }
int irq_set_irqchip_state(unsigned int irq, irqchip_irq_state which, bool val);
int irq_get_irqchip_state(unsigned int irq, irqchip_irq_state which, bool *state);
int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info);
int irq_set_parent(int irq, int parent_irq);

// Affinity.
int irq_set_affinity(unsigned int irq, const cpumask *mask);
int irq_force_affinity(unsigned int irq, const cpumask *mask);
int irq_set_affinity_hint(unsigned int irq, const cpumask *m);
// Replaces the line's notifier (NULL removes it), dropping the old one's
// reference. -EINVAL when the line has no descriptor or is an NMI.
int irq_set_affinity_notifier(unsigned int irq, irq_affinity_notify *notify);
bool irq_can_set_affinity(unsigned int irq);
// The same, and the kernel does not manage the line's set.
bool irq_can_set_affinity_usr(unsigned int irq);
// Gives a line that is not started yet its allocation-time set;
// -EBUSY for a started or already managed line.
int irq_update_affinity_desc(unsigned int irq, irq_affinity_desc *affinity);
// CPU hotplug: moves every line off the outgoing CPU (called on it, with
// interrupts off), and brings managed lines back to a CPU coming online.
void irq_migrate_all_off_this_cpu();
int irq_affinity_online_cpu(unsigned int cpu);

// Softirq vectors: bit numbers of the pending mask; lower runs first.
enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS
};
static_assert(NR_SOFTIRQS == 10);

// The long-running vectors deferred while a real-time task waits.
constexpr unsigned int SOFTIRQ_NOW_MASK = (1U << HRTIMER_SOFTIRQ) | (1U << RCU_SOFTIRQ);
constexpr unsigned int LONG_SOFTIRQ_MASK = (1U << NET_TX_SOFTIRQ) | (1U << NET_RX_SOFTIRQ) |
					   (1U << BLOCK_SOFTIRQ) | (1U << IRQ_POLL_SOFTIRQ) |
					   (1U << TASKLET_SOFTIRQ);
static_assert(LONG_SOFTIRQ_MASK == 0x7c);

extern const char *const softirq_to_name[NR_SOFTIRQS];

struct softirq_action {
	void (*action)(softirq_action *h);
};

// Per CPU, one cache line; only its own CPU touches it, with interrupts off.
struct alignas(64) irq_cpustat_t {
	u32 __softirq_pending;
};

u32 local_softirq_pending();
void set_softirq_pending(u32 pending);
// This CPU's vectors being handled by the current pass (0 outside one).
u32 softirq_active_mask();
// The number of times a vector's handler ran on a CPU.
unsigned int kstat_softirqs_cpu(unsigned int irq, int cpu);

void open_softirq(int nr, void (*action)(softirq_action *));
void __raise_softirq_irqoff(unsigned int nr);
void raise_softirq_irqoff(unsigned int nr);
void raise_softirq(unsigned int nr);
void do_softirq();
void __do_softirq();
void softirq_init();

// The per-CPU softirq thread (none until kernel threads exist).
DECLARE_PER_CPU(task_struct *, ksoftirqd);
int ksoftirqd_should_run(unsigned int cpu);
void run_ksoftirqd(unsigned int cpu);
// "threadirqs": interrupt exit hands softirqs to ksoftirqd.
extern bool force_irqthreads_key;
inline bool force_irqthreads() { return __atomic_load_n(&force_irqthreads_key, __ATOMIC_RELAXED); }

// Tasklets.
constexpr unsigned int TASKLET_STATE_SCHED = 0;
constexpr unsigned int TASKLET_STATE_RUN = 1;

struct tasklet_struct {
	tasklet_struct *next;
	unsigned long state;
	int count; // atomic
	bool use_callback;
	union {
		void (*func)(unsigned long data);
		void (*callback)(tasklet_struct *t);
	};
	unsigned long data;
};

#define DECLARE_TASKLET(name, _callback)                                               \
	::zorka::tasklet_struct name = { .next = nullptr, .state = 0, .count = 0,      \
					 .use_callback = true, .callback = _callback, .data = 0 }

void tasklet_init(tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void tasklet_setup(tasklet_struct *t, void (*callback)(tasklet_struct *));
void __tasklet_schedule(tasklet_struct *t);
void __tasklet_hi_schedule(tasklet_struct *t);
void tasklet_kill(tasklet_struct *t);
void tasklet_unlock(tasklet_struct *t);
void tasklet_unlock_wait(tasklet_struct *t);
void tasklet_unlock_spin_wait(tasklet_struct *t);
int takeover_tasklets(unsigned int cpu);

inline bool tasklet_trylock(tasklet_struct *t) { return !test_and_set_bit(TASKLET_STATE_RUN, &t->state); }

inline void tasklet_schedule(tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_schedule(t);
}

inline void tasklet_hi_schedule(tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule(t);
}

inline void tasklet_disable_nosync(tasklet_struct *t)
{
	__atomic_fetch_add(&t->count, 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

inline void tasklet_disable_in_atomic(tasklet_struct *t)
{
	tasklet_disable_nosync(t);
	tasklet_unlock_spin_wait(t);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

inline void tasklet_disable(tasklet_struct *t)
{
	tasklet_disable_nosync(t);
	tasklet_unlock_wait(t);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

inline void tasklet_enable(tasklet_struct *t)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_fetch_sub(&t->count, 1, __ATOMIC_RELAXED);
}

} // namespace zorka
