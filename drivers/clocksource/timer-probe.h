// The device-tree timer drivers and what they need of the interrupt core.
#pragma once

#include <zorka/types.h>

namespace zorka {

struct device_node;
struct cpumask;

struct timer_of_entry {
	const char *compatible;
	int (*init)(device_node *np);
};

extern const timer_of_entry arch_timer_of_entries[];

void timer_probe();

// The interrupt core's (stand-ins in kernel/time/irq_hooks.cpp until it
// exists).
enum irqreturn : int { IRQ_NONE = 0, IRQ_HANDLED = 1, IRQ_WAKE_THREAD = 2 };
using irqreturn_t = irqreturn;
int request_percpu_irq(unsigned int irq, irqreturn_t (*handler)(int, void *),
		       const char *devname, void *percpu_dev_id);
void free_percpu_irq(unsigned int irq, void *percpu_dev_id);
void enable_percpu_irq(unsigned int irq, unsigned int type);
void disable_percpu_irq(unsigned int irq);
u32 irq_get_trigger_type(unsigned int irq);
int of_irq_get(device_node *dev, int index);
int of_irq_get_byname(device_node *dev, const char *name);

const cpumask *tick_cpumask_of(unsigned int cpu);

} // namespace zorka
