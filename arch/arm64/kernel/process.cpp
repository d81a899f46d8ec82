// Machine power paths (first form: one CPU, no other CPUs to stop).
#include <zorka/printk.h>
#include <zorka/reboot.h>

namespace zorka {

constinit void (*pm_power_off)() = nullptr;

void machine_halt()
{
	machine_halt_loop();
}

void machine_power_off()
{
	__asm__ __volatile__("msr daifset, #0xf" ::: "memory");
	if (pm_power_off)
		pm_power_off();
	machine_halt_loop();
}

void machine_restart(char *cmd)
{
	__asm__ __volatile__("msr daifset, #0xf" ::: "memory");
	// No firmware runtime services: the restart handlers (PSCI) reset.
	do_kernel_restart(cmd);
	printk("Reboot failed -- System halted\n");
	machine_halt_loop();
}

} // namespace zorka
