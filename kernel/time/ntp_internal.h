// What the timekeeper asks of NTP discipline (kernel/time/ntp.cpp).
#pragma once

#include <zorka/ktime.h>
#include <zorka/time.h>

namespace zorka {

// The NTP tick length is nanoseconds per tick as a 32-bit binary fraction.
constexpr unsigned int NTP_SCALE_SHIFT = 32;

void ntp_init();
void ntp_clear();
u64 ntp_tick_length();
ktime_t ntp_get_next_leap();
// At each second boundary: -1 inserts, +1 deletes a leap second.
int second_overflow(time64_t secs);

} // namespace zorka
