// Architecture set-up, first form: the device tree, the early console, the
// firmware interface and the command line.
#include <asm/sysreg.h>
#include <zorka/init.h>
#include <zorka/initrd.h>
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
		reserve_initrd_mem();
	} else {
		boot_command_line[0] = '\0';
	}

	u64 mpidr = read_sysreg(mpidr_el1);
	printk(KERN_INFO "Booting Zorka on physical CPU 0x%010lx [0x%08lx]\n",
	       mpidr & 0xff00ffffffUL, read_sysreg(midr_el1));
	if (!initial_boot_params)
		printk(KERN_EMERG "No valid device tree at physical address 0x%lx\n",
		       (unsigned long)__fdt_pointer);
	psci_dt_init();
}

} // namespace zorka
