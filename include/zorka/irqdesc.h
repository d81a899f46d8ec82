// Interrupt descriptors and the interrupt-number space (kernel/irq/irqdesc.cpp).
//
// Every interrupt the kernel knows is a virtual number with one irq_desc,
// allocated from a fixed bitmap of IRQ_BITMAP_BITS numbers and found through
// a radix tree whose lookups are lock-free under RCU.
#pragma once

#include <zorka/irq.h>
#include <zorka/kobject.h>
#include <zorka/mutex.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>
#include <zorka/wait.h>

namespace zorka {

struct irqaction;
struct irq_affinity_notify;
struct irq_affinity_desc;
struct proc_dir_entry;

// The boot message's "NR_IRQS", and the largest number space.
constexpr unsigned int NR_IRQS = 64;
constexpr unsigned int IRQ_BITMAP_BITS = NR_IRQS + 8196;
static_assert(IRQ_BITMAP_BITS == 8260);

// One past the highest number that may be in use; only grows.
extern int nr_irqs;

// The istate word (irq_desc::core_internal_state__do_not_mess_with_it).
constexpr unsigned int IRQS_AUTODETECT = 0x1;
constexpr unsigned int IRQS_SPURIOUS_DISABLED = 0x2;
constexpr unsigned int IRQS_POLL_INPROGRESS = 0x8;
constexpr unsigned int IRQS_ONESHOT = 0x20;
constexpr unsigned int IRQS_REPLAY = 0x40;
constexpr unsigned int IRQS_WAITING = 0x80;
constexpr unsigned int IRQS_PENDING = 0x200;
constexpr unsigned int IRQS_SUSPENDED = 0x800;
constexpr unsigned int IRQS_TIMINGS = 0x1000;
constexpr unsigned int IRQS_NMI = 0x2000;

struct irq_desc {
	irq_common_data irq_common_data_;
	irq_data irq_data_;
	unsigned int *kstat_irqs; // per CPU
	irq_flow_handler_t handle_irq;
	irqaction *action;
	unsigned int status_use_accessors;
	unsigned int core_internal_state__do_not_mess_with_it;
	unsigned int depth;
	unsigned int wake_depth;
	unsigned int tot_count;
	unsigned int irq_count;
	unsigned long last_unhandled;
	unsigned int irqs_unhandled;
	int threads_handled; // atomic
	int threads_handled_last;
	raw_spinlock_t lock;
	cpumask *percpu_enabled;
	const cpumask *percpu_affinity;
	const cpumask *affinity_hint;
	irq_affinity_notify *affinity_notify;
	unsigned long threads_oneshot;
	int threads_active; // atomic
	wait_queue_head wait_for_threads;
	unsigned int nr_actions;
	unsigned int no_suspend_depth;
	unsigned int cond_suspend_depth;
	unsigned int force_resume_depth;
	proc_dir_entry *dir;
	rcu_head rcu;
	kobject kobj;
	mutex request_mutex;
	int parent_irq;
	module *owner;
	const char *name;
};

inline irq_data *irq_desc_get_irq_data(irq_desc *desc) { return &desc->irq_data_; }
inline irq_chip *irq_desc_get_chip(irq_desc *desc) { return desc->irq_data_.chip; }
inline void *irq_desc_get_chip_data(irq_desc *desc) { return desc->irq_data_.chip_data; }
inline void *irq_desc_get_handler_data(irq_desc *desc) { return desc->irq_common_data_.handler_data; }
inline unsigned int irq_desc_get_irq(irq_desc *desc) { return desc->irq_data_.irq; }
inline irq_desc *irq_data_to_desc(irq_data *data)
{
	return (irq_desc *)((char *)data->common - __builtin_offsetof(irq_desc, irq_common_data_));
}

// Runs the line's flow handler.
inline void generic_handle_irq_desc(irq_desc *desc) { desc->handle_irq(desc); }

// Lookup: lock-free under RCU or with the sparse mutex held.
irq_desc *irq_to_desc(unsigned int irq);

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, module *owner,
		      const irq_affinity_desc *affinity);
inline int irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node)
{
	return __irq_alloc_descs(irq, from, cnt, node, nullptr, nullptr);
}
inline int irq_alloc_desc(int node) { return irq_alloc_descs(-1, 1, 1, node); }
inline int irq_alloc_desc_at(unsigned int at, int node) { return irq_alloc_descs((int)at, at, 1, node); }
void irq_free_descs(unsigned int from, unsigned int cnt);
inline void irq_free_desc(unsigned int irq) { irq_free_descs(irq, 1); }
unsigned int irq_get_next_irq(unsigned int offset);
void irq_lock_sparse();
void irq_unlock_sparse();

#define for_each_active_irq(irq) \
	for (irq = ::zorka::irq_get_next_irq(0); irq < (unsigned int)::zorka::nr_irqs; \
	     irq = ::zorka::irq_get_next_irq(irq + 1))

// The per-CPU counters.
unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);
unsigned int kstat_irqs_usr(unsigned int irq);
void kstat_incr_irq_this_cpu(unsigned int irq);

// The number of interrupts each CPU has taken (the kstat sum).
unsigned long kstat_cpu_irqs_sum(unsigned int cpu);

// Boot: the number space and the preallocated descriptors.
int early_irq_init();

// The architecture's weak defaults.
int arch_probe_nr_irqs();
int arch_early_irq_init();
unsigned int arch_dynirq_lower_bound(unsigned int from);

// Entry into the flow handlers (kernel/irq/irqdesc.cpp).
int generic_handle_irq(unsigned int irq);
int handle_irq_desc(irq_desc *desc);
int generic_handle_domain_irq(irq_domain *domain, unsigned int hwirq);
int handle_domain_irq(irq_domain *domain, unsigned int hwirq, pt_regs *regs);
int handle_domain_nmi(irq_domain *domain, unsigned int hwirq, pt_regs *regs);

// The interrupted context's registers while an interrupt is handled.
pt_regs *get_irq_regs();
pt_regs *set_irq_regs(pt_regs *new_regs);

} // namespace zorka
