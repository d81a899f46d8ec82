// How a CPU is started and stopped: one operations table per firmware
// method, chosen from the CPU node's "enable-method".
#pragma once

#include <zorka/config.h>
#include <zorka/types.h>

namespace zorka {

struct cpu_operations {
	const char *name;
	int (*cpu_init)(unsigned int cpu);
	int (*cpu_prepare)(unsigned int cpu);
	int (*cpu_boot)(unsigned int cpu);
	void (*cpu_postboot)();
	bool (*cpu_can_disable)(unsigned int cpu);
	int (*cpu_disable)(unsigned int cpu);
	void (*cpu_die)(unsigned int cpu);
	int (*cpu_kill)(unsigned int cpu);
	int (*cpu_init_idle)(unsigned int cpu);
	int (*cpu_suspend)(unsigned long arg);
};

extern const cpu_operations smp_spin_table_ops;
extern const cpu_operations cpu_psci_ops;

// Spin-table release addresses, from each CPU's "cpu-release-addr".
extern u64 spin_release_addr[NR_CPUS];

[[nodiscard]] int init_cpu_ops(int cpu);
const cpu_operations *get_cpu_ops(int cpu);

} // namespace zorka
