// The timer wheel: per CPU a standard and a deferrable base, each 9 levels
// of 64 buckets. Level L has a granularity of 8^L jiffies and takes the
// distances 63 x 8^(L-1) .. 63 x 8^L - 1. A timer is placed once and never
// cascaded, so it fires at most one granularity late.
#include <zorka/bitmap.h>
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/percpu-defs.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/spinlock.h>
#include <zorka/timer.h>
#include <zorka/workqueue.h>
#include <asm/processor.h>

#include "tick-internal.h"

namespace zorka {

void hrtimer_run_queues();
u64 hrtimer_get_next_event();

namespace {

constexpr unsigned int LVL_CLK_SHIFT = 3;
constexpr unsigned int LVL_BITS = 6;
constexpr unsigned int LVL_SIZE = 1u << LVL_BITS;
constexpr unsigned int LVL_MASK = LVL_SIZE - 1;
constexpr unsigned int LVL_DEPTH = 9;
constexpr unsigned int WHEEL_SIZE = LVL_SIZE * LVL_DEPTH;
static_assert(WHEEL_SIZE == 576);

constexpr unsigned int lvl_shift(unsigned int n) { return n * LVL_CLK_SHIFT; }
constexpr unsigned long lvl_gran(unsigned int n) { return 1UL << lvl_shift(n); }
constexpr unsigned long lvl_start(unsigned int n) { return (LVL_SIZE - 1UL) << ((n - 1) * LVL_CLK_SHIFT); }

constexpr unsigned long WHEEL_TIMEOUT_CUTOFF = lvl_start(LVL_DEPTH);
constexpr unsigned long WHEEL_TIMEOUT_MAX = WHEEL_TIMEOUT_CUTOFF - lvl_gran(LVL_DEPTH - 1);
static_assert(WHEEL_TIMEOUT_CUTOFF == 0x3f000000UL);
static_assert(WHEEL_TIMEOUT_MAX == 62UL << 24);
constexpr unsigned long NEXT_TIMER_MAX_DELTA = (1UL << 30) - 1;

constexpr int BASE_STD = 0;
constexpr int BASE_DEF = 1;

struct timer_base {
	raw_spinlock_t lock;
	timer_list *running_timer;
	unsigned long clk;
	unsigned long next_expiry;
	unsigned int cpu;
	bool next_expiry_recalc;
	bool is_idle;
	bool timers_pending;
	unsigned long pending_map[LVL_DEPTH];
	hlist_head vectors[WHEEL_SIZE];
};

DEFINE_PER_CPU(timer_base, timer_bases[2]);

// Both switches change only under timer_keys_mutex in the real scheme;
// here one writer (the no-HZ update work) sets them.
constinit bool timers_migration_enabled = false;
constinit bool timers_nohz_active = false;
constinit int sysctl_timer_migration = 1;
constinit work_struct timer_update_work = {};
constinit bool timer_update_work_ready = false;

unsigned int calc_index(unsigned long expires, unsigned int lvl, unsigned long *bucket_expiry)
{
	// Round up to the next bucket boundary: a timer never fires early,
	// and a level-0 timer is due one jiffy after its expiry.
	expires = (expires + lvl_gran(lvl)) >> lvl_shift(lvl);
	*bucket_expiry = expires << lvl_shift(lvl);
	return lvl * LVL_SIZE + (expires & LVL_MASK);
}

unsigned int calc_wheel_index(unsigned long expires, unsigned long clk,
			      unsigned long *bucket_expiry)
{
	unsigned long delta = expires - clk;

	for (unsigned int lvl = 0; lvl < LVL_DEPTH - 1; lvl++) {
		if (delta < lvl_start(lvl + 1))
			return calc_index(expires, lvl, bucket_expiry);
	}
	if ((long)delta < 0) {
		*bucket_expiry = clk;
		return clk & LVL_MASK;
	}
	if (delta >= WHEEL_TIMEOUT_CUTOFF)
		expires = clk + WHEEL_TIMEOUT_MAX;
	return calc_index(expires, LVL_DEPTH - 1, bucket_expiry);
}

timer_base *get_timer_cpu_base(u32 tflags, unsigned int cpu)
{
	BUG_ON(cpu >= NR_CPUS);
	int idx = (tflags & TIMER_DEFERRABLE) ? BASE_DEF : BASE_STD;
	return per_cpu_ptr(&timer_bases[idx], cpu);
}

timer_base *get_timer_this_cpu_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, smp_processor_id());
}

timer_base *get_timer_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, tflags & TIMER_CPUMASK);
}

u32 timer_flags(const timer_list *timer)
{
	return __atomic_load_n(&timer->flags, __ATOMIC_ACQUIRE);
}

void timer_set_flags(timer_list *timer, u32 flags)
{
	__atomic_store_n(&timer->flags, flags, __ATOMIC_RELEASE);
}

unsigned int timer_get_idx(const timer_list *timer)
{
	return (timer->flags & TIMER_ARRAYMASK) >> TIMER_ARRAYSHIFT;
}

void timer_set_idx(timer_list *timer, unsigned int idx)
{
	timer_set_flags(timer, (timer->flags & ~TIMER_ARRAYMASK) | (idx << TIMER_ARRAYSHIFT));
}

// The base a timer's flags name, locked; waits out a migration.
timer_base *lock_timer_base(timer_list *timer, unsigned long *flags) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	for (;;) {
		u32 tf = timer_flags(timer);
		if (!(tf & TIMER_MIGRATING)) {
			timer_base *base = get_timer_base(tf);
			spin_lock_irqsave(&base->lock, *flags);
			if (timer_flags(timer) == tf)
				return base;
			spin_unlock_irqrestore(&base->lock, *flags);
		}
		cpu_relax();
	}
}

void forward_timer_base(timer_base *base)
{
	unsigned long jnow = READ_ONCE(jiffies);

	// Also covers the expiry pass, where clk runs one jiffy ahead.
	if ((long)(jnow - base->clk) < 1)
		return;
	if (time_after(base->next_expiry, jnow)) {
		base->clk = jnow;
	} else {
		if (WARN_ON_ONCE(time_before(base->next_expiry, base->clk)))
			return;
		base->clk = base->next_expiry;
	}
}

// A timer queued on an idle CPU from elsewhere: make that CPU re-evaluate
// its next event.
void trigger_dyntick_cpu(timer_base *base, timer_list *timer)
{
	if (!READ_ONCE(timers_nohz_active))
		return;
	if (timer->flags & TIMER_DEFERRABLE)
		return;
	if (READ_ONCE(base->is_idle) && cpu_online(base->cpu) && base->cpu != smp_processor_id())
		wake_up_nohz_cpu((int)base->cpu);
}

void enqueue_timer(timer_base *base, timer_list *timer, unsigned int idx,
		   unsigned long bucket_expiry)
{
	hlist_add_head(&timer->entry, base->vectors + idx);
	__set_bit(idx, base->pending_map);
	timer_set_idx(timer, idx);

	if (time_before(bucket_expiry, base->next_expiry)) {
		base->next_expiry = bucket_expiry;
		base->timers_pending = true;
		base->next_expiry_recalc = false;
		trigger_dyntick_cpu(base, timer);
	}
}

void internal_add_timer(timer_base *base, timer_list *timer)
{
	unsigned long bucket_expiry;
	unsigned int idx = calc_wheel_index(timer->expires, base->clk, &bucket_expiry);
	enqueue_timer(base, timer, idx, bucket_expiry);
}

void detach_timer(timer_list *timer, bool clear_pending)
{
	hlist_node *entry = &timer->entry;
	__hlist_del(entry);
	if (clear_pending)
		__atomic_store_n(&entry->pprev, nullptr, __ATOMIC_RELEASE);
	WRITE_ONCE(entry->next, TIMER_ENTRY_STATIC);
}

int detach_if_pending(timer_list *timer, timer_base *base, bool clear_pending)
{
	if (!timer_pending(timer))
		return 0;
	unsigned int idx = timer_get_idx(timer);
	if (hlist_is_singular_node(&timer->entry, base->vectors + idx)) {
		__clear_bit(idx, base->pending_map);
		base->next_expiry_recalc = true;
	}
	detach_timer(timer, clear_pending);
	return 1;
}

// Earliest bucket expiry of the base; lock held.
unsigned long next_pending_bucket(timer_base *base, unsigned int offset, unsigned int clk)
{
	unsigned int pos, start = offset + clk;
	unsigned int end = offset + LVL_SIZE;

	pos = (unsigned int)find_next_bit(base->pending_map, end, start);
	if (pos < end)
		return pos - start;
	pos = (unsigned int)find_next_bit(base->pending_map, start, offset);
	return pos < start ? pos + LVL_SIZE - start : (unsigned long)-1;
}

unsigned long timer_next_expiry(timer_base *base)
{
	unsigned long clk, next, adj;
	unsigned int lvl, offset = 0;

	next = base->clk + NEXT_TIMER_MAX_DELTA;
	clk = base->clk;
	for (lvl = 0; lvl < LVL_DEPTH; lvl++, offset += LVL_SIZE) {
		unsigned long pos = next_pending_bucket(base, offset, clk & LVL_MASK);
		unsigned long lvl_clk = clk & 7;

		if (pos != (unsigned long)-1) {
			unsigned long tmp = clk + pos;
			tmp <<= lvl_shift(lvl);
			if (time_before(tmp, next))
				next = tmp;
			// A coarser level cannot expire earlier than this.
			if (pos <= ((8 - lvl_clk) & 7))
				break;
		}
		adj = lvl_clk ? 1 : 0;
		clk >>= LVL_CLK_SHIFT;
		clk += adj;
	}
	base->next_expiry_recalc = false;
	base->timers_pending = !(next == base->clk + NEXT_TIMER_MAX_DELTA);
	return next;
}

void call_timer_fn(timer_list *timer, void (*fn)(timer_list *), unsigned long baseclk)
{
	static bool leak_reported;
	unsigned int count = preempt_count();

	fn(timer);

	if (count != preempt_count()) {
		if (!leak_reported) {
			leak_reported = true;
			pr_warn("timer: %pS preempt leak: %08x -> %08x\n", (void *)fn, count,
				preempt_count());
		}
		preempt_count_set(count);
	}
}

void expire_timers(timer_base *base, hlist_head *head) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	// The clock of the collected buckets.
	unsigned long baseclk = base->clk - 1;

	while (!hlist_empty(head)) {
		timer_list *timer = hlist_entry(head->first, timer_list, entry);

		base->running_timer = timer;
		detach_timer(timer, true);
		void (*fn)(timer_list *) = timer->function;

		if (timer->flags & TIMER_IRQSAFE) {
			spin_unlock(&base->lock);
			call_timer_fn(timer, fn, baseclk);
			spin_lock(&base->lock);
		} else {
			spin_unlock_irq(&base->lock);
			call_timer_fn(timer, fn, baseclk);
			spin_lock_irq(&base->lock);
		}
		__atomic_store_n(&base->running_timer, nullptr, __ATOMIC_RELEASE);
	}
}

int collect_expired_timers(timer_base *base, hlist_head *heads)
{
	unsigned long clk = base->clk = base->next_expiry;
	int levels = 0;

	for (unsigned int i = 0; i < LVL_DEPTH; i++) {
		unsigned int idx = (unsigned int)((clk & LVL_MASK) + i * LVL_SIZE);

		if (test_bit(idx, base->pending_map)) {
			__clear_bit(idx, base->pending_map);
			hlist_move_list(base->vectors + idx, heads++);
			levels++;
		}
		// Is it time to look at the next level?
		if (clk & 7)
			break;
		clk >>= LVL_CLK_SHIFT;
	}
	return levels;
}

void __run_timers(timer_base *base) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	hlist_head heads[LVL_DEPTH];

	if (time_before(READ_ONCE(jiffies), READ_ONCE(base->next_expiry)))
		return;

	spin_lock_irq(&base->lock);
	while (time_after_eq(READ_ONCE(jiffies), base->clk) &&
	       time_after_eq(READ_ONCE(jiffies), base->next_expiry)) {
		for (auto &h : heads)
			INIT_HLIST_HEAD(&h);
		int levels = collect_expired_timers(base, heads);

		// Nothing collected: a stale next_expiry is normal after a
		// removal (recalc pending); otherwise warn once. Either way the
		// clock moves on, so the pass cannot loop.
		if (!levels)
			WARN_ON_ONCE(!base->next_expiry_recalc && base->timers_pending);
		base->clk++;
		WRITE_ONCE(base->next_expiry, timer_next_expiry(base));

		while (levels--)
			expire_timers(base, heads + levels);
	}
	spin_unlock_irq(&base->lock);
}

void timer_update_keys(work_struct *work)
{
	WRITE_ONCE(timers_migration_enabled, sysctl_timer_migration != 0);
	WRITE_ONCE(timers_nohz_active, true);
}

} // namespace

void run_timer_softirq(softirq_action *h)
{
	__run_timers(this_cpu_ptr(&timer_bases[BASE_STD]));
	__run_timers(this_cpu_ptr(&timer_bases[BASE_DEF]));
}

void init_timer_key(timer_list *timer, void (*func)(timer_list *), unsigned int flags,
		    const char *name, void *key)
{
	timer->entry.pprev = nullptr;
	timer->function = func;
	WARN_ON_ONCE(flags & ~TIMER_INIT_FLAGS);
	timer->flags = (flags & TIMER_INIT_FLAGS) | raw_smp_processor_id();
}

int __mod_timer(timer_list *timer, unsigned long expires, unsigned int options)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long clk = 0, flags, bucket_expiry = 0;
	timer_base *base, *new_base;
	unsigned int idx = (unsigned int)-1;
	int ret = 0;

	BUG_ON(!timer->function);

	if (!(options & MOD_TIMER_NOTPENDING) && timer_pending(timer)) {
		long diff = (long)(READ_ONCE(timer->expires) - expires);
		// Nothing changes: skip the lock.
		if (READ_ONCE(timer->expires) == expires)
			return 1;
		if ((options & MOD_TIMER_REDUCE) && diff <= 0)
			return 1;

		base = lock_timer_base(timer, &flags);
		forward_timer_base(base);

		if (timer_pending(timer) && (options & MOD_TIMER_REDUCE) &&
		    time_before_eq(timer->expires, expires)) {
			ret = 1;
			goto out_unlock;
		}

		clk = base->clk;
		idx = calc_wheel_index(expires, clk, &bucket_expiry);

		// Same bucket: only the expiry changes.
		if (idx == timer_get_idx(timer)) {
			if (!(options & MOD_TIMER_REDUCE))
				WRITE_ONCE(timer->expires, expires);
			else if (time_after(timer->expires, expires))
				WRITE_ONCE(timer->expires, expires);
			ret = 1;
			goto out_unlock;
		}
	} else {
		base = lock_timer_base(timer, &flags);
		forward_timer_base(base);
	}

	ret = detach_if_pending(timer, base, false);
	if (!ret && (options & MOD_TIMER_PENDING_ONLY))
		goto out_unlock;

	new_base = get_timer_this_cpu_base(timer->flags);
	if (READ_ONCE(timers_migration_enabled) && !(timer->flags & TIMER_PINNED))
		new_base = get_timer_cpu_base(timer->flags, (unsigned int)get_nohz_timer_target());

	if (base != new_base) {
		// A running callback keeps its timer on its base, so it can
		// re-arm itself safely.
		if (likely(base->running_timer != timer)) {
			timer_set_flags(timer, timer->flags | TIMER_MIGRATING);
			spin_unlock(&base->lock);
			base = new_base;
			spin_lock(&base->lock);
			timer_set_flags(timer, (timer->flags & ~TIMER_BASEMASK) | base->cpu);
			forward_timer_base(base);
		}
	}

	WRITE_ONCE(timer->expires, expires);
	if (idx != (unsigned int)-1 && clk == base->clk)
		enqueue_timer(base, timer, idx, bucket_expiry);
	else
		internal_add_timer(base, timer);

out_unlock:
	spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int mod_timer(timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, 0);
}

int mod_timer_pending(timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_PENDING_ONLY);
}

int timer_reduce(timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_REDUCE);
}

void add_timer(timer_list *timer)
{
	BUG_ON(timer_pending(timer));
	__mod_timer(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

void add_timer_on(timer_list *timer, int cpu) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;

	BUG_ON(timer_pending(timer) || !timer->function);
	BUG_ON((unsigned int)cpu >= NR_CPUS);

	timer_base *new_base = get_timer_cpu_base(timer->flags, (unsigned int)cpu);
	timer_base *base = lock_timer_base(timer, &flags);
	if (base != new_base) {
		timer_set_flags(timer, timer->flags | TIMER_MIGRATING);
		spin_unlock(&base->lock);
		base = new_base;
		spin_lock(&base->lock);
		timer_set_flags(timer, (timer->flags & ~TIMER_BASEMASK) | (u32)cpu);
	}
	forward_timer_base(base);
	internal_add_timer(base, timer);
	spin_unlock_irqrestore(&base->lock, flags);
}

int del_timer(timer_list *timer) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	int ret = 0;

	if (timer_pending(timer)) {
		timer_base *base = lock_timer_base(timer, &flags);
		ret = detach_if_pending(timer, base, true);
		spin_unlock_irqrestore(&base->lock, flags);
	}
	return ret;
}

int try_to_del_timer_sync(timer_list *timer) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags;
	int ret = -1;

	timer_base *base = lock_timer_base(timer, &flags);
	if (base->running_timer != timer)
		ret = detach_if_pending(timer, base, true);
	spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int del_timer_sync(timer_list *timer)
{
	int ret;

	// Spinning here in a hard interrupt could wait on the interrupted
	// callback forever; only IRQ-safe timers run with interrupts off.
	WARN_ON((preempt_count() & HARDIRQ_MASK) && !(timer->flags & TIMER_IRQSAFE));
	do {
		ret = try_to_del_timer_sync(timer);
		if (unlikely(ret < 0))
			cpu_relax();
	} while (ret < 0);
	return ret;
}

u64 get_next_timer_interrupt(unsigned long basej, u64 basem) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);
	u64 expires = KTIME_MAX;

	if (!cpu_online(smp_processor_id()))
		return expires;

	spin_lock(&base->lock);
	if (base->next_expiry_recalc)
		base->next_expiry = timer_next_expiry(base);
	unsigned long nextevt = base->next_expiry;

	if (time_after(basej, base->clk)) {
		if (time_after(nextevt, basej))
			base->clk = basej;
		else if (time_after(nextevt, base->clk))
			base->clk = nextevt;
	}

	if (time_before_eq(nextevt, basej)) {
		expires = basem;
		base->is_idle = false;
	} else {
		if (base->timers_pending)
			expires = basem + (u64)(nextevt - basej) * TICK_NSEC;
		// More than a tick away: queueing from elsewhere must kick us.
		if ((u64)(expires - basem) > TICK_NSEC)
			WRITE_ONCE(base->is_idle, true);
	}
	spin_unlock(&base->lock);

	u64 h = hrtimer_get_next_event();
	if (h >= expires)
		return expires;
	if (h <= basem)
		return basem;
	return (h + TICK_NSEC - 1) / TICK_NSEC * TICK_NSEC;
}

void timer_clear_idle()
{
	WRITE_ONCE(this_cpu_ptr(&timer_bases[BASE_STD])->is_idle, false);
}

void timers_update_nohz()
{
	if (!timer_update_work_ready) {
		INIT_WORK(&timer_update_work, timer_update_keys);
		timer_update_work_ready = true;
	}
	unsigned long flags = arch_local_irq_save();
	queue_work(system_wq, &timer_update_work);
	arch_local_irq_restore(flags);
}

void update_process_times(int user_tick)
{
	task_struct *p = time_current_task();

	account_process_tick(p, user_tick);
	hrtimer_run_queues();
	timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);
	unsigned long now = READ_ONCE(jiffies);
	if (time_after_eq(now, READ_ONCE(base->next_expiry)) ||
	    time_after_eq(now, READ_ONCE(base[1].next_expiry)))
		raise_softirq(TIMER_SOFTIRQ);
	rcu_sched_clock_irq(user_tick);
	if (preempt_count() & HARDIRQ_MASK)
		irq_work_tick();
	scheduler_tick();
	run_posix_cpu_timers();
}

int timers_prepare_cpu(unsigned int cpu)
{
	for (int b = 0; b < 2; b++) {
		timer_base *base = per_cpu_ptr(&timer_bases[b], cpu);
		base->clk = READ_ONCE(jiffies);
		base->next_expiry = base->clk + NEXT_TIMER_MAX_DELTA;
		base->timers_pending = false;
		base->is_idle = false;
	}
	return 0;
}

int timers_dead_cpu(unsigned int cpu) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	BUG_ON(cpu_online(cpu));
	for (int b = 0; b < 2; b++) {
		timer_base *old_base = per_cpu_ptr(&timer_bases[b], cpu);
		preempt_disable();
		timer_base *new_base = this_cpu_ptr(&timer_bases[b]);
		// Always this CPU's base first: two CPUs never take each
		// other's in the opposite order.
		spin_lock_irq(&new_base->lock);
		spin_lock(&old_base->lock);
		forward_timer_base(new_base);
		BUG_ON(old_base->running_timer);
		for (unsigned int i = 0; i < WHEEL_SIZE; i++) {
			hlist_head *head = old_base->vectors + i;
			while (!hlist_empty(head)) {
				timer_list *timer = hlist_entry(head->first, timer_list, entry);
				detach_timer(timer, false);
				timer_set_flags(timer, (timer->flags & ~TIMER_BASEMASK) | new_base->cpu);
				internal_add_timer(new_base, timer);
			}
			// Emptied buckets must not look pending when the CPU
			// comes back.
			__clear_bit(i, old_base->pending_map);
		}
		old_base->timers_pending = false;
		spin_unlock(&old_base->lock);
		spin_unlock_irq(&new_base->lock);
		preempt_enable();
	}
	return 0;
}

void init_timer_cpus()
{
	unsigned int cpu;
	for (cpu = cpumask_first(&__cpu_possible_mask); cpu < nr_cpu_ids;
	     cpu = cpumask_next((int)cpu, &__cpu_possible_mask)) {
		for (int b = 0; b < 2; b++) {
			timer_base *base = per_cpu_ptr(&timer_bases[b], cpu);
			base->cpu = cpu;
			spin_lock_init(&base->lock);
			base->clk = READ_ONCE(jiffies);
			base->next_expiry = base->clk + NEXT_TIMER_MAX_DELTA;
		}
	}
}

void init_timers()
{
	init_timer_cpus();
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}

int timer_delete_sync(timer_list *timer) { return del_timer_sync(timer); }

// Rounding to whole seconds, skewed by 3 jiffies per CPU so that CPUs do
// not all fire on the same tick.
static unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	j += (unsigned long)cpu * 3;
	unsigned long rem = j % HZ;

	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= (unsigned long)cpu * 3;
	return time_after(j, READ_ONCE(jiffies)) ? j : original;
}

unsigned long __round_jiffies(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, false);
}

unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	unsigned long j0 = READ_ONCE(jiffies);
	return round_jiffies_common(j + j0, cpu, false) - j0;
}

unsigned long __round_jiffies_up(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, true);
}

unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	unsigned long j0 = READ_ONCE(jiffies);
	return round_jiffies_common(j + j0, cpu, true) - j0;
}

unsigned long round_jiffies(unsigned long j) { return __round_jiffies(j, raw_smp_processor_id()); }
unsigned long round_jiffies_relative(unsigned long j)
{
	return __round_jiffies_relative(j, raw_smp_processor_id());
}
unsigned long round_jiffies_up(unsigned long j) { return __round_jiffies_up(j, raw_smp_processor_id()); }
unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, raw_smp_processor_id());
}

} // namespace zorka
