// Busy-wait delays, counted in ticks of the architected counter
// (arch/arm64/lib/delay.cpp). Each waits at least the time asked.
#pragma once

#include <zorka/cpumask.h>
#include <zorka/types.h>

namespace zorka {

// Counter ticks per jiffy, preset by time set-up.
extern unsigned long loops_per_jiffy;
// CPUs whose timer event stream (a wake-up every 100 us) runs, kept by the
// architected-timer driver.
extern cpumask timer_event_stream_cpus;

void __delay(unsigned long cycles);
// xloops: microseconds scaled by 2^32 / 10^6.
void __const_udelay(unsigned long xloops);
void __udelay(unsigned long usecs);
void __ndelay(unsigned long nsecs);

} // namespace zorka
