// Waiting for a word to change: arm the exclusive monitor on it and wait for
// an event while it still holds the old value. A store by another CPU clears
// the monitor and sends the event; interrupts and the event stream end the
// wait too, so a missed event costs at most a spurious reload.
#pragma once

#include <asm/processor.h>
#include <zorka/types.h>

namespace zorka {

template <typename T>
inline void __cmpwait_relaxed(T *ptr, T old)
{
#ifdef ZORKA_HOST
	(void)ptr;
	(void)old;
	cpu_relax();
#else
	unsigned long tmp;
	if constexpr (sizeof(T) == 1)
		__asm__ __volatile__("sevl\n wfe\n ldxrb %w[tmp], %[v]\n eor %w[tmp], %w[tmp], %w[old]\n"
				     " cbnz %w[tmp], 1f\n wfe\n1:"
				     : [tmp] "=&r"(tmp), [v] "+Q"(*ptr) : [old] "r"((unsigned long)old) : "memory");
	else if constexpr (sizeof(T) == 2)
		__asm__ __volatile__("sevl\n wfe\n ldxrh %w[tmp], %[v]\n eor %w[tmp], %w[tmp], %w[old]\n"
				     " cbnz %w[tmp], 1f\n wfe\n1:"
				     : [tmp] "=&r"(tmp), [v] "+Q"(*ptr) : [old] "r"((unsigned long)old) : "memory");
	else if constexpr (sizeof(T) == 4)
		__asm__ __volatile__("sevl\n wfe\n ldxr %w[tmp], %[v]\n eor %w[tmp], %w[tmp], %w[old]\n"
				     " cbnz %w[tmp], 1f\n wfe\n1:"
				     : [tmp] "=&r"(tmp), [v] "+Q"(*ptr) : [old] "r"((unsigned long)old) : "memory");
	else
		__asm__ __volatile__("sevl\n wfe\n ldxr %[tmp], %[v]\n eor %[tmp], %[tmp], %[old]\n"
				     " cbnz %[tmp], 1f\n wfe\n1:"
				     : [tmp] "=&r"(tmp), [v] "+Q"(*ptr) : [old] "r"((unsigned long)old) : "memory");
#endif
}

// Returns the first value read (with acquire ordering) that satisfies `cond`.
template <typename T, typename Cond>
inline T smp_cond_load_acquire(T *ptr, Cond cond)
{
	for (;;) {
		T v = __atomic_load_n(ptr, __ATOMIC_ACQUIRE);
		if (cond(v))
			return v;
		__cmpwait_relaxed(ptr, v);
	}
}

template <typename T, typename Cond>
inline T smp_cond_load_relaxed(T *ptr, Cond cond)
{
	for (;;) {
		T v = __atomic_load_n(ptr, __ATOMIC_RELAXED);
		if (cond(v))
			return v;
		__cmpwait_relaxed(ptr, v);
	}
}

} // namespace zorka
