// The scheduler clock: nanoseconds since boot from a free-running counter,
// lock-free from any context (kernel/time/sched_clock.cpp).
#pragma once

#include <zorka/types.h>

namespace zorka {

struct clock_read_data {
	u64 epoch_ns;
	u64 epoch_cyc;
	u64 sched_clock_mask;
	u64 (*read_sched_clock)();
	u32 mult;
	u32 shift;
};

u64 sched_clock();
clock_read_data *sched_clock_read_begin(unsigned int *seq);
bool sched_clock_read_retry(unsigned int seq);
void sched_clock_register(u64 (*read)(), int bits, unsigned long rate);
void generic_sched_clock_init();
int sched_clock_suspend();
void sched_clock_resume();
u64 jiffy_sched_clock_read();

} // namespace zorka
