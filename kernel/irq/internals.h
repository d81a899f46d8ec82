// What the interrupt core's files share among themselves.
#pragma once

#include <zorka/interrupt.h>
#include <zorka/irq.h>
#include <zorka/irqdesc.h>
#include <zorka/irqdomain.h>
#include <zorka/spinlock.h>

namespace zorka {

// The istate word.
inline unsigned int irqs_get(const irq_desc *d)
{
	return __atomic_load_n(&d->core_internal_state__do_not_mess_with_it, __ATOMIC_RELAXED);
}
inline void irqs_set(irq_desc *d, unsigned int m)
{
	__atomic_fetch_or(&d->core_internal_state__do_not_mess_with_it, m, __ATOMIC_RELAXED);
}
inline void irqs_clear(irq_desc *d, unsigned int m)
{
	__atomic_fetch_and(&d->core_internal_state__do_not_mess_with_it, ~m, __ATOMIC_RELAXED);
}
inline bool irqs_test(const irq_desc *d, unsigned int m) { return irqs_get(d) & m; }

// The settings word.
inline unsigned int irq_settings_get(const irq_desc *d)
{
	return __atomic_load_n(&d->status_use_accessors, __ATOMIC_RELAXED);
}
inline void irq_settings_set(irq_desc *d, unsigned int m)
{
	__atomic_fetch_or(&d->status_use_accessors, m, __ATOMIC_RELAXED);
}
inline void irq_settings_clr(irq_desc *d, unsigned int m)
{
	__atomic_fetch_and(&d->status_use_accessors, ~m, __ATOMIC_RELAXED);
}
inline bool irq_settings_test(const irq_desc *d, unsigned int m) { return irq_settings_get(d) & m; }
inline bool irq_settings_is_per_cpu_devid(const irq_desc *d) { return irq_settings_test(d, IRQ_PER_CPU_DEVID); }
inline bool irq_settings_can_request(const irq_desc *d) { return !irq_settings_test(d, IRQ_NOREQUEST); }
inline bool irq_settings_can_autoenable(const irq_desc *d) { return !irq_settings_test(d, IRQ_NOAUTOEN); }
inline bool irq_settings_is_nested_thread(const irq_desc *d) { return irq_settings_test(d, IRQ_NESTED_THREAD); }
inline bool irq_settings_can_thread(const irq_desc *d) { return !irq_settings_test(d, IRQ_NOTHREAD); }
inline bool irq_settings_no_debug(const irq_desc *d) { return irq_settings_test(d, IRQ_NO_DEBUG); }
inline bool irq_settings_disable_unlazy(const irq_desc *d) { return irq_settings_test(d, IRQ_DISABLE_UNLAZY); }
inline bool irq_settings_is_polled(const irq_desc *d) { return irq_settings_test(d, IRQ_IS_POLLED); }
inline bool irq_settings_is_level(const irq_desc *d) { return irq_settings_test(d, IRQ_LEVEL); }
inline bool irq_settings_is_raw(const irq_desc *d) { return irq_settings_test(d, IRQ_RAW); }
inline unsigned int irq_settings_get_trigger_mask(const irq_desc *d)
{
	return irq_settings_get(d) & IRQ_TYPE_SENSE_MASK;
}
inline void irq_settings_set_trigger_mask(irq_desc *d, unsigned int mask)
{
	unsigned int v = irq_settings_get(d);
	__atomic_store_n(&d->status_use_accessors, (v & ~IRQ_TYPE_SENSE_MASK) | (mask & IRQ_TYPE_SENSE_MASK),
			 __ATOMIC_RELAXED);
}

// Lookup-and-lock checks (bit 0: test per-CPU-devid; bit 1: must be one).
constexpr unsigned int _IRQ_DESC_CHECK = 1u << 0;
constexpr unsigned int _IRQ_DESC_PERCPU = 1u << 1;
constexpr unsigned int IRQ_GET_DESC_CHECK_GLOBAL = _IRQ_DESC_CHECK;
constexpr unsigned int IRQ_GET_DESC_CHECK_PERCPU = _IRQ_DESC_CHECK | _IRQ_DESC_PERCPU;

irq_desc *__irq_get_desc_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check);
void __irq_put_desc_unlock(irq_desc *desc, unsigned long flags, bool bus);

inline irq_desc *irq_get_desc_lock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, false, check);
}
inline void irq_put_desc_unlock(irq_desc *desc, unsigned long flags) { __irq_put_desc_unlock(desc, flags, false); }
inline irq_desc *irq_get_desc_buslock(unsigned int irq, unsigned long *flags, unsigned int check)
{
	return __irq_get_desc_lock(irq, flags, true, check);
}
inline void irq_put_desc_busunlock(irq_desc *desc, unsigned long flags) { __irq_put_desc_unlock(desc, flags, true); }

inline void chip_bus_lock(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data_.chip;
	if (unlikely(chip->irq_bus_lock))
		chip->irq_bus_lock(&desc->irq_data_);
}
inline void chip_bus_sync_unlock(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data_.chip;
	if (unlikely(chip->irq_bus_sync_unlock))
		chip->irq_bus_sync_unlock(&desc->irq_data_);
}

// Chip-level steps (kernel/irq/chip.cpp), descriptor lock held.
int irq_activate(irq_desc *desc);
int irq_activate_and_startup(irq_desc *desc, bool resend);
int irq_startup(irq_desc *desc, bool resend, bool force);
void irq_shutdown(irq_desc *desc);
void irq_shutdown_and_deactivate(irq_desc *desc);
void irq_enable(irq_desc *desc);
void irq_disable(irq_desc *desc);
void __irq_disable(irq_desc *desc, bool mask);
void mask_irq(irq_desc *desc);
void unmask_irq(irq_desc *desc);
void unmask_threaded_irq(irq_desc *desc);
void irq_percpu_enable(irq_desc *desc, unsigned int cpu);
void irq_percpu_disable(irq_desc *desc, unsigned int cpu);
void mask_ack_irq(irq_desc *desc);
bool irq_may_run(irq_desc *desc);

// Enabling and the trigger type (kernel/irq/manage.cpp).
void __disable_irq(irq_desc *desc);
void __enable_irq(irq_desc *desc);
int __irq_set_trigger(irq_desc *desc, unsigned long flags);
int __irq_get_irqchip_state(irq_data *data, irqchip_irq_state which, bool *state);
int irq_setup_affinity(irq_desc *desc);
int irq_do_set_affinity(irq_data *data, const cpumask *mask, bool force);
int irq_set_affinity_locked(irq_data *data, const cpumask *mask, bool force);
void irq_set_thread_affinity(irq_desc *desc);
void __synchronize_hardirq(irq_desc *desc, bool sync_chip);
void __irq_wake_thread(irq_desc *desc, irqaction *action);
// Wakes an action's handler thread (the one place that does).
void irq_thread_wake(irqaction *action);


// The action loop and the spurious detector (handle.cpp, spurious.cpp).
irqreturn_t handle_irq_event(irq_desc *desc);
irqreturn_t handle_irq_event_percpu(irq_desc *desc);
irqreturn_t __handle_irq_event_percpu(irq_desc *desc, unsigned int *flags);
void note_interrupt(irq_desc *desc, irqreturn_t action_ret);
bool irq_wait_for_poll(irq_desc *desc);
int misrouted_irq(int irq);
extern bool noirqdebug;

// Resend of interrupts lost while disabled (resend.cpp).
int check_irq_resend(irq_desc *desc, bool inject);

// Descriptor internals.
void desc_set_defaults(unsigned int irq, irq_desc *desc, int node, const cpumask *affinity, module *owner);

// The chained action shared by every chained line.
extern irqaction chained_action;

// The descriptor dump of unexpected interrupts (rate-limited).
void print_irq_desc(unsigned int irq, irq_desc *desc);

// Counting one interrupt on this CPU.
void kstat_incr_irqs_this_cpu(irq_desc *desc);
void kstat_incr_percpu_irq(irq_desc *desc);

} // namespace zorka
