// The out-of-line reference-count operations: the report and the
// decrements that may take a lock.
#include <zorka/mutex.h>
#include <zorka/refcount.h>

namespace zorka {

constinit bool refcount_warned[REFCOUNT_WARN_KINDS];

namespace {
// refcount_dec_not_one's own once-flag, also serving the lock-taking forms.
constinit bool dec_not_one_warned;
} // namespace

void refcount_warn_saturate(refcount_t *r, refcount_saturation_type t)
{
	__refcount_saturate(r, t);
}

bool refcount_dec_not_one(refcount_t *r)
{
	int val = atomic_read(&r->refs);
	do {
		if (val == 1)
			return false;
		if (unlikely(val == 0)) {
			if (!__atomic_exchange_n(&dec_not_one_warned, true, __ATOMIC_RELAXED))
				WARN(1, "refcount_t: underflow; use-after-free.\n");
			return true;
		}
		if (unlikely(val == REFCOUNT_SATURATION_VALUE))
			return true;
	} while (!atomic_try_cmpxchg_release(&r->refs, &val, val - 1));
	return true;
}

bool refcount_dec_if_one(refcount_t *r)
{
	int val = 1;
	return atomic_try_cmpxchg_release(&r->refs, &val, 0);
}

bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (refcount_dec_not_one(r))
		return false;
	spin_lock(lock);
	if (!refcount_dec_and_test(r)) {
		spin_unlock(lock); // another holder took a reference meanwhile
		return false;
	}
	return true;
}

bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (refcount_dec_not_one(r))
		return false;
	spin_lock_irqsave(lock, *flags);
	if (!refcount_dec_and_test(r)) {
		spin_unlock_irqrestore(lock, *flags);
		return false;
	}
	return true;
}

bool refcount_dec_and_mutex_lock(refcount_t *r, mutex *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (refcount_dec_not_one(r))
		return false;
	mutex_lock(lock);
	if (!refcount_dec_and_test(r)) {
		mutex_unlock(lock);
		return false;
	}
	return true;
}

} // namespace zorka
