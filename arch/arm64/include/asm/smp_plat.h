// Logical CPU numbers and the hardware ids (MPIDR affinity) behind them.
#pragma once

#include <zorka/config.h>
#include <zorka/types.h>

namespace zorka {

constexpr u64 INVALID_HWID = ~0ULL;
constexpr u64 MPIDR_HWID_BITMASK = 0xff00ffffffULL;

// Filled by the boot CPU (and by CPU enumeration) before the secondaries start.
extern u64 __cpu_logical_map[NR_CPUS];

inline u64 cpu_logical_map(unsigned int cpu)
{
	return __cpu_logical_map[cpu];
}

inline void set_cpu_logical_map(unsigned int cpu, u64 hwid)
{
	__cpu_logical_map[cpu] = hwid;
}

} // namespace zorka
