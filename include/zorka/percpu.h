// Per-CPU areas.
//
// First form until the per-CPU allocator and the per-CPU offsets of each
// CPU: an allocation holds NR_CPUS copies of the object in one block, one
// stride apart, and the stride sits in a word just before the first copy.
// The copy of a CPU is found by its number; `this_cpu_*` take the running
// CPU's copy. Per-CPU values are read by other CPUs (sums, folds), so every
// access is a single-copy atomic one.
#pragma once

#include <zorka/compiler.h>
#include <zorka/gfp.h>
#include <zorka/preempt.h>
#include <zorka/smp.h>
#include <zorka/types.h>

#define __percpu

namespace zorka {

[[nodiscard]] void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
[[nodiscard]] void *__alloc_percpu(size_t size, size_t align);
void free_percpu(void *ptr);

#define alloc_percpu_gfp(type, gfp) \
	((type *)::zorka::__alloc_percpu_gfp(sizeof(type), alignof(type), gfp))
#define alloc_percpu(type) ((type *)::zorka::__alloc_percpu(sizeof(type), alignof(type)))

// Distance between two CPUs' copies of one allocation.
inline size_t __percpu_stride(const void *ptr)
{
	return ((const size_t *)ptr)[-1];
}

template <typename T>
inline T *per_cpu_ptr(T *ptr, unsigned int cpu)
{
	return (T *)((char *)ptr + cpu * __percpu_stride((const void *)ptr));
}

template <typename T>
inline T *raw_cpu_ptr(T *ptr)
{
	return per_cpu_ptr(ptr, raw_smp_processor_id());
}

template <typename T>
inline T *this_cpu_ptr(T *ptr)
{
	return per_cpu_ptr(ptr, smp_processor_id());
}

// The this_cpu operations take the per-CPU lvalue, as `this_cpu_add(*p, 1)`.
template <typename T>
inline T __this_cpu_read_(T *pcp)
{
	return __atomic_load_n(raw_cpu_ptr(pcp), __ATOMIC_RELAXED);
}

template <typename T, typename V>
inline void __this_cpu_write_(T *pcp, V val)
{
	__atomic_store_n(raw_cpu_ptr(pcp), (T)val, __ATOMIC_RELAXED);
}

// Preemption is held off so the copy changed is the running CPU's.
template <typename T, typename V>
inline void __this_cpu_add_(T *pcp, V val)
{
	preempt_disable();
	__atomic_fetch_add(raw_cpu_ptr(pcp), (T)val, __ATOMIC_RELAXED);
	preempt_enable();
}

#define this_cpu_read(pcp) ::zorka::__this_cpu_read_(&(pcp))
#define this_cpu_write(pcp, val) ::zorka::__this_cpu_write_(&(pcp), (val))
#define this_cpu_add(pcp, val) ::zorka::__this_cpu_add_(&(pcp), (val))
#define this_cpu_sub(pcp, val) ::zorka::__this_cpu_add_(&(pcp), -(__typeof__(pcp))(val))
#define this_cpu_inc(pcp) this_cpu_add(pcp, 1)
#define this_cpu_dec(pcp) this_cpu_sub(pcp, 1)
// With preemption already off.
#define __this_cpu_read(pcp) this_cpu_read(pcp)
#define __this_cpu_write(pcp, val) this_cpu_write(pcp, val)
#define __this_cpu_add(pcp, val) \
	__atomic_fetch_add(::zorka::raw_cpu_ptr(&(pcp)), (val), __ATOMIC_RELAXED)
#define __this_cpu_sub(pcp, val) \
	__atomic_fetch_sub(::zorka::raw_cpu_ptr(&(pcp)), (val), __ATOMIC_RELAXED)

} // namespace zorka
