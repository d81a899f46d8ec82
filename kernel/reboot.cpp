// Orderly power-off (first form: no notifier chains or devices to shut down).
#define pr_fmt(fmt) "reboot: " fmt

#include <zorka/printk.h>
#include <zorka/reboot.h>

namespace zorka {

void kernel_power_off()
{
	pr_emerg("Power down\n");
	machine_power_off();
}

} // namespace zorka
