// Static per-CPU variables and the per-CPU offsets.
//
// A variable defined with DEFINE_PER_CPU lives in the image's per-CPU
// section; at boot every possible CPU gets its own copy of that section (its
// unit of the first chunk), and __per_cpu_offset[cpu] is the distance from
// the section to that copy. Until the areas are set up every offset is 0 and
// the section itself serves the boot CPU.
#pragma once

#include <zorka/config.h>
#include <zorka/smp.h>
#include <zorka/types.h>

#ifndef ZORKA_HOST
#include <asm/percpu.h>
#endif

#define PER_CPU_SECTION ".data..percpu"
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

#define per_cpu(var, cpu) (*::zorka::per_cpu_ptr(&(var), (cpu)))
#define this_cpu_read(var) (*::zorka::this_cpu_ptr(&(var)))

// Each CPU's number, in its own unit.
DECLARE_PER_CPU(int, cpu_number);

// Lays out the first chunk, copies the static section into every possible
// CPU's unit and sets the offsets; panics on failure.
void setup_per_cpu_areas();

} // namespace zorka
