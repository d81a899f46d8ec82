// The local CPU clock, in nanoseconds since start-up.
#pragma once

#include <zorka/types.h>

namespace zorka {

// First form until timekeeping exists: the architected counter, scaled.
u64 local_clock();

} // namespace zorka
