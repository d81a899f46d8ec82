// Interrupt entry and handler invocation: from a controller's hardware
// number to the handlers of the line.
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/hardirq.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/ratelimit.h>

#include "internals.h"

namespace zorka {

namespace {

DEFINE_PER_CPU(pt_regs *, __irq_regs);

// Dumps of unexpected interrupts: at most 5 per 5 seconds.
constinit DEFINE_RATELIMIT_STATE(irq_desc_ratelimit, 5 * HZ, 5);

} // namespace

pt_regs *get_irq_regs() { return __this_cpu_read(__irq_regs); }

pt_regs *set_irq_regs(pt_regs *new_regs)
{
	pt_regs *old = __this_cpu_read(__irq_regs);
	__this_cpu_write(__irq_regs, new_regs);
	return old;
}

void print_irq_desc(unsigned int irq, irq_desc *desc)
{
	if (!__ratelimit(&irq_desc_ratelimit))
		return;

	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, desc, desc->depth,
	       desc->irq_count, desc->irqs_unhandled);
	printk("->handle_irq():  %p, %pS\n", (void *)desc->handle_irq, (void *)desc->handle_irq);
	printk("->irq_data.chip(): %p, %pS\n", desc->irq_data_.chip, desc->irq_data_.chip);
	printk("->action(): %p\n", desc->action);
	if (desc->action)
		printk("->action->handler(): %p, %pS\n", (void *)desc->action->handler,
		       (void *)desc->action->handler);

	const struct {
		bool istate;
		unsigned int bit;
		const char *name;
	} bits[] = {
		{false, IRQ_LEVEL, "IRQ_LEVEL"},         {false, IRQ_PER_CPU, "IRQ_PER_CPU"},
		{false, IRQ_NOPROBE, "IRQ_NOPROBE"},     {false, IRQ_NOREQUEST, "IRQ_NOREQUEST"},
		{false, IRQ_NOTHREAD, "IRQ_NOTHREAD"},   {false, IRQ_NOAUTOEN, "IRQ_NOAUTOEN"},
		{true, IRQS_AUTODETECT, "IRQS_AUTODETECT"}, {true, IRQS_REPLAY, "IRQS_REPLAY"},
		{true, IRQS_WAITING, "IRQS_WAITING"},    {true, IRQS_PENDING, "IRQS_PENDING"},
	};
	for (const auto &b : bits) {
		unsigned int word = b.istate ? irqs_get(desc) : irq_settings_get(desc);
		if (word & b.bit)
			printk("%14s set\n", b.name);
	}
}

void handle_bad_irq(irq_desc *desc)
{
	unsigned int irq = desc->irq_data_.irq;
	print_irq_desc(irq, desc);
	kstat_incr_irqs_this_cpu(desc);
	__atomic_fetch_add(&irq_err_count, 1, __ATOMIC_RELAXED);
}

irqreturn_t irq_default_primary_handler(int, void *) { return IRQ_WAKE_THREAD; }

void __irq_wake_thread(irq_desc *desc, irqaction *action)
{
	// No thread, or one on its way out, would never run the work and
	// would leave synchronize_irq waiting on threads_active for ever.
	task_struct *t = action->thread;
	if (!t || (READ_ONCE(t->flags) & TF_EXITING))
		return;
	if (test_and_set_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;
	desc->threads_oneshot |= action->thread_mask;
	__atomic_fetch_add(&desc->threads_active, 1, __ATOMIC_RELAXED);
	irq_thread_wake(action);
}

irqreturn_t __handle_irq_event_percpu(irq_desc *desc, unsigned int *flags)
{
	irqreturn_t retval = IRQ_NONE;
	unsigned int irq = desc->irq_data_.irq;

	for (irqaction *action = desc->action; action; action = action->next) {
		irqreturn_t res = action->handler((int)irq, action->dev_id);

		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pS enabled interrupts\n", irq,
			      (void *)action->handler))
			local_irq_disable();

		switch (res) {
		case IRQ_WAKE_THREAD:
			if (unlikely(!action->thread_fn)) {
				if (!test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
					pr_warn("IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.",
						irq, action->name);
				break;
			}
			__irq_wake_thread(desc, action);
			*flags |= action->flags;
			break;
		case IRQ_HANDLED:
			*flags |= action->flags;
			break;
		default:
			break;
		}
		retval = (irqreturn_t)(retval | res);
	}
	return retval;
}

irqreturn_t handle_irq_event_percpu(irq_desc *desc)
{
	unsigned int flags = 0;
	irqreturn_t retval = __handle_irq_event_percpu(desc, &flags);
	// The entropy pool's interrupt input comes with the random driver's
	// fast pool.
	if (!irq_settings_no_debug(desc))
		note_interrupt(desc, retval);
	return retval;
}

irqreturn_t handle_irq_event(irq_desc *desc) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	irqs_clear(desc, IRQS_PENDING);
	irqd_set(&desc->irq_data_, IRQD_IRQ_INPROGRESS);
	spin_unlock(&desc->lock);

	irqreturn_t ret = handle_irq_event_percpu(desc);

	spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data_, IRQD_IRQ_INPROGRESS);
	return ret;
}

int handle_irq_desc(irq_desc *desc)
{
	if (!desc)
		return -EINVAL;
	// A line that must be handled in interrupt context never runs outside it.
	if (WARN_ON_ONCE(!in_hardirq() && irqd_test(&desc->irq_data_, IRQD_HANDLE_ENFORCE_IRQCTX)))
		return -EPERM;
	generic_handle_irq_desc(desc);
	return 0;
}

int generic_handle_irq(unsigned int irq) { return handle_irq_desc(irq_to_desc(irq)); }

int generic_handle_domain_irq(irq_domain *domain, unsigned int hwirq)
{
	return handle_irq_desc(irq_resolve_mapping(domain, hwirq));
}

int handle_domain_irq(irq_domain *domain, unsigned int hwirq, pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	int ret = 0;

	irq_desc *desc = irq_resolve_mapping(domain, hwirq);
	if (unlikely(!desc)) {
		ret = -EINVAL;
	} else if (irq_settings_is_raw(desc)) {
		generic_handle_irq_desc(desc);
	} else {
		irq_enter();
		generic_handle_irq_desc(desc);
		irq_exit();
	}

	set_irq_regs(old_regs);
	return ret;
}

int handle_domain_nmi(irq_domain *domain, unsigned int hwirq, pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	int ret = 0;

	WARN_ON_ONCE(!in_nmi());
	irq_desc *desc = irq_resolve_mapping(domain, hwirq);
	if (likely(desc))
		generic_handle_irq_desc(desc);
	else
		ret = -EINVAL;

	set_irq_regs(old_regs);
	return ret;
}

} // namespace zorka
