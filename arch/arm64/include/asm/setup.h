// Architecture start-up: the device tree's early mapping and the memory
// layout steps that setup_arch runs.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

// Maps the device tree at its fixed-map slot, from the start-up code.
asmlinkage void early_fdt_map(u64 dt_phys);
void *get_early_fdt_ptr();

void arm64_memblock_init();
void paging_init();
void bootmem_init();

// Instructions from entry to the "Kernel command line" line, when the CPU
// has a PMU (0 otherwise): read by the boot benchmark.
extern u64 boot_instructions_at_cmdline;
void record_boot_instructions();

// The initial RAM disk's physical range from the device tree (0 size: none).

// Adds the device tree's /memory ranges and reserved blocks to memblock and
// records the initial RAM disk.


} // namespace zorka
