// Interrupt chips, flow handlers and interrupt start-up: the order in which
// a line is masked, acknowledged, handled and unmasked or ended, and the
// chip-level steps that request, free, enable and disable build on.
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/msi.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/ratelimit.h>
#include <zorka/smp.h>

#include "internals.h"

namespace zorka {

constinit unsigned long irq_err_count = 0;

namespace {

void noop(irq_data *) {}
unsigned int noop_ret(irq_data *) { return 0; }

void ack_bad(irq_data *data)
{
	irq_desc *desc = irq_data_to_desc(data);
	print_irq_desc(data->irq, desc);
	__atomic_fetch_add(&irq_err_count, 1, __ATOMIC_RELAXED);
}

irqreturn_t bad_chained_irq(int irq, void *)
{
	WARN_ONCE(true, "Chained irq %d should not call an action\n", irq);
	return IRQ_NONE;
}

inline bool chip_has(const irq_chip *chip, unsigned long flag) { return chip->flags & flag; }

} // namespace

namespace {

constexpr irq_chip make_no_irq_chip()
{
	irq_chip c{};
	c.name = "none";
	c.irq_startup = noop_ret;
	c.irq_shutdown = noop;
	c.irq_enable = noop;
	c.irq_disable = noop;
	c.irq_ack = ack_bad;
	c.flags = IRQCHIP_SKIP_SET_WAKE;
	return c;
}

constexpr irq_chip make_dummy_irq_chip()
{
	irq_chip c{};
	c.name = "dummy";
	c.irq_startup = noop_ret;
	c.irq_shutdown = noop;
	c.irq_enable = noop;
	c.irq_disable = noop;
	c.irq_ack = noop;
	c.irq_mask = noop;
	c.irq_unmask = noop;
	c.flags = IRQCHIP_SKIP_SET_WAKE;
	return c;
}

constexpr irqaction make_chained_action()
{
	irqaction a{};
	a.handler = bad_chained_irq;
	return a;
}

} // namespace

constinit const irq_chip no_irq_chip = make_no_irq_chip();
constinit const irq_chip dummy_irq_chip = make_dummy_irq_chip();
constinit irqaction chained_action = make_chained_action();

// ---- setters ----

int irq_set_chip(unsigned int irq, const irq_chip *chip)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->irq_data_.chip = const_cast<irq_chip *>(chip ? chip : &no_irq_chip);
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_irq_type(unsigned int irq, unsigned int type)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	int ret = __irq_set_trigger(desc, type);
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

int irq_set_handler_data(unsigned int irq, void *data)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->irq_common_data_.handler_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_chip_data(unsigned int irq, void *data)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->irq_data_.chip_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_msi_desc_off(unsigned int irq_base, unsigned int irq_offset, msi_desc *entry)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq_base + irq_offset, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	desc->irq_common_data_.msi_desc_ = entry;
	if (entry && !irq_offset)
		entry->irq = irq_base;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_msi_desc(unsigned int irq, msi_desc *entry) { return irq_set_msi_desc_off(irq, 0, entry); }

irq_data *irq_get_irq_data(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	return desc ? &desc->irq_data_ : nullptr;
}

irq_chip *irq_get_chip(unsigned int irq)
{
	irq_data *d = irq_get_irq_data(irq);
	return d ? d->chip : nullptr;
}

void *irq_get_chip_data(unsigned int irq)
{
	irq_data *d = irq_get_irq_data(irq);
	return d ? d->chip_data : nullptr;
}

void *irq_get_handler_data(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	return desc ? desc->irq_common_data_.handler_data : nullptr;
}

u32 irq_get_trigger_type(unsigned int irq)
{
	irq_data *d = irq_get_irq_data(irq);
	return d ? irqd_get_trigger_type(d) : 0;
}

namespace {

void __irq_do_set_handler(irq_desc *desc, irq_flow_handler_t handle, int is_chained, const char *name)
{
	if (!handle) {
		handle = handle_bad_irq;
	} else {
		irq_data *irq_data = &desc->irq_data_;
		// A handler needs a real chip somewhere down the hierarchy.
		while (irq_data) {
			if (irq_data->chip != &no_irq_chip)
				break;
			// The outermost level may stay "none" only for a
			// plain handler.
			if (WARN_ON(is_chained))
				return;
			irq_data = irq_data->parent_data;
		}
		if (WARN_ON(!irq_data || irq_data->chip == &no_irq_chip))
			return;
	}

	if (handle == handle_bad_irq) {
		if (desc->irq_data_.chip != &no_irq_chip)
			mask_ack_irq(desc);
		irqd_set(&desc->irq_data_, IRQD_IRQ_DISABLED);
		if (is_chained)
			desc->action = nullptr;
		desc->depth = 1;
	}
	desc->handle_irq = handle;
	desc->name = name;

	if (handle != handle_bad_irq && is_chained) {
		unsigned int type = irqd_get_trigger_type(&desc->irq_data_);
		// The chip's type setting may replace the flow handler: store
		// ours again after it.
		if (type != IRQ_TYPE_NONE) {
			__irq_set_trigger(desc, type);
			desc->handle_irq = handle;
		}
		irq_settings_set(desc, IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD);
		desc->action = &chained_action;
		irq_activate_and_startup(desc, true);
	}
}

} // namespace

void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return;
	__irq_do_set_handler(desc, handle, is_chained, name);
	irq_put_desc_busunlock(desc, flags);
}

void irq_set_chip_and_handler_name(unsigned int irq, const irq_chip *chip, irq_flow_handler_t handle,
				   const char *name)
{
	irq_set_chip(irq, chip);
	__irq_set_handler(irq, handle, 0, name);
}

void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return;
	desc->irq_common_data_.handler_data = data;
	__irq_do_set_handler(desc, handle, 1, nullptr);
	irq_put_desc_busunlock(desc, flags);
}

void irq_modify_status(unsigned int irq, unsigned long clr, unsigned long set)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return;

	// Asking for no-auto-enable on a line that is enabled already is a
	// mistake; the settings change anyway.
	WARN_ON_ONCE(!desc->depth && (set & IRQ_NOAUTOEN));

	unsigned int s = irq_settings_get(desc);
	s = (s & ~((unsigned int)clr & _IRQF_MODIFY_MASK)) | ((unsigned int)set & _IRQF_MODIFY_MASK);
	__atomic_store_n(&desc->status_use_accessors, s, __ATOMIC_RELAXED);

	irq_data *d = &desc->irq_data_;
	unsigned int trigger = irqd_get_trigger_type(d);
	irqd_clear(d, IRQD_NO_BALANCING | IRQD_PER_CPU | IRQD_TRIGGER_MASK | IRQD_LEVEL | IRQD_MOVE_PCNTXT);
	if (s & IRQ_NO_BALANCING)
		irqd_set(d, IRQD_NO_BALANCING);
	if (s & IRQ_PER_CPU)
		irqd_set(d, IRQD_PER_CPU);
	if (s & IRQ_MOVE_PCNTXT)
		irqd_set(d, IRQD_MOVE_PCNTXT);
	if (s & IRQ_LEVEL)
		irqd_set(d, IRQD_LEVEL);
	unsigned int tmp = s & IRQ_TYPE_SENSE_MASK;
	if (tmp != IRQ_TYPE_NONE)
		trigger = tmp;
	irqd_set(d, trigger);

	irq_put_desc_unlock(desc, flags);
}

// ---- chip-level steps ----

void mask_irq(irq_desc *desc)
{
	if (irqd_irq_masked(&desc->irq_data_))
		return;
	if (desc->irq_data_.chip->irq_mask) {
		desc->irq_data_.chip->irq_mask(&desc->irq_data_);
		irqd_set(&desc->irq_data_, IRQD_IRQ_MASKED);
	}
}

void unmask_irq(irq_desc *desc)
{
	if (!irqd_irq_masked(&desc->irq_data_))
		return;
	if (desc->irq_data_.chip->irq_unmask) {
		desc->irq_data_.chip->irq_unmask(&desc->irq_data_);
		irqd_clear(&desc->irq_data_, IRQD_IRQ_MASKED);
	}
}

void unmask_threaded_irq(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data_.chip;
	if (chip_has(chip, IRQCHIP_EOI_THREADED))
		chip->irq_eoi(&desc->irq_data_);
	unmask_irq(desc);
}

void mask_ack_irq(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data_.chip;
	if (chip->irq_mask_ack) {
		chip->irq_mask_ack(&desc->irq_data_);
		irqd_set(&desc->irq_data_, IRQD_IRQ_MASKED);
	} else {
		mask_irq(desc);
		if (chip->irq_ack)
			chip->irq_ack(&desc->irq_data_);
	}
}

void irq_enable(irq_desc *desc)
{
	if (!irqd_irq_disabled(&desc->irq_data_)) {
		unmask_irq(desc);
	} else {
		irqd_clear(&desc->irq_data_, IRQD_IRQ_DISABLED);
		if (desc->irq_data_.chip->irq_enable) {
			desc->irq_data_.chip->irq_enable(&desc->irq_data_);
			irqd_clear(&desc->irq_data_, IRQD_IRQ_MASKED);
		} else {
			unmask_irq(desc);
		}
	}
}

void __irq_disable(irq_desc *desc, bool mask)
{
	if (irqd_irq_disabled(&desc->irq_data_)) {
		if (mask)
			mask_irq(desc);
	} else {
		irqd_set(&desc->irq_data_, IRQD_IRQ_DISABLED);
		if (desc->irq_data_.chip->irq_disable) {
			desc->irq_data_.chip->irq_disable(&desc->irq_data_);
			irqd_set(&desc->irq_data_, IRQD_IRQ_MASKED);
		} else if (mask) {
			mask_irq(desc);
		}
	}
}

// Lazy unless the line asks otherwise: it stays unmasked until it fires.
void irq_disable(irq_desc *desc) { __irq_disable(desc, irq_settings_disable_unlazy(desc)); }

void irq_percpu_enable(irq_desc *desc, unsigned int cpu)
{
	irq_chip *chip = desc->irq_data_.chip;
	if (chip->irq_enable)
		chip->irq_enable(&desc->irq_data_);
	else
		chip->irq_unmask(&desc->irq_data_);
	cpumask_set_cpu(cpu, desc->percpu_enabled);
}

void irq_percpu_disable(irq_desc *desc, unsigned int cpu)
{
	irq_chip *chip = desc->irq_data_.chip;
	if (chip->irq_disable)
		chip->irq_disable(&desc->irq_data_);
	else
		chip->irq_mask(&desc->irq_data_);
	cpumask_clear_cpu(cpu, desc->percpu_enabled);
}

void irq_shutdown(irq_desc *desc)
{
	if (!irqd_is_started(&desc->irq_data_))
		return;
	desc->depth = 1;
	if (desc->irq_data_.chip->irq_shutdown) {
		desc->irq_data_.chip->irq_shutdown(&desc->irq_data_);
		irqd_set(&desc->irq_data_, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	} else {
		__irq_disable(desc, true);
	}
	irqd_clear(&desc->irq_data_, IRQD_IRQ_STARTED);
}

void irq_shutdown_and_deactivate(irq_desc *desc)
{
	irq_shutdown(desc);
	irq_domain_deactivate_irq(&desc->irq_data_);
}

int irq_activate(irq_desc *desc)
{
	irq_data *d = &desc->irq_data_;
	if (!irqd_affinity_is_managed(d))
		return irq_domain_activate_irq(d, false);
	return 0;
}

namespace {

int __irq_startup(irq_desc *desc)
{
	irq_data *d = &desc->irq_data_;
	int ret = 0;

	WARN_ON_ONCE(!irqd_is_activated(d));
	if (d->chip->irq_startup) {
		ret = (int)d->chip->irq_startup(d);
		irqd_clear(d, IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED);
	} else {
		irq_enable(desc);
	}
	irqd_set(d, IRQD_IRQ_STARTED);
	return ret;
}

enum { IRQ_STARTUP_NORMAL, IRQ_STARTUP_MANAGED, IRQ_STARTUP_ABORT };

int __irq_startup_managed(irq_desc *desc, const cpumask *aff, bool force)
{
	irq_data *d = &desc->irq_data_;
	if (!irqd_affinity_is_managed(d))
		return IRQ_STARTUP_NORMAL;

	irqd_clear(d, IRQD_MANAGED_SHUTDOWN);
	// No CPU of the line's set is online: it waits for one.
	if (cpumask_first_and(aff, cpu_online_mask) >= nr_cpu_ids) {
		WARN_ON_ONCE(force);
		return IRQ_STARTUP_ABORT;
	}
	if (WARN_ON(irq_domain_activate_irq(d, false)))
		return IRQ_STARTUP_ABORT;
	return IRQ_STARTUP_MANAGED;
}

} // namespace

int irq_startup(irq_desc *desc, bool resend, bool force)
{
	irq_data *d = &desc->irq_data_;
	const cpumask *aff = irq_data_get_affinity_mask(d);
	int ret = 0;

	desc->depth = 0;

	if (irqd_is_started(d)) {
		irq_enable(desc);
	} else {
		switch (__irq_startup_managed(desc, aff, force)) {
		case IRQ_STARTUP_NORMAL:
			if (chip_has(d->chip, IRQCHIP_AFFINITY_PRE_STARTUP))
				irq_setup_affinity(desc);
			ret = __irq_startup(desc);
			if (!chip_has(d->chip, IRQCHIP_AFFINITY_PRE_STARTUP))
				irq_setup_affinity(desc);
			break;
		case IRQ_STARTUP_MANAGED:
			irq_do_set_affinity(d, aff, false);
			ret = __irq_startup(desc);
			break;
		case IRQ_STARTUP_ABORT:
			irqd_set(d, IRQD_MANAGED_SHUTDOWN);
			return 0;
		}
	}
	if (resend)
		check_irq_resend(desc, false);
	return ret;
}

int irq_activate_and_startup(irq_desc *desc, bool resend)
{
	if (WARN_ON(irq_activate(desc)))
		return 0;
	return irq_startup(desc, resend, true);
}

// ---- the may-run test ----

bool irq_may_run(irq_desc *desc)
{
	const unsigned int mask = IRQD_IRQ_INPROGRESS | IRQD_WAKEUP_ARMED;
	irq_data *d = &desc->irq_data_;

	if (!irqd_test(d, mask)) {
		if (desc->no_suspend_depth && irqd_test(d, IRQD_WAKEUP_STATE))
			pr_warn("misconfigured IRQ %u %s\n", d->irq,
				desc->action && desc->action->name ? desc->action->name : "(unnamed)");
		return true;
	}
	if (irqd_test(d, IRQD_WAKEUP_ARMED)) {
		// Suspend comes with the power-management work: an armed line
		// fires only while suspended.
		irqd_clear(d, IRQD_WAKEUP_ARMED);
		irqs_set(desc, IRQS_SUSPENDED | IRQS_PENDING);
		desc->depth++;
		irq_disable(desc);
		return false;
	}
	if (!irqs_test(desc, IRQS_POLL_INPROGRESS))
		return false;
	return irq_wait_for_poll(desc);
}

// ---- flow handlers ----

void handle_simple_irq(irq_desc *desc) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock(&desc->lock);
	if (!irq_may_run(desc))
		goto out;
	irqs_clear(desc, IRQS_REPLAY | IRQS_WAITING);
	if (unlikely(!desc->action || irqd_irq_disabled(&desc->irq_data_))) {
		irqs_set(desc, IRQS_PENDING);
		goto out;
	}
	kstat_incr_irqs_this_cpu(desc);
	handle_irq_event(desc);
out:
	spin_unlock(&desc->lock);
}

void handle_untracked_irq(irq_desc *desc) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock(&desc->lock);
	if (!irq_may_run(desc))
		goto out;
	irqs_clear(desc, IRQS_REPLAY | IRQS_WAITING);
	if (unlikely(!desc->action || irqd_irq_disabled(&desc->irq_data_))) {
		irqs_set(desc, IRQS_PENDING);
		goto out;
	}
	irqs_clear(desc, IRQS_PENDING);
	irqd_set(&desc->irq_data_, IRQD_IRQ_INPROGRESS);
	spin_unlock(&desc->lock);
	{
		unsigned int flags = 0;
		__handle_irq_event_percpu(desc, &flags);
	}
	spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data_, IRQD_IRQ_INPROGRESS);
out:
	spin_unlock(&desc->lock);
}

namespace {

// Unmasks a level line after its handler unless a one-shot thread runs.
void cond_unmask_irq(irq_desc *desc)
{
	if (!irqd_irq_disabled(&desc->irq_data_) && irqd_irq_masked(&desc->irq_data_) && !desc->threads_oneshot)
		unmask_irq(desc);
}

void cond_unmask_eoi_irq(irq_desc *desc, irq_chip *chip)
{
	if (!irqs_test(desc, IRQS_ONESHOT)) {
		chip->irq_eoi(&desc->irq_data_);
		return;
	}
	if (!irqd_irq_disabled(&desc->irq_data_) && irqd_irq_masked(&desc->irq_data_) && !desc->threads_oneshot) {
		chip->irq_eoi(&desc->irq_data_);
		unmask_irq(desc);
	} else if (!chip_has(chip, IRQCHIP_EOI_THREADED)) {
		chip->irq_eoi(&desc->irq_data_);
	}
}

} // namespace

void handle_level_irq(irq_desc *desc) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock(&desc->lock);
	mask_ack_irq(desc);
	if (!irq_may_run(desc))
		goto out;
	irqs_clear(desc, IRQS_REPLAY | IRQS_WAITING);
	if (unlikely(!desc->action || irqd_irq_disabled(&desc->irq_data_))) {
		irqs_set(desc, IRQS_PENDING);
		goto out;
	}
	kstat_incr_irqs_this_cpu(desc);
	handle_irq_event(desc);
	cond_unmask_irq(desc);
out:
	spin_unlock(&desc->lock);
}

namespace {

// The fasteoi flow; `ack` acknowledges before running (the _ack variant).
void fasteoi_flow(irq_desc *desc, bool ack) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	irq_chip *chip = desc->irq_data_.chip;

	if (!irq_may_run(desc))
		goto out;
	irqs_clear(desc, IRQS_REPLAY | IRQS_WAITING);
	if (unlikely(!desc->action || irqd_irq_disabled(&desc->irq_data_))) {
		irqs_set(desc, IRQS_PENDING);
		mask_irq(desc);
		goto out;
	}
	kstat_incr_irqs_this_cpu(desc);
	if (irqs_test(desc, IRQS_ONESHOT))
		mask_irq(desc);
	if (ack)
		chip->irq_ack(&desc->irq_data_);
	handle_irq_event(desc);
	cond_unmask_eoi_irq(desc, chip);
	spin_unlock(&desc->lock);
	return;
out:
	if (!chip_has(chip, IRQCHIP_EOI_IF_HANDLED))
		chip->irq_eoi(&desc->irq_data_);
	spin_unlock(&desc->lock);
}

} // namespace

void handle_fasteoi_irq(irq_desc *desc) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock(&desc->lock);
	fasteoi_flow(desc, false);
}

void handle_fasteoi_ack_irq(irq_desc *desc) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock(&desc->lock);
	fasteoi_flow(desc, true);
}

void handle_fasteoi_mask_irq(irq_desc *desc) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock(&desc->lock);
	mask_ack_irq(desc);
	fasteoi_flow(desc, false);
}

void handle_edge_irq(irq_desc *desc) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock(&desc->lock);
	irqs_clear(desc, IRQS_REPLAY | IRQS_WAITING);

	if (!irq_may_run(desc) || irqd_irq_disabled(&desc->irq_data_) || !desc->action) {
		irqs_set(desc, IRQS_PENDING);
		mask_ack_irq(desc);
		goto out;
	}
	kstat_incr_irqs_this_cpu(desc);
	desc->irq_data_.chip->irq_ack(&desc->irq_data_);

	do {
		if (unlikely(!desc->action)) {
			mask_irq(desc);
			goto out;
		}
		// An edge that arrived while the handler ran (and was masked
		// by the CPU that saw it) is replayed here: unmask first.
		if (unlikely(irqs_test(desc, IRQS_PENDING))) {
			if (!irqd_irq_disabled(&desc->irq_data_) && irqd_irq_masked(&desc->irq_data_))
				unmask_irq(desc);
		}
		handle_irq_event(desc);
	} while (irqs_test(desc, IRQS_PENDING) && !irqd_irq_disabled(&desc->irq_data_));
out:
	spin_unlock(&desc->lock);
}

void handle_nested_irq(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;

	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	irqs_clear(desc, IRQS_REPLAY | IRQS_WAITING);
	irqaction *action = desc->action;
	if (unlikely(!action || irqd_irq_disabled(&desc->irq_data_))) {
		irqs_set(desc, IRQS_PENDING);
		spin_unlock_irqrestore(&desc->lock, flags);
		return;
	}
	kstat_incr_irqs_this_cpu(desc);
	irqd_set(&desc->irq_data_, IRQD_IRQ_INPROGRESS);
	spin_unlock_irqrestore(&desc->lock, flags);

	int ret = IRQ_NONE;
	for (; action; action = action->next)
		ret |= action->thread_fn((int)action->irq, action->dev_id);
	if (!irq_settings_no_debug(desc))
		note_interrupt(desc, (irqreturn_t)ret);

	spin_lock_irqsave(&desc->lock, flags);
	irqd_clear(&desc->irq_data_, IRQD_IRQ_INPROGRESS);
	spin_unlock_irqrestore(&desc->lock, flags);
}

void handle_percpu_irq(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data_.chip;
	kstat_incr_percpu_irq(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data_);
	handle_irq_event_percpu(desc);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data_);
}

void handle_percpu_devid_irq(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data_.chip;
	irqaction *action = desc->action;
	unsigned int irq = desc->irq_data_.irq;

	kstat_incr_percpu_irq(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data_);

	if (likely(action)) {
		void *dev_id = per_cpu_ptr(action->percpu_dev_id, smp_processor_id());
		action->handler((int)irq, dev_id);
	} else {
		unsigned int cpu = smp_processor_id();
		bool enabled = cpumask_test_cpu(cpu, desc->percpu_enabled);
		if (enabled)
			irq_percpu_disable(desc, cpu);
		pr_err_once("Spurious%s percpu IRQ%u on CPU%u\n", enabled ? " and unmasked" : "", irq, cpu);
	}

	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data_);
}

void handle_fasteoi_nmi(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data_.chip;
	irqaction *action = desc->action;
	kstat_incr_percpu_irq(desc);
	action->handler((int)desc->irq_data_.irq, action->dev_id);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data_);
}

void handle_percpu_devid_fasteoi_nmi(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data_.chip;
	irqaction *action = desc->action;
	kstat_incr_percpu_irq(desc);
	action->handler((int)desc->irq_data_.irq, per_cpu_ptr(action->percpu_dev_id, smp_processor_id()));
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data_);
}

// ---- CPU hooks, power references, MSI messages ----

namespace {

void irq_cpu_hook(bool online)
{
	unsigned int irq;
	for_each_active_irq(irq) {
		irq_desc *desc = irq_to_desc(irq);
		if (!desc)
			continue;
		unsigned long flags;
		spin_lock_irqsave(&desc->lock, flags);
		irq_chip *chip = desc->irq_data_.chip;
		void (*hook)(irq_data *) = online ? chip->irq_cpu_online : chip->irq_cpu_offline;
		if (hook && (!chip_has(chip, IRQCHIP_ONOFFLINE_ENABLED) || !irqd_irq_disabled(&desc->irq_data_)))
			hook(&desc->irq_data_);
		spin_unlock_irqrestore(&desc->lock, flags);
	}
}

} // namespace

void irq_cpu_online() { irq_cpu_hook(true); }
void irq_cpu_offline() { irq_cpu_hook(false); }

// Runtime power management comes with the device model: chips without a
// parent device need nothing.
int irq_chip_pm_get(irq_data *data)
{
	(void)data;
	return 0;
}

int irq_chip_pm_put(irq_data *data)
{
	(void)data;
	return 0;
}

int irq_chip_compose_msi_msg(irq_data *data, msi_msg *msg)
{
	for (irq_data *pos = data; pos; pos = pos->parent_data) {
		if (pos->chip && pos->chip->irq_compose_msi_msg) {
			pos->chip->irq_compose_msi_msg(pos, msg);
			return 0;
		}
	}
	return -ENOSYS;
}

// ---- hierarchy pass-through ----

void irq_chip_enable_parent(irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_enable)
		data->chip->irq_enable(data);
	else
		data->chip->irq_unmask(data);
}

void irq_chip_disable_parent(irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_disable)
		data->chip->irq_disable(data);
	else
		data->chip->irq_mask(data);
}

void irq_chip_ack_parent(irq_data *data) { data->parent_data->chip->irq_ack(data->parent_data); }
void irq_chip_mask_parent(irq_data *data) { data->parent_data->chip->irq_mask(data->parent_data); }
void irq_chip_mask_ack_parent(irq_data *data) { data->parent_data->chip->irq_mask_ack(data->parent_data); }
void irq_chip_unmask_parent(irq_data *data) { data->parent_data->chip->irq_unmask(data->parent_data); }
void irq_chip_eoi_parent(irq_data *data) { data->parent_data->chip->irq_eoi(data->parent_data); }

int irq_chip_set_affinity_parent(irq_data *data, const cpumask *dest, bool force)
{
	data = data->parent_data;
	return data->chip->irq_set_affinity ? data->chip->irq_set_affinity(data, dest, force) : -ENOSYS;
}

int irq_chip_set_type_parent(irq_data *data, unsigned int type)
{
	data = data->parent_data;
	return data->chip->irq_set_type ? data->chip->irq_set_type(data, type) : -ENOSYS;
}

int irq_chip_set_wake_parent(irq_data *data, unsigned int on)
{
	data = data->parent_data;
	if (chip_has(data->chip, IRQCHIP_SKIP_SET_WAKE))
		return 0;
	return data->chip->irq_set_wake ? data->chip->irq_set_wake(data, on) : -ENOSYS;
}

int irq_chip_set_vcpu_affinity_parent(irq_data *data, void *vcpu_info)
{
	data = data->parent_data;
	return data->chip->irq_set_vcpu_affinity ? data->chip->irq_set_vcpu_affinity(data, vcpu_info) : -ENOSYS;
}

int irq_chip_request_resources_parent(irq_data *data)
{
	data = data->parent_data;
	return data->chip->irq_request_resources ? data->chip->irq_request_resources(data) : -ENOSYS;
}

void irq_chip_release_resources_parent(irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_release_resources)
		data->chip->irq_release_resources(data);
}

int irq_chip_get_parent_state(irq_data *data, irqchip_irq_state which, bool *state)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_get_irqchip_state)
		return 0;
	return data->chip->irq_get_irqchip_state(data, which, state);
}

int irq_chip_set_parent_state(irq_data *data, irqchip_irq_state which, bool val)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_set_irqchip_state)
		return 0;
	return data->chip->irq_set_irqchip_state(data, which, val);
}

int irq_chip_retrigger_hierarchy(irq_data *data)
{
	for (data = data->parent_data; data; data = data->parent_data)
		if (data->chip && data->chip->irq_retrigger)
			return data->chip->irq_retrigger(data);
	return 0;
}

} // namespace zorka
