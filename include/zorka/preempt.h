// Preemption and context counts.
//
// First form until the scheduler: one count per CPU (per thread in host
// tests). Nothing preempts yet, so disabling preemption only nests the count,
// but the count still tells callers which context they run in.
#pragma once

#include <zorka/compiler.h>

namespace zorka {

constexpr unsigned int PREEMPT_MASK = 0x000000ff;
constexpr unsigned int SOFTIRQ_MASK = 0x0000ff00;
constexpr unsigned int HARDIRQ_MASK = 0x000f0000;
constexpr unsigned int NMI_MASK = 0x00f00000;

#ifdef ZORKA_HOST
inline constinit thread_local unsigned int __preempt_count = 0;
#else
inline constinit unsigned int __preempt_count = 0;
#endif

inline unsigned int preempt_count() { return READ_ONCE(__preempt_count); }

inline void preempt_disable()
{
	WRITE_ONCE(__preempt_count, __preempt_count + 1);
	barrier();
}

inline void preempt_enable()
{
	barrier();
	WRITE_ONCE(__preempt_count, __preempt_count - 1);
}

inline bool in_interrupt() { return preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK); }

} // namespace zorka
