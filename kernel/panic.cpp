// Panic, taint, warnings and the oops brackets.
#include <asm/smp.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <zorka/bug.h>
#include <zorka/delay.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/string.h>
#include <zorka/moduleparam.h>
#include <zorka/notifier.h>
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/reboot.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/sprintf.h>

namespace zorka {

constinit unsigned long tainted_mask = 0;
// This configuration panics on every oops.
constinit int panic_on_oops = 1;
constinit int panic_on_warn = 0;
core_param(panic_on_warn, panic_on_warn, int, 0644);
constinit int oops_in_progress = 0;
// Seconds to wait before restarting after a panic; negative restarts at
// once, 0 waits for ever.
constinit int panic_timeout = -1;
core_param(panic, panic_timeout, int, 0644);
constinit ATOMIC_NOTIFIER_HEAD(panic_notifier_list);

namespace {

// "oops=panic": every oops panics. Other values are ignored.
int oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup);

} // namespace

namespace {

constinit u64 oops_id;
constinit int panic_cpu = -1;

constexpr char taint_letters[TAINT_FLAGS_COUNT][2] = {
	{ 'P', 'G' }, { 'F', ' ' }, { 'S', ' ' }, { 'R', ' ' }, { 'M', ' ' }, { 'B', ' ' },
	{ 'U', ' ' }, { 'D', ' ' }, { 'A', ' ' }, { 'W', ' ' }, { 'C', ' ' }, { 'I', ' ' },
	{ 'O', ' ' }, { 'E', ' ' }, { 'L', ' ' }, { 'K', ' ' }, { 'X', ' ' }, { 'T', ' ' },
};

void print_oops_end_marker()
{
	// No random source is ready this early: start from a fixed id.
	oops_id = oops_id ? oops_id + 1 : 0x5a6f726b61000001ULL;
	printk(KERN_WARNING "---[ end trace %016llx ]---\n", (unsigned long long)oops_id);
}

} // namespace

const char *print_tainted()
{
	static char buf[TAINT_FLAGS_COUNT + sizeof("Tainted: ")];
	unsigned long mask = __atomic_load_n(&tainted_mask, __ATOMIC_RELAXED);

	if (!mask)
		return "Not tainted";
	char *s = buf + sprintf(buf, "Tainted: ");
	for (unsigned i = 0; i < TAINT_FLAGS_COUNT; i++)
		*s++ = taint_letters[i][(mask >> i) & 1 ? 0 : 1];
	*s = '\0';
	return buf;
}

void add_taint(unsigned flag)
{
	__atomic_fetch_or(&tainted_mask, 1UL << flag, __ATOMIC_RELAXED);
}

void __warn(const char *file, int line, void *caller, unsigned taint, pt_regs *regs, void *args)
{
	if (file)
		printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %s:%d %pS\n", smp_processor_id(),
		       current->pid, file, line, caller);
	else
		printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %pS\n", smp_processor_id(),
		       current->pid, caller);
	if (regs) {
		show_regs(regs);
		if (panic_on_warn) {
			panic_on_warn = 0;
			panic("panic_on_warn set ...\n");
		}
	} else {
		if (panic_on_warn) {
			panic_on_warn = 0;
			panic("panic_on_warn set ...\n");
		}
		dump_stack();
	}
	print_oops_end_marker();
	add_taint(taint);
}

extern "C" void oops_enter()
{
	oops_in_progress++;
}

extern "C" void oops_exit()
{
	oops_in_progress--;
	print_oops_end_marker();
}

namespace {

constexpr int PANIC_TIMER_STEP = 100; // ms

void panic_wait_step()
{
	// No watchdog or blink operation yet.
	__udelay(PANIC_TIMER_STEP * 1000);
}

} // namespace

// No log dumpers yet: the message, a backtrace unless an oops already
// printed one, the other CPUs stopped, the panic notifiers, then a restart
// (after "panic" seconds) or, with "panic=0", a halt.
void panic(const char *fmt, ...)
{
	static char buf[1024];
	__asm__ __volatile__("msr daifset, #0xf" ::: "memory");
	int cpu = (int)smp_processor_id();
	int old = -1;
	if (!__atomic_compare_exchange_n(&panic_cpu, &old, cpu, false, __ATOMIC_ACQ_REL,
					 __ATOMIC_RELAXED) && old != cpu)
		panic_smp_self_stop();
	console_verbose();
	oops_in_progress++;
	va_list args;
	va_start(args, fmt);
	size_t len = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = '\0';
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", buf);
	if (!(tainted_mask & (1UL << TAINT_DIE)) && oops_in_progress <= 1)
		dump_stack();
	smp_send_stop();
	atomic_notifier_call_chain(&panic_notifier_list, 0, buf);

	int timeout = READ_ONCE(panic_timeout);
	if (timeout > 0) {
		printk(KERN_EMERG "Rebooting in %d seconds..\n", timeout);
		for (long i = 0; i < timeout * 1000L; i += PANIC_TIMER_STEP)
			panic_wait_step();
	}
	if (timeout != 0) {
		if (panic_restart_mode != REBOOT_UNDEFINED)
			reboot_mode = panic_restart_mode;
		emergency_restart();
	}
	printk(KERN_EMERG "---[ end Kernel panic - not syncing: %s ]---\n", buf);
	suppress_printk = 1;
	__asm__ __volatile__("msr daifclr, #0xf" ::: "memory");
	for (;;)
		panic_wait_step();
}

} // namespace zorka
