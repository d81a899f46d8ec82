// Interrupt affinity notifiers, least form (see <zorka/interrupt.h>).
#include <zorka/errno.h>
#include <zorka/interrupt.h>
#include <zorka/spinlock.h>

namespace zorka {

namespace {

struct irq_desc_least {
	irq_affinity_notify *affinity_notify;
};

constinit DEFINE_SPINLOCK(desc_lock);
constinit irq_desc_least irq_descs[NR_IRQS] ZORKA_GUARDED_BY(desc_lock) = {};

void irq_affinity_notify_work(work_struct *work)
{
	// Runs once the core calls notifiers on affinity changes.
	(void)work;
}

} // namespace

int irq_set_affinity_notifier(unsigned int irq, irq_affinity_notify *notify)
{
	if (irq >= NR_IRQS)
		return -EINVAL;

	if (notify) {
		notify->irq = irq;
		kref_initialise(&notify->kref);
		INIT_WORK(&notify->work, irq_affinity_notify_work);
	}

	irq_affinity_notify *old;
	{
		irqsave_guard g(&desc_lock);
		old = irq_descs[irq].affinity_notify;
		irq_descs[irq].affinity_notify = notify;
	}
	if (old)
		kref_put(&old->kref, old->release);
	return 0;
}

} // namespace zorka
