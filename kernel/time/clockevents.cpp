// Clock event devices: the list of registered timers, nanosecond-to-tick
// conversion, the state machine and programming with bounded retries. Every
// new device is offered to the tick layer.
#include <zorka/bug.h>
#include <zorka/clockchips.h>
#include <zorka/errno.h>
#include <zorka/printk.h>
#include <zorka/smp.h>
#include <zorka/spinlock.h>
#include <zorka/tick.h>
#include <zorka/timekeeping.h>

#include "tick-internal.h"

namespace zorka {

constinit DEFINE_SPINLOCK(clockevents_list_lock);

namespace {

constinit LIST_HEAD(clockevent_device_list);
constinit LIST_HEAD(released_clockevent_list);

u64 cev_delta2ns(unsigned long latch, clock_event_device *evt, bool ismax)
{
	u64 clc = (u64)latch << evt->shift;

	if (WARN_ON(!evt->mult))
		evt->mult = 1;
	if (clc >> evt->shift != (u64)latch)
		clc = ~0ULL;
	u64 rnd = (u64)evt->mult - 1;
	// Round up unless that overflows; for the maximum only while a tick
	// is at least a nanosecond.
	if (rnd < ~0ULL - clc && (!ismax || evt->mult <= (1ULL << evt->shift)))
		clc += rnd;
	clc /= evt->mult;
	return clc > 1000 ? clc : 1000;
}

int __clockevents_switch_state(clock_event_device *dev, clock_event_state state)
{
	if (dev->features & CEV_CAP_DUMMY)
		return 0;

	switch (state) {
	case CLOCK_EVT_STATE_DETACHED:
	case CLOCK_EVT_STATE_SHUTDOWN:
		return dev->set_state_shutdown ? dev->set_state_shutdown(dev) : 0;
	case CLOCK_EVT_STATE_PERIODIC:
		if (!(dev->features & CEV_CAP_PERIODIC))
			return -ENOSYS;
		return dev->set_state_periodic ? dev->set_state_periodic(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT:
		if (!(dev->features & CEV_CAP_ONESHOT))
			return -ENOSYS;
		return dev->set_state_oneshot ? dev->set_state_oneshot(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT_STOPPED:
		if (WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n",
			      (int)clockevent_get_state(dev)))
			return -EINVAL;
		return dev->set_state_oneshot_stopped ? dev->set_state_oneshot_stopped(dev) : -ENOSYS;
	default:
		return -ENOSYS;
	}
}

// Forced programming: retry with growing deltas until the device accepts.
int clockevents_program_min_delta(clock_event_device *dev)
{
	u64 delta = 0;
	for (int i = 0;;) {
		delta += dev->min_delta_ns;
		dev->next_event = ktime_add_ns(ktime_get(), delta);
		if (clockevent_state_shutdown(dev))
			return 0;
		dev->retries++;
		unsigned long clc = (unsigned long)((delta * dev->mult) >> dev->shift);
		if (dev->set_next_event(clc, dev) == 0)
			return 0;
		if (++i > 9)
			return -ETIME;
	}
}

void clockevents_notify_released() ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	while (!list_empty(&released_clockevent_list)) {
		clock_event_device *dev =
			list_entry(released_clockevent_list.next, clock_event_device, list);
		list_move(&dev->list, &clockevent_device_list);
		tick_check_new_device(dev);
	}
}

} // namespace

u64 clockevent_delta2ns(unsigned long latch, clock_event_device *evt)
{
	return cev_delta2ns(latch, evt, false);
}

void clockevents_switch_state(clock_event_device *dev, clock_event_state state)
{
	if (clockevent_get_state(dev) == state)
		return;
	if (__clockevents_switch_state(dev, state))
		return;
	dev->state_use_accessors = state;
	if (clockevent_state_oneshot(dev) && WARN_ON(!dev->mult))
		dev->mult = 1;
}

void clockevents_shutdown(clock_event_device *dev)
{
	clockevents_switch_state(dev, CLOCK_EVT_STATE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

int clockevents_tick_resume(clock_event_device *dev)
{
	return dev->tick_resume ? dev->tick_resume(dev) : 0;
}

int clockevents_program_event(clock_event_device *dev, ktime_t expires, bool force)
{
	if (WARN_ON_ONCE(expires < 0))
		return -ETIME;

	dev->next_event = expires;
	if (clockevent_state_shutdown(dev))
		return 0;
	WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n",
		  (int)clockevent_get_state(dev));

	if (dev->features & CEV_CAP_KTIME)
		return dev->set_next_ktime(expires, dev);

	s64 delta = ktime_to_ns(ktime_sub(expires, ktime_get()));
	if (delta <= 0)
		return force ? clockevents_program_min_delta(dev) : -ETIME;

	if ((u64)delta > dev->max_delta_ns)
		delta = (s64)dev->max_delta_ns;
	if ((u64)delta < dev->min_delta_ns)
		delta = (s64)dev->min_delta_ns;
	unsigned long clc = (unsigned long)(((u64)delta * dev->mult) >> dev->shift);
	int rc = dev->set_next_event(clc, dev);
	return (rc && force) ? clockevents_program_min_delta(dev) : rc;
}

void clockevents_config(clock_event_device *dev, u32 freq)
{
	if (!(dev->features & CEV_CAP_ONESHOT))
		return;

	u64 sec = dev->max_delta_ticks;
	sec /= freq;
	if (dev->max_delta_ticks < freq)
		sec = 1;
	else if (sec > 600 && dev->max_delta_ticks > 0xffffffffUL)
		sec = 600;

	// Nanoseconds to ticks, exact over sec seconds.
	u64 tmp = (sec * (u64)NSEC_PER_SEC) >> 32;
	u32 sftacc = 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}
	u32 sft;
	for (sft = 32; sft > 0; sft--) {
		tmp = ((u64)freq << sft) + NSEC_PER_SEC / 2;
		tmp /= NSEC_PER_SEC;
		if ((tmp >> sftacc) == 0)
			break;
	}
	dev->mult = (u32)tmp;
	dev->shift = sft;
	dev->min_delta_ns = cev_delta2ns(dev->min_delta_ticks, dev, false);
	dev->max_delta_ns = cev_delta2ns(dev->max_delta_ticks, dev, true);
}

void clockevents_register_device(clock_event_device *dev) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;

	dev->state_use_accessors = CLOCK_EVT_STATE_DETACHED;
	if (!dev->cpumask_) {
		WARN_ON(num_possible_cpus() > 1);
		dev->cpumask_ = tick_cpumask_of(smp_processor_id());
	}

	spin_lock_irqsave(&clockevents_list_lock, flags);
	list_add(&dev->list, &clockevent_device_list);
	tick_check_new_device(dev);
	clockevents_notify_released();
	spin_unlock_irqrestore(&clockevents_list_lock, flags);
}

void clockevents_config_and_register(clock_event_device *dev, u32 freq,
				     unsigned long min_delta, unsigned long max_delta)
{
	dev->min_delta_ticks = min_delta;
	dev->max_delta_ticks = max_delta;
	clockevents_config(dev, freq);
	clockevents_register_device(dev);
}

int clockevents_update_freq(clock_event_device *dev, u32 freq)
{
	unsigned long flags = arch_local_irq_save();
	clockevents_config(dev, freq);
	int ret = 0;
	if (clockevent_state_oneshot(dev))
		ret = clockevents_program_event(dev, dev->next_event, false);
	else if (clockevent_state_periodic(dev))
		ret = __clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
	arch_local_irq_restore(flags);
	return ret;
}

void clockevents_handle_noop(clock_event_device *) {}

void clockevents_exchange_device(clock_event_device *old, clock_event_device *new_)
{
	if (old) {
		clockevents_switch_state(old, CLOCK_EVT_STATE_DETACHED);
		list_move(&old->list, &released_clockevent_list);
	}
	if (new_) {
		BUG_ON(!clockevent_state_detached(new_));
		clockevents_shutdown(new_);
	}
}

// A dead CPU's devices leave both lists: it registers them again when it
// comes back, and must find them on neither.
void tick_cleanup_dead_cpu(int cpu) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	spin_lock_irqsave(&clockevents_list_lock, flags);
	tick_shutdown((unsigned int)cpu);
	clock_event_device *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, &released_clockevent_list, list)
		list_del(&dev->list);
	list_for_each_entry_safe(dev, tmp, &clockevent_device_list, list) {
		if (cpumask_test_cpu((unsigned int)cpu, dev->cpumask_) && cpumask_weight(dev->cpumask_) == 1)
			list_del(&dev->list);
	}
	spin_unlock_irqrestore(&clockevents_list_lock, flags);
}

void clockevents_suspend()
{
	clock_event_device *dev;
	list_for_each_entry_reverse(dev, &clockevent_device_list, list) {
		if (dev->suspend && !clockevent_state_detached(dev))
			dev->suspend(dev);
	}
}

void clockevents_resume()
{
	clock_event_device *dev;
	list_for_each_entry(dev, &clockevent_device_list, list) {
		if (dev->resume && !clockevent_state_detached(dev))
			dev->resume(dev);
	}
}

} // namespace zorka
