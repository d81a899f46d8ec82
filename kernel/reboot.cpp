// Power-off and restart (first form: no reboot notifiers or devices to
// shut down yet; the restart handlers are in reboot_handlers.cpp).
#define pr_fmt(fmt) "reboot: " fmt

#include <zorka/kernel.h>
#include <zorka/printk.h>
#include <zorka/reboot.h>

namespace zorka {

void kernel_power_off()
{
	system_state = SYSTEM_POWER_OFF;
	pr_emerg("Power down\n");
	machine_power_off();
}

void emergency_restart()
{
	// No log dumpers are registered yet.
	machine_restart(nullptr);
}

} // namespace zorka
