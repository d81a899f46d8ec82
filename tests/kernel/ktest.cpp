// The in-kernel test runner: runs the suites named by "ktest=" on the
// command line, prints TAP and powers the machine off.
#include <asm/sysreg.h>
#include <zorka/init.h>
#include <zorka/ktest.h>
#include <zorka/kthread.h>
#include <zorka/moduleparam.h>
#include <zorka/printk.h>
#include <zorka/reboot.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/setup.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

namespace {

ktest *current_ktest;

// "ktest=NAME,NAME" or "ktest=all": the suites to run.
constinit char *ktest_selection = nullptr;
core_param(ktest, ktest_selection, charp, 0);

// Suites named "*_must_fail" check the runner's own failure path: they run
// only when named.
bool must_fail(const char *suite)
{
	size_t n = strlen(suite);
	return n >= 10 && !strcmp(suite + n - 10, "_must_fail");
}

bool selected(const char *selection, const char *suite)
{
	if (!strcmp(selection, "all"))
		return !must_fail(suite);
	size_t len = strlen(suite);
	for (const char *p = selection; *p;) {
		const char *comma = strchr(p, ',');
		size_t n = comma ? (size_t)(comma - p) : strlen(p);
		if (n == len && !strncmp(p, suite, n))
			return true;
		if (!comma)
			break;
		p = comma + 1;
	}
	return false;
}

// The suite of the case right before `c` differs: `c` starts a suite.
bool starts_suite(const ktest_case *c)
{
	return c == __ktest_cases_start || strcmp(c[-1].suite, c->suite) != 0;
}

int run_suite(const ktest_case *first, const ktest_case *end, int index, int *passed)
{
	int n = 0;
	for (const ktest_case *c = first; c < end && !strcmp(c->suite, first->suite); c++)
		n++;
	printk("    # Subtest: %s\n    1..%d\n", first->suite, n);
	int failed = 0;
	for (int i = 0; i < n; i++) {
		ktest t = {first[i].suite, first[i].name, 0};
		current_ktest = &t;
		first[i].run(&t);
		current_ktest = nullptr;
		printk("    %sok %d - %s\n", t.failures ? "not " : "", i + 1, t.name);
		if (t.failures)
			failed++;
		else
			(*passed)++;
	}
	printk("%sok %d - %s\n", failed ? "not " : "", index, first->suite);
	return failed;
}

} // namespace

void ktest_fail(ktest *kt, const char *file, int line, const char *fmt, ...)
{
	char msg[256];
	va_list args;
	va_start(args, fmt);
	vscnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	kt->failures++;
	printk("        # %s: %s:%d: %s\n", kt->name, file, line, msg);
}

int ktest_run(const char *selection)
{
	int suites = 0;
	for (const ktest_case *c = __ktest_cases_start; c < __ktest_cases_end; c++)
		if (starts_suite(c) && selected(selection, c->suite))
			suites++;

	printk("TAP version 13\n1..%d\n", suites);
	int index = 0, passed = 0, failed = 0;
	for (const ktest_case *c = __ktest_cases_start; c < __ktest_cases_end; c++)
		if (starts_suite(c) && selected(selection, c->suite))
			failed += run_suite(c, __ktest_cases_end, ++index, &passed);
	if (!suites) {
		printk("# ktest: no suite matches \"%s\"\n", selection);
		failed++;
	}
	printk("# ktest: %d passed, %d failed\n", passed, failed);
	return failed;
}

void ktest_wait_for_stop()
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

u64 ktest_cycles()
{
	isb();
	return read_sysreg(pmccntr_el0);
}

} // namespace zorka

// Runs last, once everything else has started, then powers off.
extern "C" int ktest_late_init()
{
	if (!zorka::ktest_selection)
		return 0;
	// The cases run on the first CPU, as boot code does; those that want
	// other CPUs place their own threads there.
	zorka::set_cpus_allowed_ptr(current, zorka::cpumask_of_one(zorka::cpumask_first(cpu_online_mask)));
	// Callbacks of the boot's short-lived threads finish before the
	// cases count objects.
	zorka::rcu_barrier();
	zorka::ktest_run(zorka::ktest_selection);
	zorka::kernel_power_off();
}
late_initcall_sync(ktest_late_init);
