// Lock-plus-count: the compare-and-swap fast path and the locked fallback.
#include <asm/processor.h>
#include <zorka/bug.h>
#include <zorka/lockref.h>

namespace zorka {

namespace {

constexpr int LOCKREF_RETRIES = 100;

// What an operation's step makes of the count it sees.
enum class step { apply, refuse, use_lock };
enum class fast { done, refused, use_lock };

// Tries the lock-free update while the lock half reads free. step(count,
// &new_count) decides; the lock half of the new word is the one seen.
template <typename Step> fast lockref_fast(lockref *lr, Step s, int *seen = nullptr)
{
	u64 old = __atomic_load_n(&lr->lock_count, __ATOMIC_ACQUIRE);
	for (int attempt = 0; attempt < LOCKREF_RETRIES; attempt++) {
		if ((u32)old != 0)
			return fast::use_lock;
		int count = (int)(u32)(old >> 32), new_count = count;
		if (seen)
			*seen = count;
		switch (s(count, &new_count)) {
		case step::refuse:
			return fast::refused;
		case step::use_lock:
			return fast::use_lock;
		case step::apply:
			break;
		}
		u64 next = (old & 0xffffffffULL) | ((u64)(u32)new_count << 32);
		if (__atomic_compare_exchange_n(&lr->lock_count, &old, next, false, __ATOMIC_RELAXED,
						__ATOMIC_RELAXED)) {
			if (seen)
				*seen = new_count;
			return fast::done;
		}
		cpu_relax();
	}
	return fast::use_lock;
}

} // namespace

void lockref_get(lockref *lr)
{
	if (lockref_fast(lr, [](int c, int *n) { *n = c + 1; return step::apply; }) == fast::done)
		return;
	spin_guard g(&lr->lock);
	lr->count++;
}

int lockref_get_not_zero(lockref *lr)
{
	switch (lockref_fast(lr, [](int c, int *n) {
		*n = c + 1;
		return c <= 0 ? step::refuse : step::apply;
	})) {
	case fast::done:
		return 1;
	case fast::refused:
		return 0;
	case fast::use_lock:
		break;
	}
	spin_guard g(&lr->lock);
	if (lr->count <= 0)
		return 0;
	lr->count++;
	return 1;
}

int lockref_put_not_zero(lockref *lr)
{
	switch (lockref_fast(lr, [](int c, int *n) {
		*n = c - 1;
		return c <= 1 ? step::refuse : step::apply;
	})) {
	case fast::done:
		return 1;
	case fast::refused:
		return 0;
	case fast::use_lock:
		break;
	}
	spin_guard g(&lr->lock);
	if (lr->count < 2)
		return 0;
	lr->count--;
	return 1;
}

int lockref_get_or_lock(lockref *lr) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (lockref_fast(lr, [](int c, int *n) {
		*n = c + 1;
		return c <= 0 ? step::use_lock : step::apply;
	}) == fast::done)
		return 1;
	spin_lock(&lr->lock);
	if (lr->count <= 0)
		return 0; // with the lock held
	lr->count++;
	spin_unlock(&lr->lock);
	return 1;
}

int lockref_put_or_lock(lockref *lr) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (lockref_fast(lr, [](int c, int *n) {
		*n = c - 1;
		return c <= 1 ? step::use_lock : step::apply;
	}) == fast::done)
		return 1;
	spin_lock(&lr->lock);
	if (lr->count <= 1)
		return 0; // with the lock held
	lr->count--;
	spin_unlock(&lr->lock);
	return 1;
}

int lockref_put_return(lockref *lr)
{
	int seen;
	if (lockref_fast(lr, [](int c, int *n) {
		*n = c - 1;
		return c <= 0 ? step::refuse : step::apply;
	}, &seen) == fast::done)
		return seen;
	return -1;
}

void lockref_mark_dead(lockref *lr)
{
	BUG_ON(!spin_is_locked(&lr->lock));
	lr->count = LOCKREF_DEAD;
}

int lockref_get_not_dead(lockref *lr)
{
	switch (lockref_fast(lr, [](int c, int *n) {
		*n = c + 1;
		return c < 0 ? step::refuse : step::apply;
	})) {
	case fast::done:
		return 1;
	case fast::refused:
		return 0;
	case fast::use_lock:
		break;
	}
	spin_guard g(&lr->lock);
	if (lr->count < 0)
		return 0;
	lr->count++;
	return 1;
}

} // namespace zorka
