// The host first chunk: per-CPU units for tests that run several CPUs. In
// an object of its own, so only the tests that ask for it link the
// per-CPU set-up code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host_test.h"

#include <zorka/percpu-defs.h>
#include <zorka/percpu.h>
#include <zorka/percpu_embed.h>

// The static per-CPU section's bounds, when the program has one.
extern "C" char __start_zorka_percpu[] __attribute__((weak));
extern "C" char __stop_zorka_percpu[] __attribute__((weak));

namespace zorka_test {

namespace {

// Byte by byte: the section's variables may sit between sanitizer red zones.
__attribute__((no_sanitize("address"))) void copy_section(char *dst, const char *src, size_t n)
{
	for (size_t i = 0; i < n; i++)
		dst[i] = src[i];
}

} // namespace

void setup_host_per_cpu_areas()
{
	using namespace zorka;
	static bool done;
	if (done)
		return;
	done = true;

	constexpr size_t PAGE = 4096;
	// The static start is page-aligned as in the image, so dynamic areas
	// keep their alignment in the address handed out as in every copy.
	alignas(PAGE) static char no_section[PAGE];
	char *sec = __start_zorka_percpu, *sec_end = __stop_zorka_percpu;
	char *start = sec ? (char *)((unsigned long)sec & ~(PAGE - 1)) : no_section;
	size_t static_size = sec ? (size_t)(sec_end - start) : 0;
	size_t static_round = (static_size + PCPU_MIN_ALLOC_SIZE - 1) & ~(PCPU_MIN_ALLOC_SIZE - 1);
	size_t unit = (static_round + PERCPU_MODULE_RESERVE + PERCPU_DYNAMIC_RESERVE + PAGE - 1) & ~(PAGE - 1);

	static unsigned long unit_off[NR_CPUS];
	auto *base = (char *)::aligned_alloc(PAGE, unit * NR_CPUS);
	if (!base)
		abort();
	::memset(base, 0, unit * NR_CPUS);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		unit_off[cpu] = cpu * unit;
		if (sec)
			copy_section(base + unit_off[cpu] + (sec - start), sec, (size_t)(sec_end - sec));
	}

	pcpu_static_start = start;
	pcpu_static_size = static_size;
	pcpu_unit_size = (int)unit;
	pcpu_unit_pages = (int)(unit / PAGE);
	pcpu_nr_units = NR_CPUS;
	pcpu_unit_offsets = unit_off;
	pcpu_reserved_offset = static_round;
	pcpu_reserved_size = PERCPU_MODULE_RESERVE;
	pcpu_first_dyn_offset = static_round + PERCPU_MODULE_RESERVE;
	pcpu_first_dyn_size = unit - pcpu_first_dyn_offset;
	pcpu_base_addr = base;
	static const unsigned long group_offsets[1] = {0};
	static const size_t group_sizes[1] = {unit * NR_CPUS};
	pcpu_nr_groups = 1;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_atom_size = (int)PAGE;
	static int unit_map[NR_CPUS];
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		unit_map[cpu] = (int)cpu;
	pcpu_unit_map = unit_map;
	pcpu_low_unit_cpu = 0;
	pcpu_high_unit_cpu = NR_CPUS - 1;
	pcpu_setup_chunks(base, static_round, PERCPU_MODULE_RESERVE, pcpu_first_dyn_size);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		__per_cpu_offset[cpu] = (unsigned long)base - (unsigned long)start + unit_off[cpu];
		per_cpu(cpu_number, cpu) = (int)cpu;
	}
}

} // namespace zorka_test
