// The tick counter.
//
// jiffies counts timer ticks, HZ per second, from INITIAL_JIFFIES: its low
// 32 bits wrap five minutes after boot, so wrap bugs show early. Compare
// tick values only with the time_* helpers (signed difference).
#pragma once

#include <zorka/compiler.h>
#include <zorka/config.h>
#include <zorka/types.h>

namespace zorka {

static_assert(HZ == 250);

constexpr unsigned long INITIAL_JIFFIES = (unsigned long)(unsigned int)(-300 * HZ);
static_assert(INITIAL_JIFFIES == 0xfffedb08UL);

// Advanced by the timer tick (kernel/time); read it with READ_ONCE.
extern unsigned long jiffies;

inline unsigned long get_jiffies() { return READ_ONCE(jiffies); }

constexpr bool time_after(unsigned long a, unsigned long b) { return (long)(b - a) < 0; }
constexpr bool time_before(unsigned long a, unsigned long b) { return time_after(b, a); }
constexpr bool time_after_eq(unsigned long a, unsigned long b) { return (long)(a - b) >= 0; }
constexpr bool time_before_eq(unsigned long a, unsigned long b) { return time_after_eq(b, a); }

} // namespace zorka
