// Floating proportions.
//
// The global count is decayed eagerly at each new period; a local count
// catches up lazily, by as many halvings as periods it missed, the next
// time it is touched. Both decay alike, so their ratio is the source's
// share of recent events.
#include <zorka/flex_proportions.h>

namespace zorka {

int fprop_global_init(fprop_global *p, gfp_t gfp)
{
	p->period = 0;
	// Starting at 1 keeps a fresh global from dividing by zero.
	int err = percpu_counter_init(&p->events, 1, gfp);
	if (err)
		return err;
	seqcount_init(&p->sequence);
	return 0;
}

void fprop_global_destroy(fprop_global *p)
{
	percpu_counter_destroy(&p->events);
}

bool fprop_new_period(fprop_global *p, int periods)
{
	unsigned long flags = arch_local_irq_save();
	s64 events = percpu_counter_sum(&p->events);
	if (events <= 1) {
		arch_local_irq_restore(flags);
		return false;
	}
	write_seqcount_begin(&p->sequence);
	// An addition, so that increments since the sum are kept.
	if (periods < 64)
		events -= events >> periods;
	percpu_counter_add(&p->events, -events);
	WRITE_ONCE(p->period, p->period + (unsigned int)periods);
	write_seqcount_end(&p->sequence);
	arch_local_irq_restore(flags);
	return true;
}

// ---- single counters ----

int fprop_local_init_single(fprop_local_single *pl)
{
	pl->events = 0;
	pl->period = 0;
	spin_lock_init(&pl->lock);
	return 0;
}

void fprop_local_destroy_single(fprop_local_single *) {}

static void fprop_reflect_period_single(fprop_global *p, fprop_local_single *pl)
{
	unsigned int period = READ_ONCE(p->period);
	if (READ_ONCE(pl->period) == period)
		return;
	irqsave_guard g(&pl->lock);
	if (pl->period >= period)
		return;
	unsigned int missed = period - pl->period;
	WRITE_ONCE(pl->events, missed < 64 ? pl->events >> missed : 0UL);
	WRITE_ONCE(pl->period, period);
}

void __fprop_inc_single(fprop_global *p, fprop_local_single *pl)
{
	fprop_reflect_period_single(p, pl);
	WRITE_ONCE(pl->events, pl->events + 1);
	percpu_counter_add(&p->events, 1);
}

void fprop_fraction_single(fprop_global *p, fprop_local_single *pl, unsigned long *numerator,
			   unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;
	do {
		seq = read_seqcount_begin(&p->sequence);
		fprop_reflect_period_single(p, pl);
		num = (s64)READ_ONCE(pl->events);
		den = percpu_counter_read_positive(&p->events);
	} while (read_seqcount_retry(&p->sequence, seq));
	// Per-CPU drift can make the global approximation the smaller one.
	if (den <= num)
		den = num ? num : 1;
	*denominator = (unsigned long)den;
	*numerator = (unsigned long)num;
}

// ---- per-CPU counters ----

int fprop_local_init_percpu(fprop_local_percpu *pl, gfp_t gfp)
{
	int err = percpu_counter_init(&pl->events, 0, gfp);
	if (err)
		return err;
	pl->period = 0;
	spin_lock_init(&pl->lock);
	return 0;
}

void fprop_local_destroy_percpu(fprop_local_percpu *pl)
{
	percpu_counter_destroy(&pl->events);
}

static void fprop_reflect_period_percpu(fprop_global *p, fprop_local_percpu *pl)
{
	unsigned int period = READ_ONCE(p->period);
	if (READ_ONCE(pl->period) == period)
		return;
	irqsave_guard g(&pl->lock);
	if (pl->period >= period)
		return;
	unsigned int missed = period - pl->period;
	if (missed < 64) {
		s64 val = percpu_counter_read(&pl->events);
		// Small values are dominated by the per-CPU deltas: be exact.
		if (val < (s64)nr_cpu_ids * PROP_BATCH)
			val = percpu_counter_sum(&pl->events);
		percpu_counter_add_batch(&pl->events, -val + (val >> missed), PROP_BATCH);
	} else {
		percpu_counter_set(&pl->events, 0);
	}
	WRITE_ONCE(pl->period, period);
}

void __fprop_inc_percpu(fprop_global *p, fprop_local_percpu *pl)
{
	fprop_reflect_period_percpu(p, pl);
	percpu_counter_add_batch(&pl->events, 1, PROP_BATCH);
	percpu_counter_add(&p->events, 1);
}

void fprop_fraction_percpu(fprop_global *p, fprop_local_percpu *pl, unsigned long *numerator,
			   unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;
	do {
		seq = read_seqcount_begin(&p->sequence);
		fprop_reflect_period_percpu(p, pl);
		num = percpu_counter_read_positive(&pl->events);
		den = percpu_counter_read_positive(&p->events);
	} while (read_seqcount_retry(&p->sequence, seq));
	if (den <= num)
		den = num ? num : 1;
	*denominator = (unsigned long)den;
	*numerator = (unsigned long)num;
}

void __fprop_inc_percpu_max(fprop_global *p, fprop_local_percpu *pl, int max_frac)
{
	if (unlikely(max_frac < FPROP_FRAC_BASE)) {
		unsigned long numerator, denominator;
		fprop_fraction_percpu(p, pl, &numerator, &denominator);
		if (numerator > (((u64)denominator * (u64)max_frac) >> FPROP_FRAC_SHIFT))
			return;
	}
	__fprop_inc_percpu(p, pl);
}

} // namespace zorka
