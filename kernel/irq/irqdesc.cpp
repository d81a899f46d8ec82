// Interrupt descriptors: the number space, allocation, lookup, freeing and
// the per-CPU counters.
#include <zorka/bitmap.h>
#include <zorka/errno.h>
#include <zorka/percpu.h>
#include <zorka/printk.h>
#include <zorka/radix-tree.h>
#include <zorka/rcupdate.h>
#include <zorka/slab.h>

#include "internals.h"

namespace zorka {

constinit int nr_irqs = NR_IRQS;
constinit cpumask irq_default_affinity = {};

namespace {

// sparse_irq_mutex serialises allocation and freeing; lookups are RCU.
constinit DEFINE_MUTEX(sparse_irq_mutex);
constinit DECLARE_BITMAP(allocated_irqs, IRQ_BITMAP_BITS) ZORKA_GUARDED_BY(sparse_irq_mutex) = {};
constinit RADIX_TREE(irq_desc_tree, GFP_KERNEL);
// The sysfs directory; descriptors are added under it once it exists.
constinit kobject *irq_kobj_base = nullptr;

// The number of interrupts each CPU took (the kstat sum).
DEFINE_PER_CPU(unsigned long, kstat_irqs_sum);

void irq_kobj_release(kobject *kobj)
{
	irq_desc *desc = container_of(kobj, irq_desc, kobj);
	free_percpu(desc->kstat_irqs);
	kfree(desc);
}

constexpr kobj_type make_irq_kobj_type()
{
	kobj_type t{};
	t.release = irq_kobj_release;
	return t;
}

constinit const kobj_type irq_kobj_type = make_irq_kobj_type();

irq_desc *alloc_desc(unsigned int irq, int node, unsigned int flags, const cpumask *affinity, module *owner)
{
	auto *desc = (irq_desc *)kzalloc(sizeof(irq_desc), GFP_KERNEL);
	if (!desc)
		return nullptr;
	desc->kstat_irqs = alloc_percpu(unsigned int);
	if (!desc->kstat_irqs) {
		kfree(desc);
		return nullptr;
	}
	spin_lock_init(&desc->lock);
	mutex_init(&desc->request_mutex);
	init_waitqueue_head(&desc->wait_for_threads);
	desc_set_defaults(irq, desc, node, affinity, owner);
	irqd_set(&desc->irq_data_, flags);
	kobject_init(&desc->kobj, &irq_kobj_type);
	return desc;
}

void irq_insert_desc(unsigned int irq, irq_desc *desc)
{
	// Nodes come from the normal allocation; a failure leaves the number
	// without a descriptor, which lookups report as unallocated.
	int ret = radix_tree_insert(&irq_desc_tree, irq, desc);
	WARN_ON(ret);
}

void delete_irq_desc(unsigned int irq) { radix_tree_delete(&irq_desc_tree, irq); }

void irq_sysfs_add(unsigned int irq, irq_desc *desc)
{
	if (irq_kobj_base && kobject_add(&desc->kobj, irq_kobj_base, "%d", irq))
		pr_warn("Failed to add kobject for irq %d\n", irq);
}

void irq_sysfs_del(irq_desc *desc)
{
	if (irq_kobj_base)
		kobject_del(&desc->kobj);
}

void delayed_free_desc(rcu_head *rhp)
{
	irq_desc *desc = container_of(rhp, irq_desc, rcu);
	kobject_put(&desc->kobj);
}

void free_desc(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	// The /proc/irq entries come with the proc file system.
	irq_sysfs_del(desc);
	delete_irq_desc(irq);
	call_rcu(&desc->rcu, delayed_free_desc);
}

int alloc_descs(unsigned int start, unsigned int cnt, int node, const irq_affinity_desc *affinity,
		module *owner) ZORKA_REQUIRES(sparse_irq_mutex)
{
	if (affinity) {
		for (unsigned int i = 0; i < cnt; i++)
			if (cpumask_empty(&affinity[i].mask))
				return -EINVAL;
	}

	for (unsigned int i = 0; i < cnt; i++) {
		const cpumask *mask = nullptr;
		unsigned int flags = 0;
		if (affinity) {
			if (affinity->is_managed)
				flags = IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN;
			mask = &affinity->mask;
			affinity++;
		}
		irq_desc *desc = alloc_desc(start + i, node, flags, mask, owner);
		if (!desc) {
			for (unsigned int j = i; j-- > 0;)
				free_desc(start + j);
			return -ENOMEM;
		}
		irq_insert_desc(start + i, desc);
		irq_sysfs_add(start + i, desc);
	}
	bitmap_set(allocated_irqs, start, cnt);
	return (int)start;
}

} // namespace

void desc_set_defaults(unsigned int irq, irq_desc *desc, int node, const cpumask *affinity, module *owner)
{
	(void)node;
	desc->irq_common_data_.handler_data = nullptr;
	desc->irq_common_data_.msi_desc_ = nullptr;
	desc->irq_data_.common = &desc->irq_common_data_;
	desc->irq_data_.irq = irq;
	desc->irq_data_.chip = const_cast<irq_chip *>(&no_irq_chip);
	desc->irq_data_.chip_data = nullptr;
	desc->status_use_accessors &= ~_IRQF_MODIFY_MASK;
	desc->status_use_accessors |= _IRQ_DEFAULT_INIT_FLAGS;
	irqd_set(&desc->irq_data_, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	desc->tot_count = 0;
	desc->name = nullptr;
	desc->owner = owner;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(desc->kstat_irqs, cpu) = 0;
	cpumask_copy(&desc->irq_common_data_.affinity, affinity ? affinity : &irq_default_affinity);
	cpumask_clear(&desc->irq_common_data_.effective_affinity);
}

irq_desc *irq_to_desc(unsigned int irq) { return (irq_desc *)radix_tree_lookup(&irq_desc_tree, irq); }

__weak int arch_probe_nr_irqs() { return 0; }
__weak int arch_early_irq_init() { return 0; }
__weak unsigned int arch_dynirq_lower_bound(unsigned int from) { return from; }

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, module *owner,
		      const irq_affinity_desc *affinity)
{
	if (!cnt)
		return -EINVAL;

	if (irq >= 0) {
		if (from > (unsigned int)irq)
			return -EINVAL;
		from = (unsigned int)irq;
	} else {
		from = arch_dynirq_lower_bound(from);
	}

	mutex_guard g(&sparse_irq_mutex);
	unsigned long start =
		bitmap_find_next_zero_area_off(allocated_irqs, IRQ_BITMAP_BITS, from, cnt, 0, 0);
	if (irq >= 0 && start != (unsigned long)irq)
		return -EEXIST;
	if (start + cnt > (unsigned long)nr_irqs) {
		if (start + cnt > IRQ_BITMAP_BITS)
			return -ENOMEM;
		nr_irqs = (int)(start + cnt);
	}
	return alloc_descs((unsigned int)start, cnt, node, affinity, owner);
}

void irq_free_descs(unsigned int from, unsigned int cnt)
{
	if (from >= (unsigned int)nr_irqs || from + cnt > (unsigned int)nr_irqs)
		return;

	mutex_guard g(&sparse_irq_mutex);
	for (unsigned int i = 0; i < cnt; i++)
		free_desc(from + i);
	bitmap_clear(allocated_irqs, from, cnt);
}

unsigned int irq_get_next_irq(unsigned int offset)
{
	if (offset >= (unsigned int)nr_irqs)
		return (unsigned int)nr_irqs;
	return (unsigned int)find_next_bit(allocated_irqs, (unsigned long)nr_irqs, offset);
}

void irq_lock_sparse() ZORKA_NO_THREAD_SAFETY_ANALYSIS { mutex_lock(&sparse_irq_mutex); }
void irq_unlock_sparse() ZORKA_NO_THREAD_SAFETY_ANALYSIS { mutex_unlock(&sparse_irq_mutex); }

int early_irq_init()
{
	if (cpumask_empty(&irq_default_affinity))
		cpumask_setall(&irq_default_affinity);

	int initcnt = arch_probe_nr_irqs();
	pr_info("NR_IRQS: %d, nr_irqs: %d, preallocated irqs: %d\n", (int)NR_IRQS, nr_irqs, initcnt);

	if (WARN_ON(nr_irqs > (int)IRQ_BITMAP_BITS))
		nr_irqs = IRQ_BITMAP_BITS;
	if (WARN_ON(initcnt > (int)IRQ_BITMAP_BITS))
		initcnt = IRQ_BITMAP_BITS;
	if (initcnt > nr_irqs)
		nr_irqs = initcnt;

	for (int i = 0; i < initcnt; i++) {
		irq_desc *desc = alloc_desc((unsigned int)i, 0, 0, nullptr, nullptr);
		mutex_guard g(&sparse_irq_mutex);
		bitmap_set(allocated_irqs, (unsigned int)i, 1);
		irq_insert_desc((unsigned int)i, desc);
	}
	return arch_early_irq_init();
}

irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	if (check & _IRQ_DESC_CHECK) {
		if ((check & _IRQ_DESC_PERCPU) && !irq_settings_is_per_cpu_devid(desc))
			return nullptr;
		if (!(check & _IRQ_DESC_PERCPU) && irq_settings_is_per_cpu_devid(desc))
			return nullptr;
	}
	if (bus)
		chip_bus_lock(desc);
	spin_lock_irqsave(&desc->lock, *flags);
	return desc;
}

void __irq_put_desc_unlock(irq_desc *desc, unsigned long flags, bool bus) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	spin_unlock_irqrestore(&desc->lock, flags);
	if (bus)
		chip_bus_sync_unlock(desc);
}

int irq_set_percpu_devid_partition(unsigned int irq, const cpumask *affinity)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || desc->percpu_enabled)
		return -EINVAL;
	desc->percpu_enabled = (cpumask *)kzalloc(sizeof(cpumask), GFP_KERNEL);
	if (!desc->percpu_enabled)
		return -ENOMEM;
	desc->percpu_affinity = affinity ? affinity : cpu_possible_mask;
	irq_settings_set(desc, IRQ_NOAUTOEN | IRQ_PER_CPU | IRQ_NOTHREAD | IRQ_NOPROBE | IRQ_PER_CPU_DEVID);
	return 0;
}

int irq_set_percpu_devid(unsigned int irq) { return irq_set_percpu_devid_partition(irq, nullptr); }

int irq_get_percpu_devid_partition(unsigned int irq, cpumask *affinity)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || !desc->percpu_enabled)
		return -EINVAL;
	if (affinity)
		cpumask_copy(affinity, desc->percpu_affinity);
	return 0;
}

void kstat_incr_irq_this_cpu(unsigned int irq) { kstat_incr_irqs_this_cpu(irq_to_desc(irq)); }

// Only this CPU increments its counters, with interrupts off.
void kstat_incr_irqs_this_cpu(irq_desc *desc)
{
	__this_cpu_add(*desc->kstat_irqs, 1);
	__this_cpu_add(kstat_irqs_sum, 1);
	__atomic_store_n(&desc->tot_count, desc->tot_count + 1, __ATOMIC_RELAXED);
}

void kstat_incr_percpu_irq(irq_desc *desc)
{
	__this_cpu_add(*desc->kstat_irqs, 1);
	__this_cpu_add(kstat_irqs_sum, 1);
}

unsigned long kstat_cpu_irqs_sum(unsigned int cpu) { return READ_ONCE(per_cpu(kstat_irqs_sum, cpu)); }

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	irq_desc *desc = irq_to_desc(irq);
	return desc && desc->kstat_irqs ? READ_ONCE(*per_cpu_ptr(desc->kstat_irqs, (unsigned int)cpu)) : 0;
}

unsigned int kstat_irqs_usr(unsigned int irq)
{
	rcu_read_lock();
	unsigned int sum = 0;
	irq_desc *desc = irq_to_desc(irq);
	if (desc && desc->kstat_irqs) {
		if (!irq_settings_test(desc, IRQ_PER_CPU | IRQ_PER_CPU_DEVID) && !irqs_test(desc, IRQS_NMI)) {
			sum = READ_ONCE(desc->tot_count);
		} else {
			unsigned int cpu;
			for_each_possible_cpu(cpu)
				sum += READ_ONCE(*per_cpu_ptr(desc->kstat_irqs, cpu));
		}
	}
	rcu_read_unlock();
	return sum;
}

} // namespace zorka
