// STAND-INS for the softirq layer, RCU's tick hook, irq_work and POSIX CPU
// timers, until their owners exist.
//
// Every definition here is weak: the owners' definitions replace them at
// link time, and this file is deleted once they all exist. Raised softirqs
// are only recorded; nothing runs them.
#include <zorka/preempt.h>
#include <zorka/smp.h>

#include "tick-internal.h"

namespace zorka {

namespace {
constinit u32 stand_in_pending = 0;
}

__attribute__((weak)) void open_softirq(int, void (*)(softirq_action *)) {}
__attribute__((weak)) void raise_softirq_irqoff(unsigned int nr)
{
	__atomic_fetch_or(&stand_in_pending, 1u << nr, __ATOMIC_RELAXED);
}
__attribute__((weak)) void raise_softirq(unsigned int nr) { raise_softirq_irqoff(nr); }
__attribute__((weak)) u32 local_softirq_pending()
{
	return __atomic_load_n(&stand_in_pending, __ATOMIC_RELAXED);
}
__attribute__((weak)) void rcu_sched_clock_irq(int) {}
__attribute__((weak)) int rcu_needs_cpu(u64, u64 *nextevt)
{
	*nextevt = 0x7fffffffffffffffULL;
	return 0;
}
__attribute__((weak)) void irq_work_tick() {}
__attribute__((weak)) bool irq_work_needs_cpu() { return false; }
__attribute__((weak)) void run_posix_cpu_timers() {}
__attribute__((weak)) void preempt_count_set(unsigned int count)
{
	WRITE_ONCE(__preempt_count, count);
}
__attribute__((weak)) int tick_user_mode() { return 0; }

} // namespace zorka

#ifndef ZORKA_HOST
#include <zorka/of.h>

namespace zorka {

enum irqreturn : int;
using irqreturn_t = irqreturn;

// Interrupt numbers are GIC INTIDs here (a PPI n of the tree is 16 + n);
// nothing is requested or delivered.
__attribute__((weak)) int of_irq_get(device_node *dev, int index)
{
	u32 type, num;
	if (of_property_read_u32_index(dev, "interrupts", (u32)index * 3, &type) ||
	    of_property_read_u32_index(dev, "interrupts", (u32)index * 3 + 1, &num))
		return 0;
	return (int)(num + (type == 1 ? 16 : 32));
}
__attribute__((weak)) int of_irq_get_byname(device_node *, const char *) { return 0; }
__attribute__((weak)) int request_percpu_irq(unsigned int, irqreturn_t (*)(int, void *),
					     const char *, void *)
{
	return 0;
}
__attribute__((weak)) void free_percpu_irq(unsigned int, void *) {}
__attribute__((weak)) void enable_percpu_irq(unsigned int, unsigned int) {}
__attribute__((weak)) void disable_percpu_irq(unsigned int) {}
__attribute__((weak)) u32 irq_get_trigger_type(unsigned int) { return 4; }

} // namespace zorka
#endif
