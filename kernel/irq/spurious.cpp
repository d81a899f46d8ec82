// Interrupts nobody expects: the detector that disables a line which keeps
// firing unhandled and then polls it, and the misrouted-interrupt search.
#include <zorka/bug.h>
#include <zorka/init.h>
#include <zorka/jiffies.h>
#include <zorka/moduleparam.h>
#include <zorka/printk.h>
#include <asm/processor.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/timer.h>

#include "internals.h"

namespace zorka {

// "spurious.noirqdebug" (or "noirqdebug"): when set, every line gets
// IRQ_NO_DEBUG at its first request and is never disabled here.
constinit bool noirqdebug = false;

namespace {

constinit int irqfixup = 0;

// Constants at HZ 250: the unhandled window, the check period, the
// threshold and the poll interval.
constexpr unsigned long UNHANDLED_WINDOW = HZ / 10;
constexpr unsigned int CHECK_PERIOD = 100000;
constexpr unsigned int DISABLE_THRESHOLD = 99900;
constexpr unsigned long POLL_SPURIOUS_IRQ_INTERVAL = HZ / 10;
static_assert(UNHANDLED_WINDOW == 25 && POLL_SPURIOUS_IRQ_INTERVAL == 25);

constexpr int SPURIOUS_DEFERRED = (int)0x80000000;

// Reports of bogus return values: 100 for the whole run.
constinit int bad_return_budget = 100;

constinit int irq_poll_active = 0; // atomic
constinit int irq_poll_cpu = 0;
constinit timer_list poll_spurious_irq_timer = {};
constinit bool poll_timer_ready = false;

void __report_bad_irq(irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq = desc->irq_data_.irq;
	if ((unsigned int)action_ret > (IRQ_HANDLED | IRQ_WAKE_THREAD))
		printk(KERN_ERR "irq event %d: bogus return value %x\n", irq, (unsigned int)action_ret);
	else
		printk(KERN_ERR "irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	printk(KERN_ERR "handlers:\n");

	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	for (irqaction *action = desc->action; action; action = action->next) {
		printk(KERN_ERR "[<%p>] %ps", (void *)action->handler, (void *)action->handler);
		if (action->thread_fn)
			printk(KERN_CONT " threaded [<%p>] %ps", (void *)action->thread_fn, (void *)action->thread_fn);
		printk(KERN_CONT "\n");
	}
	spin_unlock_irqrestore(&desc->lock, flags);
}

void report_bad_irq(irq_desc *desc, irqreturn_t action_ret)
{
	if (bad_return_budget > 0) {
		bad_return_budget--;
		__report_bad_irq(desc, action_ret);
	}
}

// Runs one line's handlers from a poll; 1 when one of them handled it.
bool try_one_irq(irq_desc *desc, bool force) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	irqreturn_t ret = IRQ_NONE;

	spin_lock(&desc->lock);
	if (irq_settings_test(desc, IRQ_PER_CPU | IRQ_NESTED_THREAD | IRQ_IS_POLLED))
		goto out;
	if (irqd_irq_disabled(&desc->irq_data_) && !force)
		goto out;
	{
		irqaction *action = desc->action;
		if (!action || !(action->flags & IRQF_SHARED) || (action->flags & __IRQF_TIMER))
			goto out;
	}
	if (irqd_irq_inprogress(&desc->irq_data_)) {
		irqs_set(desc, IRQS_PENDING);
		goto out;
	}
	irqs_set(desc, IRQS_POLL_INPROGRESS);
	do {
		if (handle_irq_event(desc) == IRQ_HANDLED)
			ret = IRQ_HANDLED;
	} while (irqs_test(desc, IRQS_PENDING) && desc->action);
	irqs_clear(desc, IRQS_POLL_INPROGRESS);
out:
	spin_unlock(&desc->lock);
	return ret == IRQ_HANDLED;
}

void poll_spurious_irqs(timer_list *)
{
	if (__atomic_add_fetch(&irq_poll_active, 1, __ATOMIC_RELAXED) == 1) {
		irq_poll_cpu = (int)smp_processor_id();
		unsigned int i;
		for_each_active_irq(i) {
			if (!i)
				continue;
			irq_desc *desc = irq_to_desc(i);
			if (!desc)
				continue;
			// Racy, but it is only a hint.
			if (!irqs_test(desc, IRQS_SPURIOUS_DISABLED))
				continue;
			unsigned long flags;
			local_irq_save(flags);
			try_one_irq(desc, true);
			local_irq_restore(flags);
		}
	}
	__atomic_sub_fetch(&irq_poll_active, 1, __ATOMIC_RELAXED);
	mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
}

void arm_poll_timer()
{
	if (!poll_timer_ready) {
		timer_setup(&poll_spurious_irq_timer, poll_spurious_irqs, 0);
		poll_timer_ready = true;
	}
	mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
}

bool try_misrouted_irq(unsigned int irq, irq_desc *desc, irqreturn_t action_ret)
{
	if (!irqfixup)
		return false;
	if (action_ret == IRQ_NONE)
		return true;
	if (irqfixup < 2)
		return false;
	if (!irq)
		return true;
	irqaction *action = desc->action;
	return action && (action->flags & IRQF_IRQPOLL);
}

} // namespace

int misrouted_irq(int irq)
{
	int ok = 0;
	if (__atomic_add_fetch(&irq_poll_active, 1, __ATOMIC_RELAXED) != 1)
		goto out;
	irq_poll_cpu = (int)smp_processor_id();
	unsigned int i;
	for_each_active_irq(i) {
		if (!i || (int)i == irq)
			continue;
		irq_desc *desc = irq_to_desc(i);
		if (desc && try_one_irq(desc, false))
			ok = 1;
	}
out:
	__atomic_sub_fetch(&irq_poll_active, 1, __ATOMIC_RELAXED);
	return ok;
}

bool irq_wait_for_poll(irq_desc *desc) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (WARN_ONCE(irq_poll_cpu == (int)smp_processor_id(), "irq poll in progress on cpu %d for irq %d\n",
		      (int)smp_processor_id(), desc->irq_data_.irq))
		return false;
	do {
		spin_unlock(&desc->lock);
		while (irqd_irq_inprogress(&desc->irq_data_))
			cpu_relax();
		spin_lock(&desc->lock);
	} while (irqd_irq_inprogress(&desc->irq_data_));
	return !irqd_irq_disabled(&desc->irq_data_) && desc->action;
}

void note_interrupt(irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq = desc->irq_data_.irq;

	if (irqs_test(desc, IRQS_POLL_INPROGRESS) || irq_settings_is_polled(desc))
		return;

	if ((unsigned int)action_ret > (IRQ_HANDLED | IRQ_WAKE_THREAD)) {
		report_bad_irq(desc, action_ret);
		return;
	}

	// A threaded handler's verdict comes one interrupt late: did the
	// threads handle anything since the last time?
	if (action_ret & IRQ_WAKE_THREAD) {
		if (action_ret == IRQ_WAKE_THREAD) {
			if (!(desc->threads_handled_last & SPURIOUS_DEFERRED)) {
				desc->threads_handled_last |= SPURIOUS_DEFERRED;
				return;
			}
			int handled = __atomic_load_n(&desc->threads_handled, __ATOMIC_RELAXED) | SPURIOUS_DEFERRED;
			if (handled != desc->threads_handled_last) {
				action_ret = IRQ_HANDLED;
				desc->threads_handled_last = handled;
			} else {
				action_ret = IRQ_NONE;
			}
		} else {
			desc->threads_handled_last &= ~SPURIOUS_DEFERRED;
		}
	}

	if (unlikely(action_ret == IRQ_NONE)) {
		unsigned long now = jiffies;
		if (time_after(now, desc->last_unhandled + UNHANDLED_WINDOW))
			desc->irqs_unhandled = 1;
		else
			desc->irqs_unhandled++;
		desc->last_unhandled = now;
	}

	if (unlikely(try_misrouted_irq(irq, desc, action_ret))) {
		int ok = misrouted_irq((int)irq);
		if (action_ret == IRQ_NONE)
			desc->irqs_unhandled -= (unsigned int)ok;
	}

	if (likely(!desc->irqs_unhandled))
		return;

	desc->irq_count++;
	if (likely(desc->irq_count < CHECK_PERIOD))
		return;

	desc->irq_count = 0;
	if (unlikely(desc->irqs_unhandled > DISABLE_THRESHOLD)) {
		__report_bad_irq(desc, action_ret);
		printk(KERN_EMERG "Disabling IRQ #%d\n", irq);
		irqs_set(desc, IRQS_SPURIOUS_DISABLED);
		desc->depth++;
		irq_disable(desc);
		arm_poll_timer();
	}
	desc->irqs_unhandled = 0;
}

namespace {

__init int noirqdebug_setup(char *)
{
	noirqdebug = true;
	pr_info("IRQ lockup detection disabled\n");
	return 1;
}
__setup("noirqdebug", noirqdebug_setup);

__init int irqfixup_setup(char *)
{
	irqfixup = 1;
	printk(KERN_WARNING "Misrouted IRQ fixup support enabled.\n");
	printk(KERN_WARNING "This may impact system performance.\n");
	return 1;
}
__setup("irqfixup", irqfixup_setup);

__init int irqpoll_setup(char *)
{
	irqfixup = 2;
	printk(KERN_WARNING "Misrouted IRQ fixup and polling support enabled\n");
	printk(KERN_WARNING "This may significantly impact system performance\n");
	return 1;
}
__setup("irqpoll", irqpoll_setup);

} // namespace

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "spurious."
module_param_named(noirqdebug, noirqdebug, bool, 0644);
module_param_named(irqfixup, irqfixup, int, 0644);

} // namespace zorka
