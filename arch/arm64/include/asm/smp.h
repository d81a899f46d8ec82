// The boot CPU's half of bringing up the others: which CPUs exist, how each
// is started, and the boot CPU's own per-CPU state.
#pragma once

#include <zorka/types.h>

namespace zorka {

// MPIDR affinity of the running CPU, recorded as logical CPU 0 (with the
// "Booting Zorka on physical CPU" line).
void smp_setup_processor_id();
// Marks the CPUs of the device tree possible and chooses their methods.
void smp_init_cpus();
// nr_cpu_ids: one more than the highest possible CPU.
void setup_nr_cpu_ids();
// The boot CPU's per-CPU base, from its unit of the first chunk.
void smp_prepare_boot_cpu();

} // namespace zorka
