// Tick scheduling: once a CPU's tick device runs one-shot, the tick is
// produced in software (an hrtimer in high-resolution mode, the device
// itself in low-resolution no-HZ mode). An idle CPU stops its tick and
// programs the device for its next real event; jiffies catch up in one step
// when the tick restarts.
#include <zorka/bug.h>
#include <zorka/clockchips.h>
#include <zorka/cpumask.h>
#include <zorka/hrtimer.h>
#include <zorka/cmdline.h>
#include <zorka/init.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/smp.h>
#include <zorka/spinlock.h>
#include <zorka/string.h>
#include <zorka/tick.h>
#include <zorka/timekeeping.h>
#include <zorka/timer.h>

#include "tick-internal.h"

namespace zorka {

constinit bool nohz_allowed = true;
constinit unsigned long nohz_ever_active = 0;
constinit int skew_tick_enabled = 0;

namespace {

DEFINE_PER_CPU(tick_sched, percpu_tick_sched);
constinit int stop_error_count = 0;
constinit ktime_t last_jiffies_advance = 0;

tick_sched *this_ts() { return this_cpu_ptr(&percpu_tick_sched); }

ktime_t tick_period_or_resolution()
{
	return (ktime_t)(TICK_NSEC > hrtimer_resolution ? TICK_NSEC : hrtimer_resolution);
}

void tick_do_update_jiffies64(ktime_t now) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long ticks = 1;

	if (now < __atomic_load_n(&next_jiffies_period, __ATOMIC_ACQUIRE))
		return;

	spin_lock(&jiffies_update_lock);
	if (now < next_jiffies_period) {
		spin_unlock(&jiffies_update_lock);
		return;
	}
	write_seqcount_begin(&jiffies_update_seq);
	ktime_t delta = ktime_sub(now, next_jiffies_period);
	if (unlikely(delta >= (ktime_t)TICK_NSEC)) {
		ticks += (unsigned long)(delta / (ktime_t)TICK_NSEC);
		last_jiffies_advance = ktime_add_ns(last_jiffies_advance, (u64)ticks * TICK_NSEC);
	} else {
		last_jiffies_advance = ktime_add_ns(last_jiffies_advance, TICK_NSEC);
	}
	jiffies_64 += ticks;
	__atomic_store_n(&next_jiffies_period, ktime_add_ns(last_jiffies_advance, TICK_NSEC),
			 __ATOMIC_RELEASE);
	write_seqcount_end(&jiffies_update_seq);
	calc_global_load();
	spin_unlock(&jiffies_update_lock);
	update_wall_time();
}

// The jiffies base of the tick: last_jiffies_advance, set up from the next
// period the first time.
ktime_t tick_init_jiffy_update() ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock(&jiffies_update_lock);
	write_seqcount_begin(&jiffies_update_seq);
	if (last_jiffies_advance == 0)
		last_jiffies_advance = next_jiffies_period;
	ktime_t period = last_jiffies_advance;
	write_seqcount_end(&jiffies_update_seq);
	spin_unlock(&jiffies_update_lock);
	return period;
}

void tick_sched_do_timer(tick_sched *ts, ktime_t now)
{
	int cpu = (int)smp_processor_id();

	if (unlikely(READ_ONCE(jiffies_duty_cpu) == DUTY_CPU_NONE))
		WRITE_ONCE(jiffies_duty_cpu, cpu);
	if (READ_ONCE(jiffies_duty_cpu) == cpu)
		tick_do_update_jiffies64(now);
	if (ts->inidle)
		ts->got_idle_tick = 1;
}

void tick_sched_handle(tick_sched *ts)
{
	if (ts->tick_stopped) {
		// Idle ticks would otherwise count as missed.
		ts->idle_jiffies++;
		ts->next_tick = 0;
	}
	update_process_times(tick_user_mode());
}

hrtimer_restart tick_sched_timer(hrtimer *timer)
{
	tick_sched *ts = container_of(timer, tick_sched, sched_timer);
	ktime_t now = ktime_get();

	tick_sched_do_timer(ts, now);
	tick_sched_handle(ts);
	if (unlikely(ts->tick_stopped))
		return HRTIMER_NORESTART;
	hrtimer_forward(timer, now, tick_period_or_resolution());
	return HRTIMER_RESTART;
}

void tick_nohz_activate(tick_sched *ts, tick_nohz_mode mode)
{
	if (!nohz_allowed)
		return;
	ts->nohz_mode = mode;
	if (!__atomic_fetch_or(&nohz_ever_active, 1UL, __ATOMIC_RELAXED))
		timers_update_nohz();
}

void tick_nohz_handler(clock_event_device *dev)
{
	tick_sched *ts = this_ts();
	ktime_t now = ktime_get();

	dev->next_event = KTIME_MAX;
	tick_sched_do_timer(ts, now);
	tick_sched_handle(ts);
	if (unlikely(ts->tick_stopped))
		return;
	hrtimer_forward(&ts->sched_timer, now, (ktime_t)TICK_NSEC);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
}

void tick_nohz_switch_to_nohz()
{
	tick_sched *ts = this_ts();

	if (!nohz_allowed)
		return;
	if (tick_switch_to_oneshot(tick_nohz_handler))
		return;
	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	ktime_t next = tick_init_jiffy_update();
	hrtimer_set_expires(&ts->sched_timer, next);
	hrtimer_forward(&ts->sched_timer, ktime_get(), (ktime_t)TICK_NSEC);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
	tick_nohz_activate(ts, NOHZ_MODE_LOWRES);
}

void tick_nohz_start_idle(tick_sched *ts)
{
	ts->idle_entrytime = ktime_get();
	ts->idle_active = 1;
}

void tick_nohz_stop_idle(tick_sched *ts, ktime_t now)
{
	ktime_t delta = ktime_sub(now, ts->idle_entrytime);
	if (nr_iowait_cpu((int)smp_processor_id()) > 0)
		ts->iowait_sleeptime = ktime_add(ts->iowait_sleeptime, delta);
	else
		ts->idle_sleeptime = ktime_add(ts->idle_sleeptime, delta);
	ts->idle_entrytime = now;
	ts->idle_active = 0;
}

bool can_stop_idle_tick(int cpu, tick_sched *ts)
{
	if (unlikely(!cpu_online((unsigned int)cpu))) {
		if (cpu == READ_ONCE(jiffies_duty_cpu))
			WRITE_ONCE(jiffies_duty_cpu, DUTY_CPU_NONE);
		ts->next_tick = 0;
		return false;
	}
	if (unlikely(ts->nohz_mode == NOHZ_MODE_INACTIVE))
		return false;
	if (need_resched())
		return false;
	u32 pending = local_softirq_pending();
	if (unlikely(pending)) {
		if (stop_error_count < 10 && (pending & ~(1u << RCU_SOFTIRQ))) {
			pr_warn("NOHZ tick-stop error: Non-RCU local softirq work is pending, handler #%02x!!!\n",
				pending);
			stop_error_count++;
		}
		return false;
	}
	return true;
}

ktime_t tick_nohz_next_event(tick_sched *ts, int cpu)
{
	u64 basemono, next_tick, delta, expires;
	unsigned long basejiff;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&jiffies_update_seq);
		basemono = (u64)last_jiffies_advance;
		basejiff = jiffies;
	} while (read_seqcount_retry(&jiffies_update_seq, seq));
	ts->last_jiffies = basejiff;
	ts->timer_expires_base = basemono;

	u64 next_rcu;
	if (rcu_needs_cpu(basemono, &next_rcu) || irq_work_needs_cpu() ||
	    (local_softirq_pending() & (1u << TIMER_SOFTIRQ))) {
		next_tick = basemono + TICK_NSEC;
	} else {
		u64 next_tmr = get_next_timer_interrupt(basejiff, basemono);
		ts->next_timer = next_tmr;
		next_tick = next_rcu < next_tmr ? next_rcu : next_tmr;
	}

	// Within one tick: keep ticking (or reprogram a stopped tick).
	delta = next_tick - basemono;
	if (delta <= (u64)TICK_NSEC) {
		timer_clear_idle();
		if (!ts->tick_stopped) {
			ts->timer_expires = 0;
			return 0;
		}
	}

	// Only the CPU that keeps jiffies is bound by the clock source's limit.
	int duty = READ_ONCE(jiffies_duty_cpu);
	if (cpu == duty || (duty == DUTY_CPU_NONE && ts->do_timer_last))
		delta = timekeeping_max_deferment();
	else
		delta = KTIME_MAX;

	if (delta < (u64)(KTIME_MAX - (ktime_t)basemono))
		expires = basemono + delta;
	else
		expires = KTIME_MAX;
	ts->timer_expires = expires < next_tick ? expires : next_tick;
	return (ktime_t)ts->timer_expires;
}

void tick_nohz_stop_tick(tick_sched *ts, int cpu)
{
	clock_event_device *dev = tick_get_device(cpu)->evtdev;
	u64 basemono = ts->timer_expires_base;
	ktime_t expires = (ktime_t)ts->timer_expires;
	ktime_t tick = expires;

	ts->timer_expires_base = 0;

	if (cpu == READ_ONCE(jiffies_duty_cpu)) {
		WRITE_ONCE(jiffies_duty_cpu, DUTY_CPU_NONE);
		ts->do_timer_last = 1;
	} else if (READ_ONCE(jiffies_duty_cpu) != DUTY_CPU_NONE) {
		ts->do_timer_last = 0;
	}

	if (ts->tick_stopped && tick == ts->next_tick) {
		if (tick == KTIME_MAX || ts->next_tick == hrtimer_get_expires(&ts->sched_timer))
			return;
		WARN_ON_ONCE(1);
		printk_once("basemono: %llu ts->next_tick: %llu dev->next_event: %llu timer->active: %d timer->expires: %llu\n",
			    (unsigned long long)basemono, (unsigned long long)ts->next_tick,
			    (unsigned long long)dev->next_event, hrtimer_active(&ts->sched_timer),
			    (unsigned long long)hrtimer_get_expires(&ts->sched_timer));
	}

	if (!ts->tick_stopped) {
		calc_load_nohz_start();
		ts->last_tick = hrtimer_get_expires(&ts->sched_timer);
		ts->tick_stopped = 1;
	}
	ts->next_tick = tick;

	if (unlikely(expires == KTIME_MAX)) {
		if (ts->nohz_mode == NOHZ_MODE_HIGHRES)
			hrtimer_cancel(&ts->sched_timer);
		else
			tick_program_event(KTIME_MAX, 1);
		return;
	}
	if (ts->nohz_mode == NOHZ_MODE_HIGHRES) {
		hrtimer_start(&ts->sched_timer, tick, HRTIMER_MODE_ABS_PINNED_HARD);
	} else {
		hrtimer_set_expires(&ts->sched_timer, tick);
		tick_program_event(tick, 1);
	}
}

void tick_nohz_restart(tick_sched *ts, ktime_t now)
{
	hrtimer_cancel(&ts->sched_timer);
	hrtimer_set_expires(&ts->sched_timer, ts->last_tick);
	hrtimer_forward(&ts->sched_timer, now, tick_period_or_resolution());
	if (ts->nohz_mode == NOHZ_MODE_HIGHRES)
		hrtimer_start(&ts->sched_timer, hrtimer_get_expires(&ts->sched_timer),
			      HRTIMER_MODE_ABS_PINNED_HARD);
	else
		tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
	ts->next_tick = 0;
}

void tick_nohz_restart_sched_tick(tick_sched *ts, ktime_t now)
{
	tick_do_update_jiffies64(now);
	timer_clear_idle();
	calc_load_nohz_stop();
	ts->tick_stopped = 0;
	tick_nohz_restart(ts, now);
}

void tick_nohz_account_idle_time(tick_sched *ts, ktime_t now)
{
	ts->idle_exittime = now;
	unsigned long ticks = jiffies - ts->idle_jiffies;
	if (ticks && ticks < (unsigned long)KTIME_MAX)
		account_idle_ticks(ticks);
}

u64 get_cpu_sleep_time_us(tick_sched *ts, ktime_t *sleeptime, bool compute_delta,
			  u64 *last_update_time)
{
	if (!(READ_ONCE(nohz_ever_active) & 1))
		return (u64)-1;
	ktime_t now = ktime_get();
	if (last_update_time) {
		if (ts->idle_active && compute_delta) {
			*sleeptime = ktime_add(*sleeptime, ktime_sub(now, ts->idle_entrytime));
			ts->idle_entrytime = now;
		}
		*last_update_time = (u64)ktime_to_us(now);
		return (u64)ktime_to_us(*sleeptime);
	}
	ktime_t idle = *sleeptime;
	if (ts->idle_active && compute_delta)
		idle = ktime_add(idle, ktime_sub(now, ts->idle_entrytime));
	return (u64)ktime_to_us(idle);
}

} // namespace

tick_sched *tick_get_tick_sched(int cpu) { return per_cpu_ptr(&percpu_tick_sched, (unsigned int)cpu); }

bool tick_nohz_active() { return READ_ONCE(nohz_ever_active) & 1; }

void tick_setup_sched_timer()
{
	tick_sched *ts = this_ts();
	ktime_t now = ktime_get();

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	ts->sched_timer.function = tick_sched_timer;
	hrtimer_set_expires(&ts->sched_timer, tick_init_jiffy_update());

	if (skew_tick_enabled) {
		u64 offset = (TICK_NSEC >> 1) / num_possible_cpus();
		offset *= smp_processor_id();
		hrtimer_set_expires(&ts->sched_timer,
				    ktime_add_ns(hrtimer_get_expires(&ts->sched_timer), offset));
	}
	hrtimer_forward(&ts->sched_timer, now, tick_period_or_resolution());
	hrtimer_start(&ts->sched_timer, hrtimer_get_expires(&ts->sched_timer),
		      HRTIMER_MODE_ABS_PINNED_HARD);
	tick_nohz_activate(ts, NOHZ_MODE_HIGHRES);
}

void tick_clock_notify()
{
	int cpu;
	for_each_possible_cpu(cpu)
		__atomic_fetch_or(&tick_get_tick_sched(cpu)->check_clocks, 1UL, __ATOMIC_RELAXED);
}

void tick_oneshot_notify()
{
	__atomic_fetch_or(&this_ts()->check_clocks, 1UL, __ATOMIC_RELAXED);
}

int tick_check_oneshot_change(int allow_nohz)
{
	tick_sched *ts = this_ts();

	if (!(__atomic_fetch_and(&ts->check_clocks, ~1UL, __ATOMIC_RELAXED) & 1))
		return 0;
	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return 0;
	if (!timekeeping_valid_for_hres() || !tick_is_oneshot_available())
		return 0;
	if (!allow_nohz)
		return 1;
	tick_nohz_switch_to_nohz();
	return 0;
}

void tick_nohz_idle_enter()
{
	unsigned long flags = arch_local_irq_save();
	tick_sched *ts = this_ts();
	WARN_ON_ONCE(ts->timer_expires_base);
	ts->inidle = 1;
	tick_nohz_start_idle(ts);
	arch_local_irq_restore(flags);
}

void tick_nohz_idle_stop_tick()
{
	tick_sched *ts = this_ts();
	int cpu = (int)smp_processor_id();
	ktime_t expires;

	if (ts->timer_expires_base)
		expires = (ktime_t)ts->timer_expires;
	else if (can_stop_idle_tick(cpu, ts))
		expires = tick_nohz_next_event(ts, cpu);
	else
		return;

	ts->idle_calls++;
	if (expires > 0) {
		int was_stopped = ts->tick_stopped;
		tick_nohz_stop_tick(ts, cpu);
		ts->idle_sleeps++;
		ts->idle_expires = expires;
		if (!was_stopped && ts->tick_stopped) {
			ts->idle_jiffies = ts->last_jiffies;
			nohz_balance_enter_idle(cpu);
		}
	} else {
		ts->timer_expires_base = 0;
	}
}

void tick_nohz_idle_retain_tick()
{
	this_ts()->timer_expires_base = 0;
	timer_clear_idle();
}

void tick_nohz_idle_restart_tick()
{
	tick_sched *ts = this_ts();
	if (ts->tick_stopped) {
		ktime_t now = ktime_get();
		tick_nohz_restart_sched_tick(ts, now);
		tick_nohz_account_idle_time(ts, now);
	}
}

void tick_nohz_idle_exit()
{
	tick_sched *ts = this_ts();
	unsigned long flags = arch_local_irq_save();

	WARN_ON_ONCE(!ts->inidle);
	WARN_ON_ONCE(ts->timer_expires_base);
	ts->inidle = 0;
	bool idle_active = ts->idle_active;
	bool tick_stopped = ts->tick_stopped;
	ktime_t now = 0;
	if (idle_active || tick_stopped)
		now = ktime_get();
	if (idle_active)
		tick_nohz_stop_idle(ts, now);
	if (tick_stopped) {
		tick_nohz_restart_sched_tick(ts, now);
		tick_nohz_account_idle_time(ts, now);
	}
	arch_local_irq_restore(flags);
}

void tick_irq_enter()
{
	tick_sched *ts = this_ts();
	if (!ts->idle_active && !ts->tick_stopped)
		return;
	ktime_t now = ktime_get();
	if (ts->idle_active)
		tick_nohz_stop_idle(ts, now);
	if (ts->tick_stopped) {
		ts->idle_waketime = now;
		unsigned long flags = arch_local_irq_save();
		tick_do_update_jiffies64(now);
		arch_local_irq_restore(flags);
	}
}

void tick_nohz_irq_exit()
{
	tick_sched *ts = this_ts();
	if (ts->inidle)
		tick_nohz_start_idle(ts);
}

ktime_t tick_nohz_get_sleep_length(ktime_t *delta_next)
{
	clock_event_device *dev = tick_get_device((int)smp_processor_id())->evtdev;
	tick_sched *ts = this_ts();
	int cpu = (int)smp_processor_id();
	ktime_t now = ts->idle_entrytime;

	WARN_ON_ONCE(!ts->inidle);
	*delta_next = ktime_sub(dev->next_event, now);
	if (!can_stop_idle_tick(cpu, ts))
		return *delta_next;
	ktime_t next_event = tick_nohz_next_event(ts, cpu);
	if (!next_event)
		return *delta_next;
	ktime_t hr = (ktime_t)hrtimer_next_event_without(&ts->sched_timer);
	if (hr < next_event)
		next_event = hr;
	return ktime_sub(next_event, now);
}

bool tick_nohz_tick_stopped() { return this_ts()->tick_stopped; }
bool tick_nohz_tick_stopped_cpu(int cpu) { return tick_get_tick_sched(cpu)->tick_stopped; }
unsigned long tick_nohz_get_idle_calls() { return this_ts()->idle_calls; }

u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time)
{
	tick_sched *ts = tick_get_tick_sched(cpu);
	return get_cpu_sleep_time_us(ts, &ts->idle_sleeptime, !nr_iowait_cpu(cpu), last_update_time);
}

u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time)
{
	tick_sched *ts = tick_get_tick_sched(cpu);
	return get_cpu_sleep_time_us(ts, &ts->iowait_sleeptime, nr_iowait_cpu(cpu) > 0,
				     last_update_time);
}

void tick_cancel_sched_timer(int cpu)
{
	tick_sched *ts = tick_get_tick_sched(cpu);
	if (ts->sched_timer.base)
		hrtimer_cancel(&ts->sched_timer);
	__builtin_memset((void *)ts, 0, sizeof(*ts));
}

namespace {

// y/Y/1 on, n/N/0 off, on/off; anything else is invalid (-1).
int parse_bool(const char *s)
{
	if (!s)
		return -1;
	switch (s[0]) {
	case 'y': case 'Y': case '1':
		return 1;
	case 'n': case 'N': case '0':
		return 0;
	case 'o': case 'O':
		if (s[1] == 'n' || s[1] == 'N')
			return 1;
		if (s[1] == 'f' || s[1] == 'F')
			return 0;
		return -1;
	default:
		return -1;
	}
}

} // namespace

__init int setup_tick_nohz(char *str)
{
	int v = parse_bool(str);
	if (v < 0)
		return 0;
	nohz_allowed = v;
	return 1;
}
__setup("nohz=", setup_tick_nohz);

__init int setup_hrtimer_hres(char *str)
{
	int v = parse_bool(str);
	if (v < 0)
		return 0;
	hrtimer_hres_enabled = v;
	return 1;
}
__setup("highres=", setup_hrtimer_hres);

__init int skew_tick(char *str)
{
	if (str)
		get_option(&str, &skew_tick_enabled);
	return 0;
}
early_param("skew_tick", skew_tick);

} // namespace zorka
