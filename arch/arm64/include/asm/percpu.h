// The running CPU's per-CPU offset lives in TPIDR_EL1.
#pragma once

namespace zorka {

inline void set_my_cpu_offset(unsigned long off)
{
	__asm__ __volatile__("msr tpidr_el1, %0" ::"r"(off) : "memory");
}

// Not volatile: within one task the value only changes by migration,
// which callers already exclude.
inline unsigned long __my_cpu_offset()
{
	unsigned long off;
	__asm__("mrs %0, tpidr_el1" : "=r"(off));
	return off;
}

} // namespace zorka
