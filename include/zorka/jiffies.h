// The tick counter and the conversions of time units (kernel/time/time.cpp).
//
// jiffies counts timer ticks, HZ per second, from INITIAL_JIFFIES: its low
// 32 bits wrap five minutes after boot, so wrap bugs show early. Compare
// tick values only with the time_* helpers (signed difference).
#pragma once

#include <zorka/compiler.h>
#include <zorka/config.h>
#include <zorka/ktime.h>
#include <zorka/types.h>

namespace zorka {

static_assert(HZ == 250);
constexpr unsigned long TICK_NSEC = 4000000;
constexpr unsigned long TICK_USEC = 4000;
// The clock tick user space sees.
constexpr unsigned long USER_HZ = 100;

constexpr unsigned long INITIAL_JIFFIES = (unsigned long)(unsigned int)(-300 * HZ);
static_assert(INITIAL_JIFFIES == 0xfffedb08UL);

// The largest offset of a time-out in jiffies: "never".
constexpr unsigned long MAX_JIFFY_OFFSET = 0x3ffffffffffffffeUL;

// Advanced by the CPU holding the jiffies duty (kernel/time/tick-*.cpp);
// jiffies_64 is the same 64-bit counter. Read it with READ_ONCE.
extern unsigned long jiffies;
inline constinit unsigned long &jiffies_64 = jiffies;

inline unsigned long get_jiffies() { return READ_ONCE(jiffies); }
inline u64 get_jiffies_64() { return READ_ONCE(jiffies); }

constexpr bool time_after(unsigned long a, unsigned long b) { return (long)(b - a) < 0; }
constexpr bool time_before(unsigned long a, unsigned long b) { return time_after(b, a); }
constexpr bool time_after_eq(unsigned long a, unsigned long b) { return (long)(a - b) >= 0; }
constexpr bool time_before_eq(unsigned long a, unsigned long b) { return time_after_eq(b, a); }

unsigned int jiffies_to_msecs(unsigned long j);
unsigned int jiffies_to_usecs(unsigned long j);
u64 jiffies64_to_msecs(u64 j);
u64 jiffies64_to_nsecs(u64 j);
unsigned long __msecs_to_jiffies(unsigned int m);
unsigned long __usecs_to_jiffies(unsigned int u);
inline unsigned long msecs_to_jiffies(unsigned int m) { return __msecs_to_jiffies(m); }
inline unsigned long usecs_to_jiffies(unsigned int u) { return __usecs_to_jiffies(u); }
unsigned long nsecs_to_jiffies(u64 n);
u64 nsecs_to_jiffies64(u64 n);
unsigned long jiffies_to_clock_t(unsigned long j);
u64 jiffies_64_to_clock_t(u64 j);
unsigned long clock_t_to_jiffies(unsigned long x);
u64 nsec_to_clock_t(u64 n);

} // namespace zorka
