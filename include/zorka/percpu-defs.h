// Static per-CPU variables and the per-CPU offsets.
//
// A variable defined with DEFINE_PER_CPU lives in the image's per-CPU
// section; at boot every possible CPU gets its own copy of that section (its
// unit of the first chunk), and __per_cpu_offset[cpu] is the distance from
// the section to that copy. Until the areas are set up every offset is 0 and
// the section itself serves the boot CPU. Dynamic per-CPU areas
// (<zorka/percpu.h>) are addressed the same way.
//
// Per-CPU values are read by other CPUs (sums, folds), so the this_cpu
// operations are single-copy atomic.
#pragma once

#include <zorka/config.h>
#include <zorka/preempt.h>
#include <zorka/smp.h>
#include <zorka/types.h>

#ifndef ZORKA_HOST
#include <asm/percpu.h>
#endif

// On the host the section's name is an identifier, so the linker marks its
// bounds and a test can give each CPU a copy of it.
#ifdef ZORKA_HOST
#define PER_CPU_SECTION "zorka_percpu"
#else
#define PER_CPU_SECTION ".data..percpu"
#endif
#define DEFINE_PER_CPU(type, name) __attribute__((section(PER_CPU_SECTION))) type name
#define DECLARE_PER_CPU(type, name) extern type name

namespace zorka {

extern unsigned long __per_cpu_offset[NR_CPUS];

inline unsigned long per_cpu_offset(unsigned int cpu) { return __per_cpu_offset[cpu]; }

#ifdef ZORKA_HOST
inline unsigned long __my_cpu_offset() { return __per_cpu_offset[raw_smp_processor_id()]; }
#endif

template <typename T>
inline T *per_cpu_ptr(T *ptr, unsigned int cpu)
{
	return (T *)((unsigned long)ptr + per_cpu_offset(cpu));
}

template <typename T>
inline T *this_cpu_ptr(T *ptr)
{
	return (T *)((unsigned long)ptr + __my_cpu_offset());
}

// The caller keeps the CPU from changing, or does not mind.
template <typename T>
inline T *raw_cpu_ptr(T *ptr)
{
	return this_cpu_ptr(ptr);
}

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

#define per_cpu(var, cpu) (*::zorka::per_cpu_ptr(&(var), (cpu)))
// The this_cpu operations take the per-CPU lvalue, as `this_cpu_add(*p, 1)`.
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

// Each CPU's number, in its own unit.
DECLARE_PER_CPU(int, cpu_number);

// Lays out the first chunk, copies the static section into every possible
// CPU's unit and sets the offsets; panics on failure.
void setup_per_cpu_areas();

} // namespace zorka
