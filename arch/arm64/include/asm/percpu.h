// The running CPU's per-CPU offset lives in TPIDR_EL1.
#pragma once

namespace zorka {

inline void set_my_cpu_offset(unsigned long off)
{
	__asm__ __volatile__("msr tpidr_el1, %0" ::"r"(off) : "memory");
}

// Volatile: a task that was preempted may come back on another CPU, and a
// value read before that must not be reused after it.
inline unsigned long __my_cpu_offset()
{
	unsigned long off;
	__asm__ __volatile__("mrs %0, tpidr_el1" : "=r"(off));
	return off;
}

} // namespace zorka
