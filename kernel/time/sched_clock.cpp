// The scheduler clock: an epoch (counter value, nanoseconds) that a
// periodic hrtimer refreshes before the counter can wrap, read through two
// latched copies. Before a counter is registered it reads jiffies (and so
// 0 until the first registration, whose zero mask hides the count).
#include <zorka/clocksource.h>
#include <zorka/hrtimer.h>
#include <zorka/jiffies.h>
#include <zorka/printk.h>
#include <zorka/sched_clock.h>
#include <zorka/seqlock.h>
#include <asm/irqflags.h>

namespace zorka {

u64 jiffy_sched_clock_read() { return (u64)(get_jiffies_64() - INITIAL_JIFFIES); }

namespace {

struct clock_data {
	seqcount_t seq;
	clock_read_data read_data[2];
	ktime_t wrap_kt;
	unsigned long rate;
	u64 (*actual_read_sched_clock)();
};

constinit clock_data cd = {
	.seq = SEQCNT_ZERO(cd.seq),
	.read_data = {{0, 0, 0, jiffy_sched_clock_read, (u32)TICK_NSEC, 0}, {}},
	.wrap_kt = 0,
	.rate = 0,
	.actual_read_sched_clock = jiffy_sched_clock_read,
};

constinit hrtimer sched_clock_timer = {};
// Interrupt-time accounting: -1 leaves it to the counter's rate.
constinit int irqtime = -1;
constinit bool irqtime_enabled = false;

u64 cyc_to_ns(u64 cyc, u32 mult, u32 shift) { return (cyc * mult) >> shift; }

u64 suspended_sched_clock_read() { return cd.read_data[cd.seq.sequence & 1].epoch_cyc; }

// Copy 1 first, then copy 0, each while readers use the other.
void update_clock_read_data(clock_read_data *rd)
{
	cd.read_data[1] = *rd;
	smp_wmb();
	WRITE_ONCE(cd.seq.sequence, cd.seq.sequence + 1);
	smp_wmb();
	cd.read_data[0] = *rd;
	smp_wmb();
	WRITE_ONCE(cd.seq.sequence, cd.seq.sequence + 1);
	smp_wmb();
}

void update_sched_clock()
{
	clock_read_data rd = cd.read_data[0];
	u64 cyc = cd.actual_read_sched_clock();
	u64 ns = rd.epoch_ns + cyc_to_ns((cyc - rd.epoch_cyc) & rd.sched_clock_mask, rd.mult, rd.shift);
	rd.epoch_ns = ns;
	rd.epoch_cyc = cyc;
	update_clock_read_data(&rd);
}

hrtimer_restart sched_clock_poll(hrtimer *timer)
{
	update_sched_clock();
	hrtimer_forward_now(timer, cd.wrap_kt);
	return HRTIMER_RESTART;
}

} // namespace

u64 sched_clock()
{
	u64 cyc, res;
	unsigned int seq;
	do {
		seq = __atomic_load_n(&cd.seq.sequence, __ATOMIC_ACQUIRE);
		const clock_read_data *rd = &cd.read_data[seq & 1];
		cyc = (rd->read_sched_clock() - rd->epoch_cyc) & rd->sched_clock_mask;
		res = rd->epoch_ns + cyc_to_ns(cyc, rd->mult, rd->shift);
		smp_rmb();
	} while (__atomic_load_n(&cd.seq.sequence, __ATOMIC_RELAXED) != seq);
	return res;
}

clock_read_data *sched_clock_read_begin(unsigned int *seq)
{
	*seq = __atomic_load_n(&cd.seq.sequence, __ATOMIC_ACQUIRE);
	return cd.read_data + (*seq & 1);
}

bool sched_clock_read_retry(unsigned int seq)
{
	smp_rmb();
	return __atomic_load_n(&cd.seq.sequence, __ATOMIC_RELAXED) != seq;
}

void sched_clock_register(u64 (*read)(), int bits, unsigned long rate)
{
	// A faster clock is never replaced by a slower one.
	if (cd.rate > rate)
		return;

	unsigned long flags = arch_local_irq_save();
	u32 new_mult, new_shift;
	clocks_calc_mult_shift(&new_mult, &new_shift, (u32)rate, (u32)NSEC_PER_SEC, 3600);
	u64 new_mask = CLOCKSOURCE_MASK((unsigned int)bits);
	cd.rate = rate;

	u64 wrap = clocks_calc_max_nsecs(new_mult, new_shift, 0, new_mask, nullptr);
	cd.wrap_kt = ns_to_ktime(wrap);

	clock_read_data rd = cd.read_data[0];
	u64 new_epoch = read();
	u64 cyc = cd.actual_read_sched_clock();
	u64 ns = rd.epoch_ns + cyc_to_ns((cyc - rd.epoch_cyc) & rd.sched_clock_mask, rd.mult, rd.shift);
	cd.actual_read_sched_clock = read;

	rd.read_sched_clock = read;
	rd.sched_clock_mask = new_mask;
	rd.mult = new_mult;
	rd.shift = new_shift;
	rd.epoch_cyc = new_epoch;
	rd.epoch_ns = ns;
	update_clock_read_data(&rd);

	if (sched_clock_timer.function)
		hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);

	unsigned long r = rate;
	char r_unit;
	if (r >= 4000000) {
		r = r / 1000000;
		r_unit = 'M';
	} else if (r >= 1000) {
		r = r / 1000;
		r_unit = 'k';
	} else {
		r_unit = ' ';
	}
	u64 res = cyc_to_ns(1ULL, new_mult, new_shift);
	pr_info("sched_clock: %u bits at %lu%cHz, resolution %lluns, wraps every %lluns\n",
		(unsigned int)bits, r, r_unit, (unsigned long long)res, (unsigned long long)wrap);

	if (irqtime > 0 || (irqtime == -1 && rate >= 1000000))
		irqtime_enabled = true;
	arch_local_irq_restore(flags);
}

void generic_sched_clock_init()
{
	if (cd.actual_read_sched_clock == jiffy_sched_clock_read)
		sched_clock_register(jiffy_sched_clock_read, 64, HZ);
	update_sched_clock();
	hrtimer_init(&sched_clock_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	sched_clock_timer.function = sched_clock_poll;
	hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);
}

int sched_clock_suspend()
{
	clock_read_data *rd = &cd.read_data[0];
	update_sched_clock();
	hrtimer_cancel(&sched_clock_timer);
	rd->read_sched_clock = suspended_sched_clock_read;
	return 0;
}

void sched_clock_resume()
{
	clock_read_data *rd = &cd.read_data[0];
	rd->epoch_cyc = cd.actual_read_sched_clock();
	hrtimer_start(&sched_clock_timer, cd.wrap_kt, HRTIMER_MODE_REL_HARD);
	rd->read_sched_clock = cd.actual_read_sched_clock;
}

} // namespace zorka
