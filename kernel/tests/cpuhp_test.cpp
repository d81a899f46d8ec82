// The CPU hotplug state machine with fake CPUs: walks through the
// controlling CPU's steps (the prepare and dead range) with their rollback,
// fault injection, multi-instance steps, and the registration interface;
// and the CPU-death hand-shake's back-off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/cpu.h>
#include <zorka/cpuhotplug.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/smpboot.h>

using namespace zorka;

// Fake CPUs never start: any task stands in for their idle tasks.
task_struct *zorka::idle_thread_get(unsigned int)
{
	static task_struct idle{};
	return &idle;
}

namespace {

constexpr unsigned int CPUS = 4;
// Free steps of the prepare range, used by these tests in this order.
constexpr cpuhp_state S1 = CPUHP_PERF_X86_PREPARE, S2 = CPUHP_PERF_X86_AMD_UNCORE_PREP,
		      S3 = CPUHP_PERF_POWER, S4 = CPUHP_PERF_SUPERH;
// Below every step the kernel itself has in the prepare range.
constexpr cpuhp_state TOP = CPUHP_VIRT_NET_DEAD;

std::vector<std::string> events;
// "up" or "down", the step's number and the CPU whose callback fails.
struct failure {
	std::string dir;
	int step;
	unsigned int cpu;
	int err;
} fail_at = {"", -1, 0, 0};

int record(const char *dir, int step, unsigned int cpu)
{
	events.push_back(std::string(dir) + std::to_string(step) + "@" + std::to_string(cpu));
	if (fail_at.dir == dir && fail_at.step == step && fail_at.cpu == cpu)
		return fail_at.err;
	return 0;
}

template <int N>
int up(unsigned int cpu)
{
	return record("up", N, cpu);
}
template <int N>
int down(unsigned int cpu)
{
	return record("down", N, cpu);
}

// CPUs 1..3 possible, present and online beside the boot CPU, which is at
// CPUHP_ONLINE; S1..S4 installed with recording callbacks.
class cpuhp : public ::testing::Test {
protected:
	void SetUp() override
	{
		zorka_test::setup_host_per_cpu_areas();
		host_cpu_id = 0;
		boot_cpu_hotplug_init();
		for (unsigned int c = 1; c < CPUS; c++) {
			set_cpu_possible(c, true);
			set_cpu_present(c, true);
			set_cpu_online(c, true);
		}
		ASSERT_EQ(cpuhp_setup_state_nocalls(S1, "test:s1", up<S1>, down<S1>), 0);
		ASSERT_EQ(cpuhp_setup_state_nocalls(S2, "test:s2", up<S2>, down<S2>), 0);
		ASSERT_EQ(cpuhp_setup_state_nocalls(S3, "test:s3", up<S3>, down<S3>), 0);
		ASSERT_EQ(cpuhp_setup_state_nocalls(S4, "test:s4", up<S4>, down<S4>), 0);
		events.clear();
		fail_at = {"", -1, 0, 0};
	}
	void TearDown() override
	{
		fail_at = {"", -1, 0, 0};
		for (unsigned int c = 1; c < CPUS; c++) {
			EXPECT_EQ(cpu_maps_down(c, CPUHP_OFFLINE), 0);
			set_cpu_online(c, false);
			set_cpu_present(c, false);
			set_cpu_possible(c, false);
		}
		for (cpuhp_state s : {S1, S2, S3, S4})
			if (cpuhp_step_name(s))
				cpuhp_remove_state_nocalls(s);
	}
	static int cpu_maps_down(unsigned int cpu, cpuhp_state target)
	{
		cpu_maps_update_begin();
		int ret = _cpu_down(cpu, 0, target);
		cpu_maps_update_done();
		return ret;
	}
	using ev = std::vector<std::string>;
};

TEST_F(cpuhp, walks_run_steps_in_order_and_rollback_skips_the_failing_step)
{
	ASSERT_EQ(cpu_up(1, TOP), 0);
	EXPECT_EQ(events, (ev{"up3@1", "up4@1", "up5@1", "up6@1"}));
	EXPECT_EQ(cpuhp_get_state(1), TOP);

	// Part way down and up again: only the steps between the two.
	events.clear();
	ASSERT_EQ(cpu_maps_down(1, S3), 0);
	EXPECT_EQ(cpuhp_get_state(1), S3);
	ASSERT_EQ(cpu_up(1, TOP), 0);
	EXPECT_EQ(events, (ev{"down6@1", "up6@1"}));

	// Already there: nothing runs.
	events.clear();
	EXPECT_EQ(cpu_up(1, S2), 0);
	EXPECT_EQ(events, ev{});

	ASSERT_EQ(cpu_maps_down(1, CPUHP_OFFLINE), 0);
	events.clear();
	fail_at = {"up", S3, 2, -EIO};
	EXPECT_EQ(cpu_up(2, TOP), -EIO);
	EXPECT_EQ(events, (ev{"up3@2", "up4@2", "up5@2", "down4@2", "down3@2"}));
	EXPECT_EQ(cpuhp_get_state(2), CPUHP_OFFLINE);
}

TEST_F(cpuhp, failing_teardown_brings_the_cpu_back_to_where_it_was)
{
	ASSERT_EQ(cpu_up(3, TOP), 0);
	events.clear();
	fail_at = {"down", S2, 3, -EBUSY};
	EXPECT_EQ(cpu_maps_down(3, CPUHP_OFFLINE), -EBUSY);
	EXPECT_EQ(events, (ev{"down6@3", "down5@3", "down4@3", "up5@3", "up6@3"}));
	EXPECT_EQ(cpuhp_get_state(3), TOP);
	EXPECT_FALSE(cpu_dying(3));
}

TEST_F(cpuhp, injected_failure_fails_the_step_once_without_running_it)
{
	ASSERT_EQ(cpuhp_set_fail(1, S2), 0);
	EXPECT_EQ(cpu_up(1, TOP), -EAGAIN);
	EXPECT_EQ(events, (ev{"up3@1", "down3@1"}));
	EXPECT_EQ(cpuhp_get_state(1), CPUHP_OFFLINE);
	events.clear();
	EXPECT_EQ(cpu_up(1, TOP), 0);
	EXPECT_EQ(events, (ev{"up3@1", "up4@1", "up5@1", "up6@1"}));

	// Steps that must not fail, steps with nothing to fail, and out of
	// range are refused; -1 always disarms.
	struct {
		int value;
		int ret;
	} cases[] = {
		{100, -EINVAL},		       {CPUHP_AP_OFFLINE, -EINVAL},
		{CPUHP_X86_APB_DEAD, -EINVAL}, {CPUHP_ONLINE + 1, -EINVAL},
		{-2, -EINVAL},		       {CPUHP_INVALID, 0},
		{S4, 0},		       {CPUHP_INVALID, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(cpuhp_set_fail(1, c.value), c.ret) << c.value;
	// Disarmed: the walk down runs every step.
	events.clear();
	ASSERT_EQ(cpu_maps_down(1, CPUHP_OFFLINE), 0);
	EXPECT_EQ(events, (ev{"down6@1", "down5@1", "down4@1", "down3@1"}));
}

// ---- multi-instance steps ----

struct inst {
	hlist_node node;
	char name;
};
// The instance whose startup fails, on one CPU or (-1) on all.
char failing_instance = 0;
int failing_cpu = -1;

int inst_event(const char *dir, unsigned int cpu, hlist_node *node)
{
	char n = container_of(node, inst, node)->name;
	events.push_back(std::string(dir) + n + "@" + std::to_string(cpu));
	bool fails = std::string(dir) == "up" && n == failing_instance &&
		     (failing_cpu < 0 || (unsigned int)failing_cpu == cpu);
	return fails ? -ENOMEM : 0;
}
int inst_up(unsigned int cpu, hlist_node *node) { return inst_event("up", cpu, node); }
int inst_down(unsigned int cpu, hlist_node *node) { return inst_event("down", cpu, node); }

TEST_F(cpuhp, multi_instance_failure_undoes_only_the_instances_before_it)
{
	cpuhp_remove_state_nocalls(S3);
	ASSERT_EQ(cpuhp_setup_state_multi(S3, "test:multi", inst_up, inst_down), 0);
	inst a{{}, 'a'}, b{{}, 'b'}, c{{}, 'c'}, d{{}, 'd'};
	// Newest first: c, b, a.
	for (inst *i : {&a, &b, &c})
		ASSERT_EQ(cpuhp_state_add_instance_nocalls(S3, &i->node), 0);

	failing_instance = 'a';
	failing_cpu = -1;
	EXPECT_EQ(cpu_up(1, TOP), -ENOMEM);
	EXPECT_EQ(events, (ev{"up3@1", "up4@1", "upc@1", "upb@1", "upa@1", "downc@1", "downb@1", "down4@1",
			      "down3@1"}));
	EXPECT_EQ(cpuhp_get_state(1), CPUHP_OFFLINE);

	// A new instance runs on every present CPU past the step (the boot
	// CPU, 1 and 2; not 3), and is torn down there on removal.
	failing_instance = 0;
	ASSERT_EQ(cpu_up(1, TOP), 0);
	ASSERT_EQ(cpu_up(2, TOP), 0);
	events.clear();
	EXPECT_EQ(cpuhp_state_add_instance(S3, &d.node), 0);
	EXPECT_EQ(events, (ev{"upd@0", "upd@1", "upd@2"}));
	events.clear();
	EXPECT_EQ(cpuhp_state_remove_instance(S3, &d.node), 0);
	EXPECT_EQ(events, (ev{"downd@0", "downd@1", "downd@2"}));

	// Failing on CPU 1: undone on the boot CPU, and not added.
	failing_instance = 'd';
	failing_cpu = 1;
	events.clear();
	EXPECT_EQ(cpuhp_state_add_instance(S3, &d.node), -ENOMEM);
	EXPECT_EQ(events, (ev{"upd@0", "upd@1", "downd@0"}));
	events.clear();
	ASSERT_EQ(cpu_up(3, TOP), 0);
	EXPECT_EQ(events, (ev{"up3@3", "up4@3", "upc@3", "upb@3", "upa@3", "up6@3"}));

	// Instances of a single-instance step: refused.
	EXPECT_EQ(cpuhp_state_add_instance_nocalls(S2, &d.node), -EINVAL);

	failing_instance = 0;
	failing_cpu = -1;
	for (inst *i : {&a, &b, &c})
		ASSERT_EQ(cpuhp_state_remove_instance_nocalls(S3, &i->node), 0);
}

// ---- registration ----

TEST_F(cpuhp, dynamic_steps_take_the_lowest_free_number)
{
	int first = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:dyn1", up<0>, down<0>);
	int second = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:dyn2", up<0>, down<0>);
	ASSERT_GE(first, (int)CPUHP_AP_ONLINE_DYN);
	EXPECT_EQ(second, first + 1);
	cpuhp_remove_state_nocalls((cpuhp_state)first);
	int again = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:dyn3", up<0>, down<0>);
	EXPECT_EQ(again, first);
	EXPECT_STREQ(cpuhp_step_name(again), "test:dyn3");

	// A prepare-range number comes back as it is; nothing runs, even when
	// asked to.
	events.clear();
	int prep = cpuhp_setup_state(CPUHP_BP_PREPARE_DYN, "test:bp", up<1>, nullptr);
	EXPECT_GE(prep, (int)CPUHP_BP_PREPARE_DYN);
	EXPECT_LE(prep, (int)CPUHP_BP_PREPARE_DYN_END);
	EXPECT_EQ(events, ev{});

	for (int s : {second, again, prep})
		cpuhp_remove_state_nocalls((cpuhp_state)s);
}

TEST_F(cpuhp, full_dynamic_range_is_refused)
{
	std::vector<int> got;
	zorka_test::expect_warnings warned;
	for (;;) {
		int s = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:fill", nullptr, nullptr);
		if (s < 0) {
			EXPECT_EQ(s, -ENOSPC);
			break;
		}
		got.push_back(s);
		ASSERT_LE(s, (int)CPUHP_AP_ONLINE_DYN_END);
	}
	EXPECT_EQ(got.back(), (int)CPUHP_AP_ONLINE_DYN_END);
	EXPECT_EQ(warned.count(), 1);
	for (int s : got)
		cpuhp_remove_state_nocalls((cpuhp_state)s);
}

TEST_F(cpuhp, invalid_or_taken_steps_are_refused_and_left_alone)
{
	EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_OFFLINE, "test:x", up<0>, nullptr), -EINVAL);
	EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_ONLINE, "test:x", up<0>, nullptr), -EINVAL);
	EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_X86_APB_DEAD, nullptr, up<0>, nullptr), -EINVAL);
	EXPECT_EQ(cpuhp_step_name(CPUHP_X86_APB_DEAD), nullptr);
	EXPECT_EQ(cpuhp_setup_state_nocalls(S2, "test:again", up<0>, nullptr), -EBUSY);
	EXPECT_STREQ(cpuhp_step_name(S2), "test:s2");
	ASSERT_EQ(cpu_up(1, TOP), 0);
	events.clear();
	ASSERT_EQ(cpu_up(2, TOP), 0);
	EXPECT_EQ(events, (ev{"up3@2", "up4@2", "up5@2", "up6@2"}));
}

TEST_F(cpuhp, setup_runs_startup_on_cpus_past_the_step_and_undoes_a_failure)
{
	ASSERT_EQ(cpu_up(1, TOP), 0);
	ASSERT_EQ(cpu_up(2, TOP), 0);
	ASSERT_EQ(cpu_up(3, TOP), 0);
	constexpr cpuhp_state S = CPUHP_X86_APB_DEAD;
	events.clear();
	// The fourth present CPU (in order 0..3) fails.
	fail_at = {"up", S, 3, -ENODEV};
	EXPECT_EQ(cpuhp_setup_state(S, "test:late", up<S>, down<S>), -ENODEV);
	EXPECT_EQ(events, (ev{"up8@0", "up8@1", "up8@2", "up8@3", "down8@0", "down8@1", "down8@2"}));
	EXPECT_EQ(cpuhp_step_name(S), nullptr);

	// CPUs below the step are left out; removal runs the teardown where
	// the startup ran.
	fail_at = {};
	ASSERT_EQ(cpu_maps_down(2, S1), 0);
	events.clear();
	ASSERT_EQ(cpuhp_setup_state(S, "test:late", up<S>, down<S>), 0);
	EXPECT_EQ(events, (ev{"up8@0", "up8@1", "up8@3"}));
	events.clear();
	cpuhp_remove_state(S);
	EXPECT_EQ(events, (ev{"down8@0", "down8@1", "down8@3"}));
}

TEST_F(cpuhp, operations_refused_while_disabled_or_alone)
{
	cpu_hotplug_disable();
	EXPECT_EQ(cpu_up(1, TOP), -EBUSY);
	EXPECT_EQ(cpu_device_down(1), -EBUSY);
	cpu_hotplug_enable();
	EXPECT_EQ(cpu_up(1, TOP), 0);

	EXPECT_EQ(cpu_up(NR_CPUS, TOP), -EINVAL);
	EXPECT_EQ(add_cpu(NR_CPUS + 5), -ENODEV);
	set_cpu_present(2, false);
	EXPECT_EQ(cpu_up(2, TOP), -EINVAL);
	set_cpu_present(2, true);

	for (unsigned int c = 1; c < CPUS; c++)
		set_cpu_online(c, false);
	EXPECT_EQ(cpu_maps_down(1, CPUHP_OFFLINE), -EBUSY);
	for (unsigned int c = 1; c < CPUS; c++)
		set_cpu_online(c, true);
}

} // namespace
