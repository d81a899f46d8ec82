// Preemption and context counts.
//
// Each task's thread information holds a 32-bit count next to a word that
// is non-zero while no reschedule is wanted (<asm/thread_info.h>); host
// tests keep the pair per thread. The count's fields tell which context the
// code runs in:
//
//   bits  0-7   preemption-disable depth      +1 per level
//   bits  8-15  softirq                       +0x100 while a softirq pass runs,
//                                             +0x200 per bottom-half disable
//   bits 16-19  hard-interrupt nesting        +0x10000
//   bits 20-23  NMI nesting                   +0x100000
//
// An odd softirq field means a softirq is being served; an even non-zero
// one that bottom halves are disabled. Re-enabling preemption enters the
// scheduler when the count reaches zero with a reschedule wanted.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

#ifndef ZORKA_HOST
#include <asm/thread_info.h>
#endif

namespace zorka {

constexpr unsigned int PREEMPT_BITS = 8;
constexpr unsigned int SOFTIRQ_BITS = 8;
constexpr unsigned int HARDIRQ_BITS = 4;
constexpr unsigned int NMI_BITS = 4;

constexpr unsigned int PREEMPT_SHIFT = 0;
constexpr unsigned int SOFTIRQ_SHIFT = PREEMPT_SHIFT + PREEMPT_BITS;
constexpr unsigned int HARDIRQ_SHIFT = SOFTIRQ_SHIFT + SOFTIRQ_BITS;
constexpr unsigned int NMI_SHIFT = HARDIRQ_SHIFT + HARDIRQ_BITS;

constexpr unsigned int PREEMPT_MASK = 0x000000ff;
constexpr unsigned int SOFTIRQ_MASK = 0x0000ff00;
constexpr unsigned int HARDIRQ_MASK = 0x000f0000;
constexpr unsigned int NMI_MASK = 0x00f00000;

constexpr unsigned int PREEMPT_OFFSET = 1U << PREEMPT_SHIFT;
constexpr unsigned int SOFTIRQ_OFFSET = 1U << SOFTIRQ_SHIFT;
constexpr unsigned int SOFTIRQ_DISABLE_OFFSET = 2 * SOFTIRQ_OFFSET;
constexpr unsigned int HARDIRQ_OFFSET = 1U << HARDIRQ_SHIFT;
constexpr unsigned int NMI_OFFSET = 1U << NMI_SHIFT;

static_assert(SOFTIRQ_OFFSET == 0x100 && SOFTIRQ_DISABLE_OFFSET == 0x200);
static_assert(HARDIRQ_OFFSET == 0x10000 && NMI_OFFSET == 0x100000);
static_assert(((NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK | PREEMPT_MASK) + 1) == 0x1000000);

// The "no reschedule wanted" half of the word, and a task that wants none
// with preemption disabled once (idle tasks, the boot task).
constexpr u64 PREEMPT_NEED_RESCHED = 1ULL << 32;
constexpr u64 PREEMPT_DISABLED = PREEMPT_NEED_RESCHED | PREEMPT_OFFSET;

#ifdef ZORKA_HOST
// The host's pair: count in the low half, "no reschedule wanted" above.
inline constinit thread_local u64 __host_preempt_word = 1UL << 32;

inline u32 *preempt_count_ptr() { return (u32 *)&__host_preempt_word; }
inline u32 *preempt_need_resched_ptr() { return (u32 *)&__host_preempt_word + 1; }
inline u64 preempt_word() { return __atomic_load_n(&__host_preempt_word, __ATOMIC_RELAXED); }
#else
// SP_EL0 holds the current task, whose thread information comes first.
inline thread_info *current_thread_info()
{
	unsigned long sp_el0;
	__asm__("mrs %0, sp_el0" : "=r"(sp_el0));
	return (thread_info *)sp_el0;
}

inline u32 *preempt_count_ptr() { return &current_thread_info()->preempt.count; }
inline u32 *preempt_need_resched_ptr() { return &current_thread_info()->preempt.need_resched; }
inline u64 preempt_word() { return READ_ONCE(current_thread_info()->preempt_count); }
#endif

inline unsigned int preempt_count() { return READ_ONCE(*preempt_count_ptr()); }

// Only the running task changes its count, and an interrupt that nests
// restores what it changed before it returns: a plain read-modify-write.
inline void __preempt_count_add(int val)
{
	u32 *p = preempt_count_ptr();
	WRITE_ONCE(*p, *p + (u32)val);
}

inline void __preempt_count_sub(int val)
{
	u32 *p = preempt_count_ptr();
	WRITE_ONCE(*p, *p - (u32)val);
}

inline void preempt_count_set(u32 pc) { WRITE_ONCE(*preempt_count_ptr(), pc); }

inline void set_preempt_need_resched() { WRITE_ONCE(*preempt_need_resched_ptr(), 0); }
inline void clear_preempt_need_resched() { WRITE_ONCE(*preempt_need_resched_ptr(), 1); }
inline bool test_preempt_need_resched() { return !READ_ONCE(*preempt_need_resched_ptr()); }

inline void preempt_count_add(int val) { __preempt_count_add(val); }
inline void preempt_count_sub(int val) { __preempt_count_sub(val); }

inline void preempt_disable()
{
	preempt_count_add(1);
	barrier();
}

inline void preempt_enable_no_resched()
{
	barrier();
	preempt_count_sub(1);
}

#ifdef ZORKA_HOST
inline void preempt_schedule() {}
#else
// Preemption point (kernel/sched/core.cpp).
extern "C" void preempt_schedule();
#endif

// A count reaching zero with a reschedule wanted enters the scheduler.
inline void preempt_enable()
{
	barrier();
	preempt_count_sub(1);
	if (unlikely(preempt_word() == 0))
		preempt_schedule();
}

inline unsigned int nmi_count() { return preempt_count() & NMI_MASK; }
inline unsigned int hardirq_count() { return preempt_count() & HARDIRQ_MASK; }
inline unsigned int softirq_count() { return preempt_count() & SOFTIRQ_MASK; }
inline unsigned int irq_count() { return preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK); }

inline bool in_nmi() { return nmi_count(); }
inline bool in_hardirq() { return hardirq_count(); }
inline bool in_irq() { return in_hardirq(); }
inline bool in_softirq() { return softirq_count(); }
inline bool in_serving_softirq() { return softirq_count() & SOFTIRQ_OFFSET; }
inline bool in_interrupt() { return irq_count(); }
inline bool in_task() { return !(preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET)); }
inline bool in_atomic() { return preempt_count() != 0; }

} // namespace zorka
