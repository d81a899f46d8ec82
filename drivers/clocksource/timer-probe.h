// The device-tree timer drivers.
#pragma once

#include <zorka/interrupt.h>
#include <zorka/irq.h>
#include <zorka/of_irq.h>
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

const cpumask *tick_cpumask_of(unsigned int cpu);

} // namespace zorka
