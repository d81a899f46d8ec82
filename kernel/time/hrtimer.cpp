// High-resolution timers: per CPU eight clock bases (four clocks, hard and
// soft), each a tree ordered by hard expiry. Until a CPU's tick device can
// run one-shot, its hard timers are expired from the tick; after that the
// device is programmed for the first expiry.
#include <zorka/bottom_half.h>
#include <zorka/bug.h>
#include <zorka/clockchips.h>
#include <zorka/cpumask.h>
#include <zorka/hrtimer.h>
#include <zorka/jiffies.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/tick.h>
#include <zorka/timekeeping.h>
#include <asm/processor.h>

#include "tick-internal.h"

namespace zorka {

constinit unsigned int hrtimer_resolution = TICK_NSEC;

namespace {

ktime_t get_real() { return ktime_get_real(); }
ktime_t get_boot() { return ktime_get_boottime(); }
ktime_t get_tai() { return ktime_get_clocktai(); }

constexpr clockid_t base_clockids[HRTIMER_MAX_CLOCK_BASES] = {
	CLOCK_MONOTONIC, CLOCK_REALTIME, CLOCK_BOOTTIME, CLOCK_TAI,
	CLOCK_MONOTONIC, CLOCK_REALTIME, CLOCK_BOOTTIME, CLOCK_TAI,
};
ktime_t (*const base_get_time[HRTIMER_MAX_CLOCK_BASES])() = {
	ktime_get, get_real, get_boot, get_tai, ktime_get, get_real, get_boot, get_tai,
};

DEFINE_PER_CPU(hrtimer_cpu_base, hrtimer_bases);

// A timer being moved between CPUs points here; lockers spin meanwhile.
constinit hrtimer_cpu_base migration_cpu_base = {};
constinit hrtimer_clock_base migration_base = {&migration_cpu_base, 0, 0, {0}, nullptr, {}, nullptr, 0};

int hrtimer_clockid_to_base(clockid_t clock_id)
{
	switch (clock_id) {
	case CLOCK_REALTIME:
		return HRTIMER_BASE_REALTIME;
	case CLOCK_MONOTONIC:
		return HRTIMER_BASE_MONOTONIC;
	case CLOCK_BOOTTIME:
		return HRTIMER_BASE_BOOTTIME;
	case CLOCK_TAI:
		return HRTIMER_BASE_TAI;
	default:
		WARN(1, "Invalid clockid %d. Using MONOTONIC\n", clock_id);
		return HRTIMER_BASE_MONOTONIC;
	}
}

hrtimer_clock_base *lock_hrtimer_base(const hrtimer *timer, unsigned long *flags)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	for (;;) {
		hrtimer_clock_base *base = __atomic_load_n(&timer->base, __ATOMIC_ACQUIRE);
		if (likely(base != &migration_base)) {
			spin_lock_irqsave(&base->cpu_base->lock, *flags);
			if (likely(base == timer->base))
				return base;
			spin_unlock_irqrestore(&base->cpu_base->lock, *flags);
		}
		cpu_relax();
	}
}

void unlock_hrtimer_base(const hrtimer *timer, unsigned long *flags) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	spin_unlock_irqrestore(&timer->base->cpu_base->lock, *flags);
}

unsigned int next_base_index(unsigned int *active)
{
	if (!*active)
		return HRTIMER_MAX_CLOCK_BASES;
	unsigned int idx = (unsigned int)__builtin_ctz(*active);
	*active &= ~(1u << idx);
	return idx;
}

ktime_t __hrtimer_next_event_base(hrtimer_cpu_base *cpu_base, const hrtimer *exclude,
				  unsigned int active, ktime_t expires_next)
{
	unsigned int idx;
	while ((idx = next_base_index(&active)) < HRTIMER_MAX_CLOCK_BASES) {
		hrtimer_clock_base *base = &cpu_base->clock_base[idx];
		timerqueue_node *next = timerqueue_getnext(&base->active);
		hrtimer *timer = container_of(next, hrtimer, node);
		if (timer == exclude) {
			next = timerqueue_iterate_next(next);
			if (!next)
				continue;
			timer = container_of(next, hrtimer, node);
		}
		ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);
		if (expires < expires_next) {
			expires_next = expires;
			// Skip cpu_base updates when only a query is made.
			if (exclude)
				continue;
			if (timer->is_soft)
				cpu_base->softirq_next_timer = timer;
			else
				cpu_base->next_timer = timer;
		}
	}
	// A timer already in the past is due now.
	if (expires_next < 0)
		expires_next = 0;
	return expires_next;
}

ktime_t __hrtimer_get_next_event(hrtimer_cpu_base *cpu_base, unsigned int active_mask)
{
	ktime_t expires_next, soft = KTIME_MAX;
	hrtimer *next_timer = nullptr;

	if (!cpu_base->softirq_activated && (active_mask & HRTIMER_ACTIVE_SOFT)) {
		unsigned int active = cpu_base->active_bases & HRTIMER_ACTIVE_SOFT;
		cpu_base->softirq_next_timer = nullptr;
		soft = __hrtimer_next_event_base(cpu_base, nullptr, active, KTIME_MAX);
		next_timer = cpu_base->softirq_next_timer;
	}
	if (active_mask & HRTIMER_ACTIVE_HARD) {
		unsigned int active = cpu_base->active_bases & HRTIMER_ACTIVE_HARD;
		cpu_base->next_timer = next_timer;
		expires_next = __hrtimer_next_event_base(cpu_base, nullptr, active, soft);
	} else {
		expires_next = soft;
	}
	return expires_next;
}

ktime_t hrtimer_update_next_event(hrtimer_cpu_base *cpu_base)
{
	ktime_t soft = KTIME_MAX, hard;

	if (!cpu_base->softirq_activated) {
		soft = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_SOFT);
		cpu_base->softirq_expires_next = soft;
	}
	hard = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_HARD);
	// On a tie the hard timer wins.
	if (!cpu_base->softirq_activated && soft < hard) {
		cpu_base->next_timer = cpu_base->softirq_next_timer;
		return soft;
	}
	return hard;
}

ktime_t hrtimer_update_base(hrtimer_cpu_base *base)
{
	ktime_t *offs_real = &base->clock_base[HRTIMER_BASE_REALTIME].offset;
	ktime_t *offs_boot = &base->clock_base[HRTIMER_BASE_BOOTTIME].offset;
	ktime_t *offs_tai = &base->clock_base[HRTIMER_BASE_TAI].offset;
	ktime_t now = ktime_get_update_offsets_now(&base->clock_was_set_seq, offs_real, offs_boot,
						   offs_tai);
	base->clock_base[HRTIMER_BASE_REALTIME_SOFT].offset = *offs_real;
	base->clock_base[HRTIMER_BASE_BOOTTIME_SOFT].offset = *offs_boot;
	base->clock_base[HRTIMER_BASE_TAI_SOFT].offset = *offs_tai;
	return now;
}

bool __hrtimer_hres_active(hrtimer_cpu_base *cpu_base) { return cpu_base->hres_active; }

// Program the CPU's tick device for expires_next (the time maximum stops it).
void __hrtimer_reprogram(hrtimer_cpu_base *cpu_base, hrtimer *next_timer, ktime_t expires_next)
{
	cpu_base->expires_next = expires_next;
	if (!__hrtimer_hres_active(cpu_base) || cpu_base->hang_detected)
		return;
	tick_program_event(expires_next, 1);
}

void hrtimer_force_reprogram(hrtimer_cpu_base *cpu_base, bool skip_equal)
{
	ktime_t expires_next = hrtimer_update_next_event(cpu_base);
	if (skip_equal && expires_next == cpu_base->expires_next)
		return;
	__hrtimer_reprogram(cpu_base, cpu_base->next_timer, expires_next);
}

void hrtimer_reprogram(hrtimer *timer, bool reprogram)
{
	hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	hrtimer_clock_base *base = timer->base;
	ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);

	WARN_ON_ONCE(hrtimer_get_expires(timer) < 0);
	if (expires < 0)
		expires = 0;

	if (timer->is_soft) {
		hrtimer_cpu_base *timer_cpu_base = base->cpu_base;
		if (timer_cpu_base->softirq_activated)
			return;
		if (!(expires < timer_cpu_base->softirq_expires_next))
			return;
		timer_cpu_base->softirq_next_timer = timer;
		timer_cpu_base->softirq_expires_next = expires;
		if (!(expires < timer_cpu_base->expires_next) || !reprogram)
			return;
	}
	// Another CPU reprograms on its own next event.
	if (base->cpu_base != cpu_base)
		return;
	if (expires >= cpu_base->expires_next)
		return;
	if (cpu_base->in_hrtirq)
		return;
	cpu_base->next_timer = timer;
	__hrtimer_reprogram(cpu_base, timer, expires);
}

bool enqueue_hrtimer(hrtimer *timer, hrtimer_clock_base *base, hrtimer_mode mode)
{
	base->cpu_base->active_bases |= 1u << base->index;
	__atomic_store_n(&timer->state, HRTIMER_STATE_ENQUEUED, __ATOMIC_RELAXED);
	return timerqueue_add(&base->active, &timer->node);
}

void __remove_hrtimer(hrtimer *timer, hrtimer_clock_base *base, u8 newstate, bool reprogram)
{
	hrtimer_cpu_base *cpu_base = base->cpu_base;
	u8 state = timer->state;

	__atomic_store_n(&timer->state, newstate, __ATOMIC_RELAXED);
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return;
	if (!timerqueue_del(&base->active, &timer->node))
		cpu_base->active_bases &= ~(1u << base->index);
	if (reprogram && timer == cpu_base->next_timer)
		hrtimer_force_reprogram(cpu_base, true);
}

int remove_hrtimer(hrtimer *timer, hrtimer_clock_base *base, bool restart, bool keep_local)
{
	u8 state = timer->state;
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return 0;
	bool reprogram = base->cpu_base == this_cpu_ptr(&hrtimer_bases);
	if (!restart)
		state = HRTIMER_STATE_INACTIVE;
	else
		reprogram &= !keep_local;
	__remove_hrtimer(timer, base, state, reprogram);
	return 1;
}

hrtimer_clock_base *switch_hrtimer_base(hrtimer *timer, hrtimer_clock_base *base, bool pinned)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	hrtimer_cpu_base *this_cpu_base = this_cpu_ptr(&hrtimer_bases);
	// Timer migration towards busy CPUs comes with the scheduler's
	// choice of target; until then the timer goes to this CPU.
	hrtimer_cpu_base *new_cpu_base = this_cpu_base;
	hrtimer_clock_base *new_base = &new_cpu_base->clock_base[base->index];

	if (base != new_base) {
		if (unlikely(hrtimer_callback_running(timer)))
			return base;
		__atomic_store_n(&timer->base, &migration_base, __ATOMIC_RELEASE);
		spin_unlock(&base->cpu_base->lock);
		spin_lock(&new_base->cpu_base->lock);
		__atomic_store_n(&timer->base, new_base, __ATOMIC_RELEASE);
	}
	(void)pinned;
	return new_base;
}

ktime_t saturating_add(ktime_t a, ktime_t b) { return ktime_add_safe(a, b); }

bool __hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, u64 delta_ns, hrtimer_mode mode,
			      hrtimer_clock_base *base)
{
	hrtimer_cpu_base *this_cpu_base = this_cpu_ptr(&hrtimer_bases);
	bool force_local = base->cpu_base == this_cpu_base && this_cpu_base->next_timer == timer;

	remove_hrtimer(timer, base, true, force_local);

	if (mode & HRTIMER_MODE_REL)
		tim = saturating_add(tim, base->get_time());
	hrtimer_set_expires_range_ns(timer, tim, delta_ns);

	if (force_local) {
		enqueue_hrtimer(timer, base, mode);
		hrtimer_force_reprogram(this_cpu_base, true);
		return false;
	}
	hrtimer_clock_base *new_base = switch_hrtimer_base(timer, base, mode & HRTIMER_MODE_PINNED);
	return enqueue_hrtimer(timer, new_base, mode);
}

void __run_hrtimer(hrtimer_cpu_base *cpu_base, hrtimer_clock_base *base, hrtimer *timer,
		   ktime_t *now, unsigned long flags) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	__atomic_store_n(&base->running, timer, __ATOMIC_RELAXED);
	// Lock-free readers overlapping this point retry.
	write_seqcount_begin(&base->seq);
	write_seqcount_end(&base->seq);

	__remove_hrtimer(timer, base, HRTIMER_STATE_INACTIVE, false);
	hrtimer_restart (*fn)(hrtimer *) = timer->function;

	spin_unlock_irqrestore(&cpu_base->lock, flags);
	hrtimer_restart restart = fn(timer);
	spin_lock_irq(&cpu_base->lock);

	if (restart != HRTIMER_NORESTART && !(timer->state & HRTIMER_STATE_ENQUEUED))
		enqueue_hrtimer(timer, base, HRTIMER_MODE_ABS);

	write_seqcount_begin(&base->seq);
	write_seqcount_end(&base->seq);
	WARN_ON_ONCE(base->running != timer);
	__atomic_store_n(&base->running, nullptr, __ATOMIC_RELAXED);
}

void __hrtimer_run_queues(hrtimer_cpu_base *cpu_base, ktime_t now, unsigned long flags,
			  unsigned int active_mask)
{
	unsigned int active = cpu_base->active_bases & active_mask;
	unsigned int idx;

	while ((idx = next_base_index(&active)) < HRTIMER_MAX_CLOCK_BASES) {
		hrtimer_clock_base *base = &cpu_base->clock_base[idx];
		ktime_t basenow = ktime_add(now, base->offset);
		timerqueue_node *node;

		while ((node = timerqueue_getnext(&base->active))) {
			hrtimer *timer = container_of(node, hrtimer, node);
			// The first soft expiry still ahead ends the walk.
			if (basenow < hrtimer_get_softexpires(timer))
				break;
			__run_hrtimer(cpu_base, base, timer, &basenow, flags);
		}
	}
}

void hrtimer_update_softirq_timer(hrtimer_cpu_base *cpu_base, bool reprogram)
{
	if (cpu_base->softirq_activated)
		return;
	ktime_t expires = __hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_SOFT);
	if (expires == KTIME_MAX)
		return;
	hrtimer_reprogram(cpu_base->softirq_next_timer, reprogram);
}

void hrtimer_run_softirq(softirq_action *h) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags;

	spin_lock_irqsave(&cpu_base->lock, flags);
	ktime_t now = hrtimer_update_base(cpu_base);
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_SOFT);
	cpu_base->softirq_activated = 0;
	hrtimer_update_softirq_timer(cpu_base, true);
	spin_unlock_irqrestore(&cpu_base->lock, flags);
}

void hrtimer_switch_to_hres()
{
	hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);

	if (tick_init_highres()) {
		pr_warn("Could not switch to high resolution mode on CPU %u\n", base->cpu);
		return;
	}
	base->hres_active = 1;
	hrtimer_resolution = 1;
	tick_setup_sched_timer();
	retrigger_next_event(nullptr);
}

} // namespace

bool hrtimer_hres_enabled = true;

bool hrtimer_hres_active() { return __hrtimer_hres_active(this_cpu_ptr(&hrtimer_bases)); }

void hrtimer_init(hrtimer *timer, clockid_t clock_id, hrtimer_mode mode)
{
	bool softtimer = mode & HRTIMER_MODE_SOFT;
	int base = softtimer ? HRTIMER_MAX_CLOCK_BASES / 2 : 0;

	__builtin_memset(timer, 0, sizeof(*timer));
	// A relative real-time timer does not move when the clock is set.
	if (clock_id == CLOCK_REALTIME && (mode & HRTIMER_MODE_REL))
		clock_id = CLOCK_MONOTONIC;
	base += hrtimer_clockid_to_base(clock_id);
	timer->is_soft = softtimer;
	timer->is_hard = !!(mode & HRTIMER_MODE_HARD);
	timer->base = &this_cpu_ptr(&hrtimer_bases)->clock_base[base];
	timerqueue_init(&timer->node);
}

void hrtimer_init_sleeper(hrtimer_sleeper *sl, clockid_t clock_id, hrtimer_mode mode)
{
	hrtimer_init(&sl->timer, clock_id, mode);
	sl->timer.function = hrtimer_wakeup;
	sl->task = time_current_task();
}

hrtimer_restart hrtimer_wakeup(hrtimer *timer)
{
	hrtimer_sleeper *t = container_of(timer, hrtimer_sleeper, timer);
	task_struct *task = t->task;
	__atomic_store_n(&t->task, nullptr, __ATOMIC_RELEASE);
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

void hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, u64 delta_ns, hrtimer_mode mode)
{
	unsigned long flags;

	WARN_ON_ONCE(!(mode & HRTIMER_MODE_SOFT) ^ !timer->is_soft);
	hrtimer_clock_base *base = lock_hrtimer_base(timer, &flags);
	if (__hrtimer_start_range_ns(timer, tim, delta_ns, mode, base))
		hrtimer_reprogram(timer, true);
	unlock_hrtimer_base(timer, &flags);
}

void hrtimer_sleeper_start_expires(hrtimer_sleeper *sl, hrtimer_mode mode)
{
	hrtimer_start_range_ns(&sl->timer, sl->timer._softexpires,
			       (u64)(sl->timer.node.expires - sl->timer._softexpires), mode);
}

int hrtimer_try_to_cancel(hrtimer *timer)
{
	unsigned long flags;
	int ret = -1;

	if (!hrtimer_active(timer))
		return 0;
	hrtimer_clock_base *base = lock_hrtimer_base(timer, &flags);
	if (!hrtimer_callback_running(timer))
		ret = remove_hrtimer(timer, base, false, false);
	unlock_hrtimer_base(timer, &flags);
	return ret;
}

int hrtimer_cancel(hrtimer *timer)
{
	int ret;
	do {
		ret = hrtimer_try_to_cancel(timer);
		if (ret < 0)
			cpu_relax();
	} while (ret < 0);
	return ret;
}

u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 orun = 1;
	ktime_t delta = ktime_sub(now, hrtimer_get_expires(timer));

	if (delta < 0)
		return 0;
	if (WARN_ON(timer->state & HRTIMER_STATE_ENQUEUED))
		return 0;
	if (interval < (ktime_t)hrtimer_resolution)
		interval = hrtimer_resolution;

	if (unlikely(delta >= interval)) {
		orun = (u64)(delta / interval);
		timer->node.expires = ktime_add(timer->node.expires, (ktime_t)(orun * interval));
		timer->_softexpires = ktime_add(timer->_softexpires, (ktime_t)(orun * interval));
		if (hrtimer_get_expires(timer) > now)
			return orun;
		orun++;
	}
	timer->node.expires = ktime_add_safe(timer->node.expires, interval);
	timer->_softexpires = ktime_add_safe(timer->_softexpires, interval);
	return orun;
}

u64 hrtimer_forward_now(hrtimer *timer, ktime_t interval)
{
	return hrtimer_forward(timer, timer->base->get_time(), interval);
}

bool hrtimer_active(const hrtimer *timer)
{
	hrtimer_clock_base *base;
	unsigned int seq;

	do {
		base = __atomic_load_n(&timer->base, __ATOMIC_ACQUIRE);
		seq = read_seqcount_begin(&base->seq);
		if (__atomic_load_n(&timer->state, __ATOMIC_RELAXED) != HRTIMER_STATE_INACTIVE ||
		    __atomic_load_n(&base->running, __ATOMIC_RELAXED) == timer)
			return true;
	} while (read_seqcount_retry(&base->seq, seq) ||
		 base != __atomic_load_n(&timer->base, __ATOMIC_ACQUIRE));
	return false;
}

ktime_t __hrtimer_get_remaining(const hrtimer *timer, bool adjust)
{
	unsigned long flags;
	lock_hrtimer_base(timer, &flags);
	ktime_t rem = ktime_sub(hrtimer_get_expires(timer), timer->base->get_time());
	unlock_hrtimer_base(timer, &flags);
	return rem;
}

u64 hrtimer_get_next_event() ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	u64 expires = KTIME_MAX;
	unsigned long flags;

	spin_lock_irqsave(&cpu_base->lock, flags);
	if (!__hrtimer_hres_active(cpu_base))
		expires = (u64)__hrtimer_get_next_event(cpu_base, HRTIMER_ACTIVE_ALL);
	spin_unlock_irqrestore(&cpu_base->lock, flags);
	return expires;
}

u64 hrtimer_next_event_without(const hrtimer *exclude) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	u64 expires = KTIME_MAX;
	unsigned long flags;

	spin_lock_irqsave(&cpu_base->lock, flags);
	if (__hrtimer_hres_active(cpu_base)) {
		unsigned int active;
		if (!cpu_base->softirq_activated) {
			active = cpu_base->active_bases & HRTIMER_ACTIVE_SOFT;
			expires = (u64)__hrtimer_next_event_base(cpu_base, exclude, active, KTIME_MAX);
		}
		active = cpu_base->active_bases & HRTIMER_ACTIVE_HARD;
		expires = (u64)__hrtimer_next_event_base(cpu_base, exclude, active, (ktime_t)expires);
	}
	spin_unlock_irqrestore(&cpu_base->lock, flags);
	return expires;
}

void hrtimer_interrupt(clock_event_device *dev) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	ktime_t expires_next, now, entry_time, delta;
	unsigned long flags;
	int retries = 0;

	BUG_ON(!cpu_base->hres_active);
	cpu_base->nr_events++;
	dev->next_event = KTIME_MAX;

	spin_lock_irqsave(&cpu_base->lock, flags);
	entry_time = now = hrtimer_update_base(cpu_base);
retry:
	cpu_base->in_hrtirq = 1;
	cpu_base->expires_next = KTIME_MAX;

	if (now >= cpu_base->softirq_expires_next) {
		cpu_base->softirq_expires_next = KTIME_MAX;
		cpu_base->softirq_activated = 1;
		raise_softirq_irqoff(HRTIMER_SOFTIRQ);
	}
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_HARD);

	expires_next = hrtimer_update_next_event(cpu_base);
	cpu_base->expires_next = expires_next;
	cpu_base->in_hrtirq = 0;
	spin_unlock_irqrestore(&cpu_base->lock, flags);

	if (!tick_program_event(expires_next, 0)) {
		cpu_base->hang_detected = 0;
		return;
	}

	spin_lock_irqsave(&cpu_base->lock, flags);
	now = hrtimer_update_base(cpu_base);
	cpu_base->nr_retries++;
	if (++retries < 3)
		goto retry;

	// Three misses: give the system time to make progress.
	cpu_base->nr_hangs++;
	cpu_base->hang_detected = 1;
	spin_unlock_irqrestore(&cpu_base->lock, flags);

	delta = ktime_sub(now, entry_time);
	if ((unsigned int)delta > cpu_base->max_hang_time)
		cpu_base->max_hang_time = (unsigned int)delta;
	if (delta > 100 * (ktime_t)NSEC_PER_MSEC)
		expires_next = ktime_add_ns(now, 100 * NSEC_PER_MSEC);
	else
		expires_next = ktime_add(now, delta);
	tick_program_event(expires_next, 1);
	pr_warn_once("hrtimer: interrupt took %llu ns\n", (unsigned long long)delta);
}

void hrtimer_run_queues() ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags;

	if (__hrtimer_hres_active(cpu_base))
		return;
	if (tick_check_oneshot_change(!hrtimer_hres_enabled)) {
		hrtimer_switch_to_hres();
		return;
	}

	spin_lock_irqsave(&cpu_base->lock, flags);
	ktime_t now = hrtimer_update_base(cpu_base);
	if (now >= cpu_base->softirq_expires_next) {
		cpu_base->softirq_expires_next = KTIME_MAX;
		cpu_base->softirq_activated = 1;
		raise_softirq_irqoff(HRTIMER_SOFTIRQ);
	}
	__hrtimer_run_queues(cpu_base, now, flags, HRTIMER_ACTIVE_HARD);
	spin_unlock_irqrestore(&cpu_base->lock, flags);
}

void retrigger_next_event(void *arg) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	hrtimer_cpu_base *base = this_cpu_ptr(&hrtimer_bases);

	if (!__hrtimer_hres_active(base) && !tick_nohz_active())
		return;
	spin_lock(&base->lock);
	hrtimer_update_base(base);
	if (__hrtimer_hres_active(base))
		hrtimer_force_reprogram(base, false);
	else
		hrtimer_update_next_event(base);
	spin_unlock(&base->lock);
}

// Other CPUs are not cross-called yet (one CPU runs); the calling CPU
// refreshes its offsets, which is all it ever does for itself.
void clock_was_set(unsigned int bases) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	hrtimer_cpu_base *cpu_base = this_cpu_ptr(&hrtimer_bases);
	unsigned long flags;

	if (!__hrtimer_hres_active(cpu_base) && !tick_nohz_active())
		return;
	spin_lock_irqsave(&cpu_base->lock, flags);
	hrtimer_update_base(cpu_base);
	spin_unlock_irqrestore(&cpu_base->lock, flags);
}

void clock_was_set_delayed() { clock_was_set(CLOCK_SET_WALL); }

int hrtimers_prepare_cpu(unsigned int cpu)
{
	hrtimer_cpu_base *cpu_base = per_cpu_ptr(&hrtimer_bases, cpu);

	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		hrtimer_clock_base *clock_b = &cpu_base->clock_base[i];
		clock_b->cpu_base = cpu_base;
		clock_b->index = (unsigned int)i;
		clock_b->clockid = base_clockids[i];
		clock_b->get_time = base_get_time[i];
		seqcount_init(&clock_b->seq);
		timerqueue_init_head(&clock_b->active);
	}
	spin_lock_init(&cpu_base->lock);
	cpu_base->cpu = cpu;
	cpu_base->active_bases = 0;
	cpu_base->hres_active = 0;
	cpu_base->hang_detected = 0;
	cpu_base->next_timer = nullptr;
	cpu_base->softirq_next_timer = nullptr;
	cpu_base->expires_next = KTIME_MAX;
	cpu_base->softirq_expires_next = KTIME_MAX;
	return 0;
}

namespace {

void migrate_hrtimer_list(hrtimer_clock_base *old_base, hrtimer_clock_base *new_base)
{
	timerqueue_node *node;

	while ((node = timerqueue_getnext(&old_base->active))) {
		hrtimer *timer = container_of(node, hrtimer, node);
		BUG_ON(hrtimer_callback_running(timer));
		// Kept in the enqueued state throughout, so that a concurrent
		// cancel waits on the base lock instead of seeing it idle.
		__remove_hrtimer(timer, old_base, HRTIMER_STATE_ENQUEUED, false);
		__atomic_store_n(&timer->base, new_base, __ATOMIC_RELEASE);
		enqueue_hrtimer(timer, new_base, HRTIMER_MODE_ABS);
	}
}

} // namespace

int hrtimers_dead_cpu(unsigned int scpu) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	BUG_ON(cpu_online(scpu));
	tick_cancel_sched_timer((int)scpu);

	local_bh_disable();
	local_irq_disable();
	hrtimer_cpu_base *old_base = per_cpu_ptr(&hrtimer_bases, scpu);
	hrtimer_cpu_base *new_base = this_cpu_ptr(&hrtimer_bases);
	// This CPU's base first, as for the wheel.
	spin_lock(&new_base->lock);
	spin_lock(&old_base->lock);
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++)
		migrate_hrtimer_list(&old_base->clock_base[i], &new_base->clock_base[i]);
	// The soft timer is recomputed here; the hard one by the interrupt
	// below or by the next tick.
	hrtimer_update_softirq_timer(new_base, false);
	spin_unlock(&old_base->lock);
	spin_unlock(&new_base->lock);

	tick_device *td = tick_get_device((int)smp_processor_id());
	if (__hrtimer_hres_active(new_base) && td && td->evtdev)
		hrtimer_interrupt(td->evtdev);
	local_irq_enable();
	local_bh_enable();
	return 0;
}

void hrtimers_init()
{
	hrtimers_prepare_cpu(smp_processor_id());
	open_softirq(HRTIMER_SOFTIRQ, hrtimer_run_softirq);
}

} // namespace zorka
