// Inter-processor interrupts through interrupt domains: reserving virtual
// numbers for a set of target CPUs in an IPI domain, mapping a CPU to its
// hardware number, and sending through the chip.
#include <zorka/bitmap.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/memblock.h>
#include <zorka/printk.h>

#include "internals.h"

namespace zorka {

namespace {

bool domain_is_ipi_per_cpu(const irq_domain *d) { return d && (d->flags & IRQ_DOMAIN_FLAG_IPI_PER_CPU); }
bool domain_is_ipi_single(const irq_domain *d) { return d && (d->flags & IRQ_DOMAIN_FLAG_IPI_SINGLE); }
bool domain_is_ipi(const irq_domain *d) { return domain_is_ipi_per_cpu(d) || domain_is_ipi_single(d); }

// The line that serves `cpu` in a per-CPU reservation.
irq_data *ipi_line_of(irq_data *data, unsigned int cpu)
{
	return irq_get_irq_data(data->irq + cpu - data->common->ipi_offset);
}

// Whether a checked send may go ahead: dest a subset of the reservation,
// or (no dest) cpu in it.
int ipi_send_verify(irq_chip *chip, irq_data *data, const cpumask *dest, unsigned int cpu)
{
	if (!chip || !data)
		return -EINVAL;
	if (!chip->ipi_send_single && !chip->ipi_send_mask)
		return -EINVAL;
	if (cpu >= nr_cpu_ids)
		return -EINVAL;
	const cpumask *ipimask = &data->common->affinity;
	if (dest)
		return cpumask_subset(dest, ipimask) ? 0 : -EINVAL;
	return cpumask_test_cpu(cpu, ipimask) ? 0 : -EINVAL;
}

} // namespace

int irq_reserve_ipi(irq_domain *domain, const cpumask *dest)
{
	if (!domain || !domain_is_ipi(domain)) {
		pr_warn("genirq/ipi: Reservation on a non IPI domain\n");
		return -EINVAL;
	}
	if (!cpumask_subset(dest, cpu_possible_mask)) {
		pr_warn("genirq/ipi: Reservation is not in possible_cpu_mask\n");
		return -EINVAL;
	}
	unsigned int nr_irqs = cpumask_weight(dest);
	if (!nr_irqs) {
		pr_warn("genirq/ipi: Reservation for empty destination mask\n");
		return -EINVAL;
	}

	unsigned int offset;
	if (domain_is_ipi_single(domain)) {
		// One hardware interrupt serves every CPU.
		nr_irqs = 1;
		offset = 0;
	} else {
		// One line per CPU, consecutive: CPU c is line first + c - offset,
		// which only works for a range without holes.
		offset = cpumask_first(dest);
		unsigned int next =
			(unsigned int)find_next_zero_bit(cpumask_bits(dest), nr_cpu_ids, (unsigned long)offset + 1);
		if (next < nr_cpu_ids)
			next = cpumask_next((int)next, dest);
		if (next < nr_cpu_ids) {
			pr_warn("genirq/ipi: Destination mask has holes\n");
			return -EINVAL;
		}
	}

	int virq = irq_domain_alloc_descs(-1, nr_irqs, 0, NUMA_NO_NODE, nullptr);
	if (virq <= 0) {
		pr_warn("genirq/ipi: Can't reserve IPI, failed to alloc descs\n");
		return -ENOMEM;
	}
	// A failure here has released the descriptors already.
	virq = __irq_domain_alloc_irqs(domain, virq, nr_irqs, NUMA_NO_NODE, (void *)dest, true, nullptr);
	if (virq <= 0) {
		pr_warn("genirq/ipi: Can't reserve IPI, failed to alloc hw irqs\n");
		return -EBUSY;
	}

	for (unsigned int i = 0; i < nr_irqs; i++) {
		irq_data *data = irq_get_irq_data((unsigned int)virq + i);
		cpumask_copy(&data->common->affinity, dest);
		data->common->ipi_offset = offset;
		irq_modify_status((unsigned int)virq + i, 0, IRQ_NO_BALANCING);
	}
	return virq;
}

int irq_destroy_ipi(unsigned int irq, const cpumask *dest)
{
	irq_data *data = irq_get_irq_data(irq);
	if (!irq || !data)
		return -EINVAL;
	irq_domain *domain = data->domain;
	if (WARN_ON(domain == nullptr))
		return -EINVAL;
	if (!domain_is_ipi(domain)) {
		pr_warn("genirq/ipi: Trying to destroy a non IPI domain!\n");
		return -EINVAL;
	}
	if (WARN_ON(!cpumask_subset(dest, &data->common->affinity)))
		return -EINVAL;

	unsigned int nr_irqs = 1;
	if (domain_is_ipi_per_cpu(domain)) {
		irq = irq + cpumask_first(dest) - data->common->ipi_offset;
		nr_irqs = cpumask_weight(dest);
	}
	irq_domain_free_irqs(irq, nr_irqs);
	return 0;
}

irq_hw_number_t ipi_get_hwirq(unsigned int irq, unsigned int cpu)
{
	constexpr irq_hw_number_t none = ~(irq_hw_number_t)0;
	irq_data *data = irq_get_irq_data(irq);
	if (!data || cpu >= nr_cpu_ids)
		return none;
	if (!cpumask_test_cpu(cpu, &data->common->affinity))
		return none;
	if (domain_is_ipi_per_cpu(data->domain))
		data = ipi_line_of(data, cpu);
	return data ? data->hwirq : none;
}

int __ipi_send_single(irq_desc *desc, unsigned int cpu)
{
	irq_data *data = &desc->irq_data_;
	irq_chip *chip = data->chip;
	if (!chip->ipi_send_single) {
		cpumask one = {};
		cpumask_set_cpu(cpu, &one);
		chip->ipi_send_mask(data, &one);
		return 0;
	}
	if (domain_is_ipi_per_cpu(data->domain) && cpu != data->common->ipi_offset)
		data = ipi_line_of(data, cpu);
	chip->ipi_send_single(data, cpu);
	return 0;
}

int __ipi_send_mask(irq_desc *desc, const cpumask *dest)
{
	irq_data *data = &desc->irq_data_;
	irq_chip *chip = data->chip;
	if (chip->ipi_send_mask) {
		chip->ipi_send_mask(data, dest);
		return 0;
	}
	unsigned int cpu;
	if (domain_is_ipi_per_cpu(data->domain)) {
		for_each_cpu(cpu, dest)
			chip->ipi_send_single(ipi_line_of(data, cpu), cpu);
	} else {
		for_each_cpu(cpu, dest)
			chip->ipi_send_single(data, cpu);
	}
	return 0;
}

int ipi_send_single(unsigned int virq, unsigned int cpu)
{
	irq_desc *desc = irq_to_desc(virq);
	irq_data *data = desc ? &desc->irq_data_ : nullptr;
	irq_chip *chip = data ? data->chip : nullptr;
	if (WARN_ON_ONCE(ipi_send_verify(chip, data, nullptr, cpu)))
		return -EINVAL;
	return __ipi_send_single(desc, cpu);
}

int ipi_send_mask(unsigned int virq, const cpumask *dest)
{
	irq_desc *desc = irq_to_desc(virq);
	irq_data *data = desc ? &desc->irq_data_ : nullptr;
	irq_chip *chip = data ? data->chip : nullptr;
	if (WARN_ON_ONCE(ipi_send_verify(chip, data, dest, 0)))
		return -EINVAL;
	return __ipi_send_mask(desc, dest);
}

} // namespace zorka
