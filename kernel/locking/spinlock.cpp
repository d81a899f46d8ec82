// Contended path of the spinning lock (first form: spin until the word is free).
#include <zorka/spinlock.h>

namespace zorka {

void queued_spin_lock_slowpath(spinlock_t *lock, u32)
{
	for (;;) {
		while (__atomic_load_n(&lock->val, __ATOMIC_RELAXED))
#ifdef ZORKA_HOST
			__builtin_ia32_pause();
#else
			__asm__ __volatile__("yield");
#endif
		u32 expected = 0;
		if (__atomic_compare_exchange_n(&lock->val, &expected, 1, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			return;
	}
}

} // namespace zorka
