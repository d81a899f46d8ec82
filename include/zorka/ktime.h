// Kernel time values: signed 64-bit nanoseconds.
//
// The largest value means "never"; additions that would pass it saturate
// there (ktime_add_safe).
#pragma once

#include <zorka/types.h>

namespace zorka {

using ktime_t = s64;

constexpr ktime_t KTIME_MAX = 0x7fffffffffffffffLL;
// Seconds at or above this do not fit in a ktime_t.
constexpr s64 KTIME_SEC_MAX = KTIME_MAX / 1000000000LL;

constexpr u64 NSEC_PER_USEC = 1000;
constexpr u64 NSEC_PER_MSEC = 1000000;
constexpr u64 USEC_PER_SEC = 1000000;
constexpr u64 MSEC_PER_SEC = 1000;
constexpr s64 NSEC_PER_SEC = 1000000000LL;

constexpr ktime_t ktime_set(s64 secs, unsigned long nsecs)
{
	if (secs >= KTIME_SEC_MAX)
		return KTIME_MAX;
	return secs * NSEC_PER_SEC + (s64)nsecs;
}

constexpr ktime_t ns_to_ktime(u64 ns) { return (ktime_t)ns; }
constexpr s64 ktime_to_ns(ktime_t kt) { return kt; }
constexpr s64 ktime_to_us(ktime_t kt) { return kt / 1000; }
constexpr s64 ktime_to_ms(ktime_t kt) { return kt / 1000000; }
constexpr ktime_t ktime_add_ns(ktime_t kt, u64 ns) { return (ktime_t)((u64)kt + ns); }
constexpr ktime_t ktime_sub_ns(ktime_t kt, u64 ns) { return (ktime_t)((u64)kt - ns); }
constexpr ktime_t ktime_add(ktime_t a, ktime_t b) { return (ktime_t)((u64)a + (u64)b); }
constexpr ktime_t ktime_sub(ktime_t a, ktime_t b) { return (ktime_t)((u64)a - (u64)b); }
constexpr bool ktime_before(ktime_t a, ktime_t b) { return a < b; }
constexpr bool ktime_after(ktime_t a, ktime_t b) { return a > b; }

// The sum, or KTIME_MAX when it overflows (a negative sum, or one below
// either operand).
constexpr ktime_t ktime_add_safe(ktime_t lhs, ktime_t rhs)
{
	ktime_t res = ktime_add(lhs, rhs);
	if (res < 0 || res < lhs || res < rhs)
		res = KTIME_MAX;
	return res;
}

} // namespace zorka
