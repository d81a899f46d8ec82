// CPU hotplug on the running machine: CPUs taken down and brought back
// with per-CPU threads following them, failures rolled back on the CPU's
// own thread, registration calls run on the target CPU; the stoppers and
// stop-machine.
#include <asm/irqflags.h>
#include <zorka/cpu.h>
#include <zorka/cpuhotplug.h>
#include <zorka/cpumask.h>
#include <zorka/delay.h>
#include <zorka/errno.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/percpu-defs.h>
#include <zorka/preempt.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/smpboot.h>
#include <zorka/sprintf.h>
#include <zorka/stop_machine.h>
#include <zorka/string.h>
#include <zorka/timer.h>

using namespace zorka;

namespace {

// The secondary CPUs this machine started with.
constexpr unsigned int FIRST_SECONDARY = 1;

unsigned int secondaries()
{
	return num_online_cpus() - 1;
}

// Waits (sleeping) until `cond` holds, for up to about ten seconds.
template <typename F>
bool wait_until(F cond)
{
	for (int i = 0; i < 2500 && !cond(); i++)
		schedule_timeout_uninterruptible(1);
	return cond();
}

bool has_thread(const char *name)
{
	task_struct *p;
	for_each_process(p)
		if (!strcmp(p->comm, name))
			return true;
	return false;
}

// ---- a per-CPU hotplug thread of the tests' own ----

DEFINE_PER_CPU(task_struct *, test_threads);
struct test_counts {
	int setup, cleanup, cleanup_online, park, unpark, runs;
	unsigned int ran_on;
	bool work;
};
test_counts counts[NR_CPUS];

int test_should_run(unsigned int cpu) { return READ_ONCE(counts[cpu].work); }
void test_fn(unsigned int cpu)
{
	WRITE_ONCE(counts[cpu].work, false);
	counts[cpu].ran_on = smp_processor_id();
	__atomic_add_fetch(&counts[cpu].runs, 1, __ATOMIC_SEQ_CST);
}
void test_setup(unsigned int cpu) { __atomic_add_fetch(&counts[cpu].setup, 1, __ATOMIC_SEQ_CST); }
void test_cleanup(unsigned int cpu, bool online)
{
	counts[cpu].cleanup_online = online;
	__atomic_add_fetch(&counts[cpu].cleanup, 1, __ATOMIC_SEQ_CST);
}
void test_park(unsigned int cpu) { __atomic_add_fetch(&counts[cpu].park, 1, __ATOMIC_SEQ_CST); }
void test_unpark(unsigned int cpu) { __atomic_add_fetch(&counts[cpu].unpark, 1, __ATOMIC_SEQ_CST); }

smp_hotplug_thread test_thread_desc(bool selfparking)
{
	return {.store = &test_threads,
		.list = {},
		.thread_should_run = test_should_run,
		.thread_fn = test_fn,
		.create = nullptr,
		.setup = test_setup,
		.cleanup = test_cleanup,
		.park = test_park,
		.unpark = test_unpark,
		.selfparking = selfparking,
		.thread_comm = "ktest_hp/%u"};
}

int read_count(unsigned int cpu, int test_counts::*field)
{
	return __atomic_load_n(&(counts[cpu].*field), __ATOMIC_SEQ_CST);
}

} // namespace

KTEST(smpboot, threads_follow_their_cpu_down_and_up)
{
	if (secondaries() < 2) {
		KT_FAIL("needs at least three CPUs, has %u", num_online_cpus());
		return;
	}
	memset(counts, 0, sizeof(counts));
	unsigned int last = cpumask_last(cpu_online_mask);
	// Registered while the last CPU is down: no thread for it yet.
	KT_EXPECT_EQ(remove_cpu(last), 0);
	static smp_hotplug_thread ht = test_thread_desc(false);
	KT_EXPECT_EQ(smpboot_register_percpu_thread(&ht), 0);
	KT_EXPECT_TRUE(per_cpu(test_threads, last) == nullptr);

	int cpu;
	for_each_online_cpu(cpu) {
		task_struct *t = per_cpu(test_threads, cpu);
		KT_EXPECT_TRUE(t != nullptr);
		KT_EXPECT_TRUE(wait_until([&] { return read_count(cpu, &test_counts::setup) == 1; }));
		// Work runs on the thread's own CPU.
		WRITE_ONCE(counts[cpu].work, true);
		wake_up_process(t);
		KT_EXPECT_TRUE(wait_until([&] { return read_count(cpu, &test_counts::runs) == 1; }));
		KT_EXPECT_EQ(counts[cpu].ran_on, (unsigned int)cpu);
	}

	// Brought up: its thread is created at "threads:prepare" and, first
	// run after being parked, gets set up rather than unparked.
	KT_EXPECT_EQ(add_cpu(last), 0);
	KT_EXPECT_TRUE(per_cpu(test_threads, last) != nullptr);
	KT_EXPECT_TRUE(wait_until([&] { return read_count(last, &test_counts::setup) == 1; }));
	KT_EXPECT_EQ(read_count(last, &test_counts::unpark), 0);

	// Down and up again: parked, then unparked.
	unsigned int victim = FIRST_SECONDARY;
	KT_EXPECT_EQ(remove_cpu(victim), 0);
	KT_EXPECT_EQ(read_count(victim, &test_counts::park), 1);
	KT_EXPECT_EQ(task_state(per_cpu(test_threads, victim)), TASK_PARKED);
	KT_EXPECT_EQ(add_cpu(victim), 0);
	KT_EXPECT_TRUE(wait_until([&] { return read_count(victim, &test_counts::unpark) == 1; }));
	WRITE_ONCE(counts[victim].work, true);
	wake_up_process(per_cpu(test_threads, victim));
	KT_EXPECT_TRUE(wait_until([&] { return read_count(victim, &test_counts::runs) == 2; }));
	KT_EXPECT_EQ(counts[victim].ran_on, victim);

	// Unregistering stops the threads of offline CPUs too.
	KT_EXPECT_EQ(remove_cpu(victim), 0);
	smpboot_unregister_percpu_thread(&ht);
	for (unsigned int c = 0; c <= last; c++) {
		KT_EXPECT_TRUE(per_cpu(test_threads, c) == nullptr);
		KT_EXPECT_EQ(read_count(c, &test_counts::cleanup), 1);
		KT_EXPECT_EQ(counts[c].cleanup_online, c != victim);
	}
	KT_EXPECT_EQ(add_cpu(victim), 0);
}

KTEST(smpboot, self_parking_threads_wait_for_their_owner)
{
	memset(counts, 0, sizeof(counts));
	static smp_hotplug_thread ht = test_thread_desc(true);
	KT_EXPECT_EQ(smpboot_register_percpu_thread(&ht), 0);
	task_struct *t = per_cpu(test_threads, 0);
	schedule_timeout_uninterruptible(5);
	KT_EXPECT_EQ(task_state(t), TASK_PARKED);
	KT_EXPECT_EQ(read_count(0, &test_counts::setup), 0);
	kthread_unpark(t);
	KT_EXPECT_TRUE(wait_until([&] { return read_count(0, &test_counts::setup) == 1; }));
	KT_EXPECT_EQ(read_count(0, &test_counts::unpark), 0);
	smpboot_unregister_percpu_thread(&ht);
	// Never set up: no cleanup either.
	KT_EXPECT_EQ(read_count(1, &test_counts::cleanup), 0);
	KT_EXPECT_EQ(read_count(0, &test_counts::cleanup), 1);
}

// ---- taking CPUs down and up ----

namespace {

int spinners_stop;
unsigned long spins[4];

int spinner(void *arg)
{
	auto *n = (unsigned long *)arg;
	while (!READ_ONCE(spinners_stop)) {
		__atomic_add_fetch(n, 1, __ATOMIC_RELAXED);
		if (!(*n & 63))
			schedule_timeout_uninterruptible(1);
	}
	ktest_wait_for_stop();
	return 0;
}

} // namespace

KTEST(cpu_hotplug, secondaries_go_down_and_up_repeatedly)
{
	unsigned int n = secondaries();
	if (n < 1) {
		KT_FAIL("no secondary CPU online");
		return;
	}
	unsigned int last = cpumask_last(cpu_online_mask);
	// Busy threads on the boot CPU meanwhile.
	spinners_stop = 0;
	task_struct *threads[4];
	for (int i = 0; i < 4; i++) {
		threads[i] = kthread_create(spinner, &spins[i], "ktest_spin/%d", i);
		kthread_bind(threads[i], 0);
		wake_up_process(threads[i]);
	}
	for (int round = 0; round < 5; round++) {
		for (unsigned int cpu = FIRST_SECONDARY; cpu <= last; cpu++) {
			KT_EXPECT_EQ(remove_cpu(cpu), 0);
			KT_EXPECT_FALSE(cpu_online(cpu));
			KT_EXPECT_EQ((int)cpuhp_get_state(cpu), (int)CPUHP_OFFLINE);
		}
		KT_EXPECT_EQ(num_online_cpus(), 1u);
		// The last one standing stays.
		KT_EXPECT_EQ(remove_cpu(0), -EBUSY);
		for (unsigned int cpu = FIRST_SECONDARY; cpu <= last; cpu++) {
			KT_EXPECT_EQ(add_cpu(cpu), 0);
			KT_EXPECT_TRUE(cpu_online(cpu));
			KT_EXPECT_TRUE(cpu_active(cpu));
			KT_EXPECT_EQ((int)cpuhp_get_state(cpu), (int)CPUHP_ONLINE);
		}
	}
	WRITE_ONCE(spinners_stop, 1);
	for (int i = 0; i < 4; i++) {
		kthread_stop(threads[i]);
		KT_EXPECT_TRUE(spins[i] > 0);
	}
	// Every CPU that came up has its per-CPU threads.
	for (unsigned int cpu = 0; cpu <= last; cpu++) {
		static const char *const fmts[] = {"cpuhp/%u", "migration/%u", "ksoftirqd/%u"};
		for (const char *fmt : fmts) {
			char name[TASK_COMM_LEN];
			snprintf(name, sizeof(name), fmt, cpu);
			KT_EXPECT_TRUE(has_thread(name));
		}
	}
	show_state_filter(0);
}

KTEST(cpu_hotplug, failures_roll_back_on_the_cpus_own_thread)
{
	unsigned int cpu = cpumask_last(cpu_online_mask);
	if (cpu == 0) {
		KT_FAIL("no secondary CPU online");
		return;
	}
	// An online teardown step fails: the CPU's thread walks back up.
	KT_EXPECT_EQ(cpuhp_set_fail(cpu, CPUHP_AP_SCHED_WAIT_EMPTY), 0);
	KT_EXPECT_EQ(remove_cpu(cpu), -EAGAIN);
	KT_EXPECT_TRUE(cpu_online(cpu));
	KT_EXPECT_EQ((int)cpuhp_get_state(cpu), (int)CPUHP_ONLINE);
	KT_EXPECT_EQ(remove_cpu(cpu), 0);

	// A prepare step fails: nothing started.
	KT_EXPECT_EQ(cpuhp_set_fail(cpu, CPUHP_WORKQUEUE_PREP), 0);
	KT_EXPECT_EQ(add_cpu(cpu), -EAGAIN);
	KT_EXPECT_EQ((int)cpuhp_get_state(cpu), (int)CPUHP_OFFLINE);
	KT_EXPECT_FALSE(cpu_online(cpu));

	// An online step fails after the CPU started: it is stopped again.
	KT_EXPECT_EQ(cpuhp_set_fail(cpu, CPUHP_AP_SMPBOOT_THREADS), 0);
	KT_EXPECT_EQ(add_cpu(cpu), -EAGAIN);
	KT_EXPECT_FALSE(cpu_online(cpu));
	KT_EXPECT_EQ((int)cpuhp_get_state(cpu), (int)CPUHP_OFFLINE);

	KT_EXPECT_EQ(add_cpu(cpu), 0);
	KT_EXPECT_EQ((int)cpuhp_get_state(cpu), (int)CPUHP_ONLINE);
}

namespace {

unsigned int online_calls[NR_CPUS], offline_calls[NR_CPUS];
bool in_own_thread[NR_CPUS];

int dyn_online(unsigned int cpu)
{
	char name[TASK_COMM_LEN];
	snprintf(name, sizeof(name), "cpuhp/%u", cpu);
	in_own_thread[cpu] = smp_processor_id() == cpu && !strcmp(current->comm, name);
	online_calls[cpu]++;
	return 0;
}

int dyn_offline(unsigned int cpu)
{
	offline_calls[cpu] += smp_processor_id() == cpu;
	return 0;
}

} // namespace

KTEST(cpu_hotplug, registration_runs_online_steps_on_each_cpu)
{
	memset(online_calls, 0, sizeof(online_calls));
	memset(offline_calls, 0, sizeof(offline_calls));
	int state = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "ktest:online", dyn_online, dyn_offline);
	KT_EXPECT_TRUE(state >= CPUHP_AP_ONLINE_DYN && state <= CPUHP_AP_ONLINE_DYN_END);
	int cpu;
	for_each_online_cpu(cpu) {
		KT_EXPECT_EQ(online_calls[cpu], 1u);
		KT_EXPECT_TRUE(in_own_thread[cpu]);
	}
	unsigned int last = cpumask_last(cpu_online_mask);
	if (last) {
		KT_EXPECT_EQ(remove_cpu(last), 0);
		KT_EXPECT_EQ(offline_calls[last], 1u);
		KT_EXPECT_EQ(add_cpu(last), 0);
		KT_EXPECT_EQ(online_calls[last], 2u);
	}
	cpuhp_remove_state((cpuhp_state)state);
	for_each_online_cpu(cpu)
		KT_EXPECT_EQ(offline_calls[cpu], cpu == (int)last && last ? 2u : 1u);
}

KTEST(cpu_hotplug, freezing_takes_all_secondaries_and_thaw_brings_them_back)
{
	unsigned int online = num_online_cpus();
	KT_EXPECT_EQ(freeze_secondary_cpus(-1), 0);
	KT_EXPECT_EQ(num_online_cpus(), 1u);
	KT_EXPECT_EQ(add_cpu(cpumask_last(cpu_possible_mask)), -EBUSY);
	thaw_secondary_cpus();
	KT_EXPECT_EQ(num_online_cpus(), online);
}

// ---- stoppers and stop-machine ----

namespace {

struct stop_record {
	int runs;
	unsigned int cpu;
	bool irqs_off;
	bool in_stopper;
	bool atomic;
};

int record_stop(void *arg)
{
	auto *r = (stop_record *)arg;
	r->runs++;
	r->cpu = smp_processor_id();
	r->irqs_off = irqs_disabled();
	char name[TASK_COMM_LEN];
	snprintf(name, sizeof(name), "migration/%u", r->cpu);
	r->in_stopper = !strcmp(current->comm, name);
	r->atomic = preempt_count() != 0;
	return 7;
}

} // namespace

KTEST(stop_machine, stop_one_cpu_runs_on_that_cpus_stopper)
{
	int cpu;
	for_each_online_cpu(cpu) {
		stop_record r = {};
		KT_EXPECT_EQ(stop_one_cpu(cpu, record_stop, &r), 7);
		KT_EXPECT_EQ(r.runs, 1);
		KT_EXPECT_EQ(r.cpu, (unsigned int)cpu);
		KT_EXPECT_TRUE(r.in_stopper);
		KT_EXPECT_TRUE(r.atomic);
	}
	unsigned int last = cpumask_last(cpu_online_mask);
	if (last) {
		// A CPU that is down has no stopper to take the work.
		KT_EXPECT_EQ(remove_cpu(last), 0);
		stop_record r = {};
		KT_EXPECT_EQ(stop_one_cpu(last, record_stop, &r), -ENOENT);
		cpu_stop_work work;
		KT_EXPECT_FALSE(stop_one_cpu_nowait(last, record_stop, &r, &work));
		KT_EXPECT_EQ(r.runs, 0);
		KT_EXPECT_EQ(add_cpu(last), 0);
		KT_EXPECT_EQ(stop_one_cpu(last, record_stop, &r), 7);
	}
}

namespace {

struct machine_record {
	int runs;
	unsigned int cpu;
	int arrived;
	int together;
	int irqs_off;
	int ipi_ran;
	bool ipi_ran_during;
};

void note_ipi(void *arg)
{
	__atomic_store_n(&((machine_record *)arg)->ipi_ran, 1, __ATOMIC_SEQ_CST);
}

// With no mask: runs once; a cross-CPU call to another CPU cannot get in
// while it runs, since every other CPU spins with interrupts off.
int held_machine(void *arg)
{
	auto *m = (machine_record *)arg;
	m->runs++;
	m->cpu = smp_processor_id();
	m->irqs_off = irqs_disabled();
	static call_single_data_t csd;
	csd = CSD_INIT(note_ipi, m);
	unsigned int other = cpumask_next(m->cpu, cpu_online_mask);
	if (other < nr_cpu_ids) {
		smp_call_function_single_async((int)other, &csd);
		__udelay(20000);
		m->ipi_ran_during = __atomic_load_n(&m->ipi_ran, __ATOMIC_SEQ_CST);
	}
	return 0;
}

// On every CPU of the mask: all are inside at the same time.
int all_together(void *arg)
{
	auto *m = (machine_record *)arg;
	unsigned int want = num_online_cpus();
	__atomic_add_fetch(&m->arrived, 1, __ATOMIC_SEQ_CST);
	if (irqs_disabled())
		__atomic_add_fetch(&m->irqs_off, 1, __ATOMIC_SEQ_CST);
	for (long i = 0; i < 100000000L && __atomic_load_n(&m->arrived, __ATOMIC_SEQ_CST) != (int)want; i++)
		cpu_relax();
	if (__atomic_load_n(&m->arrived, __ATOMIC_SEQ_CST) == (int)want)
		__atomic_add_fetch(&m->together, 1, __ATOMIC_SEQ_CST);
	return -(int)smp_processor_id() - 1;
}

int on_cpu_only(void *arg)
{
	*(unsigned int *)arg = smp_processor_id();
	return 3;
}

} // namespace

KTEST(stop_machine, every_cpu_is_held_with_interrupts_off_while_fn_runs)
{
	machine_record m = {};
	KT_EXPECT_EQ(stop_machine(held_machine, &m, nullptr), 0);
	KT_EXPECT_EQ(m.runs, 1);
	KT_EXPECT_EQ(m.cpu, cpumask_first(cpu_online_mask));
	KT_EXPECT_TRUE(m.irqs_off);
	if (num_online_cpus() > 1) {
		KT_EXPECT_FALSE(m.ipi_ran_during);
		KT_EXPECT_TRUE(wait_until([&] { return __atomic_load_n(&m.ipi_ran, __ATOMIC_SEQ_CST) == 1; }));
	}

	machine_record all = {};
	int ret = stop_machine(all_together, &all, cpu_online_mask);
	int n = (int)num_online_cpus();
	KT_EXPECT_EQ(all.arrived, n);
	KT_EXPECT_EQ(all.together, n);
	KT_EXPECT_EQ(all.irqs_off, n);
	// The result of one of them (the last to finish).
	KT_EXPECT_TRUE(ret <= -1 && ret >= -n);

	if (n >= 3) {
		unsigned int ran_on = ~0u;
		KT_EXPECT_EQ(stop_two_cpus(2, 1, on_cpu_only, &ran_on), 3);
		KT_EXPECT_EQ(ran_on, 2u);
	}
}
