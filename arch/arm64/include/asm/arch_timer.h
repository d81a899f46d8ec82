// The architected counter, read directly.
//
// Least form until the architected-timer driver exists: the counter and
// its frequency come straight from CNTVCT_EL0/CNTFRQ_EL0. The host build
// (unit tests) gets the host's cycle counter and QEMU's frequency instead.
#pragma once

#include <zorka/types.h>

namespace zorka {

#ifdef ZORKA_HOST
inline u64 arch_timer_read_counter() { return __builtin_readcyclecounter(); }
inline u32 arch_timer_get_cntfrq() { return 62500000; }
#else
inline u64 arch_timer_read_counter()
{
	u64 cnt;
	// The ISB keeps the read from being hoisted above earlier instructions.
	__asm__ __volatile__("isb\n\tmrs %0, cntvct_el0" : "=r"(cnt) : : "memory");
	return cnt;
}

inline u32 arch_timer_get_cntfrq()
{
	u64 f;
	__asm__ __volatile__("mrs %0, cntfrq_el0" : "=r"(f));
	return (u32)f;
}
#endif

} // namespace zorka
