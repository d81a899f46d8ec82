// The balancer on four real CPUs: eight CPU-bound threads started
// together on CPU 0 end up two per CPU. Guest time is generous: the
// machine running the emulator may be loaded.
#include <zorka/err.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/sched.h>
#include <zorka/sched/clock.h>
#include <zorka/timer.h>

#include "../sched.h"

using namespace zorka;

namespace {

constexpr int NR_SPINNERS = 8;

struct spinner {
	task_struct *task;
	int running_on;
};

int spin(void *data)
{
	auto *s = (spinner *)data;
	while (!kthread_should_stop()) {
		WRITE_ONCE(s->running_on, (int)smp_processor_id());
		cpu_relax();
	}
	return 0;
}

KTEST(fair_balance_smp4, eight_spinners_from_cpu0_spread_two_per_cpu)
{
	static spinner s[NR_SPINNERS];
	cpumask only0;

	KT_EXPECT_EQ(num_online_cpus(), 4u);
	if (num_online_cpus() != 4)
		return;
	cpumask_clear(&only0);
	cpumask_set_cpu(0, &only0);

	for (int i = 0; i < NR_SPINNERS; i++) {
		s[i] = {};
		s[i].running_on = -1;
		s[i].task = kthread_create(spin, &s[i], "ktest-lb%d", i);
		KT_EXPECT_FALSE(IS_ERR(s[i].task));
		KT_EXPECT_EQ(set_cpus_allowed_ptr(s[i].task, &only0), 0);
		wake_up_process(s[i].task);
	}
	// All eight on CPU 0 first, then free to move.
	for (int tries = 0; tries < 600; tries++) {
		int started = 0;
		for (auto &x : s)
			started += READ_ONCE(x.running_on) == 0;
		if (started == NR_SPINNERS)
			break;
		msleep(50);
	}
	for (auto &x : s)
		KT_EXPECT_EQ(READ_ONCE(x.running_on), 0);
	for (auto &x : s)
		KT_EXPECT_EQ(set_cpus_allowed_ptr(x.task, cpu_possible_mask), 0);

	// Sample where each thread is queued until the spread is even.
	int per_cpu[4] = {};
	bool even = false;
	for (int tries = 0; tries < 600 && !even; tries++) {
		msleep(100);
		for (int &n : per_cpu)
			n = 0;
		for (auto &x : s) {
			unsigned int cpu = task_cpu(x.task);
			if (cpu < 4)
				per_cpu[cpu]++;
		}
		even = per_cpu[0] == 2 && per_cpu[1] == 2 && per_cpu[2] == 2 && per_cpu[3] == 2;
	}
	if (!even)
		KT_FAIL("spread %d/%d/%d/%d", per_cpu[0], per_cpu[1], per_cpu[2], per_cpu[3]);

	for (auto &x : s)
		KT_EXPECT_EQ(kthread_stop(x.task), 0);
}

} // namespace
