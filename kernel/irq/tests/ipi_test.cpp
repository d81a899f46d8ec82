// IPI domains: reserving lines for a CPU range (one per CPU, or one for
// all), the hardware number behind a CPU, checked and unchecked sends that
// reach the right line for each CPU, and partial release.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/errno.h>
#include <zorka/interrupt.h>
#include <zorka/irqdomain.h>
#include <zorka/radix-tree.h>
#include <zorka/rcupdate.h>

#include <string>
#include <utility>
#include <vector>

using namespace zorka;
using zorka_test::klog;
using zorka_test::klog_clear;

namespace {

// (line, CPU) of every single send, in order.
std::vector<std::pair<unsigned int, unsigned int>> sends;

void record_send(irq_data *d, unsigned int cpu) { sends.emplace_back(d->irq, cpu); }

constexpr irq_chip make_ipi_chip()
{
	irq_chip c{};
	c.name = "ipi-test";
	c.ipi_send_single = record_send;
	return c;
}
constinit const irq_chip ipi_chip = make_ipi_chip();

// Hardware number 100 + CPU for the per-CPU kind, 100 for the single one.
int ipi_alloc(irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	auto *dest = (const cpumask *)arg;
	unsigned int first = (d->flags & IRQ_DOMAIN_FLAG_IPI_PER_CPU) ? cpumask_first(dest) : 0;
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_hwirq_and_chip(d, virq + i, 100 + first + i, &ipi_chip, nullptr);
	return 0;
}

void ipi_free(irq_domain *d, unsigned int virq, unsigned int nr) { irq_domain_free_irqs_common(d, virq, nr); }

constexpr irq_domain_ops make_ipi_ops()
{
	irq_domain_ops ops{};
	ops.alloc = ipi_alloc;
	ops.free = ipi_free;
	return ops;
}
constinit const irq_domain_ops ipi_ops = make_ipi_ops();

cpumask cpus(std::initializer_list<unsigned int> list)
{
	cpumask m = {};
	for (unsigned int c : list)
		cpumask_set_cpu(c, &m);
	return m;
}

// For a mask built in the call's own expression.
const cpumask *ptr_to(const cpumask &m) { return &m; }

struct ipi : ::testing::Test {
	irq_domain *per_cpu = nullptr, *single = nullptr, *plain = nullptr;

	static void SetUpTestSuite()
	{
		zorka_test::setup_host_per_cpu_areas();
		static const bool nodes_ready = (radix_tree_init(), true);
		(void)nodes_ready;
		for (unsigned int c = 0; c < 8; c++) {
			set_cpu_possible(c, true);
			set_cpu_online(c, true);
		}
		early_irq_init();
	}
	void SetUp() override
	{
		sends.clear();
		klog_clear();
		per_cpu = irq_domain_create_hierarchy(nullptr, IRQ_DOMAIN_FLAG_IPI_PER_CPU, 0, nullptr, &ipi_ops, nullptr);
		single = irq_domain_create_hierarchy(nullptr, IRQ_DOMAIN_FLAG_IPI_SINGLE, 0, nullptr, &ipi_ops, nullptr);
		plain = irq_domain_create_hierarchy(nullptr, 0, 0, nullptr, &ipi_ops, nullptr);
	}
	void TearDown() override
	{
		irq_domain_remove(per_cpu);
		irq_domain_remove(single);
		irq_domain_remove(plain);
		rcu_barrier();
	}
};

TEST_F(ipi, per_cpu_reservation_is_one_line_per_cpu_from_the_offset)
{
	cpumask dest = cpus({2, 3, 4, 5});
	int virq = irq_reserve_ipi(per_cpu, &dest);
	ASSERT_GT(virq, 0);
	for (unsigned int i = 0; i < 4; i++) {
		irq_data *d = irq_get_irq_data((unsigned int)virq + i);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->common->ipi_offset, 2u);
		EXPECT_TRUE(cpumask_equal(&d->common->affinity, &dest));
		EXPECT_TRUE(irq_check_status_bit((unsigned int)virq + i, IRQ_NO_BALANCING));
	}
	const irq_hw_number_t none = ~(irq_hw_number_t)0;
	EXPECT_EQ(ipi_get_hwirq((unsigned int)virq, 4), irq_get_irq_data((unsigned int)virq + 2)->hwirq);
	EXPECT_EQ(ipi_get_hwirq((unsigned int)virq, 4), 104u);
	EXPECT_EQ(ipi_get_hwirq((unsigned int)virq, 1), none);
	EXPECT_EQ(ipi_get_hwirq((unsigned int)virq, nr_cpu_ids), none);

	// Each CPU is reached on its own line, in CPU order.
	EXPECT_EQ(ipi_send_mask((unsigned int)virq, ptr_to(cpus({5, 3}))), 0);
	EXPECT_EQ(ipi_send_single((unsigned int)virq, 4), 0);
	std::vector<std::pair<unsigned int, unsigned int>> want = {
		{virq + 1, 3}, {virq + 3, 5}, {virq + 2, 4}};
	EXPECT_EQ(sends, want);

	EXPECT_EQ(irq_destroy_ipi((unsigned int)virq, &dest), 0);
	EXPECT_EQ(irq_get_irq_data((unsigned int)virq), nullptr);
}

TEST_F(ipi, sends_outside_the_reservation_are_refused)
{
	cpumask dest = cpus({2, 3});
	int virq = irq_reserve_ipi(per_cpu, &dest);
	ASSERT_GT(virq, 0);
	{
		zorka_test::expect_warnings w;
		EXPECT_EQ(ipi_send_single((unsigned int)virq, 1), -EINVAL);
		EXPECT_EQ(ipi_send_single((unsigned int)virq, nr_cpu_ids), -EINVAL);
		EXPECT_EQ(ipi_send_mask((unsigned int)virq, ptr_to(cpus({2, 4}))), -EINVAL);
		EXPECT_EQ(ipi_send_mask((unsigned int)virq, ptr_to(cpus({1}))), -EINVAL);
		// Each kind of send warns once, however many refusals.
		EXPECT_EQ(w.count(), 2);
	}
	EXPECT_TRUE(sends.empty());
	EXPECT_EQ(irq_destroy_ipi((unsigned int)virq, &dest), 0);
}

TEST_F(ipi, holes_need_a_single_line_domain)
{
	cpumask dest = cpus({1, 3});
	EXPECT_EQ(irq_reserve_ipi(per_cpu, &dest), -EINVAL);
	EXPECT_NE(klog().find("genirq/ipi: Destination mask has holes\n"), std::string::npos);

	int virq = irq_reserve_ipi(single, &dest);
	ASSERT_GT(virq, 0);
	irq_data *d = irq_get_irq_data((unsigned int)virq);
	EXPECT_EQ(d->common->ipi_offset, 0u);
	EXPECT_EQ(irq_get_irq_data((unsigned int)virq + 1), nullptr);
	EXPECT_EQ(ipi_get_hwirq((unsigned int)virq, 3), 100u);
	EXPECT_EQ(ipi_send_mask((unsigned int)virq, &dest), 0);
	std::vector<std::pair<unsigned int, unsigned int>> want = {{virq, 1}, {virq, 3}};
	EXPECT_EQ(sends, want);
	EXPECT_EQ(irq_destroy_ipi((unsigned int)virq, &dest), 0);
	EXPECT_EQ(irq_get_irq_data((unsigned int)virq), nullptr);
}

TEST_F(ipi, destroying_the_top_of_a_range_keeps_the_rest)
{
	cpumask dest = cpus({2, 3, 4, 5});
	int virq = irq_reserve_ipi(per_cpu, &dest);
	ASSERT_GT(virq, 0);
	EXPECT_EQ(irq_destroy_ipi((unsigned int)virq, ptr_to(cpus({3, 4, 5}))), 0);
	EXPECT_NE(irq_get_irq_data((unsigned int)virq), nullptr);
	for (unsigned int i = 1; i < 4; i++)
		EXPECT_EQ(irq_get_irq_data((unsigned int)virq + i), nullptr);
	{
		zorka_test::expect_warnings w;
		EXPECT_EQ(irq_destroy_ipi((unsigned int)virq, ptr_to(cpus({1, 2}))), -EINVAL);
		EXPECT_EQ(w.count(), 1);
	}
	EXPECT_EQ(irq_destroy_ipi((unsigned int)virq, ptr_to(cpus({2}))), 0);
	EXPECT_EQ(irq_get_irq_data((unsigned int)virq), nullptr);
}

TEST_F(ipi, bad_reservations_and_releases_are_refused_with_their_message)
{
	cpumask some = cpus({0, 1});
	cpumask impossible = cpus({7, 9});
	cpumask empty = {};
	struct {
		irq_domain *domain;
		const cpumask *dest;
		const char *msg;
	} cases[] = {
		{nullptr, &some, "genirq/ipi: Reservation on a non IPI domain\n"},
		{plain, &some, "genirq/ipi: Reservation on a non IPI domain\n"},
		{per_cpu, &impossible, "genirq/ipi: Reservation is not in possible_cpu_mask\n"},
		{per_cpu, &empty, "genirq/ipi: Reservation for empty destination mask\n"},
	};
	for (auto &c : cases) {
		klog_clear();
		EXPECT_EQ(irq_reserve_ipi(c.domain, c.dest), -EINVAL) << c.msg;
		EXPECT_NE(klog().find(c.msg), std::string::npos) << klog();
	}

	EXPECT_EQ(irq_destroy_ipi(0, &some), -EINVAL);
	int virq = irq_domain_alloc_irqs(plain, 1, -1, (void *)&some);
	ASSERT_GT(virq, 0);
	klog_clear();
	EXPECT_EQ(irq_destroy_ipi((unsigned int)virq, &some), -EINVAL);
	EXPECT_NE(klog().find("genirq/ipi: Trying to destroy a non IPI domain!\n"), std::string::npos);
	irq_domain_free_irqs((unsigned int)virq, 1);
}

} // namespace
