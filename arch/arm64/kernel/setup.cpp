// Architecture set-up, first form: the device tree, the boot console, the
// command line with its early parameters, the firmware interface and the boot
// CPU's features.
#include <asm/cpu.h>
#include <asm/sysreg.h>
#include <zorka/init.h>
#include <zorka/jump_label.h>
#include <zorka/of_fdt.h>
#include <zorka/printk.h>
#include <zorka/psci.h>
#include <zorka/setup.h>

namespace zorka {

bool pl011_early_console_setup();

extern "C" {
// Physical address of the device tree, saved by the entry code from x0.
constinit phys_addr_t __fdt_pointer = 0;
}

void setup_arch(char *boot_command_line, size_t size)
{
	// The identity map makes the tree's physical address usable as is.
	if (early_init_dt_verify((const void *)__fdt_pointer)) {
		pl011_early_console_setup();
		early_init_dt_scan_chosen(boot_command_line, size);
	} else {
		boot_command_line[0] = '\0';
	}

	u64 mpidr = read_sysreg(mpidr_el1);
	printk(KERN_INFO "Booting Zorka on physical CPU 0x%010lx [0x%08lx]\n",
	       mpidr & 0xff00ffffffUL, read_sysreg(midr_el1));
	if (!initial_boot_params)
		printk(KERN_EMERG "No valid device tree at physical address 0x%lx\n",
		       (unsigned long)__fdt_pointer);

	// Early parameters may switch static keys and size the log buffer.
	jump_label_init();
	parse_early_param();
	setup_log_buf(1);

	psci_dt_init();

	// The boot CPU's record and feature registers, and the capabilities
	// decided on it before any other CPU starts.
	cpuinfo_store_boot_cpu();
}

} // namespace zorka
