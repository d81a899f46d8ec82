// Preemption and context counts.
//
// Each task carries its count in thread_info: the low 32 bits count
// preemption-disabled sections, soft and hard interrupts and NMIs; bit 32 is
// an inverted copy of "this CPU must reschedule", so the whole word is 0
// exactly when the count is 0 and a reschedule is pending. Host tests keep
// one count per thread.
#pragma once

#include <asm/thread_info.h>
#include <zorka/compiler.h>

namespace zorka {

constexpr unsigned int PREEMPT_MASK = 0x000000ff;
constexpr unsigned int SOFTIRQ_MASK = 0x0000ff00;
constexpr unsigned int HARDIRQ_MASK = 0x000f0000;
constexpr unsigned int NMI_MASK = 0x00f00000;
constexpr unsigned int PREEMPT_OFFSET = 1;
constexpr u64 PREEMPT_NEED_RESCHED = 1ULL << 32;
// A task that does not need rescheduling, with preemption disabled once.
constexpr u64 PREEMPT_DISABLED = PREEMPT_NEED_RESCHED | PREEMPT_OFFSET;

#ifdef ZORKA_HOST
inline constinit thread_local unsigned int __preempt_count = 0;
inline void set_preempt_need_resched() {}
inline void clear_preempt_need_resched() {}
inline bool test_preempt_need_resched() { return false; }
inline void preempt_schedule() {}
#else
inline thread_info *current_thread_info()
{
	unsigned long sp_el0;
	__asm__("mrs %0, sp_el0" : "=r"(sp_el0));
	return (thread_info *)sp_el0;
}
// The count half of the word (little-endian: the low 32 bits come first).
inline u32 *preempt_count_ptr() { return (u32 *)&current_thread_info()->preempt_count; }
#define __preempt_count (*::zorka::preempt_count_ptr())

inline void set_preempt_need_resched()
{
	u64 *w = &current_thread_info()->preempt_count;
	WRITE_ONCE(*w, READ_ONCE(*w) & ~PREEMPT_NEED_RESCHED);
}
inline void clear_preempt_need_resched()
{
	u64 *w = &current_thread_info()->preempt_count;
	WRITE_ONCE(*w, READ_ONCE(*w) | PREEMPT_NEED_RESCHED);
}
inline bool test_preempt_need_resched()
{
	return !(READ_ONCE(current_thread_info()->preempt_count) & PREEMPT_NEED_RESCHED);
}
// Preemption point: reschedules when the count dropped to 0 with a
// reschedule pending (kernel/sched/core.cpp).
extern "C" void preempt_schedule();
#endif

inline unsigned int preempt_count() { return READ_ONCE(__preempt_count); }

inline void preempt_disable()
{
	WRITE_ONCE(__preempt_count, __preempt_count + 1);
	barrier();
}

inline void preempt_enable_no_resched()
{
	barrier();
	WRITE_ONCE(__preempt_count, __preempt_count - 1);
}

inline void preempt_enable()
{
	barrier();
#ifdef ZORKA_HOST
	WRITE_ONCE(__preempt_count, __preempt_count - 1);
#else
	u64 *w = &current_thread_info()->preempt_count;
	u64 v = READ_ONCE(*w) - 1;
	WRITE_ONCE(*w, v);
	if (unlikely(v == 0))
		preempt_schedule();
#endif
}

inline bool in_interrupt() { return preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK); }
inline bool in_atomic() { return preempt_count() != 0; }

} // namespace zorka
