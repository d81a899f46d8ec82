// The load average.
#include <zorka/atomic.h>
#include <zorka/jiffies.h>
#include <zorka/sched/loadavg.h>

#include "sched.h"

namespace zorka {

// The 1, 5 and 15 minute averages, fixed point with FSHIFT fraction bits.
constinit unsigned long load_average[3];
// Every CPU's folded active count, summed.
constinit atomic_long_t global_active_count = {};
// When the next sample is taken (jiffies).
constinit unsigned long load_sample_due;
// Changes folded by CPUs that stopped their tick: one buffer collects
// while the sampler drains the other.
constinit int nohz_fold_index;
constinit atomic_long_t nohz_fold_delta[2] = {};

// x^n in fixed point with frac_bits fraction bits, by squaring; each
// product is rounded to nearest.
static unsigned long fixed_power_int(unsigned long x, unsigned int frac_bits, unsigned int n)
{
	unsigned long result = 1UL << frac_bits;

	if (n) {
		for (;;) {
			if (n & 1) {
				result *= x;
				result += 1UL << (frac_bits - 1);
				result >>= frac_bits;
			}
			n >>= 1;
			if (!n)
				break;
			x *= x;
			x += 1UL << (frac_bits - 1);
			x >>= frac_bits;
		}
	}
	return result;
}

unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active,
			  unsigned int n)
{
	return calc_load(load, fixed_power_int(exp, FSHIFT, n), active);
}

void get_load_average(unsigned long *loads, unsigned long offset, int shift)
{
	loads[0] = (load_average[0] + offset) << shift;
	loads[1] = (load_average[1] + offset) << shift;
	loads[2] = (load_average[2] + offset) << shift;
}

// The change of this run queue's active count since its last fold.
long calc_load_fold_active(rq *this_rq, long adjust)
{
	long nr_active, delta = 0;

	nr_active = (long)this_rq->nr_running - adjust;
	nr_active += (int)this_rq->nr_uninterruptible;
	if (nr_active != this_rq->calc_load_active) {
		delta = nr_active - this_rq->calc_load_active;
		this_rq->calc_load_active = nr_active;
	}
	return delta;
}

void calc_global_load_tick(rq *this_rq)
{
	long delta;

	if (time_before(get_jiffies(), this_rq->calc_load_update))
		return;
	delta = calc_load_fold_active(this_rq, 0);
	if (delta)
		atomic_long_add(delta, &global_active_count);
	this_rq->calc_load_update += LOAD_FREQ;
}

// A tick-stopping CPU folds into the buffer of the window its count
// belongs to: the next one once the sample time has passed.
static int calc_load_write_idx()
{
	int idx = READ_ONCE(nohz_fold_index);

	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	if (!time_before(get_jiffies(), READ_ONCE(load_sample_due)))
		idx++;
	return idx & 1;
}

static void calc_load_nohz_fold(rq *rq)
{
	long delta = calc_load_fold_active(rq, 0);

	if (delta)
		atomic_long_add(delta, &nohz_fold_delta[calc_load_write_idx()]);
}

void calc_load_nohz_start()
{
	calc_load_nohz_fold(this_rq());
}

void calc_load_nohz_remote(rq *rq)
{
	calc_load_nohz_fold(rq);
}

void calc_load_nohz_stop()
{
	rq *this_rq = this_rq();

	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	this_rq->calc_load_update = READ_ONCE(load_sample_due);
	if (time_before(get_jiffies(), this_rq->calc_load_update))
		return;
	// The tickless fold already counted this CPU for the window that is
	// being sampled now.
	if (time_before(get_jiffies(), this_rq->calc_load_update + 10))
		this_rq->calc_load_update += LOAD_FREQ;
}

static long calc_load_nohz_read()
{
	int idx = READ_ONCE(nohz_fold_index) & 1;

	if (atomic_long_read(&nohz_fold_delta[idx]))
		return atomic_long_xchg(&nohz_fold_delta[idx], 0);
	return 0;
}

static unsigned long active_fixed()
{
	long active = atomic_long_read(&global_active_count);
	return active > 0 ? (unsigned long)active * FIXED_1 : 0;
}

void calc_global_load()
{
	unsigned long sample_window = READ_ONCE(load_sample_due);
	unsigned long active;
	long delta;

	// Ten ticks late, so that every CPU has folded for this window.
	if (time_before(get_jiffies(), sample_window + 10))
		return;

	delta = calc_load_nohz_read();
	if (delta)
		atomic_long_add(delta, &global_active_count);

	active = active_fixed();
	load_average[0] = calc_load(load_average[0], EXP_1, active);
	load_average[1] = calc_load(load_average[1], EXP_5, active);
	load_average[2] = calc_load(load_average[2], EXP_15, active);
	WRITE_ONCE(load_sample_due, sample_window + LOAD_FREQ);

	// Windows missed while every CPU slept: decay them in one step.
	sample_window = READ_ONCE(load_sample_due);
	if (!time_before(get_jiffies(), sample_window + 10)) {
		unsigned long missed = get_jiffies() - sample_window - 10;
		unsigned int n = (unsigned int)(1 + missed / LOAD_FREQ);

		active = active_fixed();
		load_average[0] = calc_load_n(load_average[0], EXP_1, active, n);
		load_average[1] = calc_load_n(load_average[1], EXP_5, active, n);
		load_average[2] = calc_load_n(load_average[2], EXP_15, active, n);
		WRITE_ONCE(load_sample_due, sample_window + n * LOAD_FREQ);
	}
	// The new sample time is visible before folds switch buffers.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(nohz_fold_index, nohz_fold_index + 1);
}

} // namespace zorka
