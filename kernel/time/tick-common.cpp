// Tick devices: every CPU's clock event device that produces its tick. The
// periodic tick (and the jiffies duty of one CPU), and the switch to
// one-shot operation when high resolution or no-HZ take over. There is no
// broadcast device: a device that a CPU does not take stays unused.
#include <zorka/bug.h>
#include <zorka/clockchips.h>
#include <zorka/irqdesc.h>
#include <asm/ptrace.h>
#include <zorka/errno.h>
#include <zorka/hrtimer.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/smp.h>
#include <zorka/spinlock.h>
#include <zorka/tick.h>
#include <zorka/timekeeping.h>
#include <zorka/timer.h>

#include "tick-internal.h"

namespace zorka {

constinit int jiffies_duty_cpu = DUTY_CPU_BOOT;
constinit ktime_t next_jiffies_period = 0;

namespace {

DEFINE_PER_CPU(tick_device, percpu_tick_device);
constinit cpumask one_cpu_masks[NR_CPUS] = {};

void tick_periodic(int cpu) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (READ_ONCE(jiffies_duty_cpu) == cpu) {
		spin_lock(&jiffies_update_lock);
		write_seqcount_begin(&jiffies_update_seq);
		next_jiffies_period = ktime_add_ns(next_jiffies_period, TICK_NSEC);
		do_timer(1);
		write_seqcount_end(&jiffies_update_seq);
		spin_unlock(&jiffies_update_lock);
		update_wall_time();
	}
	update_process_times(tick_user_mode());
}

bool tick_check_percpu(clock_event_device *curdev, clock_event_device *newdev, int cpu)
{
	if (!cpumask_test_cpu((unsigned int)cpu, newdev->cpumask_))
		return false;
	if (cpumask_equal(newdev->cpumask_, tick_cpumask_of((unsigned int)cpu)))
		return true;
	// A global device needs its interrupt routed here; affinity is not
	// settable yet, so only CPU-local devices qualify.
	if (newdev->irq >= 0)
		return false;
	if (curdev && cpumask_equal(curdev->cpumask_, tick_cpumask_of((unsigned int)cpu)))
		return false;
	return true;
}

bool tick_check_preferred(clock_event_device *curdev, clock_event_device *newdev)
{
	if (!(newdev->features & CEV_CAP_ONESHOT)) {
		if (curdev && (curdev->features & CEV_CAP_ONESHOT))
			return false;
		if (tick_oneshot_mode_active())
			return false;
	}
	return !curdev || newdev->rating > curdev->rating ||
	       !cpumask_equal(curdev->cpumask_, newdev->cpumask_);
}

void tick_setup_device(tick_device *td, clock_event_device *newdev, int cpu,
		       const cpumask *cpumask)
{
	void (*handler)(clock_event_device *) = nullptr;
	ktime_t next_event = 0;

	if (!td->evtdev) {
		if (READ_ONCE(jiffies_duty_cpu) == DUTY_CPU_BOOT) {
			WRITE_ONCE(jiffies_duty_cpu, cpu);
			next_jiffies_period = ktime_get();
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		handler = td->evtdev->event_handler;
		next_event = td->evtdev->next_event;
		td->evtdev->event_handler = clockevents_handle_noop;
	}
	td->evtdev = newdev;

	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(newdev, 0);
	else
		tick_setup_oneshot(newdev, handler, next_event);
}

} // namespace

// Whether the tick interrupted user mode (none outside an interrupt).
int tick_user_mode()
{
	pt_regs *regs = get_irq_regs();
	return regs && user_mode(regs);
}

const cpumask *tick_cpumask_of(unsigned int cpu)
{
	cpumask *m = &one_cpu_masks[cpu];
	if (!m->bits[0])
		m->bits[0] = 1UL << cpu;
	return m;
}

tick_device *tick_get_device(int cpu)
{
	BUG_ON((unsigned int)cpu >= NR_CPUS);
	return per_cpu_ptr(&percpu_tick_device, (unsigned int)cpu);
}

int tick_is_oneshot_available()
{
	clock_event_device *dev = this_cpu_ptr(&percpu_tick_device)->evtdev;
	if (!dev || !(dev->features & CEV_CAP_ONESHOT))
		return 0;
	// Without a broadcast device, a device that stops in deep idle
	// still serves: there are no deep idle states yet.
	return 1;
}

bool tick_check_replacement(clock_event_device *curdev, clock_event_device *newdev)
{
	if (!tick_check_percpu(curdev, newdev, (int)smp_processor_id()))
		return false;
	return tick_check_preferred(curdev, newdev);
}

void tick_check_new_device(clock_event_device *newdev)
{
	int cpu = (int)smp_processor_id();
	tick_device *td = per_cpu_ptr(&percpu_tick_device, (unsigned int)cpu);
	clock_event_device *curdev = td->evtdev;

	if (!tick_check_replacement(curdev, newdev))
		return;
	clockevents_exchange_device(curdev, newdev);
	tick_setup_device(td, newdev, cpu, tick_cpumask_of((unsigned int)cpu));
	if (newdev->features & CEV_CAP_ONESHOT)
		tick_oneshot_notify();
}

void tick_setup_periodic(clock_event_device *dev, int broadcast)
{
	dev->event_handler = tick_handle_periodic;
	if (dev->features & CEV_CAP_DUMMY)
		return;

	if (dev->features & CEV_CAP_PERIODIC) {
		clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
		return;
	}

	// Emulate the period with one-shot events.
	ktime_t next;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&jiffies_update_seq);
		next = next_jiffies_period;
	} while (read_seqcount_retry(&jiffies_update_seq, seq));

	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	for (;;) {
		if (!clockevents_program_event(dev, next, false))
			return;
		next = ktime_add_ns(next, TICK_NSEC);
	}
}

void tick_handle_periodic(clock_event_device *dev)
{
	int cpu = (int)smp_processor_id();
	ktime_t next = dev->next_event;

	tick_periodic(cpu);
	if (dev->event_handler != tick_handle_periodic || !clockevent_state_oneshot(dev))
		return;
	for (;;) {
		next = ktime_add_ns(next, TICK_NSEC);
		if (!clockevents_program_event(dev, next, false))
			return;
		// Missed periods count only with a clock that measures them.
		if (timekeeping_valid_for_hres())
			tick_periodic(cpu);
	}
}

int tick_program_event(ktime_t expires, int force)
{
	clock_event_device *dev = this_cpu_ptr(&percpu_tick_device)->evtdev;

	if (unlikely(expires == KTIME_MAX)) {
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
		dev->next_event = KTIME_MAX;
		return 0;
	}
	if (unlikely(clockevent_state_oneshot_stopped(dev)))
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	return clockevents_program_event(dev, expires, force);
}

void tick_resume_oneshot()
{
	clock_event_device *dev = this_cpu_ptr(&percpu_tick_device)->evtdev;
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(dev, ktime_get(), true);
}

void tick_setup_oneshot(clock_event_device *newdev, void (*handler)(clock_event_device *),
			ktime_t next_event)
{
	newdev->event_handler = handler;
	clockevents_switch_state(newdev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(newdev, next_event, true);
}

int tick_switch_to_oneshot(void (*handler)(clock_event_device *))
{
	tick_device *td = this_cpu_ptr(&percpu_tick_device);
	clock_event_device *dev = td->evtdev;

	if (!dev || !(dev->features & CEV_CAP_ONESHOT) || (dev->features & CEV_CAP_DUMMY)) {
		pr_info("Clockevents: could not switch to one-shot mode:");
		if (!dev)
			pr_cont(" no tick device\n");
		else if (dev->features & CEV_CAP_DUMMY)
			pr_cont(" %s is not functional.\n", dev->name);
		else
			pr_cont(" %s does not support one-shot mode.\n", dev->name);
		return -EINVAL;
	}
	td->mode = TICKDEV_MODE_ONESHOT;
	dev->event_handler = handler;
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	return 0;
}

int tick_oneshot_mode_active()
{
	unsigned long flags = arch_local_irq_save();
	int ret = this_cpu_ptr(&percpu_tick_device)->mode == TICKDEV_MODE_ONESHOT;
	arch_local_irq_restore(flags);
	return ret;
}

int tick_init_highres() { return tick_switch_to_oneshot(hrtimer_interrupt); }

void tick_handover_do_timer()
{
	if (READ_ONCE(jiffies_duty_cpu) == (int)smp_processor_id())
		WRITE_ONCE(jiffies_duty_cpu, (int)cpumask_first(cpu_online_mask));
}

void tick_shutdown(unsigned int cpu)
{
	tick_device *td = per_cpu_ptr(&percpu_tick_device, cpu);
	clock_event_device *dev = td->evtdev;

	td->mode = TICKDEV_MODE_PERIODIC;
	if (dev) {
		dev->state_use_accessors = CLOCK_EVT_STATE_DETACHED;
		clockevents_exchange_device(dev, nullptr);
		dev->event_handler = clockevents_handle_noop;
		td->evtdev = nullptr;
	}
}

void tick_init() {}

} // namespace zorka
