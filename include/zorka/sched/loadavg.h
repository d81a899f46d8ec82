// The load average: three exponentially decaying averages of the number of
// runnable plus uninterruptible tasks, sampled every LOAD_FREQ jiffies.
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr unsigned int FSHIFT = 11;
constexpr unsigned long FIXED_1 = 1UL << FSHIFT;
constexpr unsigned long LOAD_FREQ = 5 * 250 + 1;
// 1/exp(5s/1min), 1/exp(5s/5min), 1/exp(5s/15min) in fixed point.
constexpr unsigned long EXP_1 = 1884;
constexpr unsigned long EXP_5 = 2014;
constexpr unsigned long EXP_15 = 2037;

extern unsigned long load_average[3];
extern unsigned long load_sample_due;

// One sample: load moves towards active by (1 - exp); a rising average
// rounds up so that it reaches its target.
inline unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active)
{
	unsigned long newload = load * exp + active * (FIXED_1 - exp);
	if (active >= load)
		newload += FIXED_1 - 1;
	return newload / FIXED_1;
}

// n samples with the same active count at once.
unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active,
			  unsigned int n);

void get_load_average(unsigned long *loads, unsigned long offset, int shift);

struct rq;
long calc_load_fold_active(rq *this_rq, long adjust);
void calc_global_load_tick(rq *this_rq);
void calc_global_load();
void calc_load_nohz_start();
void calc_load_nohz_remote(rq *rq);
void calc_load_nohz_stop();

} // namespace zorka
