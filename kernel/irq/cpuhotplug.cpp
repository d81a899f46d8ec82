// Interrupts and CPU hotplug: lines leave a CPU that goes offline, and
// lines whose CPU set the kernel manages come back when one of their CPUs
// returns.
#include <zorka/cpumask.h>
#include <zorka/printk.h>
#include <zorka/ratelimit.h>
#include <zorka/sched/isolation.h>
#include <zorka/smp.h>

#include "internals.h"

namespace zorka {

namespace {

// Whether the line targets `cpu` and so has to move. A set that holds only
// offline CPUs (a move that went wrong earlier) is fixed on the way too.
bool irq_needs_fixup(irq_desc *desc, unsigned int cpu)
{
	const cpumask *m = &desc->irq_common_data_.effective_affinity;
	// A chip that keeps no effective set routes by the requested one.
	if (cpumask_empty(m))
		m = &desc->irq_common_data_.affinity;
	if (cpumask_any_but(m, cpu) < nr_cpu_ids && cpumask_first_and(m, cpu_online_mask) >= nr_cpu_ids) {
		pr_warn("Eff. affinity %*pbl of IRQ %u contains only offline CPUs after offlining CPU %u\n",
			(int)nr_cpu_ids, cpumask_bits(m), desc->irq_data_.irq, cpu);
		return true;
	}
	return cpumask_test_cpu(cpu, m);
}

constinit DEFINE_RATELIMIT_STATE(migrate_ratelimit, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

void migrate_one_irq(irq_desc *desc, unsigned int cpu)
{
	irq_data *d = &desc->irq_data_;
	if (!d->chip || !d->chip->irq_set_affinity)
		return;
	if (irqd_test(d, IRQD_PER_CPU) || !irqd_is_started(d) || !irq_needs_fixup(desc, cpu))
		return;

	const cpumask *affinity = &desc->irq_common_data_.affinity;
	if (cpumask_first_and(affinity, cpu_online_mask) >= nr_cpu_ids) {
		// The kernel spread a managed line over these CPUs on purpose:
		// it sleeps until one of them returns rather than moving.
		if (irqd_affinity_is_managed(d)) {
			irqd_set(d, IRQD_MANAGED_SHUTDOWN);
			irq_shutdown_and_deactivate(desc);
			return;
		}
		affinity = cpu_online_mask;
	}
	int err = irq_do_set_affinity(d, affinity, false);
	if (err && __ratelimit(&migrate_ratelimit))
		pr_warn("IRQ%u: set affinity failed(%d).\n", d->irq, err);
}

bool hk_should_isolate(irq_data *d, unsigned int cpu)
{
	if (!housekeeping_enabled(HK_FLAG_MANAGED_IRQ))
		return false;
	const cpumask *hk = housekeeping_cpumask(HK_FLAG_MANAGED_IRQ);
	if (cpumask_subset(&d->common->effective_affinity, hk))
		return false;
	return cpumask_test_cpu(cpu, hk);
}

void irq_restore_affinity_of_irq(irq_desc *desc, unsigned int cpu)
{
	irq_data *d = &desc->irq_data_;
	const cpumask *affinity = &desc->irq_common_data_.affinity;
	if (!irqd_affinity_is_managed(d) || !desc->action || !d->chip || !cpumask_test_cpu(cpu, affinity))
		return;
	if (irqd_test(d, IRQD_MANAGED_SHUTDOWN)) {
		irq_startup(desc, true, false);
		return;
	}
	// A line that targets one CPU at a time is already on a good one;
	// moving it would only churn, unless it sits on an isolated CPU.
	if (!irqd_test(d, IRQD_SINGLE_TARGET) || hk_should_isolate(d, cpu))
		irq_set_affinity_locked(d, affinity, false);
}

} // namespace

// Runs on the outgoing CPU with interrupts off, after it left the online
// mask, so that the chips choose among the CPUs that stay.
void irq_migrate_all_off_this_cpu()
{
	unsigned int cpu = smp_processor_id();
	unsigned int irq;
	for_each_active_irq(irq) {
		irq_desc *desc = irq_to_desc(irq);
		if (!desc)
			continue;
		spin_lock(&desc->lock);
		migrate_one_irq(desc, cpu);
		spin_unlock(&desc->lock);
	}
}

int irq_affinity_online_cpu(unsigned int cpu)
{
	irq_lock_sparse();
	unsigned int irq;
	for_each_active_irq(irq) {
		irq_desc *desc = irq_to_desc(irq);
		if (!desc)
			continue;
		spin_lock_irq(&desc->lock);
		irq_restore_affinity_of_irq(desc, cpu);
		spin_unlock_irq(&desc->lock);
	}
	irq_unlock_sparse();
	return 0;
}

} // namespace zorka
