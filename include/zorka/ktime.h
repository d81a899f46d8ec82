// Kernel time values.
//
// Least form for the library's timer queue until the time work brings the
// rest: a ktime_t is signed 64-bit nanoseconds.
#pragma once

#include <zorka/types.h>

namespace zorka {

using ktime_t = s64;

} // namespace zorka
