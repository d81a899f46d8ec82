// Architecture set-up, first form: the device tree, the boot console, the
// command line with its early parameters, reserved memory, the live tree,
// the firmware interface and the boot CPU's features.
#include <asm/cpu.h>
#include <asm/smp_plat.h>
#include <asm/sysreg.h>
#include <zorka/init.h>
#include <zorka/initrd.h>
#include <zorka/jump_label.h>
#include <zorka/of_fdt.h>
#include <zorka/of_reserved_mem.h>
#include <zorka/printk.h>
#include <zorka/psci.h>
#include <zorka/setup.h>

namespace zorka {

extern "C" {
// Physical address of the device tree, saved by the entry code from x0.
constinit phys_addr_t __fdt_pointer = 0;
}

void setup_arch(char *boot_command_line, size_t size)
{
	// The identity map makes the tree's physical address usable as is.
	if (early_init_dt_verify((void *)__fdt_pointer)) {
		// Stands in for a bare "earlycon" until boot parameters are parsed.
		early_init_dt_scan_chosen_stdout();
		early_init_dt_scan_nodes();
	} else {
		boot_command_line[0] = '\0';
	}

	u64 mpidr = read_sysreg(mpidr_el1);
	set_cpu_logical_map(0, mpidr & MPIDR_HWID_BITMASK);
	printk(KERN_INFO "Booting Zorka on physical CPU 0x%010lx [0x%08lx]\n",
	       mpidr & MPIDR_HWID_BITMASK, read_sysreg(midr_el1));
	if (!of_boot_blob)
		printk(KERN_EMERG "No valid device tree at physical address 0x%lx\n",
		       (unsigned long)__fdt_pointer);

	// Early parameters may switch static keys and size the log buffer.
	jump_label_init();
	parse_early_param();
	setup_log_buf(1);

	early_init_fdt_reserve_self();
	reserve_initrd_mem();
	early_init_fdt_scan_reserved_mem();
	unflatten_device_tree();
	psci_dt_init();

	// The boot CPU's record and feature registers, and the capabilities
	// decided on it before any other CPU starts.
	cpuinfo_store_boot_cpu();
}

} // namespace zorka
