// Interrupt affinity across CPU hotplug: which lines leave an outgoing CPU
// and where they go, managed lines sleeping until one of their CPUs
// returns, and the allocation-time set of a line that is not started.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/errno.h>
#include <zorka/interrupt.h>
#include <zorka/irqdomain.h>
#include <zorka/radix-tree.h>
#include <zorka/rcupdate.h>
#include <zorka/smp.h>

#include <string>

using namespace zorka;
using zorka_test::klog;
using zorka_test::klog_clear;

namespace {

unsigned int failing_irq = 0;
int programmed = 0;

// Routes to the first online CPU of the set, as an SPI router does.
int route_set_affinity(irq_data *d, const cpumask *m, bool force)
{
	if (d->irq == failing_irq)
		return -ENOSPC;
	unsigned int cpu = force ? cpumask_first(m) : cpumask_first_and(m, cpu_online_mask);
	if (cpu >= nr_cpu_ids)
		return -EINVAL;
	cpumask one = {};
	cpumask_set_cpu(cpu, &one);
	irq_data_update_effective_affinity(d, &one);
	programmed++;
	return IRQ_SET_MASK_OK;
}

void nop(irq_data *) {}

constexpr irq_chip make_route_chip()
{
	irq_chip c{};
	c.name = "route";
	c.irq_mask = nop;
	c.irq_unmask = nop;
	c.irq_set_affinity = route_set_affinity;
	return c;
}
constinit const irq_chip route_chip = make_route_chip();

irqreturn_t handled(int, void *) { return IRQ_HANDLED; }

cpumask cpus(std::initializer_list<unsigned int> list)
{
	cpumask m = {};
	for (unsigned int c : list)
		cpumask_set_cpu(c, &m);
	return m;
}

// For a mask built in the call's own expression.
const cpumask *ptr(const cpumask &m) { return &m; }

const cpumask &affinity_of(unsigned int irq) { return irq_to_desc(irq)->irq_common_data_.affinity; }
const cpumask &effective_of(unsigned int irq) { return irq_to_desc(irq)->irq_common_data_.effective_affinity; }

struct irq_affinity : ::testing::Test {
	int tag;

	static void SetUpTestSuite()
	{
		zorka_test::setup_host_per_cpu_areas();
		static const bool nodes_ready = (radix_tree_init(), true);
		(void)nodes_ready;
		early_irq_init();
	}
	void SetUp() override
	{
		for (unsigned int c = 0; c < 4; c++) {
			set_cpu_possible(c, true);
			set_cpu_online(c, true);
		}
		failing_irq = 0;
		klog_clear();
	}
	void TearDown() override
	{
		set_cpu_online(1, true);
		host_cpu_id = 0;
		rcu_barrier();
	}

	// A requested line; `managed` gives it that set at allocation.
	unsigned int line(const cpumask &set, bool managed = false)
	{
		int v = irq_alloc_desc(0);
		EXPECT_GT(v, 0);
		unsigned int irq = (unsigned int)v;
		irq_set_chip_and_handler(irq, &route_chip, handle_simple_irq);
		irq_clear_status_flags(irq, IRQ_NOREQUEST);
		if (managed) {
			irq_affinity_desc ad = {};
			cpumask_copy(&ad.mask, &set);
			ad.is_managed = 1;
			EXPECT_EQ(irq_update_affinity_desc(irq, &ad), 0);
		}
		EXPECT_EQ(request_irq(irq, handled, 0, "aff", &tag), 0);
		if (!managed)
			EXPECT_EQ(irq_set_affinity(irq, &set), 0);
		return irq;
	}
	void drop(unsigned int irq)
	{
		free_irq(irq, &tag);
		irq_free_desc(irq);
	}
	// CPU 1 goes offline: it leaves the online mask, then moves its lines.
	static void offline_cpu1()
	{
		set_cpu_online(1, false);
		host_cpu_id = 1;
		irq_migrate_all_off_this_cpu();
		host_cpu_id = 0;
	}
};

TEST_F(irq_affinity, offlining_moves_only_the_lines_on_that_cpu)
{
	unsigned int only1 = line(cpus({1}));
	unsigned int one_and_two = line(cpus({1, 2}));
	unsigned int on3 = line(cpus({3}));
	EXPECT_TRUE(cpumask_equal(&effective_of(only1), ptr(cpus({1}))));
	EXPECT_TRUE(cpumask_equal(&effective_of(one_and_two), ptr(cpus({1}))));
	programmed = 0;

	offline_cpu1();
	// No CPU of its set left: the set is broken to all online CPUs.
	EXPECT_TRUE(cpumask_equal(&affinity_of(only1), ptr(cpus({0, 2, 3}))));
	EXPECT_TRUE(cpumask_equal(&effective_of(only1), ptr(cpus({0}))));
	// Another CPU of its set is online: the set is kept.
	EXPECT_TRUE(cpumask_equal(&affinity_of(one_and_two), ptr(cpus({1, 2}))));
	EXPECT_TRUE(cpumask_equal(&effective_of(one_and_two), ptr(cpus({2}))));
	// Elsewhere: not touched.
	EXPECT_TRUE(cpumask_equal(&effective_of(on3), ptr(cpus({3}))));
	EXPECT_EQ(programmed, 2);

	drop(only1);
	drop(one_and_two);
	drop(on3);
}

TEST_F(irq_affinity, managed_line_sleeps_while_its_cpus_are_offline)
{
	unsigned int irq = line(cpus({1}), true);
	irq_data *d = irq_get_irq_data(irq);
	EXPECT_TRUE(irqd_is_started(d));
	EXPECT_TRUE(cpumask_equal(&effective_of(irq), ptr(cpus({1}))));
	// Its set is the kernel's now.
	irq_affinity_desc ad = {};
	EXPECT_EQ(irq_update_affinity_desc(irq, &ad), -EBUSY);
	EXPECT_FALSE(irq_can_set_affinity_usr(irq));

	offline_cpu1();
	EXPECT_FALSE(irqd_is_started(d));
	EXPECT_TRUE(irqd_test(d, IRQD_MANAGED_SHUTDOWN));
	EXPECT_TRUE(cpumask_equal(&affinity_of(irq), ptr(cpus({1}))));

	// Another CPU coming back leaves it asleep; its own CPU wakes it.
	EXPECT_EQ(irq_affinity_online_cpu(2), 0);
	EXPECT_FALSE(irqd_is_started(d));
	set_cpu_online(1, true);
	EXPECT_EQ(irq_affinity_online_cpu(1), 0);
	EXPECT_TRUE(irqd_is_started(d));
	EXPECT_FALSE(irqd_test(d, IRQD_MANAGED_SHUTDOWN));
	EXPECT_TRUE(cpumask_equal(&effective_of(irq), ptr(cpus({1}))));
	drop(irq);
}

TEST_F(irq_affinity, failed_move_is_reported)
{
	unsigned int irq = line(cpus({1}));
	failing_irq = irq;
	offline_cpu1();
	std::string want = "IRQ" + std::to_string(irq) + ": set affinity failed(-28).\n";
	EXPECT_NE(klog().find(want), std::string::npos) << klog();
	failing_irq = 0;
	drop(irq);
}

} // namespace
