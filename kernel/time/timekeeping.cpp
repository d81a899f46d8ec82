// The timekeeper: turns the current clock source's cycle count into the
// system's clocks. The tick advances it by whole tick intervals (in
// power-of-two chunks after long idle periods) and steers the monotonic
// mult towards the NTP tick length. Readers never lock: they retry under a
// sequence count, and two latched fast copies serve readers that may
// interrupt an update.
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/clocksource.h>
#include <zorka/hrtimer.h>
#include <zorka/init.h>
#include <zorka/jiffies.h>
#include <zorka/printk.h>
#include <zorka/seqlock.h>
#include <zorka/spinlock.h>
#include <zorka/tick.h>
#include <zorka/timekeeping.h>

#include "ntp_internal.h"
#include "tick-internal.h"
#include "timekeeping_internal.h"

namespace zorka {

u64 sched_clock();

namespace {

int ilog2(u64 v) { return fls64(v) - 1; }

constexpr unsigned int TK_CLEAR_NTP = 1;
constexpr unsigned int TK_MIRROR = 2;
constexpr unsigned int TK_CLOCK_WAS_SET = 4;

struct tk_fast {
	seqcount_t seq;
	tk_read_base base[2];
};

constinit DEFINE_SPINLOCK(timekeeper_lock);
constinit seqcount_t tk_core_seq = SEQCNT_ZERO(tk_core_seq);
constinit timekeeper tk_core = {};
constinit timekeeper shadow_timekeeper = {};
constinit tk_fast tk_fast_mono = {};
constinit tk_fast tk_fast_raw = {};
constinit int timekeeping_suspended = 0;

u64 tk_clock_read(const tk_read_base *tkr)
{
	clocksource *clock = READ_ONCE(tkr->clock);
	return clock->read(clock);
}

u64 timekeeping_get_ns(const tk_read_base *tkr)
{
	u64 delta = (tk_clock_read(tkr) - tkr->cycle_last) & tkr->mask;
	return (delta * tkr->mult + tkr->xtime_nsec) >> tkr->shift;
}

void update_fast_timekeeper(const tk_read_base *tkr, tk_fast *tkf)
{
	tk_read_base *base = tkf->base;

	// Readers use copy (seq & 1): odd sends them to copy 1 while copy 0
	// is written, and the other way round.
	smp_wmb();
	WRITE_ONCE(tkf->seq.sequence, tkf->seq.sequence + 1);
	smp_wmb();
	base[0] = *tkr;
	smp_wmb();
	WRITE_ONCE(tkf->seq.sequence, tkf->seq.sequence + 1);
	smp_wmb();
	base[1] = *tkr;
}

u64 __ktime_get_fast_ns(tk_fast *tkf)
{
	u64 now;
	unsigned int seq;
	do {
		seq = __atomic_load_n(&tkf->seq.sequence, __ATOMIC_ACQUIRE);
		const tk_read_base *tkr = tkf->base + (seq & 1);
		now = (u64)tkr->base + timekeeping_get_ns(tkr);
		smp_rmb();
	} while (__atomic_load_n(&tkf->seq.sequence, __ATOMIC_RELAXED) != seq);
	return now;
}

void tk_set_wall_to_mono(timekeeper *tk, timespec64 wtm)
{
	// offs_real must stay the negated wall_to_monotonic.
	WARN_ON_ONCE(tk->offs_real != -timespec64_to_ns(&tk->wall_to_monotonic));
	tk->wall_to_monotonic = wtm;
	timespec64 tmp;
	set_normalized_timespec64(&tmp, -wtm.tv_sec, -(s64)wtm.tv_nsec);
	tk->offs_real = timespec64_to_ktime(tmp);
	tk->offs_tai = ktime_add(tk->offs_real, ktime_set(tk->tai_offset, 0));
}

timespec64 tk_xtime(const timekeeper *tk)
{
	return {(time64_t)tk->xtime_sec, (long)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift)};
}

void tk_set_xtime(timekeeper *tk, const timespec64 *ts)
{
	tk->xtime_sec = (u64)ts->tv_sec;
	tk->tkr_mono.xtime_nsec = (u64)ts->tv_nsec << tk->tkr_mono.shift;
}

void tk_xtime_add(timekeeper *tk, const timespec64 *ts)
{
	tk->xtime_sec += (u64)ts->tv_sec;
	tk->tkr_mono.xtime_nsec += (u64)ts->tv_nsec << tk->tkr_mono.shift;
	tk_normalize_xtime(tk);
}

void tk_update_ktime_data(timekeeper *tk)
{
	u64 seconds = tk->xtime_sec + (u64)tk->wall_to_monotonic.tv_sec;
	u64 nsec = (u64)tk->wall_to_monotonic.tv_nsec;
	tk->tkr_mono.base = (ktime_t)(seconds * NSEC_PER_SEC + nsec);

	nsec += (u32)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	if (nsec >= (u64)NSEC_PER_SEC)
		seconds++;
	tk->ktime_sec = seconds;
	tk->tkr_raw.base = (ktime_t)(tk->raw_sec * NSEC_PER_SEC);
}

void timekeeping_update(timekeeper *tk, unsigned int action)
{
	if (action & TK_CLEAR_NTP) {
		tk->ntp_error = 0;
		ntp_clear();
	}
	ktime_t leap = ntp_get_next_leap();
	tk->next_leap_ktime = leap == KTIME_MAX ? KTIME_MAX : ktime_sub(leap, tk->offs_real);
	tk_update_ktime_data(tk);

	tk->tkr_mono.base_real = (u64)tk->tkr_mono.base + (u64)tk->offs_real;
	update_fast_timekeeper(&tk->tkr_mono, &tk_fast_mono);
	update_fast_timekeeper(&tk->tkr_raw, &tk_fast_raw);

	if (action & TK_CLOCK_WAS_SET)
		tk->clock_was_set_seq++;
	if (action & TK_MIRROR)
		shadow_timekeeper = tk_core;
}

void timekeeping_forward_now(timekeeper *tk)
{
	u64 cycle_now = tk_clock_read(&tk->tkr_mono);
	u64 delta = (cycle_now - tk->tkr_mono.cycle_last) & tk->tkr_mono.mask;
	tk->tkr_mono.cycle_last = cycle_now;
	tk->tkr_raw.cycle_last = cycle_now;

	tk->tkr_mono.xtime_nsec += delta * tk->tkr_mono.mult;
	tk->tkr_raw.xtime_nsec += delta * tk->tkr_raw.mult;
	tk_normalize_xtime(tk);
}

unsigned int accumulate_nsecs_to_secs(timekeeper *tk)
{
	u64 nsecps = (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
	unsigned int clock_set = 0;

	while (tk->tkr_mono.xtime_nsec >= nsecps) {
		tk->tkr_mono.xtime_nsec -= nsecps;
		tk->xtime_sec++;
		if (unlikely(tk->skip_second_overflow)) {
			tk->skip_second_overflow = 0;
			continue;
		}
		int leap = second_overflow((time64_t)tk->xtime_sec);
		if (unlikely(leap)) {
			tk->xtime_sec += (u64)(s64)leap;
			timespec64 ts = {leap, 0};
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, ts));
			tk->tai_offset -= leap;
			tk->offs_tai = ktime_add(tk->offs_real, ktime_set(tk->tai_offset, 0));
			clock_set = TK_CLOCK_WAS_SET;
		}
	}
	return clock_set;
}

u64 logarithmic_accumulation(timekeeper *tk, u64 offset, u32 shift, unsigned int *clock_set)
{
	u64 interval = tk->cycle_interval << shift;

	if (offset < interval)
		return offset;

	offset -= interval;
	tk->tkr_mono.cycle_last += interval;
	tk->tkr_raw.cycle_last += interval;

	tk->tkr_mono.xtime_nsec += tk->xtime_interval << shift;
	*clock_set |= accumulate_nsecs_to_secs(tk);

	tk->tkr_raw.xtime_nsec += tk->raw_interval << shift;
	u64 snsec_per_sec = (u64)NSEC_PER_SEC << tk->tkr_raw.shift;
	while (tk->tkr_raw.xtime_nsec >= snsec_per_sec) {
		tk->tkr_raw.xtime_nsec -= snsec_per_sec;
		tk->raw_sec++;
	}

	tk->ntp_error += (s64)(tk->ntp_tick << shift);
	tk->ntp_error -= (s64)((tk->xtime_interval + (u64)tk->xtime_remainder)
			       << (tk->ntp_error_shift + shift));
	return offset;
}

void timekeeping_apply_adjustment(timekeeper *tk, s64 offset, s32 mult_adj)
{
	s64 interval = (s64)tk->cycle_interval;

	if (mult_adj == 0)
		return;
	if (mult_adj == -1) {
		interval = -interval;
		offset = -offset;
	} else if (mult_adj != 1) {
		interval *= mult_adj;
		offset *= mult_adj;
	}
	if (mult_adj > 0 && (u64)tk->tkr_mono.mult + (u64)mult_adj > 0xffffffffULL) {
		WARN_ON_ONCE(1);
		return;
	}
	tk->tkr_mono.mult = (u32)((s64)tk->tkr_mono.mult + mult_adj);
	tk->xtime_interval = (u64)((s64)tk->xtime_interval + interval);
	// The time already elapsed since the last accumulation stays as it was.
	tk->tkr_mono.xtime_nsec = (u64)((s64)tk->tkr_mono.xtime_nsec - offset);
}

void timekeeping_adjust(timekeeper *tk, s64 offset)
{
	u32 mult;
	u64 tick_length = ntp_tick_length();

	if (likely(tk->ntp_tick == tick_length)) {
		mult = tk->tkr_mono.mult - tk->ntp_err_mult;
	} else {
		tk->ntp_tick = tick_length;
		mult = (u32)((s64)((tk->ntp_tick >> tk->ntp_error_shift) - (u64)tk->xtime_remainder) /
			     (s64)tk->cycle_interval);
	}
	// Run one above the target while behind NTP, to catch up.
	tk->ntp_err_mult = tk->ntp_error > 0 ? 1 : 0;
	mult += tk->ntp_err_mult;

	timekeeping_apply_adjustment(tk, offset, (s32)(mult - tk->tkr_mono.mult));

	clocksource *clock = tk->tkr_mono.clock;
	if (unlikely(clock->maxadj &&
		     (u32)__builtin_labs((long)tk->tkr_mono.mult - (long)clock->mult) > clock->maxadj)) {
		pr_warn_once("Adjusting %s more than 11%% (%ld vs %ld)\n", clock->name,
			     (long)tk->tkr_mono.mult, (long)clock->mult + (long)clock->maxadj);
	}

	if (unlikely((s64)tk->tkr_mono.xtime_nsec < 0)) {
		tk->tkr_mono.xtime_nsec += (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
		tk->xtime_sec--;
		tk->skip_second_overflow = 1;
	}
}

void tk_setup_internals(timekeeper *tk, clocksource *clock)
{
	clocksource *old_clock = tk->tkr_mono.clock;

	tk->cs_was_changed_seq++;
	tk->tkr_mono.clock = clock;
	tk->tkr_mono.mask = clock->mask;
	tk->tkr_mono.cycle_last = tk_clock_read(&tk->tkr_mono);
	tk->tkr_raw.clock = clock;
	tk->tkr_raw.mask = clock->mask;
	tk->tkr_raw.cycle_last = tk->tkr_mono.cycle_last;

	u64 tmp = (u64)TICK_NSEC << clock->shift;
	u64 ntpinterval = tmp;
	tmp += clock->mult / 2;
	tmp /= clock->mult;
	if (tmp == 0)
		tmp = 1;
	u64 interval = tmp;
	tk->cycle_interval = interval;

	tk->xtime_interval = interval * clock->mult;
	tk->xtime_remainder = (s64)(ntpinterval - tk->xtime_interval);
	tk->raw_interval = interval * clock->mult;

	if (old_clock) {
		int shift_change = (int)clock->shift - (int)old_clock->shift;
		if (shift_change < 0) {
			tk->tkr_mono.xtime_nsec >>= -shift_change;
			tk->tkr_raw.xtime_nsec >>= -shift_change;
		} else {
			tk->tkr_mono.xtime_nsec <<= shift_change;
			tk->tkr_raw.xtime_nsec <<= shift_change;
		}
	}
	tk->tkr_mono.shift = clock->shift;
	tk->tkr_raw.shift = clock->shift;

	tk->ntp_error = 0;
	tk->ntp_error_shift = NTP_SCALE_SHIFT - clock->shift;
	tk->ntp_tick = ntpinterval << tk->ntp_error_shift;
	tk->tkr_mono.mult = clock->mult;
	tk->tkr_raw.mult = clock->mult;
	tk->ntp_err_mult = 0;
	tk->skip_second_overflow = 0;
}

// Advance the shadow timekeeper; returns the update flags (clock set).
unsigned int timekeeping_advance(timekeeping_adv_mode mode) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	timekeeper *real_tk = &tk_core;
	timekeeper *tk = &shadow_timekeeper;
	unsigned int clock_set = 0;
	unsigned long flags;

	spin_lock_irqsave(&timekeeper_lock, flags);
	if (unlikely(timekeeping_suspended))
		goto out;

	{
		u64 offset = (tk_clock_read(&tk->tkr_mono) - tk->tkr_mono.cycle_last) & tk->tkr_mono.mask;
		if (offset < real_tk->cycle_interval && mode == TK_ADV_TICK)
			goto out;

		// One chunk per power of two of elapsed intervals.
		int shift = ilog2(offset) - ilog2(tk->cycle_interval);
		if (shift < 0)
			shift = 0;
		u64 ntp_tick = ntp_tick_length();
		int maxshift = ntp_tick ? (64 - 2) - ilog2(ntp_tick) : 63;
		if (shift > maxshift)
			shift = maxshift;
		while (offset >= tk->cycle_interval) {
			offset = logarithmic_accumulation(tk, offset, (u32)shift, &clock_set);
			if (offset < tk->cycle_interval << shift)
				shift--;
		}

		timekeeping_adjust(tk, (s64)offset);
		clock_set |= accumulate_nsecs_to_secs(tk);

		write_seqcount_begin(&tk_core_seq);
		timekeeping_update(tk, clock_set);
		// The shadow becomes live; its own notifier state is irrelevant.
		__builtin_memcpy((void *)real_tk, (const void *)tk, sizeof(*tk));
		write_seqcount_end(&tk_core_seq);
	}
out:
	spin_unlock_irqrestore(&timekeeper_lock, flags);
	return clock_set;
}

} // namespace

void tk_normalize_xtime(timekeeper *tk)
{
	while (tk->tkr_mono.xtime_nsec >= ((u64)NSEC_PER_SEC << tk->tkr_mono.shift)) {
		tk->tkr_mono.xtime_nsec -= (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
		tk->xtime_sec++;
	}
	while (tk->tkr_raw.xtime_nsec >= ((u64)NSEC_PER_SEC << tk->tkr_raw.shift)) {
		tk->tkr_raw.xtime_nsec -= (u64)NSEC_PER_SEC << tk->tkr_raw.shift;
		tk->raw_sec++;
	}
}

const timekeeper *timekeeper_snapshot() { return &tk_core; }

bool timekeeping_advance_tick() { return timekeeping_advance(TK_ADV_TICK) != 0; }

ktime_t ktime_get()
{
	const timekeeper *tk = &tk_core;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core_seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core_seq, seq));
	return ktime_add_ns(base, nsecs);
}

u32 ktime_get_resolution_ns()
{
	const timekeeper *tk = &tk_core;
	unsigned int seq;
	u32 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core_seq);
		nsecs = tk->tkr_mono.mult >> tk->tkr_mono.shift;
	} while (read_seqcount_retry(&tk_core_seq, seq));
	return nsecs;
}

static const ktime_t *tk_offset(const timekeeper *tk, tk_offsets offs)
{
	BUG_ON((unsigned int)offs >= TK_OFFS_MAX);
	switch (offs) {
	case TK_OFFS_REAL:
		return &tk->offs_real;
	case TK_OFFS_BOOT:
		return &tk->offs_boot;
	default:
		return &tk->offs_tai;
	}
}

namespace {

// The monotonic base plus an offset, and the nanoseconds `nsecs_of` reads,
// taken together under the sequence count.
template <typename Nsecs>
ktime_t get_with_offset(tk_offsets offs, Nsecs nsecs_of)
{
	const timekeeper *tk = &tk_core;
	const ktime_t *offset = tk_offset(tk, offs);
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core_seq);
		base = ktime_add(tk->tkr_mono.base, *offset);
		nsecs = nsecs_of(tk);
	} while (read_seqcount_retry(&tk_core_seq, seq));
	return ktime_add_ns(base, nsecs);
}

} // namespace

ktime_t ktime_get_with_offset(tk_offsets offs)
{
	return get_with_offset(offs, [](const timekeeper *tk) { return timekeeping_get_ns(&tk->tkr_mono); });
}

ktime_t ktime_get_coarse_with_offset(tk_offsets offs)
{
	return get_with_offset(offs, [](const timekeeper *tk) {
		return tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift;
	});
}

ktime_t ktime_mono_to_any(ktime_t tmono, tk_offsets offs)
{
	const ktime_t *offset = tk_offset(&tk_core, offs);
	unsigned int seq;
	ktime_t tconv;
	do {
		seq = read_seqcount_begin(&tk_core_seq);
		tconv = ktime_add(tmono, *offset);
	} while (read_seqcount_retry(&tk_core_seq, seq));
	return tconv;
}

ktime_t ktime_get_raw()
{
	const timekeeper *tk = &tk_core;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;
	do {
		seq = read_seqcount_begin(&tk_core_seq);
		base = tk->tkr_raw.base;
		nsecs = timekeeping_get_ns(&tk->tkr_raw);
	} while (read_seqcount_retry(&tk_core_seq, seq));
	return ktime_add_ns(base, nsecs);
}

void ktime_get_ts64(timespec64 *ts)
{
	const timekeeper *tk = &tk_core;
	timespec64 tomono;
	unsigned int seq;
	u64 nsec;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core_seq);
		ts->tv_sec = (time64_t)tk->xtime_sec;
		nsec = timekeeping_get_ns(&tk->tkr_mono);
		tomono = tk->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core_seq, seq));
	set_normalized_timespec64(ts, ts->tv_sec + tomono.tv_sec, (s64)nsec + tomono.tv_nsec);
}

time64_t ktime_get_seconds()
{
	WARN_ON(timekeeping_suspended);
	return (time64_t)READ_ONCE(tk_core.ktime_sec);
}

time64_t ktime_get_real_seconds() { return (time64_t)READ_ONCE(tk_core.xtime_sec); }
time64_t __ktime_get_real_seconds() { return (time64_t)READ_ONCE(tk_core.xtime_sec); }

void ktime_get_real_ts64(timespec64 *ts)
{
	const timekeeper *tk = &tk_core;
	unsigned int seq;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core_seq);
		ts->tv_sec = (time64_t)tk->xtime_sec;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core_seq, seq));
	ts->tv_sec += (time64_t)(nsecs / NSEC_PER_SEC);
	ts->tv_nsec = (long)(nsecs % NSEC_PER_SEC);
}

void ktime_get_raw_ts64(timespec64 *ts)
{
	const timekeeper *tk = &tk_core;
	unsigned int seq;
	u64 nsecs;
	do {
		seq = read_seqcount_begin(&tk_core_seq);
		ts->tv_sec = (time64_t)tk->raw_sec;
		nsecs = timekeeping_get_ns(&tk->tkr_raw);
	} while (read_seqcount_retry(&tk_core_seq, seq));
	ts->tv_sec += (time64_t)(nsecs / NSEC_PER_SEC);
	ts->tv_nsec = (long)(nsecs % NSEC_PER_SEC);
}

void ktime_get_coarse_real_ts64(timespec64 *ts)
{
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&tk_core_seq);
		*ts = tk_xtime(&tk_core);
	} while (read_seqcount_retry(&tk_core_seq, seq));
}

void ktime_get_coarse_ts64(timespec64 *ts)
{
	timespec64 now, mono;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&tk_core_seq);
		now = tk_xtime(&tk_core);
		mono = tk_core.wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core_seq, seq));
	set_normalized_timespec64(ts, now.tv_sec + mono.tv_sec, (s64)now.tv_nsec + mono.tv_nsec);
}

void getboottime64(timespec64 *ts)
{
	ktime_t t = ktime_sub(tk_core.offs_real, tk_core.offs_boot);
	*ts = ktime_to_timespec64(t);
}

u64 ktime_get_mono_fast_ns() { return __ktime_get_fast_ns(&tk_fast_mono); }
u64 ktime_get_raw_fast_ns() { return __ktime_get_fast_ns(&tk_fast_raw); }
u64 ktime_get_boot_fast_ns()
{
	return ktime_get_mono_fast_ns() + (u64)READ_ONCE(tk_core.offs_boot);
}

u64 ktime_get_real_fast_ns()
{
	tk_fast *tkf = &tk_fast_mono;
	unsigned int seq;
	u64 baser, delta;
	do {
		seq = __atomic_load_n(&tkf->seq.sequence, __ATOMIC_ACQUIRE);
		const tk_read_base *tkr = tkf->base + (seq & 1);
		baser = tkr->base_real;
		delta = timekeeping_get_ns(tkr);
		smp_rmb();
	} while (__atomic_load_n(&tkf->seq.sequence, __ATOMIC_RELAXED) != seq);
	return baser + delta;
}

ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real,
				     ktime_t *offs_boot, ktime_t *offs_tai)
{
	const timekeeper *tk = &tk_core;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core_seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
		base = ktime_add_ns(base, nsecs);
		if (*cwsseq != tk->clock_was_set_seq) {
			*cwsseq = tk->clock_was_set_seq;
			*offs_real = tk->offs_real;
			*offs_boot = tk->offs_boot;
			*offs_tai = tk->offs_tai;
		}
		// A pending inserted leap second shows from its moment on.
		if (unlikely(base >= tk->next_leap_ktime))
			*offs_real = ktime_sub(tk->offs_real, ktime_set(1, 0));
	} while (read_seqcount_retry(&tk_core_seq, seq));
	return base;
}

bool timekeeping_valid_for_hres()
{
	unsigned int seq;
	bool ret;
	do {
		seq = read_seqcount_begin(&tk_core_seq);
		ret = tk_core.tkr_mono.clock->flags & CLOCK_SOURCE_VALID_FOR_HRES;
	} while (read_seqcount_retry(&tk_core_seq, seq));
	return ret;
}

u64 timekeeping_max_deferment()
{
	unsigned int seq;
	u64 ret;
	do {
		seq = read_seqcount_begin(&tk_core_seq);
		ret = tk_core.tkr_mono.clock->max_idle_ns;
	} while (read_seqcount_retry(&tk_core_seq, seq));
	return ret;
}

void update_wall_time()
{
	if (timekeeping_advance(TK_ADV_TICK))
		clock_was_set_delayed();
}

void do_timer(unsigned long ticks)
{
	jiffies_64 += ticks;
	calc_global_load();
}

int do_settimeofday64(const timespec64 *ts) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	timekeeper *tk = &tk_core;
	unsigned long flags;
	int ret = 0;

	if (!timespec64_valid_settod(ts))
		return -22;

	spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core_seq);
	timekeeping_forward_now(tk);

	timespec64 xt = tk_xtime(tk);
	timespec64 ts_delta = timespec64_sub(*ts, xt);
	if (timespec64_compare(&tk->wall_to_monotonic, &ts_delta) > 0) {
		ret = -22;
	} else {
		tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, ts_delta));
		tk_set_xtime(tk, ts);
	}
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core_seq);
	spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set(CLOCK_SET_WALL);
	return ret;
}

int timekeeping_inject_offset(const timespec64 *ts) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	timekeeper *tk = &tk_core;
	unsigned long flags;
	int ret = 0;

	if (ts->tv_nsec < 0 || ts->tv_nsec >= NSEC_PER_SEC)
		return -22;

	spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core_seq);
	timekeeping_forward_now(tk);

	timespec64 tmp = timespec64_add(tk_xtime(tk), *ts);
	if (timespec64_compare(&tk->wall_to_monotonic, ts) > 0 || !timespec64_valid_settod(&tmp)) {
		ret = -22;
	} else {
		tk_xtime_add(tk, ts);
		tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, *ts));
	}
	timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core_seq);
	spin_unlock_irqrestore(&timekeeper_lock, flags);

	clock_was_set(CLOCK_SET_WALL);
	return ret;
}

// The change runs with interrupts off on this CPU; with more CPUs running
// it has to stop them all first.
int timekeeping_notify(clocksource *clock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	timekeeper *tk = &tk_core;

	if (tk->tkr_mono.clock == clock)
		return 0;

	unsigned long flags;
	clocksource *old = nullptr;
	bool changed = false;

	if (!clock->enable || clock->enable(clock) == 0) {
		spin_lock_irqsave(&timekeeper_lock, flags);
		write_seqcount_begin(&tk_core_seq);
		timekeeping_forward_now(tk);
		old = tk->tkr_mono.clock;
		tk_setup_internals(tk, clock);
		changed = true;
		timekeeping_update(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
		write_seqcount_end(&tk_core_seq);
		spin_unlock_irqrestore(&timekeeper_lock, flags);
		if (old && old->disable)
			old->disable(old);
	}
	(void)changed;
	tick_clock_notify();
	return tk->tkr_mono.clock == clock ? 0 : -1;
}

void read_persistent_clock64(timespec64 *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}

void timekeeping_init() ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	timekeeper *tk = &tk_core;
	timespec64 wall_time, boot_offset;
	unsigned long flags;

	read_persistent_clock64(&wall_time);
	boot_offset = ns_to_timespec64((s64)sched_clock());

	if (timespec64_valid_settod(&wall_time) && timespec64_to_ns(&wall_time) > 0) {
		// A persistent clock exists (never on this platform).
	} else if (timespec64_to_ns(&wall_time) != 0) {
		pr_warn("Persistent clock returned invalid value");
		wall_time = {0, 0};
	}
	if (timespec64_compare(&wall_time, &boot_offset) < 0)
		boot_offset = {0, 0};

	timespec64 wall_to_mono = timespec64_sub(boot_offset, wall_time);

	spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core_seq);
	ntp_init();

	clocksource *clock = clocksource_default_clock();
	if (clock->enable)
		clock->enable(clock);
	tk_setup_internals(tk, clock);

	tk_set_xtime(tk, &wall_time);
	tk->raw_sec = 0;
	tk_set_wall_to_mono(tk, wall_to_mono);
	timekeeping_update(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
	write_seqcount_end(&tk_core_seq);
	spin_unlock_irqrestore(&timekeeper_lock, flags);
}

} // namespace zorka
