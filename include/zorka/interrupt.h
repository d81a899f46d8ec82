// Interrupt affinity notifiers.
//
// Least form until the interrupt core exists: a descriptor is only the
// notifier slot of each of the NR_IRQS lines, and nothing changes
// affinities yet, so notifiers are registered and released but not called.
#pragma once

#include <zorka/cpumask.h>
#include <zorka/kref.h>
#include <zorka/workqueue.h>

namespace zorka {

// The GIC lines of QEMU's virt machine.
constexpr unsigned int NR_IRQS = 288;

struct irq_affinity_notify {
	unsigned int irq;
	struct kref kref;
	work_struct work;
	void (*notify)(irq_affinity_notify *notify, const cpumask_t *mask);
	void (*release)(struct kref *ref);
};

// Replaces the line's notifier (NULL removes it), dropping the old one's
// reference. -EINVAL when the line has no descriptor.
int irq_set_affinity_notifier(unsigned int irq, irq_affinity_notify *notify);

} // namespace zorka
