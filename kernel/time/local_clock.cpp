// The local CPU clock is the scheduler clock.
#include <zorka/sched/clock.h>
#include <zorka/sched_clock.h>

namespace zorka {

u64 local_clock() { return sched_clock(); }

} // namespace zorka
