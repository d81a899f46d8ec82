// STAND-INS for RCU's tick hooks and POSIX CPU timers, until their owners
// exist.
//
// Every definition here is weak: the owners' definitions replace them at
// link time, and this file is deleted once they all exist.
#include <zorka/ktime.h>

#include "tick-internal.h"

namespace zorka {

__attribute__((weak)) void rcu_sched_clock_irq(int) {}
__attribute__((weak)) int rcu_needs_cpu(u64, u64 *nextevt)
{
	*nextevt = KTIME_MAX;
	return 0;
}
__attribute__((weak)) void run_posix_cpu_timers() {}

} // namespace zorka
