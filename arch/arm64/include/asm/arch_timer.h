// The Arm generic timer's system registers: the counter, the EL1 virtual
// and physical timers and the kernel control register, and the counter
// read the rest of the kernel uses (set by the timer driver,
// drivers/clocksource/arm_arch_timer.cpp). The host build (unit tests) gets
// the host's cycle counter and QEMU's frequency instead.
#pragma once

#include <zorka/types.h>

namespace zorka {

// Timer control register bits.
constexpr u64 ARCH_TIMER_CTRL_ENABLE = 1 << 0;
constexpr u64 ARCH_TIMER_CTRL_IT_MASK = 1 << 1;
constexpr u64 ARCH_TIMER_CTRL_IT_STAT = 1 << 2;

// CNTKCTL_EL1 bits.
constexpr u64 ARCH_TIMER_USR_PCT_ACCESS_EN = 1 << 0;
constexpr u64 ARCH_TIMER_USR_VCT_ACCESS_EN = 1 << 1;
constexpr u64 ARCH_TIMER_VIRT_EVT_EN = 1 << 2;
constexpr u64 ARCH_TIMER_EVT_TRIGGER_SHIFT = 4;
constexpr u64 ARCH_TIMER_EVT_TRIGGER_MASK = 0xf << 4;
constexpr u64 ARCH_TIMER_USR_VT_ACCESS_EN = 1 << 8;
constexpr u64 ARCH_TIMER_USR_PT_ACCESS_EN = 1 << 9;

#ifdef ZORKA_HOST
inline u64 arch_timer_read_counter() { return __builtin_readcyclecounter(); }
inline u32 arch_timer_get_cntfrq() { return 62500000; }
#else

// The later memory accesses depend on the value read, so they cannot be
// satisfied before the counter was sampled.
inline void arch_counter_enforce_ordering(u64 val)
{
	u64 tmp, dummy;
	__asm__ __volatile__("eor %0, %2, %2\n\t"
			     "add %0, sp, %0\n\t"
			     "ldr xzr, [%0]"
			     : "=&r"(tmp), "=m"(dummy)
			     : "r"(val));
}

inline u64 __arch_counter_get_cntvct()
{
	u64 cnt;
	__asm__ __volatile__("isb\n\tmrs %0, cntvct_el0" : "=r"(cnt) : : "memory");
	arch_counter_enforce_ordering(cnt);
	return cnt;
}

inline u64 __arch_counter_get_cntpct()
{
	u64 cnt;
	__asm__ __volatile__("isb\n\tmrs %0, cntpct_el0" : "=r"(cnt) : : "memory");
	arch_counter_enforce_ordering(cnt);
	return cnt;
}

inline u32 arch_timer_get_cntfrq()
{
	u64 f;
	__asm__ __volatile__("mrs %0, cntfrq_el0" : "=r"(f));
	return (u32)f;
}

inline u64 arch_timer_get_cntkctl()
{
	u64 v;
	__asm__ __volatile__("mrs %0, cntkctl_el1" : "=r"(v));
	return v;
}

inline void arch_timer_set_cntkctl(u64 v)
{
	__asm__ __volatile__("msr cntkctl_el1, %0\n\tisb" : : "r"(v) : "memory");
}

inline u64 arch_timer_read_cntv_ctl()
{
	u64 v;
	__asm__ __volatile__("mrs %0, cntv_ctl_el0" : "=r"(v));
	return v;
}
inline void arch_timer_write_cntv_ctl(u64 v)
{
	__asm__ __volatile__("msr cntv_ctl_el0, %0\n\tisb" : : "r"(v) : "memory");
}
inline void arch_timer_write_cntv_tval(u64 v)
{
	__asm__ __volatile__("msr cntv_tval_el0, %0" : : "r"(v) : "memory");
}
inline u64 arch_timer_read_cntp_ctl()
{
	u64 v;
	__asm__ __volatile__("mrs %0, cntp_ctl_el0" : "=r"(v));
	return v;
}
inline void arch_timer_write_cntp_ctl(u64 v)
{
	__asm__ __volatile__("msr cntp_ctl_el0, %0\n\tisb" : : "r"(v) : "memory");
}
inline void arch_timer_write_cntp_tval(u64 v)
{
	__asm__ __volatile__("msr cntp_tval_el0, %0" : : "r"(v) : "memory");
}

// The counter read in use: the virtual counter until the driver chose.
extern u64 (*arch_timer_read_counter)();
#endif

// The counter frequency the driver found (0 before it probed).
u32 arch_timer_get_rate();

} // namespace zorka
