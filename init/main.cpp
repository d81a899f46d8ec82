// Kernel start-up, first form: set up the architecture, print the banner and
// the command line, run the initcall levels in order and power off. The real
// sequence (allocators, scheduler, process 1) replaces this step by step.
#include <zorka/bootconfig.h>
#include <zorka/bug.h>
#include <zorka/ctype.h>
#include <zorka/init.h>
#include <zorka/printk.h>
#include <zorka/reboot.h>
#include <zorka/setup.h>
#include <zorka/string.h>
#include <zorka/version.h>

namespace zorka {

constinit char boot_command_line[COMMAND_LINE_SIZE];
// The command line as shown, and the copy the main parameter pass consumes.
constinit char *saved_cmdline;
constinit char *working_cmdline;

namespace {

void do_initcall_range(initcall_entry_t *start, initcall_entry_t *end)
{
	for (initcall_entry_t *e = start; e < end; e++)
		initcall_from_entry(e)();
}

// Bootconfig's kernel options go in front of both lines; its init options go
// after the saved line's "--" (one is added when there is none).
void setup_command_line(const char *command_line)
{
	size_t kernel_args_len = bootconfig_kernel_args ? strlen(bootconfig_kernel_args) : 0;
	size_t init_args_len = bootconfig_init_args ? strlen(bootconfig_init_args) + 4 : 0;
	size_t len = strlen(boot_command_line);

	size_t saved_size = kernel_args_len + len + 1 + init_args_len;
	size_t working_size = kernel_args_len + strlen(command_line) + 1;
	saved_cmdline = (char *)xbc_alloc_mem(saved_size);
	working_cmdline = (char *)xbc_alloc_mem(working_size);
	// No panic() yet: report as it would and stop.
	if (!saved_cmdline || !working_cmdline) {
		pr_emerg("%s: Failed to allocate %zu bytes\n", __func__,
			 saved_cmdline ? working_size : saved_size);
		BUG();
	}

	if (bootconfig_kernel_args) {
		strcpy(saved_cmdline, bootconfig_kernel_args);
		strcpy(working_cmdline, bootconfig_kernel_args);
	}
	strcpy(saved_cmdline + kernel_args_len, boot_command_line);
	strcpy(working_cmdline + kernel_args_len, command_line);

	if (!bootconfig_init_args)
		return;
	// A "--" that ends the line has no blank after it to reuse.
	if (init_args_offset && init_args_offset <= len &&
	    isspace(boot_command_line[init_args_offset - 1])) {
		char *at = saved_cmdline + kernel_args_len + init_args_offset;
		strcpy(at, bootconfig_init_args);
		strcpy(at + init_args_len - 4, boot_command_line + init_args_offset - 1);
	} else {
		strcpy(saved_cmdline + kernel_args_len + len, init_args_offset ? " " : " -- ");
		strcat(saved_cmdline, bootconfig_init_args);
	}
}

} // namespace

} // namespace zorka

extern "C" void start_kernel()
{
	using namespace zorka;

	setup_arch(boot_command_line, sizeof(boot_command_line));
	printk(KERN_NOTICE "%s", zorka_banner);
	setup_boot_config();
	setup_command_line(boot_command_line);
	printk(KERN_NOTICE "Kernel command line: %s\n", saved_cmdline);

	do_initcall_range(__initcall_start, __initcall_end);

	kernel_power_off();
}
