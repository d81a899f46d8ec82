// The local CPU clock, in nanoseconds since start-up.
#pragma once

#include <zorka/types.h>

namespace zorka {

// The scheduler clock (kernel/time/sched_clock.cpp).
u64 local_clock();

} // namespace zorka
