// STAND-IN for the POSIX CPU-timer tick hook, until its owner exists.
//
// Every definition here is weak: the owners' definitions replace them at
// link time, and this file is deleted once they all exist.
#include <zorka/ktime.h>

#include "tick-internal.h"

namespace zorka {

__attribute__((weak)) void run_posix_cpu_timers() {}

} // namespace zorka
