// Kernel start-up, first form: set up the architecture, print the banner and
// the command line, run the initcall levels in order and power off. The real
// sequence (allocators, scheduler, process 1) replaces this step by step.
#include <zorka/init.h>
#include <zorka/printk.h>
#include <zorka/reboot.h>
#include <zorka/setup.h>
#include <zorka/version.h>

namespace zorka {

constinit char boot_command_line[COMMAND_LINE_SIZE];

namespace {

void do_initcall_range(initcall_entry_t *start, initcall_entry_t *end)
{
	for (initcall_entry_t *e = start; e < end; e++)
		initcall_from_entry(e)();
}

} // namespace

} // namespace zorka

extern "C" void start_kernel()
{
	using namespace zorka;

	setup_arch(boot_command_line, sizeof(boot_command_line));
	printk(KERN_NOTICE "%s", zorka_banner);
	printk(KERN_NOTICE "Kernel command line: %s\n", boot_command_line);

	do_initcall_range(__initcall_start, __initcall_end);

	kernel_power_off();
}
