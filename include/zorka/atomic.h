// Atomic integers and barriers, on the compiler's __atomic builtins (the
// same code in the kernel and in host tests). Names carry their ordering:
// no suffix is fully ordered for read-modify-write operations that return
// a value, _relaxed/_acquire/_release are what they say; operations that
// return nothing are relaxed.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

struct atomic_t {
	int counter;
};
struct atomic64_t {
	s64 counter;
};
struct atomic_long_t {
	long counter;
};
static_assert(sizeof(atomic_t) == 4);
static_assert(sizeof(atomic64_t) == 8 && sizeof(atomic_long_t) == 8);

#define ATOMIC_INIT(i) { (i) }
#define ATOMIC64_INIT(i) { (i) }
#define ATOMIC_LONG_INIT(i) { (i) }

#define smp_mb()  __atomic_thread_fence(__ATOMIC_SEQ_CST)
#define smp_rmb() __atomic_thread_fence(__ATOMIC_ACQ_REL)
#define smp_wmb() __atomic_thread_fence(__ATOMIC_RELEASE)
#define smp_mb__before_atomic() smp_mb()
#define smp_mb__after_atomic() smp_mb()
// A control dependency orders later stores only; make it order loads too.
#define smp_acquire__after_ctrl_dep() __atomic_thread_fence(__ATOMIC_ACQUIRE)
#define smp_load_acquire(p) __atomic_load_n(p, __ATOMIC_ACQUIRE)
#define smp_store_release(p, v) __atomic_store_n(p, v, __ATOMIC_RELEASE)

// Generic forms on plain variables: return the old value.
#define xchg(p, v) __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST)
#define xchg_relaxed(p, v) __atomic_exchange_n(p, v, __ATOMIC_RELAXED)
#define ZORKA_CMPXCHG_(p, o, n, order) ({					\
	__typeof__(*(p)) __old = (o);						\
	__atomic_compare_exchange_n(p, &__old, n, false, order, __ATOMIC_RELAXED); \
	__old;									\
})
#define cmpxchg(p, o, n) ZORKA_CMPXCHG_(p, o, n, __ATOMIC_SEQ_CST)
#define cmpxchg_relaxed(p, o, n) ZORKA_CMPXCHG_(p, o, n, __ATOMIC_RELAXED)
#define cmpxchg_acquire(p, o, n) ZORKA_CMPXCHG_(p, o, n, __ATOMIC_ACQUIRE)
#define cmpxchg_release(p, o, n) ZORKA_CMPXCHG_(p, o, n, __ATOMIC_RELEASE)
// Update *old with the value found on failure.
#define try_cmpxchg(p, old, n) \
	__atomic_compare_exchange_n(p, old, n, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)
#define try_cmpxchg_relaxed(p, old, n) \
	__atomic_compare_exchange_n(p, old, n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)
#define try_cmpxchg_acquire(p, old, n) \
	__atomic_compare_exchange_n(p, old, n, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)
#define try_cmpxchg_release(p, old, n) \
	__atomic_compare_exchange_n(p, old, n, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED)

#define ZORKA_ATOMIC_ORDERED_(pfx, T, A, op, bop, ret, expr)			\
	inline T pfx##_##op(T i, A *v) { T o = bop(&v->counter, i, __ATOMIC_SEQ_CST); return ret; } \
	inline T pfx##_##op##_relaxed(T i, A *v) { T o = bop(&v->counter, i, __ATOMIC_RELAXED); return ret; } \
	inline T pfx##_##op##_acquire(T i, A *v) { T o = bop(&v->counter, i, __ATOMIC_ACQUIRE); return ret; } \
	inline T pfx##_##op##_release(T i, A *v) { T o = bop(&v->counter, i, __ATOMIC_RELEASE); return ret; }

#define ZORKA_ATOMIC_OPS_(pfx, T, A)						\
	inline T pfx##_read(const A *v) { return __atomic_load_n(&v->counter, __ATOMIC_RELAXED); } \
	inline T pfx##_read_acquire(const A *v) { return __atomic_load_n(&v->counter, __ATOMIC_ACQUIRE); } \
	inline void pfx##_set(A *v, T i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELAXED); } \
	inline void pfx##_set_release(A *v, T i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELEASE); } \
	inline void pfx##_add(T i, A *v) { __atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED); } \
	inline void pfx##_sub(T i, A *v) { __atomic_fetch_sub(&v->counter, i, __ATOMIC_RELAXED); } \
	inline void pfx##_inc(A *v) { pfx##_add(1, v); }			\
	inline void pfx##_dec(A *v) { pfx##_sub(1, v); }			\
	inline void pfx##_and(T i, A *v) { __atomic_fetch_and(&v->counter, i, __ATOMIC_RELAXED); } \
	inline void pfx##_or(T i, A *v) { __atomic_fetch_or(&v->counter, i, __ATOMIC_RELAXED); } \
	inline void pfx##_xor(T i, A *v) { __atomic_fetch_xor(&v->counter, i, __ATOMIC_RELAXED); } \
	inline void pfx##_andnot(T i, A *v) { __atomic_fetch_and(&v->counter, ~i, __ATOMIC_RELAXED); } \
	ZORKA_ATOMIC_ORDERED_(pfx, T, A, fetch_add, __atomic_fetch_add, o, 0)	\
	ZORKA_ATOMIC_ORDERED_(pfx, T, A, fetch_sub, __atomic_fetch_sub, o, 0)	\
	ZORKA_ATOMIC_ORDERED_(pfx, T, A, fetch_and, __atomic_fetch_and, o, 0)	\
	ZORKA_ATOMIC_ORDERED_(pfx, T, A, fetch_or, __atomic_fetch_or, o, 0)	\
	ZORKA_ATOMIC_ORDERED_(pfx, T, A, fetch_xor, __atomic_fetch_xor, o, 0)	\
	ZORKA_ATOMIC_ORDERED_(pfx, T, A, add_return, __atomic_add_fetch, o, 0) \
	ZORKA_ATOMIC_ORDERED_(pfx, T, A, sub_return, __atomic_sub_fetch, o, 0) \
	inline T pfx##_inc_return(A *v) { return pfx##_add_return(1, v); }	\
	inline T pfx##_dec_return(A *v) { return pfx##_sub_return(1, v); }	\
	inline T pfx##_inc_return_relaxed(A *v) { return pfx##_add_return_relaxed(1, v); } \
	inline T pfx##_dec_return_relaxed(A *v) { return pfx##_sub_return_relaxed(1, v); } \
	inline T pfx##_fetch_inc(A *v) { return pfx##_fetch_add(1, v); }	\
	inline T pfx##_fetch_dec(A *v) { return pfx##_fetch_sub(1, v); }	\
	inline bool pfx##_dec_and_test(A *v) { return pfx##_dec_return(v) == 0; } \
	inline bool pfx##_inc_and_test(A *v) { return pfx##_inc_return(v) == 0; } \
	inline bool pfx##_sub_and_test(T i, A *v) { return pfx##_sub_return(i, v) == 0; } \
	inline T pfx##_xchg(A *v, T n) { return __atomic_exchange_n(&v->counter, n, __ATOMIC_SEQ_CST); } \
	inline T pfx##_xchg_relaxed(A *v, T n) { return __atomic_exchange_n(&v->counter, n, __ATOMIC_RELAXED); } \
	inline T pfx##_cmpxchg(A *v, T o, T n) { return cmpxchg(&v->counter, o, n); } \
	inline T pfx##_cmpxchg_relaxed(A *v, T o, T n) { return cmpxchg_relaxed(&v->counter, o, n); } \
	inline T pfx##_cmpxchg_acquire(A *v, T o, T n) { return cmpxchg_acquire(&v->counter, o, n); } \
	inline T pfx##_cmpxchg_release(A *v, T o, T n) { return cmpxchg_release(&v->counter, o, n); } \
	inline bool pfx##_try_cmpxchg(A *v, T *o, T n) { return try_cmpxchg(&v->counter, o, n); } \
	inline bool pfx##_try_cmpxchg_relaxed(A *v, T *o, T n) { return try_cmpxchg_relaxed(&v->counter, o, n); } \
	inline bool pfx##_try_cmpxchg_acquire(A *v, T *o, T n) { return try_cmpxchg_acquire(&v->counter, o, n); } \
	inline bool pfx##_try_cmpxchg_release(A *v, T *o, T n) { return try_cmpxchg_release(&v->counter, o, n); } \
	/* Adds a unless the value is u; returns the old value. */		\
	inline T pfx##_fetch_add_unless(A *v, T a, T u)			\
	{									\
		T c = pfx##_read(v);						\
		do {								\
			if (unlikely(c == u))					\
				break;						\
		} while (!pfx##_try_cmpxchg(v, &c, c + a));			\
		return c;							\
	}									\
	inline bool pfx##_add_unless(A *v, T a, T u) { return pfx##_fetch_add_unless(v, a, u) != u; } \
	inline bool pfx##_inc_not_zero(A *v) { return pfx##_add_unless(v, 1, 0); }

ZORKA_ATOMIC_OPS_(atomic, int, atomic_t)
ZORKA_ATOMIC_OPS_(atomic64, s64, atomic64_t)
ZORKA_ATOMIC_OPS_(atomic_long, long, atomic_long_t)

#undef ZORKA_ATOMIC_OPS_
#undef ZORKA_ATOMIC_ORDERED_

} // namespace zorka
