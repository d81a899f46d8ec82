// Kernel start-up, first form: set up the architecture, print the banner and
// the command line, run the boot parameter passes and the initcall levels in
// order and power off. The real sequence (allocators, scheduler, process 1)
// replaces this step by step.
#include <asm/alternative.h>
#include <asm/traps.h>
#include <zorka/bootconfig.h>
#include <asm/cpufeature.h>
#include <zorka/bug.h>
#include <zorka/cmdline.h>
#include <zorka/ctype.h>
#include <zorka/err.h>
#include <zorka/console.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/interrupt.h>
#include <zorka/jump_label.h>
#include <zorka/moduleparam.h>
#include <zorka/printk.h>
#include <zorka/radix-tree.h>
#include <zorka/reboot.h>
#include <zorka/setup.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/version.h>
#include <asm/setup.h>
#include <asm/smp.h>
#include <zorka/cgroup.h>
#include <zorka/cpu.h>
#include <zorka/cpumask.h>
#include <zorka/mm_init.h>
#include <zorka/stackdepot.h>
#include <zorka/percpu-defs.h>
#include <zorka/smp.h>
#include <zorka/workqueue.h>
#include <zorka/sched/isolation.h>
#include <zorka/sched/task_stack.h>
#include <zorka/kthread.h>
#include <zorka/pid.h>
#include <zorka/sched/task.h>
#include <zorka/sched/cputime.h>
#include <zorka/security.h>
#include <zorka/hrtimer.h>
#include <zorka/tick.h>
#include <zorka/timekeeping.h>
#include <zorka/timer.h>

namespace zorka {

constinit char boot_command_line[COMMAND_LINE_SIZE];
// The command line as shown (with bootconfig's options), and the copy the
// main parameter pass consumes.
constinit char *saved_command_line = nullptr;
constinit char *static_command_line = nullptr;
// From the first interrupt masking until interrupts are first enabled.
constinit bool early_irqs_masked = false;

namespace {

__initdata char tmp_cmdline[COMMAND_LINE_SIZE];
// Each initcall level parses a fresh copy of the saved line.
__initdata char *initcall_command_line;

// What the first user program receives: arguments and environment.
constexpr int MAX_INIT_ARGS = 32;
constexpr int MAX_INIT_ENVS = 32;
constinit const char *argv_init[MAX_INIT_ARGS + 2] = {"init", nullptr};
constinit const char *envp_init[MAX_INIT_ENVS + 2] = {"HOME=/", "TERM=zorka", nullptr};
constinit const char *panic_later = nullptr;
constinit const char *panic_param = nullptr;
constinit int extra_init_args = 0;
constinit int extra_env_args = 0;

constexpr const char *initcall_level_names[] = {
	"pure", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};

// The early handlers, and the "earlycon" one for "console".
__init int do_early_param(char *param, char *val, const char *unused, void *arg)
{
	for (const obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		if ((p->early && parameq(param, p->str)) ||
		    (strcmp(param, "console") == 0 && strcmp(p->str, "earlycon") == 0)) {
			if (p->setup_func(val) != 0)
				pr_warn("Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

// The splitter cut "name=value" in two: join it again for the handlers
// that want the whole text.
void repair_env_string(char *param, char *val)
{
	if (val) {
		if (val == param + strlen(param) + 1) {
			val[-1] = '=';
		} else if (val == param + strlen(param) + 2) {
			// A quoted value: close the gap over the quote.
			val[-2] = '=';
			memmove(val - 1, val, strlen(val) + 1);
		} else {
			BUG();
		}
	}
}

// The handlers of the main pass: a prefix match, so "ro" is offered
// "rootwait" first (and declines).
__init bool obsolete_checksetup(char *line)
{
	bool had_early_param = false;
	for (const obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		size_t n = strlen(p->str);
		if (!parameqn(line, p->str, n))
			continue;
		if (p->early) {
			// Early parameters were handled already; this one is
			// known when the text ends or has its value here.
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->setup_func) {
			pr_warn("Parameter %s is obsolete, ignored\n", p->str);
			return true;
		} else if (p->setup_func(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

__init int unknown_bootoption(char *param, char *val, const char *unused, void *arg)
{
	size_t len = strlen(param);

	repair_env_string(param, val);
	if (obsolete_checksetup(param))
		return 0;
	// A parameter of a module that is not built in.
	if (strnchr(param, len, '.'))
		return 0;
	if (panic_later)
		return 0;

	if (val) {
		int i;
		for (i = 0; envp_init[i]; i++) {
			// The same name (and its '=') replaces the entry.
			if (!strncmp(param, envp_init[i], len + 1))
				break;
		}
		if (!envp_init[i] && i == MAX_INIT_ENVS + 1) {
			panic_later = "env";
			panic_param = param;
			return 0;
		}
		if (!envp_init[i])
			extra_env_args++;
		envp_init[i] = param;
	} else {
		int i;
		for (i = 0; argv_init[i]; i++)
			;
		if (i == MAX_INIT_ARGS + 1) {
			panic_later = "init";
			panic_param = param;
			return 0;
		}
		argv_init[i] = param;
		extra_init_args++;
	}
	return 0;
}

__init int set_init_arg(char *param, char *val, const char *unused, void *arg)
{
	if (panic_later)
		return 0;
	repair_env_string(param, val);
	int i;
	for (i = 0; argv_init[i]; i++)
		;
	if (i == MAX_INIT_ARGS + 1) {
		panic_later = "init";
		panic_param = param;
		return 0;
	}
	argv_init[i] = param;
	return 0;
}

__init int ignore_unknown_bootoption(char *param, char *val, const char *doing, void *arg)
{
	return 0;
}

__init void print_unknown_bootoptions()
{
	if (panic_later || (!extra_init_args && !extra_env_args))
		return;

	size_t len = 0;
	for (const char **p = &argv_init[1]; *p; p++)
		len += strlen(*p) + 1;
	for (const char **p = &envp_init[2]; *p; p++)
		len += strlen(*p) + 1;

	char *unknown_options = (char *)kmalloc(len, GFP_KERNEL);
	if (!unknown_options) {
		pr_err("%s: Failed to allocate %zu bytes\n", __func__, len);
		return;
	}
	char *end = unknown_options;
	for (const char **p = &argv_init[1]; *p; p++)
		end += sprintf(end, " %s", *p);
	for (const char **p = &envp_init[2]; *p; p++)
		end += sprintf(end, " %s", *p);

	pr_notice("Unknown kernel command line parameters \"%s\", will be passed to user space.\n",
		  &unknown_options[1]);
	kfree(unknown_options);
}

// The panic service comes with the oops and panic work: until then the
// message and a power-off.
[[noreturn]] void boot_panic(const char *what, const char *param)
{
	pr_emerg("Kernel panic - not syncing: Too many boot %s vars at `%s'\n", what, param);
	kernel_power_off();
}

// The main pass parses static_command_line; charp parameters may point into
// it for the whole run. Bootconfig's kernel options go in front of both lines; its init options go
// after the saved line's "--" (one is added when there is none).
void setup_command_line(const char *command_line)
{
	size_t kernel_args_len = bootconfig_kernel_args ? strlen(bootconfig_kernel_args) : 0;
	size_t init_args_len = bootconfig_init_args ? strlen(bootconfig_init_args) + 4 : 0;
	size_t len = strlen(boot_command_line);

	size_t saved_size = kernel_args_len + len + 1 + init_args_len;
	size_t working_size = kernel_args_len + strlen(command_line) + 1;
	saved_command_line = (char *)xbc_alloc_mem(saved_size);
	static_command_line = (char *)xbc_alloc_mem(working_size);
	// No panic() yet: report as it would and stop.
	if (!saved_command_line || !static_command_line) {
		pr_emerg("%s: Failed to allocate %zu bytes\n", __func__,
			 saved_command_line ? working_size : saved_size);
		BUG();
	}

	if (bootconfig_kernel_args) {
		strcpy(saved_command_line, bootconfig_kernel_args);
		strcpy(static_command_line, bootconfig_kernel_args);
	}
	strcpy(saved_command_line + kernel_args_len, boot_command_line);
	strcpy(static_command_line + kernel_args_len, command_line);

	if (!bootconfig_init_args)
		return;
	// A "--" that ends the line has no blank after it to reuse.
	if (init_args_offset && init_args_offset <= len &&
	    isspace(boot_command_line[init_args_offset - 1])) {
		char *at = saved_command_line + kernel_args_len + init_args_offset;
		strcpy(at, bootconfig_init_args);
		strcpy(at + init_args_len - 4, boot_command_line + init_args_offset - 1);
	} else {
		strcpy(saved_command_line + kernel_args_len + len, init_args_offset ? " " : " -- ");
		strcat(saved_command_line, bootconfig_init_args);
	}
}

void do_initcall_range(initcall_entry_t *start, initcall_entry_t *end)
{
	for (initcall_entry_t *e = start; e < end; e++)
		initcall_from_entry(e)();
}

initcall_entry_t *const initcall_levels[] = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start,
	__initcall4_start, __initcall5_start, __initcall6_start, __initcall7_start,
	__initcall_end,
};

// The parameters of a level are set just before its initcalls run.
void do_initcall_level(int level)
{
	strcpy(initcall_command_line, saved_command_line);
	parse_args(initcall_level_names[level], initcall_command_line, __start___param,
		   (unsigned)(__stop___param - __start___param), (s16)level, (s16)level, nullptr,
		   ignore_unknown_bootoption);
	do_initcall_range(initcall_levels[level], initcall_levels[level + 1]);
}

// "loglevel=", "debug" and "quiet": the console level from the start.
__init int loglevel(char *str)
{
	int newlevel;
	if (get_option(&str, &newlevel)) {
		console_loglevel = newlevel;
		return 0;
	}
	return -EINVAL;
}
early_param("loglevel", loglevel);

__init int debug_kernel(char *str)
{
	console_loglevel = CONSOLE_LOGLEVEL_DEBUG;
	return 0;
}
early_param("debug", debug_kernel);

__init int quiet_kernel(char *str)
{
	console_loglevel = 4;
	return 0;
}
early_param("quiet", quiet_kernel);

} // namespace

__init void parse_early_options(char *cmdline)
{
	parse_args("early options", cmdline, nullptr, 0, 0, 0, nullptr, do_early_param);
}

// Once, however often it is called: the architecture calls it first.
__init void parse_early_param()
{
	static bool done;
	if (done)
		return;
	strscpy(tmp_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	parse_early_options(tmp_cmdline);
	done = true;
}

constinit system_states system_state = SYSTEM_BOOTING;

namespace {

constinit DECLARE_COMPLETION(kthreadd_done);

// Process 1. The initcalls run here, as a task that may sleep; then, until
// there is a first program to run, the machine is powered off.
int kernel_init(void *)
{
	wait_for_completion(&kthreadd_done);

	smp_prepare_cpus(setup_max_cpus);
	// Workers before any initcall or other CPU, so that both may queue
	// and flush work.
	workqueue_init();
	do_initcall_range(__initcall_start, __initcall0_start);
	// The early initcalls started the stoppers and the softirq threads:
	// now the other CPUs.
	smp_init();
	sched_init_smp();
	initcall_command_line = (char *)kzalloc(strlen(saved_command_line) + 1, GFP_KERNEL);
	if (!initcall_command_line) {
		pr_emerg("%s: Failed to allocate %zu bytes\n", "do_initcalls", strlen(saved_command_line) + 1);
		BUG();
	}
	for (int level = 0; level < (int)ARRAY_SIZE(initcall_level_names); level++)
		do_initcall_level(level);
	kfree(initcall_command_line);
	system_state = SYSTEM_RUNNING;

	kernel_power_off();
	return 0;
}

// Start process 1 and the kernel-thread daemon (process 2), then the boot
// CPU becomes its idle thread.
[[noreturn]] void rest_init()
{
	system_state = SYSTEM_SCHEDULING;
	pid_t pid = kernel_thread(kernel_init, nullptr, CF_FS);
	BUG_ON(pid != 1);
	pid = kernel_thread(kthreadd, nullptr, CF_FS | CF_FILES);
	kthreadd_task = find_task_by_pid_ns(pid, &init_pid_ns);
	complete(&kthreadd_done);
	schedule_preempt_disabled();
	cpu_startup_entry(0);
}

} // namespace

} // namespace zorka

extern "C" void start_kernel()
{
	using namespace zorka;

	set_task_stack_end_magic(&init_task);
	smp_setup_processor_id();
	cgroup_init_early();

	local_irq_disable();
	early_irqs_masked = true;

	boot_cpu_init();
	printk(KERN_NOTICE "%s", zorka_banner);
	early_security_init();
	setup_arch(boot_command_line, sizeof(boot_command_line));
	setup_boot_config();
	setup_command_line(boot_command_line);
	setup_nr_cpu_ids();
	setup_per_cpu_areas();
	smp_prepare_boot_cpu();
	boot_cpu_hotplug_init();

	build_all_zonelists(nullptr);
	page_alloc_init();

	printk(KERN_NOTICE "Kernel command line: %s\n", saved_command_line);
	record_boot_instructions();
	trap_init();
	radix_tree_init();

	// Parameters may switch static keys.
	jump_label_init();
	parse_early_param();
	char *after_dashes = parse_args("Booting kernel", static_command_line, __start___param,
					(unsigned)(__stop___param - __start___param), -1, -1,
					nullptr, unknown_bootoption);
	print_unknown_bootoptions();
	if (!IS_ERR_OR_NULL(after_dashes))
		parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr,
			   set_init_arg);
	// Boot memory is still there, and the depot's parameter is known.
	stack_depot_init();
	mm_init();
	sched_init();
	// Work may be queued from here on; it runs once workers exist.
	workqueue_init_early();

	// Interrupt descriptors, then the controller (which installs the root
	// handler); the timers and softirqs; then the clocks and the timer
	// devices. Interrupts come on below.
	early_irq_init();
	init_IRQ();
	tick_init();
	init_timers();
	hrtimers_init();
	softirq_init();
	call_function_init();
	timekeeping_init();
	time_init();

	console_init();
	if (panic_later)
		boot_panic(panic_later, panic_param);

	// The boot CPU is every CPU until secondaries are brought up: the
	// system capabilities are final here.
	setup_cpu_features();
	apply_alternatives_all();
	pid_idr_init();
	fork_init();
	sched_clock_init();

	early_irqs_masked = false;
	local_irq_enable();

	rest_init();
}
