// Requesting and freeing interrupts, handler threads, per-CPU lines and
// NMIs, enabling and disabling, trigger type, wake-up, chip state and
// affinity.
#include <asm/processor.h>
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/kthread.h>
#include <zorka/printk.h>
#include <zorka/rcupdate.h>
#include <zorka/sched/isolation.h>
#include <zorka/bitmap.h>
#include <zorka/slab.h>
#include <zorka/smp.h>
#include <zorka/task_work.h>

#include "internals.h"

namespace zorka {

// "threadirqs": forced threading of ordinary handlers.
constinit bool force_irqthreads_key = false;

#ifndef ZORKA_HOST
// The scheduler's affinity call. Until it can move a running task itself,
// this stand-in records the set, which placement honours from the next
// wake-up on.
int set_cpus_allowed_ptr(task_struct *p, const cpumask *new_mask);
__weak int set_cpus_allowed_ptr(task_struct *p, const cpumask *new_mask)
{
	if (cpumask_first_and(new_mask, cpu_online_mask) >= nr_cpu_ids)
		return -EINVAL;
	irqsave_guard g(&p->pi_lock);
	cpumask_copy(&p->cpus_mask, new_mask);
	p->nr_cpus_allowed = (int)cpumask_weight(new_mask);
	return 0;
}
#endif

namespace {

__init int setup_forced_irqthreads(char *)
{
	__atomic_store_n(&force_irqthreads_key, true, __ATOMIC_RELAXED);
	return 0;
}
early_param("threadirqs", setup_forced_irqthreads);

// ---- threaded handlers ----
//
// Every action with a thread function gets its own kernel thread, woken by
// the hard handler's IRQ_WAKE_THREAD; IRQTF_RUNTHREAD collapses several
// wake-ups before a run into one run.

irqreturn_t irq_nested_primary_handler(int irq, void *)
{
	WARN(true, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

irqreturn_t irq_forced_secondary_handler(int irq, void *)
{
	WARN(true, "Secondary action handler called for irq %d\n", irq);
	return IRQ_NONE;
}

int irq_setup_forced_threading(irqaction *new_action)
{
	if (!force_irqthreads())
		return 0;
	if (new_action->flags & (IRQF_NO_THREAD | IRQF_PERCPU | IRQF_ONESHOT))
		return 0;
	if (new_action->handler == irq_default_primary_handler)
		return 0;

	new_action->flags |= IRQF_ONESHOT;
	if (new_action->handler && new_action->thread_fn) {
		new_action->secondary = (irqaction *)kzalloc(sizeof(irqaction), GFP_KERNEL);
		if (!new_action->secondary)
			return -ENOMEM;
		new_action->secondary->handler = irq_forced_secondary_handler;
		new_action->secondary->thread_fn = new_action->thread_fn;
		new_action->secondary->dev_id = new_action->dev_id;
		new_action->secondary->irq = new_action->irq;
		new_action->secondary->name = new_action->name;
	}
	set_bit(IRQTF_FORCED_THREAD, &new_action->thread_flags);
	new_action->thread_fn = new_action->handler;
	new_action->handler = irq_default_primary_handler;
	return 0;
}

#ifndef ZORKA_HOST

void irq_finalize_oneshot(irq_desc *desc, irqaction *action) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (!irqs_test(desc, IRQS_ONESHOT) || action->handler == irq_forced_secondary_handler)
		return;
again:
	chip_bus_lock(desc);
	spin_lock_irq(&desc->lock);
	// The hard handler may be between waking us and leaving the line
	// masked: unmasking now would let the line fire into a half-done flow.
	if (unlikely(irqd_irq_inprogress(&desc->irq_data_))) {
		spin_unlock_irq(&desc->lock);
		chip_bus_sync_unlock(desc);
		cpu_relax();
		goto again;
	}
	// Woken again meanwhile: the next run finishes the one-shot cycle.
	if (!test_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
		desc->threads_oneshot &= ~action->thread_mask;
		if (!desc->threads_oneshot && !irqd_irq_disabled(&desc->irq_data_) &&
		    irqd_irq_masked(&desc->irq_data_))
			unmask_threaded_irq(desc);
	}
	spin_unlock_irq(&desc->lock);
	chip_bus_sync_unlock(desc);
}

irqreturn_t irq_thread_fn(irq_desc *desc, irqaction *action)
{
	irqreturn_t ret = action->thread_fn((int)action->irq, action->dev_id);
	if (ret == IRQ_HANDLED)
		__atomic_fetch_add(&desc->threads_handled, 1, __ATOMIC_RELAXED);
	irq_finalize_oneshot(desc, action);
	return ret;
}

// A forced-threaded handler was written for hard-interrupt context: give it
// that environment (no bottom halves, local interrupts off).
irqreturn_t irq_forced_thread_fn(irq_desc *desc, irqaction *action)
{
	local_bh_disable();
	unsigned long flags;
	local_irq_save(flags);
	irqreturn_t ret = irq_thread_fn(desc, action);
	local_irq_restore(flags);
	local_bh_enable();
	return ret;
}

void wake_threads_waitq(irq_desc *desc)
{
	if (__atomic_sub_fetch(&desc->threads_active, 1, __ATOMIC_ACQ_REL) == 0)
		wake_up(&desc->wait_for_threads);
}

void irq_wake_secondary(irq_desc *desc, irqaction *action)
{
	irqaction *secondary = action->secondary;
	if (WARN_ON_ONCE(!secondary))
		return;
	spin_lock_irq(&desc->lock);
	__irq_wake_thread(desc, secondary);
	spin_unlock_irq(&desc->lock);
}

// Moves the thread onto the CPUs its interrupt targets, so that the
// handler runs where the device's data is warm.
void irq_thread_check_affinity(irq_desc *desc, irqaction *action)
{
	if (!test_and_clear_bit(IRQTF_AFFINITY, &action->thread_flags))
		return;
	cpumask mask;
	spin_lock_irq(&desc->lock);
	cpumask_copy(&mask, &desc->irq_common_data_.effective_affinity);
	// A chip that keeps no effective set: its requested set is the best
	// hint there is.
	if (cpumask_empty(&mask))
		cpumask_copy(&mask, &desc->irq_common_data_.affinity);
	spin_unlock_irq(&desc->lock);
	// An empty set would leave the thread nowhere to run.
	if (!cpumask_empty(&mask))
		set_cpus_allowed_ptr(current, &mask);
}

// 0: run the handler once (a pending run is owed even to a thread being
// stopped); -1: stop.
int irq_wait_for_interrupt(irqaction *action)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			return test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags) ? 0 : -1;
		}
		if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
			__set_current_state(TASK_RUNNING);
			return 0;
		}
		schedule();
	}
}

// The exit callback of a handler thread that dies without being stopped:
// it must not leave synchronize_irq waiting or the line masked forever.
void irq_thread_dtor(callback_head *unused)
{
	(void)unused;
	task_struct *tsk = current;
	if (WARN_ON_ONCE(!(tsk->flags & TF_EXITING)))
		return;
	auto *action = (irqaction *)kthread_data(tsk);
	irq_desc *desc = irq_to_desc(action->irq);
	pr_err("genirq: exiting task \"%s\" (%d) is an active IRQ thread (irq %d)\n", tsk->comm, tsk->pid,
	       action->irq);
	if (!desc)
		return;
	if (test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		wake_threads_waitq(desc);
	irq_finalize_oneshot(desc, action);
}

int irq_thread(void *data)
{
	auto *action = (irqaction *)data;
	irq_desc *desc = irq_to_desc(action->irq);

	set_bit(IRQTF_READY, &action->thread_flags);
	wake_up(&desc->wait_for_threads);

	irqreturn_t (*handler_fn)(irq_desc *, irqaction *) =
		force_irqthreads() && test_bit(IRQTF_FORCED_THREAD, &action->thread_flags) ? irq_forced_thread_fn
											    : irq_thread_fn;
	callback_head on_exit_work;
	init_task_work(&on_exit_work, irq_thread_dtor);
	bool dtor_added = task_work_add(current, &on_exit_work, TWA_NONE) == 0;

	irq_thread_check_affinity(desc, action);
	while (!irq_wait_for_interrupt(action)) {
		irq_thread_check_affinity(desc, action);
		if (handler_fn(desc, action) == IRQ_WAKE_THREAD)
			irq_wake_secondary(desc, action);
		wake_threads_waitq(desc);
	}
	// A stopped thread is no accident: no clean-up at exit.
	if (dtor_added)
		task_work_cancel(current, irq_thread_dtor);
	return 0;
}

// The thread of an action, created asleep: it is woken once installation
// has succeeded.
int setup_irq_thread(irqaction *new_action, unsigned int irq, bool secondary)
{
	task_struct *t = secondary ? kthread_create(irq_thread, new_action, "irq/%d-s-%s", irq, new_action->name)
				   : kthread_create(irq_thread, new_action, "irq/%d-%s", irq, new_action->name);
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	// No real-time class exists: the highest fair priority stands in for
	// the FIFO priority handler threads would otherwise get.
	set_user_nice(t, MIN_NICE);
	get_task_struct(t);
	new_action->thread = t;
	set_bit(IRQTF_AFFINITY, &new_action->thread_flags);
	return 0;
}

void irq_stop_thread(irqaction *action)
{
	if (!action || !action->thread)
		return;
	kthread_stop(action->thread);
	put_task_struct(action->thread);
	action->thread = nullptr;
}

// Installation wakes each new thread and waits until it runs, so that a
// wake-up from the first interrupt cannot race with the thread's start.
void wake_up_and_wait_for_irq_thread_ready(irq_desc *desc, irqaction *action)
{
	if (!action || !action->thread)
		return;
	wake_up_process(action->thread);
	wait_event(desc->wait_for_threads, test_bit(IRQTF_READY, &action->thread_flags));
}

#else

// The host test platform runs no kernel threads: a threaded request fails
// there before it touches the line.
int setup_irq_thread(irqaction *, unsigned int, bool) { return -ENOSYS; }
void irq_stop_thread(irqaction *) {}
void wake_up_and_wait_for_irq_thread_ready(irq_desc *, irqaction *) {}

#endif

// ---- installation ----

bool irq_supports_nmi(irq_desc *desc)
{
	irq_data *d = &desc->irq_data_;
	// Only a root line can be an NMI, on a chip without a bus lock.
	if (d->parent_data)
		return false;
	if (d->chip->irq_bus_lock || d->chip->irq_bus_sync_unlock)
		return false;
	return d->chip->flags & IRQCHIP_SUPPORTS_NMI;
}

int irq_nmi_setup(irq_desc *desc)
{
	irq_chip *c = desc->irq_data_.chip;
	return c->irq_nmi_setup ? c->irq_nmi_setup(&desc->irq_data_) : -EINVAL;
}

void irq_nmi_teardown(irq_desc *desc)
{
	irq_chip *c = desc->irq_data_.chip;
	if (c->irq_nmi_teardown)
		c->irq_nmi_teardown(&desc->irq_data_);
}

int irq_request_resources(irq_desc *desc)
{
	irq_chip *c = desc->irq_data_.chip;
	return c->irq_request_resources ? c->irq_request_resources(&desc->irq_data_) : 0;
}

void irq_release_resources(irq_desc *desc)
{
	irq_chip *c = desc->irq_data_.chip;
	if (c->irq_release_resources)
		c->irq_release_resources(&desc->irq_data_);
}

// Suspend accounting (the suspend and resume code reads the depths).
void irq_pm_install_action(irq_desc *desc, irqaction *action)
{
	desc->nr_actions++;
	if (action->flags & IRQF_FORCE_RESUME)
		desc->force_resume_depth++;
	if (action->flags & IRQF_NO_SUSPEND)
		desc->no_suspend_depth++;
	else if (action->flags & IRQF_COND_SUSPEND)
		desc->cond_suspend_depth++;
}

void irq_pm_remove_action(irq_desc *desc, irqaction *action)
{
	desc->nr_actions--;
	if (action->flags & IRQF_FORCE_RESUME)
		desc->force_resume_depth--;
	if (action->flags & IRQF_NO_SUSPEND)
		desc->no_suspend_depth--;
	else if (action->flags & IRQF_COND_SUSPEND)
		desc->cond_suspend_depth--;
}

int __setup_irq(unsigned int irq, irq_desc *desc, irqaction *new_action) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (!desc)
		return -EINVAL;
	if (desc->irq_data_.chip == &no_irq_chip)
		return -ENOSYS;

	new_action->irq = irq;
	if (!(new_action->flags & IRQF_TRIGGER_MASK))
		new_action->flags |= irqd_get_trigger_type(&desc->irq_data_);

	bool nested = irq_settings_is_nested_thread(desc);
	if (nested) {
		if (!new_action->thread_fn)
			return -EINVAL;
		new_action->handler = irq_nested_primary_handler;
	} else if (irq_settings_can_thread(desc)) {
		int ret = irq_setup_forced_threading(new_action);
		if (ret)
			return ret;
	}

	if (new_action->thread_fn && !nested) {
		int ret = setup_irq_thread(new_action, irq, false);
		if (ret)
			return ret;
		if (new_action->secondary) {
			ret = setup_irq_thread(new_action->secondary, irq, true);
			if (ret) {
				irq_stop_thread(new_action);
				return ret;
			}
		}
	}

	if (desc->irq_data_.chip->flags & IRQCHIP_ONESHOT_SAFE)
		new_action->flags &= ~IRQF_ONESHOT;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);

	int ret = 0;
	if (!desc->action) {
		ret = irq_request_resources(desc);
		if (ret) {
			pr_err("genirq: Failed to request resources for %s (irq %d) on irqchip %s\n",
			       new_action->name, irq, desc->irq_data_.chip->name);
			goto out_bus_unlock;
		}
	}

	{
		unsigned long flags;
		spin_lock_irqsave(&desc->lock, flags);
		irqaction **old_ptr = &desc->action;
		irqaction *old = *old_ptr;
		unsigned long thread_mask = 0;
		bool shared = false;

		if (old) {
			if (irqs_test(desc, IRQS_NMI)) {
				pr_err("genirq: Invalid attempt to share NMI for %s (irq %d) on irqchip %s.\n",
				       new_action->name, irq, desc->irq_data_.chip->name);
				ret = -EINVAL;
				goto out_unlock;
			}
			unsigned int oldtype;
			if (irqd_test(&desc->irq_data_, IRQD_DEFAULT_TRIGGER_SET)) {
				oldtype = irqd_get_trigger_type(&desc->irq_data_);
			} else {
				oldtype = new_action->flags & IRQF_TRIGGER_MASK;
				irqd_set_trigger_type(&desc->irq_data_, oldtype);
			}
			if (!((old->flags & new_action->flags) & IRQF_SHARED) ||
			    (oldtype != (new_action->flags & IRQF_TRIGGER_MASK)) ||
			    ((old->flags ^ new_action->flags) & IRQF_ONESHOT) ||
			    ((old->flags ^ new_action->flags) & IRQF_PERCPU)) {
				if (!(new_action->flags & IRQF_PROBE_SHARED))
					pr_err("genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", irq,
					       new_action->flags, new_action->name, old->flags, old->name);
				ret = -EBUSY;
				goto out_unlock;
			}
			do {
				thread_mask |= old->thread_mask;
				old_ptr = &old->next;
				old = *old_ptr;
			} while (old);
			shared = true;
		}

		if (new_action->flags & IRQF_ONESHOT) {
			if (thread_mask == ~0UL) {
				ret = -EBUSY;
				goto out_unlock;
			}
			new_action->thread_mask = 1UL << ffz(thread_mask);
		} else if (new_action->handler == irq_default_primary_handler &&
			   !(desc->irq_data_.chip->flags & IRQCHIP_ONESHOT_SAFE)) {
			pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n",
			       new_action->name, irq);
			ret = -EINVAL;
			goto out_unlock;
		}

		if (!shared) {
			if (new_action->flags & IRQF_TRIGGER_MASK) {
				ret = __irq_set_trigger(desc, new_action->flags & IRQF_TRIGGER_MASK);
				if (ret)
					goto out_unlock;
			}
			ret = irq_activate(desc);
			if (ret)
				goto out_unlock;

			irqs_clear(desc, IRQS_AUTODETECT | IRQS_SPURIOUS_DISABLED | IRQS_ONESHOT | IRQS_WAITING);
			irqd_clear(&desc->irq_data_, IRQD_IRQ_INPROGRESS);
			if (new_action->flags & IRQF_PERCPU) {
				irqd_set(&desc->irq_data_, IRQD_PER_CPU);
				irq_settings_set(desc, IRQ_PER_CPU);
				if (new_action->flags & IRQF_NO_DEBUG)
					irq_settings_set(desc, IRQ_NO_DEBUG);
			}
			if (noirqdebug)
				irq_settings_set(desc, IRQ_NO_DEBUG);
			if (new_action->flags & IRQF_ONESHOT)
				irqs_set(desc, IRQS_ONESHOT);
			if (new_action->flags & IRQF_NOBALANCING) {
				irq_settings_set(desc, IRQ_NO_BALANCING);
				irqd_set(&desc->irq_data_, IRQD_NO_BALANCING);
			}
			if (!(new_action->flags & IRQF_NO_AUTOEN) && irq_settings_can_autoenable(desc)) {
				irq_startup(desc, true, false);
			} else {
				// Shared interrupts do not go well with disabling
				// auto enable: the sharing party might not expect it.
				WARN_ON_ONCE(new_action->flags & IRQF_SHARED);
				desc->depth = 1;
			}
		} else if (new_action->flags & IRQF_TRIGGER_MASK) {
			unsigned int nmsk = new_action->flags & IRQF_TRIGGER_MASK;
			unsigned int omsk = irqd_get_trigger_type(&desc->irq_data_);
			if (nmsk != omsk)
				pr_warn("genirq: irq %d uses trigger mode %u; requested %u\n", irq, omsk, nmsk);
		}

		*old_ptr = new_action;
		irq_pm_install_action(desc, new_action);
		desc->irq_count = 0;
		desc->irqs_unhandled = 0;
		if (shared && irqs_test(desc, IRQS_SPURIOUS_DISABLED)) {
			irqs_clear(desc, IRQS_SPURIOUS_DISABLED);
			__enable_irq(desc);
		}
		spin_unlock_irqrestore(&desc->lock, flags);
		chip_bus_sync_unlock(desc);
		mutex_unlock(&desc->request_mutex);
		wake_up_and_wait_for_irq_thread_ready(desc, new_action);
		wake_up_and_wait_for_irq_thread_ready(desc, new_action->secondary);
		// /proc/irq comes with the proc file system.
		return 0;

	out_unlock:
		spin_unlock_irqrestore(&desc->lock, flags);
		if (!desc->action)
			irq_release_resources(desc);
	}
out_bus_unlock:
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
	irq_stop_thread(new_action);
	irq_stop_thread(new_action->secondary);
	return ret;
}

irqaction *__free_irq(irq_desc *desc, void *dev_id) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned int irq = desc->irq_data_.irq;
	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);

	irqaction **action_ptr = &desc->action;
	irqaction *action;
	for (;;) {
		action = *action_ptr;
		if (!action) {
			WARN(true, "Trying to free already-free IRQ %d\n", irq);
			spin_unlock_irqrestore(&desc->lock, flags);
			chip_bus_sync_unlock(desc);
			mutex_unlock(&desc->request_mutex);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
		action_ptr = &action->next;
	}
	*action_ptr = action->next;
	irq_pm_remove_action(desc, action);

	if (!desc->action) {
		irq_settings_clr(desc, IRQ_DISABLE_UNLAZY);
		irq_shutdown(desc);
	}
	if (WARN_ON_ONCE(desc->affinity_hint))
		desc->affinity_hint = nullptr;

	spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);

	__synchronize_hardirq(desc, true);

	// A run still owed is done before the thread ends (the thread loop),
	// so nothing waits on the freed action afterwards.
	irq_stop_thread(action);
	irq_stop_thread(action->secondary);

	if (!desc->action) {
		chip_bus_lock(desc);
		spin_lock_irqsave(&desc->lock, flags);
		irq_domain_deactivate_irq(&desc->irq_data_);
		spin_unlock_irqrestore(&desc->lock, flags);
		irq_release_resources(desc);
		chip_bus_sync_unlock(desc);
	}
	mutex_unlock(&desc->request_mutex);
	kfree(action->secondary);
	return action;
}

} // namespace

void irq_thread_wake(irqaction *action)
{
	if (action->thread)
		wake_up_process(action->thread);
}

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long irqflags,
			 const char *devname, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (((irqflags & IRQF_SHARED) && !dev_id) || ((irqflags & IRQF_SHARED) && (irqflags & IRQF_NO_AUTOEN)) ||
	    (!(irqflags & IRQF_SHARED) && (irqflags & IRQF_COND_SUSPEND)) ||
	    ((irqflags & IRQF_NO_SUSPEND) && (irqflags & IRQF_COND_SUSPEND)))
		return -EINVAL;

	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (!irq_settings_can_request(desc) || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return -EINVAL;

	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	auto *action = (irqaction *)kzalloc(sizeof(irqaction), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = (unsigned int)irqflags;
	action->name = devname;
	action->dev_id = dev_id;

	int ret = irq_chip_pm_get(&desc->irq_data_);
	if (ret < 0) {
		kfree(action);
		return ret;
	}
	ret = __setup_irq(irq, desc, action);
	if (ret) {
		irq_chip_pm_put(&desc->irq_data_);
		kfree(action->secondary);
		kfree(action);
	}
	return ret;
}

int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	if (irq_settings_is_nested_thread(desc)) {
		int ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return !ret ? IRQC_IS_NESTED : ret;
	}
	int ret = request_irq(irq, handler, flags, name, dev_id);
	return !ret ? IRQC_IS_HARDIRQ : ret;
}

const void *free_irq(unsigned int irq, void *dev_id)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return nullptr;
	if (WARN_ON(desc->affinity_notify))
		desc->affinity_notify = nullptr;

	irqaction *action = __free_irq(desc, dev_id);
	if (!action)
		return nullptr;
	irq_chip_pm_put(&desc->irq_data_);
	const char *devname = action->name;
	kfree(action);
	return devname;
}

int can_request_irq(unsigned int irq, unsigned long irqflags)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return 0;
	int canrequest = 0;
	if (irq_settings_can_request(desc)) {
		if (!desc->action || (irqflags & desc->action->flags & IRQF_SHARED))
			canrequest = 1;
	}
	irq_put_desc_unlock(desc, flags);
	return canrequest;
}

void irq_wake_thread(unsigned int irq, void *dev_id)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return;
	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	for (irqaction *action = desc->action; action; action = action->next) {
		if (action->dev_id == dev_id) {
			if (action->thread_fn)
				__irq_wake_thread(desc, action);
			break;
		}
	}
	spin_unlock_irqrestore(&desc->lock, flags);
}

void __synchronize_hardirq(irq_desc *desc, bool sync_chip)
{
	bool inprogress;
	do {
		while (irqd_irq_inprogress(&desc->irq_data_))
			cpu_relax();
		unsigned long flags;
		spin_lock_irqsave(&desc->lock, flags);
		inprogress = irqd_irq_inprogress(&desc->irq_data_);
		if (!inprogress && sync_chip)
			__irq_get_irqchip_state(&desc->irq_data_, IRQCHIP_STATE_ACTIVE, &inprogress);
		spin_unlock_irqrestore(&desc->lock, flags);
	} while (inprogress);
}

bool synchronize_hardirq(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	if (desc) {
		__synchronize_hardirq(desc, false);
		return !__atomic_load_n(&desc->threads_active, __ATOMIC_RELAXED);
	}
	return true;
}

void synchronize_irq(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	__synchronize_hardirq(desc, true);
	wait_event(desc->wait_for_threads, !__atomic_load_n(&desc->threads_active, __ATOMIC_ACQUIRE));
}

bool irq_has_action(unsigned int irq)
{
	rcu_read_lock();
	irq_desc *desc = irq_to_desc(irq);
	bool res = desc && desc->action;
	rcu_read_unlock();
	return res;
}

bool irq_check_status_bit(unsigned int irq, unsigned int bitmask)
{
	rcu_read_lock();
	irq_desc *desc = irq_to_desc(irq);
	bool res = desc && (irq_settings_get(desc) & bitmask);
	rcu_read_unlock();
	return res;
}

// ---- enabling and disabling ----

void __disable_irq(irq_desc *desc)
{
	if (!desc->depth++)
		irq_disable(desc);
}

void __enable_irq(irq_desc *desc)
{
	switch (desc->depth) {
	case 0:
	err_out:
		WARN(true, "Unbalanced enable for IRQ %d\n", desc->irq_data_.irq);
		break;
	case 1:
		if (irqs_test(desc, IRQS_SUSPENDED))
			goto err_out;
		irq_settings_set(desc, IRQ_NOPROBE);
		// A line never started (no-auto-enable) is started now.
		irq_startup(desc, true, true);
		break;
	default:
		desc->depth--;
	}
}

namespace {

int __disable_irq_nosync(unsigned int irq)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	__disable_irq(desc);
	irq_put_desc_busunlock(desc, flags);
	return 0;
}

} // namespace

void disable_irq_nosync(unsigned int irq) { __disable_irq_nosync(irq); }

void disable_irq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		synchronize_irq(irq);
}

bool disable_hardirq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

void disable_nmi_nosync(unsigned int irq) { disable_irq_nosync(irq); }

void enable_irq(unsigned int irq)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return;
	if (WARN(!desc->irq_data_.chip, "enable_irq before setup/request_irq: irq %u\n", irq))
		goto out;
	__enable_irq(desc);
out:
	irq_put_desc_busunlock(desc, flags);
}

void enable_nmi(unsigned int irq) { enable_irq(irq); }

int __irq_set_trigger(irq_desc *desc, unsigned long flags)
{
	irq_chip *chip = desc->irq_data_.chip;
	irq_data *d = &desc->irq_data_;
	bool unmask = false;

	if (!chip || !chip->irq_set_type)
		return 0;

	if (chip->flags & IRQCHIP_SET_TYPE_MASKED) {
		if (!irqd_irq_masked(d))
			mask_irq(desc);
		if (!irqd_irq_disabled(d))
			unmask = true;
	}

	flags &= IRQ_TYPE_SENSE_MASK;
	int ret = chip->irq_set_type(d, (unsigned int)flags);

	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		irqd_clear(d, IRQD_TRIGGER_MASK);
		irqd_set(d, (u32)flags);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		flags = irqd_get_trigger_type(d);
		irq_settings_set_trigger_mask(desc, (unsigned int)flags);
		irqd_clear(d, IRQD_LEVEL);
		irq_settings_clr(desc, IRQ_LEVEL);
		if (flags & IRQ_TYPE_LEVEL_MASK) {
			irq_settings_set(desc, IRQ_LEVEL);
			irqd_set(d, IRQD_LEVEL);
		}
		ret = 0;
		break;
	default:
		pr_err("genirq: Setting trigger mode %lu for irq %u failed (%pS)\n", flags, d->irq,
		       (void *)chip->irq_set_type);
	}
	if (unmask)
		unmask_irq(desc);
	return ret;
}

// ---- wake-up, chip state, parent ----

namespace {

int set_irq_wake_real(irq_desc *desc, unsigned int on)
{
	irq_chip *chip = desc->irq_data_.chip;
	if (chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (!chip->irq_set_wake)
		return -ENXIO;
	return chip->irq_set_wake(&desc->irq_data_, on);
}

} // namespace

int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	int ret = 0;
	if (!desc)
		return -EINVAL;

	if (irqs_test(desc, IRQS_NMI)) {
		ret = -EINVAL;
		goto out;
	}
	if (on) {
		if (desc->wake_depth++ == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 0;
			else
				irqd_set(&desc->irq_data_, IRQD_WAKEUP_STATE);
		}
	} else {
		if (desc->wake_depth == 0) {
			WARN(true, "Unbalanced IRQ %d wake disable\n", irq);
		} else if (--desc->wake_depth == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 1;
			else
				irqd_clear(&desc->irq_data_, IRQD_WAKEUP_STATE);
		}
	}
out:
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

int __irq_get_irqchip_state(irq_data *data, irqchip_irq_state which, bool *state)
{
	int err = -EINVAL;
	do {
		irq_chip *chip = data->chip;
		if (WARN_ON_ONCE(!chip))
			return -ENODEV;
		if (chip->irq_get_irqchip_state)
			break;
		data = data->parent_data;
	} while (data);
	if (data)
		err = data->chip->irq_get_irqchip_state(data, which, state);
	return err;
}

int irq_get_irqchip_state(unsigned int irq, irqchip_irq_state which, bool *state)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	int err = __irq_get_irqchip_state(&desc->irq_data_, which, state);
	irq_put_desc_busunlock(desc, flags);
	return err;
}

int irq_set_irqchip_state(unsigned int irq, irqchip_irq_state which, bool val)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	irq_data *data = &desc->irq_data_;
	int err = -EINVAL;
	do {
		irq_chip *chip = data->chip;
		if (WARN_ON_ONCE(!chip)) {
			err = -ENODEV;
			goto out;
		}
		if (chip->irq_set_irqchip_state)
			break;
		data = data->parent_data;
	} while (data);
	if (data)
		err = data->chip->irq_set_irqchip_state(data, which, val);
out:
	irq_put_desc_busunlock(desc, flags);
	return err;
}

int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	int ret = -ENOSYS;
	for (irq_data *data = &desc->irq_data_; data; data = data->parent_data) {
		if (data->chip && data->chip->irq_set_vcpu_affinity) {
			ret = data->chip->irq_set_vcpu_affinity(data, vcpu_info);
			break;
		}
	}
	irq_put_desc_unlock(desc, flags);
	return ret;
}

int irq_set_parent(int irq, int parent_irq)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock((unsigned int)irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	desc->parent_irq = parent_irq;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

// ---- per-CPU lines ----

namespace {

int __setup_percpu(unsigned int irq, irq_desc *desc, irqaction *action)
{
	int ret = irq_chip_pm_get(&desc->irq_data_);
	if (ret < 0)
		return ret;
	ret = __setup_irq(irq, desc, action);
	if (ret)
		irq_chip_pm_put(&desc->irq_data_);
	return ret;
}

irqaction *__free_percpu_irq(unsigned int irq, void *dev_id)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;

	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);
	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	irqaction *action = desc->action;
	if (!action || action->percpu_dev_id != dev_id) {
		WARN(true, "Trying to free already-free IRQ %d\n", irq);
		spin_unlock_irqrestore(&desc->lock, flags);
		return nullptr;
	}
	if (!cpumask_empty(desc->percpu_enabled)) {
		WARN(true, "percpu IRQ %d still enabled on CPU%d!\n", irq, cpumask_first(desc->percpu_enabled));
		spin_unlock_irqrestore(&desc->lock, flags);
		return nullptr;
	}
	desc->action = nullptr;
	irqs_clear(desc, IRQS_NMI);
	spin_unlock_irqrestore(&desc->lock, flags);
	irq_chip_pm_put(&desc->irq_data_);
	return action;
}

} // namespace

int setup_percpu_irq(unsigned int irq, irqaction *act)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return -EINVAL;
	return __setup_percpu(irq, desc, act);
}

int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *devname,
			 void *dev_id)
{
	if (!dev_id)
		return -EINVAL;
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_settings_can_request(desc) || !irq_settings_is_per_cpu_devid(desc))
		return -EINVAL;
	if (flags && flags != IRQF_TIMER)
		return -EINVAL;

	auto *action = (irqaction *)kzalloc(sizeof(irqaction), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = (unsigned int)(flags | IRQF_PERCPU | IRQF_NO_SUSPEND);
	action->name = devname;
	action->percpu_dev_id = dev_id;

	int ret = __setup_percpu(irq, desc, action);
	if (ret)
		kfree(action);
	return ret;
}

void free_percpu_irq(unsigned int irq, void *dev_id)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return;
	chip_bus_lock(desc);
	kfree(__free_percpu_irq(irq, dev_id));
	chip_bus_sync_unlock(desc);
}

void remove_percpu_irq(unsigned int irq, irqaction *act)
{
	irq_desc *desc = irq_to_desc(irq);
	if (desc && irq_settings_is_per_cpu_devid(desc))
		__free_percpu_irq(irq, act->percpu_dev_id);
}

void enable_percpu_irq(unsigned int irq, unsigned int type)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;

	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		type = irqd_get_trigger_type(&desc->irq_data_);
	if (type != IRQ_TYPE_NONE) {
		int ret = __irq_set_trigger(desc, type);
		if (ret) {
			WARN(true, "failed to set type for IRQ%d\n", irq);
			goto out;
		}
	}
	irq_percpu_enable(desc, cpu);
out:
	irq_put_desc_unlock(desc, flags);
}

void enable_percpu_nmi(unsigned int irq, unsigned int type) { enable_percpu_irq(irq, type); }

bool irq_percpu_is_enabled(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return false;
	bool is_enabled = cpumask_test_cpu(cpu, desc->percpu_enabled);
	irq_put_desc_unlock(desc, flags);
	return is_enabled;
}

void disable_percpu_irq(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	irq_percpu_disable(desc, cpu);
	irq_put_desc_unlock(desc, flags);
}

void disable_percpu_nmi(unsigned int irq) { disable_percpu_irq(irq); }

// ---- NMIs ----

namespace {

const char *__cleanup_nmi(unsigned int irq, irq_desc *desc)
{
	const char *devname = nullptr;
	irqs_clear(desc, IRQS_NMI);
	if (!WARN_ON(desc->action == nullptr)) {
		irq_pm_remove_action(desc, desc->action);
		devname = desc->action->name;
		kfree(desc->action);
		desc->action = nullptr;
	}
	irq_settings_clr(desc, IRQ_DISABLE_UNLAZY);
	irq_shutdown_and_deactivate(desc);
	irq_release_resources(desc);
	irq_chip_pm_put(&desc->irq_data_);
	(void)irq;
	return devname;
}

} // namespace

int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long irqflags, const char *name, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (irqflags & (IRQF_SHARED | IRQF_COND_SUSPEND | IRQF_IRQPOLL))
		return -EINVAL;
	if (!(irqflags & IRQF_PERCPU))
		return -EINVAL;
	if (!handler)
		return -EINVAL;

	irq_desc *desc = irq_to_desc(irq);
	if (!desc || (irq_settings_can_autoenable(desc) && !(irqflags & IRQF_NO_AUTOEN)) ||
	    !irq_settings_can_request(desc) || WARN_ON(irq_settings_is_per_cpu_devid(desc)) ||
	    !irq_supports_nmi(desc))
		return -EINVAL;

	auto *action = (irqaction *)kzalloc(sizeof(irqaction), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = (unsigned int)(irqflags | IRQF_NO_THREAD | IRQF_NOBALANCING);
	action->name = name;
	action->dev_id = dev_id;

	int ret = irq_chip_pm_get(&desc->irq_data_);
	if (ret < 0) {
		kfree(action);
		return ret;
	}
	ret = __setup_irq(irq, desc, action);
	if (ret) {
		irq_chip_pm_put(&desc->irq_data_);
		kfree(action);
		return ret;
	}

	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	irqs_set(desc, IRQS_NMI);
	ret = irq_nmi_setup(desc);
	if (ret) {
		__cleanup_nmi(irq, desc);
		spin_unlock_irqrestore(&desc->lock, flags);
		return -EINVAL;
	}
	spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

const void *free_nmi(unsigned int irq, void *dev_id)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || WARN_ON(!irqs_test(desc, IRQS_NMI)) || WARN_ON(irq_settings_is_per_cpu_devid(desc)))
		return nullptr;
	(void)dev_id;
	if (WARN_ON(desc->depth == 0))
		disable_nmi_nosync(irq);

	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	irq_nmi_teardown(desc);
	const char *devname = __cleanup_nmi(irq, desc);
	spin_unlock_irqrestore(&desc->lock, flags);
	return devname;
}

int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name, void *dev_id)
{
	if (!handler)
		return -EINVAL;
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_settings_can_request(desc) || !irq_settings_is_per_cpu_devid(desc) ||
	    irq_settings_can_autoenable(desc) || !irq_supports_nmi(desc))
		return -EINVAL;
	if (irqs_test(desc, IRQS_NMI))
		return -EINVAL;

	auto *action = (irqaction *)kzalloc(sizeof(irqaction), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = (unsigned int)(IRQF_PERCPU | IRQF_NO_SUSPEND | IRQF_NO_THREAD | IRQF_NOBALANCING);
	action->name = name;
	action->percpu_dev_id = dev_id;

	int ret = __setup_percpu(irq, desc, action);
	if (ret) {
		kfree(action);
		return ret;
	}
	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	irqs_set(desc, IRQS_NMI);
	spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

void free_percpu_nmi(unsigned int irq, void *percpu_dev_id)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || !irq_settings_is_per_cpu_devid(desc))
		return;
	if (WARN_ON(!irqs_test(desc, IRQS_NMI)))
		return;
	kfree(__free_percpu_irq(irq, percpu_dev_id));
}

int prepare_percpu_nmi(unsigned int irq)
{
	WARN_ON(!in_atomic() && !irqs_disabled());
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return -EINVAL;
	int ret;
	if (WARN(!irqs_test(desc, IRQS_NMI), "prepare_percpu_nmi called for a non-NMI interrupt: irq %u\n", irq)) {
		ret = -EINVAL;
		goto out;
	}
	ret = irq_nmi_setup(desc);
	if (ret)
		pr_err("genirq: Failed to setup NMI delivery: irq %u\n", irq);
out:
	irq_put_desc_unlock(desc, flags);
	return ret;
}

void teardown_percpu_nmi(unsigned int irq)
{
	WARN_ON(!in_atomic() && !irqs_disabled());
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	if (!WARN_ON(!irqs_test(desc, IRQS_NMI)))
		irq_nmi_teardown(desc);
	irq_put_desc_unlock(desc, flags);
}

// ---- affinity ----

namespace {

// Scratch sets, too big for the stacks of the paths that need them.
constinit DEFINE_RAW_SPINLOCK(tmp_mask_lock);
constinit cpumask tmp_mask ZORKA_GUARDED_BY(tmp_mask_lock) = {};
constinit DEFINE_RAW_SPINLOCK(startup_mask_lock);
constinit cpumask startup_mask ZORKA_GUARDED_BY(startup_mask_lock) = {};

// "irqaffinity=": the CPUs that lines start on. The boot CPU always stays
// in, so that early lines have somewhere to go.
__init int irq_affinity_setup(char *str)
{
	cpumask m = {};
	if (bitmap_parselist(str, cpumask_bits(&m), 32) < 0)
		cpumask_clear(&m);
	cpumask_copy(&irq_default_affinity, &m);
	cpumask_set_cpu(smp_processor_id(), &irq_default_affinity);
	return 1;
}
__setup("irqaffinity=", irq_affinity_setup);

void irq_affinity_notify_work(work_struct *work)
{
	auto *notify = container_of(work, irq_affinity_notify, work);
	irq_desc *desc = irq_to_desc(notify->irq);
	if (desc) {
		cpumask mask;
		unsigned long flags;
		spin_lock_irqsave(&desc->lock, flags);
		cpumask_copy(&mask, &desc->irq_common_data_.affinity);
		spin_unlock_irqrestore(&desc->lock, flags);
		notify->notify(notify, &mask);
	}
	kref_put(&notify->kref, notify->release);
}

} // namespace

int irq_set_affinity_locked(irq_data *data, const cpumask *mask, bool force)
{
	irq_desc *desc = irq_data_to_desc(data);
	irq_chip *chip = data->chip;
	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	if (irqd_test(data, IRQD_AFFINITY_ON_ACTIVATE) && !irqd_is_activated(data)) {
		cpumask_copy(&desc->irq_common_data_.affinity, mask);
		irq_data_update_effective_affinity(data, mask);
		irqd_set(data, IRQD_AFFINITY_SET);
		return 0;
	}

	int ret = 0;
	if (!irqd_test(data, IRQD_SETAFFINITY_PENDING))
		ret = irq_do_set_affinity(data, mask, force);
	else
		irqd_set(data, IRQD_SETAFFINITY_PENDING);

	if (desc->affinity_notify) {
		kref_get(&desc->affinity_notify->kref);
		if (!schedule_work(&desc->affinity_notify->work))
			kref_put(&desc->affinity_notify->kref, desc->affinity_notify->release);
	}
	irqd_set(data, IRQD_AFFINITY_SET);
	return ret;
}

namespace {


int __irq_set_affinity(unsigned int irq, const cpumask *mask, bool force)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;
	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	int ret = irq_set_affinity_locked(&desc->irq_data_, mask, force);
	spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

} // namespace

int irq_do_set_affinity(irq_data *data, const cpumask *mask, bool force)
{
	irq_desc *desc = irq_data_to_desc(data);
	irq_chip *chip = data->chip;
	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	int ret;
	// A managed line stays off isolated CPUs while a housekeeping CPU of
	// its set is online to take it.
	if (irqd_affinity_is_managed(data) && housekeeping_enabled(HK_FLAG_MANAGED_IRQ)) {
		raw_spin_lock(&tmp_mask_lock);
		cpumask_and(&tmp_mask, mask, housekeeping_cpumask(HK_FLAG_MANAGED_IRQ));
		const cpumask *prog = cpumask_first_and(&tmp_mask, cpu_online_mask) < nr_cpu_ids ? &tmp_mask : mask;
		ret = chip->irq_set_affinity(data, prog, force);
		raw_spin_unlock(&tmp_mask_lock);
	} else {
		ret = chip->irq_set_affinity(data, mask, force);
	}
	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		cpumask_copy(&desc->irq_common_data_.affinity, mask);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		if (cpumask_empty(&data->common->effective_affinity))
			pr_warn_once("genirq: irq_chip %s did not update eff. affinity mask of irq %u\n",
				     chip->name, data->irq);
		irq_set_thread_affinity(desc);
		ret = 0;
		break;
	default:
		break;
	}
	return ret;
}

void irq_set_thread_affinity(irq_desc *desc)
{
	for (irqaction *action = desc->action; action; action = action->next)
		if (action->thread_fn)
			set_bit(IRQTF_AFFINITY, &action->thread_flags);
}

int irq_setup_affinity(irq_desc *desc)
{
	irq_data *d = &desc->irq_data_;
	if (irqd_test(d, IRQD_PER_CPU | IRQD_NO_BALANCING) || !d->chip || !d->chip->irq_set_affinity)
		return 0;

	raw_spin_lock(&startup_mask_lock);
	cpumask &mask = startup_mask;
	cpumask_copy(&mask, &irq_default_affinity);
	if (irqd_affinity_is_managed(d) || irqd_test(d, IRQD_AFFINITY_SET)) {
		if (cpumask_first_and(&desc->irq_common_data_.affinity, cpu_online_mask) < nr_cpu_ids)
			cpumask_copy(&mask, &desc->irq_common_data_.affinity);
		else
			irqd_clear(d, IRQD_AFFINITY_SET);
	}
	if (!cpumask_and(&mask, &mask, cpu_online_mask))
		cpumask_copy(&mask, cpu_online_mask);
	int ret = irq_do_set_affinity(d, &mask, false);
	raw_spin_unlock(&startup_mask_lock);
	return ret;
}

int irq_set_affinity(unsigned int irq, const cpumask *mask) { return __irq_set_affinity(irq, mask, false); }
int irq_force_affinity(unsigned int irq, const cpumask *mask) { return __irq_set_affinity(irq, mask, true); }

int irq_set_affinity_hint(unsigned int irq, const cpumask *m)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	desc->affinity_hint = m;
	irq_put_desc_unlock(desc, flags);
	if (m)
		__irq_set_affinity(irq, m, false);
	return 0;
}

bool irq_can_set_affinity(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	return desc && !irqd_test(&desc->irq_data_, IRQD_PER_CPU | IRQD_NO_BALANCING) && desc->irq_data_.chip &&
	       desc->irq_data_.chip->irq_set_affinity;
}

bool irq_can_set_affinity_usr(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	return irq_can_set_affinity(irq) && !irqd_affinity_is_managed(&desc->irq_data_);
}

int irq_update_affinity_desc(unsigned int irq, irq_affinity_desc *affinity) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	if (!desc)
		return -EINVAL;
	irq_data *d = &desc->irq_data_;
	int ret = 0;
	// The set of a running line belongs to the chip's routing now, and a
	// managed one to the kernel.
	if (irqd_is_started(d) || irqd_affinity_is_managed(d)) {
		ret = -EBUSY;
		goto out;
	}
	{
		bool activated = irqd_is_activated(d);
		if (activated)
			irq_domain_deactivate_irq(d);
		if (affinity->is_managed) {
			irqd_set(d, IRQD_AFFINITY_MANAGED);
			irqd_set(d, IRQD_MANAGED_SHUTDOWN);
		}
		cpumask_copy(&desc->irq_common_data_.affinity, &affinity->mask);
		if (activated)
			(void)irq_domain_activate_irq(d, false);
	}
out:
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

int irq_set_affinity_notifier(unsigned int irq, irq_affinity_notify *notify)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || irqs_test(desc, IRQS_NMI))
		return -EINVAL;

	if (notify) {
		notify->irq = irq;
		kref_initialise(&notify->kref);
		INIT_WORK(&notify->work, irq_affinity_notify_work);
	}

	irq_affinity_notify *old;
	{
		unsigned long flags;
		spin_lock_irqsave(&desc->lock, flags);
		old = desc->affinity_notify;
		desc->affinity_notify = notify;
		spin_unlock_irqrestore(&desc->lock, flags);
	}
	if (old) {
		if (cancel_work_sync(&old->work))
			kref_put(&old->kref, old->release);
		kref_put(&old->kref, old->release);
	}
	return 0;
}

} // namespace zorka
