// Saturating reference counts.
//
// A count that would go through zero the wrong way or past the top of its
// range is pinned at REFCOUNT_SATURATION_VALUE instead, far from both 0 and
// the overflow boundary, and a one-time warning is printed: the object is
// leaked rather than freed twice. Increments are relaxed, decrements
// release, and the decrement that reaches 0 adds an acquire barrier.
#pragma once

#include <zorka/atomic.h>
#include <zorka/bug.h>
#include <zorka/compiler.h>
#include <zorka/spinlock.h>

namespace zorka {

struct mutex;

struct refcount_struct {
	atomic_t refs;
};
using refcount_t = refcount_struct;
static_assert(sizeof(refcount_t) == 4);

#define REFCOUNT_INIT(n) { ATOMIC_INIT(n) }

constexpr int REFCOUNT_SATURATION_VALUE = (int)0xC0000000;
constexpr int REFCOUNT_MAX = 0x7FFFFFFF;
static_assert(REFCOUNT_SATURATION_VALUE == -1073741824);

enum refcount_saturation_type : int {
	REFCOUNT_ADD_NOT_ZERO_OVF = 0,
	REFCOUNT_ADD_OVF = 1,
	REFCOUNT_ADD_UAF = 2,
	REFCOUNT_SUB_UAF = 3,
	REFCOUNT_DEC_LEAK = 4,
};

// One once-flag per saturation type, the last for unknown types; they are
// shared by every inline copy, so each kind is reported once per boot.
constexpr int REFCOUNT_WARN_KINDS = 6;
extern bool refcount_warned[REFCOUNT_WARN_KINDS];

inline constexpr const char *refcount_warn_text[REFCOUNT_WARN_KINDS] = {
	"refcount_t: saturated; leaking memory.",
	"refcount_t: saturated; leaking memory.",
	"refcount_t: addition on 0; use-after-free.",
	"refcount_t: underflow; use-after-free.",
	"refcount_t: decrement hit 0; leaking memory.",
	"refcount_t: unknown saturation event!?.",
};

void refcount_warn_saturate(refcount_t *r, refcount_saturation_type t);

// The inline failure path: the same store and report as
// refcount_warn_saturate, kept cold and out of the callers' fast paths.
__cold inline void __refcount_saturate(refcount_t *r, refcount_saturation_type t)
{
	atomic_set(&r->refs, REFCOUNT_SATURATION_VALUE);
	int kind = (unsigned int)t < REFCOUNT_WARN_KINDS - 1 ? (int)t : REFCOUNT_WARN_KINDS - 1;
	if (!__atomic_exchange_n(&refcount_warned[kind], true, __ATOMIC_RELAXED))
		WARN(1, "%s\n", refcount_warn_text[kind]);
}

inline void refcount_assign(refcount_t *r, int n) { atomic_set(&r->refs, n); }
inline unsigned int refcount_value(const refcount_t *r) { return (unsigned int)atomic_read(&r->refs); }

// Wrapping sum without signed overflow.
inline int __refcount_wrap_add(int a, int b) { return (int)((unsigned int)a + (unsigned int)b); }

inline void refcount_add(int i, refcount_t *r)
{
	int old = atomic_fetch_add_relaxed(i, &r->refs);
	if (unlikely(!old))
		__refcount_saturate(r, REFCOUNT_ADD_UAF);
	else if (unlikely(old < 0 || __refcount_wrap_add(old, i) < 0))
		__refcount_saturate(r, REFCOUNT_ADD_OVF);
}

inline void refcount_inc(refcount_t *r) { refcount_add(1, r); }

[[nodiscard]] inline bool refcount_inc_not_zero(refcount_t *r)
{
	int old = atomic_read(&r->refs);
	do {
		if (!old)
			break;
	} while (!atomic_try_cmpxchg_relaxed(&r->refs, &old, __refcount_wrap_add(old, 1)));
	if (unlikely(old < 0 || __refcount_wrap_add(old, 1) < 0))
		__refcount_saturate(r, REFCOUNT_ADD_NOT_ZERO_OVF);
	return old != 0;
}

[[nodiscard]] inline bool refcount_sub_and_test(int i, refcount_t *r)
{
	int old = atomic_fetch_sub_release(i, &r->refs);
	if (old == i) {
		smp_acquire__after_ctrl_dep();
		return true;
	}
	if (unlikely(old < i))
		__refcount_saturate(r, REFCOUNT_SUB_UAF);
	return false;
}

[[nodiscard]] inline bool refcount_dec_and_test(refcount_t *r) { return refcount_sub_and_test(1, r); }

// For a reference that is known not to be the last.
inline void refcount_drop(refcount_t *r)
{
	int old = atomic_fetch_sub_release(1, &r->refs);
	if (unlikely(old <= 1))
		__refcount_saturate(r, REFCOUNT_DEC_LEAK);
}

[[nodiscard]] bool refcount_dec_not_one(refcount_t *r);
[[nodiscard]] bool refcount_dec_if_one(refcount_t *r);
// True, with the lock held, only when the count reached 0.
[[nodiscard]] bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock) ZORKA_TRY_ACQUIRE(true, lock);
[[nodiscard]] bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags)
	ZORKA_TRY_ACQUIRE(true, lock);
[[nodiscard]] bool refcount_dec_and_mutex_lock(refcount_t *r, mutex *lock) ZORKA_TRY_ACQUIRE(true, lock);

} // namespace zorka
