// Descriptor allocation: the edge cases of both descriptions of
// __irq_alloc_descs (the interrupt core's and the allocator's), against one
// implementation. The number space is global, so each case frees what it
// takes, and the cases that grow nr_irqs run in order.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/errno.h>
#include <zorka/interrupt.h>
#include <zorka/radix-tree.h>
#include <zorka/irqdesc.h>
#include <zorka/rcupdate.h>

using namespace zorka;
using zorka_test::klog;
using zorka_test::klog_clear;

namespace {

struct irqdesc : ::testing::Test {
	static void SetUpTestSuite()
	{
		zorka_test::setup_host_per_cpu_areas();
		static const bool nodes_ready = (radix_tree_init(), true);
		(void)nodes_ready;
		set_cpu_possible(0, true);
		early_irq_init();
	}
	void TearDown() override { rcu_barrier(); }
};

bool allocated(unsigned int irq) { return irq_to_desc(irq) != nullptr; }

TEST_F(irqdesc, count_zero_is_invalid)
{
	EXPECT_EQ(irq_alloc_descs(-1, 0, 0, 0), -EINVAL);
	EXPECT_EQ(irq_alloc_descs(10, 10, 0, 0), -EINVAL);
}

TEST_F(irqdesc, any_number_from_zero_is_the_lowest_free)
{
	EXPECT_EQ(irq_alloc_descs(-1, 0, 1, 0), 0);
	EXPECT_EQ(irq_alloc_descs(-1, 0, 1, 0), 1);
	irq_free_descs(0, 1);
	EXPECT_EQ(irq_alloc_descs(-1, 0, 1, 0), 0);
	irq_free_descs(0, 2);
}

TEST_F(irqdesc, demanded_number_in_use_is_eexist)
{
	ASSERT_EQ(irq_alloc_desc_at(5, 0), 5);
	EXPECT_EQ(irq_alloc_desc_at(5, 0), -EEXIST);
	irq_free_desc(5);
}

TEST_F(irqdesc, demanded_number_below_lower_bound_is_einval)
{
	EXPECT_EQ(irq_alloc_descs(3, 4, 1, 0), -EINVAL);
	EXPECT_FALSE(allocated(3));
}

TEST_F(irqdesc, demanded_run_of_three_sets_three)
{
	EXPECT_EQ(irq_alloc_descs(5, 5, 3, 0), 5);
	for (unsigned int i = 5; i < 8; i++)
		EXPECT_TRUE(allocated(i)) << i;
	EXPECT_EQ(irq_get_next_irq(5), 5u);
	EXPECT_EQ(irq_get_next_irq(8), (unsigned int)nr_irqs);
	irq_free_descs(5, 3);
}

TEST_F(irqdesc, demanded_run_with_middle_in_use_is_eexist)
{
	ASSERT_EQ(irq_alloc_desc_at(6, 0), 6);
	EXPECT_EQ(irq_alloc_descs(5, 5, 3, 0), -17);
	EXPECT_FALSE(allocated(5));
	EXPECT_FALSE(allocated(7));
	irq_free_desc(6);
}

TEST_F(irqdesc, dynamic_run_from_100_raises_nr_irqs)
{
	EXPECT_EQ(irq_alloc_descs(-1, 100, 4, 0), 100);
	EXPECT_GE(nr_irqs, 104);
	irq_free_descs(100, 4);
	EXPECT_GE(nr_irqs, 104);
}

TEST_F(irqdesc, empty_affinity_mask_is_einval_and_creates_nothing)
{
	irq_affinity_desc aff[2] = {};
	cpumask_set_cpu(0, &aff[0].mask);
	EXPECT_EQ(__irq_alloc_descs(-1, 200, 2, 0, nullptr, aff), -22);
	EXPECT_FALSE(allocated(200));
	EXPECT_FALSE(allocated(201));
	// A whole array allocates, the managed entry with its state flags.
	cpumask_set_cpu(0, &aff[1].mask);
	aff[1].is_managed = 1;
	ASSERT_EQ(__irq_alloc_descs(-1, 200, 2, 0, nullptr, aff), 200);
	EXPECT_FALSE(irqd_affinity_is_managed(irq_get_irq_data(200)));
	EXPECT_TRUE(irqd_test(irq_get_irq_data(201), IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN));
	irq_free_descs(200, 2);
}

TEST_F(irqdesc, new_descriptor_defaults)
{
	ASSERT_EQ(irq_alloc_desc_at(300, 0), 300);
	irq_desc *desc = irq_to_desc(300);
	ASSERT_NE(desc, nullptr);
	EXPECT_EQ(desc->irq_data_.irq, 300u);
	EXPECT_EQ(desc->irq_data_.chip, &no_irq_chip);
	EXPECT_EQ(desc->handle_irq, handle_bad_irq);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data_));
	EXPECT_TRUE(irqd_irq_masked(&desc->irq_data_));
	EXPECT_EQ(kstat_irqs_cpu(300, 0), 0u);
	irq_free_desc(300);
}

TEST_F(irqdesc, freed_number_is_gone_at_once_and_reusable)
{
	ASSERT_EQ(irq_alloc_desc_at(400, 0), 400);
	int before = nr_irqs;
	irq_free_desc(400);
	EXPECT_FALSE(allocated(400));
	EXPECT_EQ(nr_irqs, before);
	EXPECT_EQ(irq_alloc_desc_at(400, 0), 400);
	irq_free_desc(400);
}

TEST_F(irqdesc, no_sysfs_directory_means_no_warning)
{
	klog_clear();
	ASSERT_EQ(irq_alloc_desc_at(500, 0), 500);
	EXPECT_EQ(klog().find("Failed to add kobject"), std::string::npos);
	irq_free_desc(500);
}

// These grow nr_irqs to the end of the space: last in the file.
TEST_F(irqdesc, run_past_the_space_is_enomem_and_changes_nothing)
{
	int before = nr_irqs;
	EXPECT_EQ(irq_alloc_descs(-1, IRQ_BITMAP_BITS - 2, 3, 0), -ENOMEM);
	// A demanded start whose run cannot fit: the search ends past it.
	EXPECT_EQ(irq_alloc_descs(IRQ_BITMAP_BITS - 1, IRQ_BITMAP_BITS - 1, 2, 0), -EEXIST);
	EXPECT_EQ(nr_irqs, before);
	EXPECT_FALSE(allocated(IRQ_BITMAP_BITS - 2));
}

TEST_F(irqdesc, run_ending_exactly_at_the_end_succeeds)
{
	EXPECT_EQ(irq_alloc_descs(-1, IRQ_BITMAP_BITS - 2, 2, 0), (int)IRQ_BITMAP_BITS - 2);
	EXPECT_EQ(nr_irqs, (int)IRQ_BITMAP_BITS);
	// Freeing two from nr_irqs - 1 runs past the end: nothing happens.
	irq_free_descs(IRQ_BITMAP_BITS - 1, 2);
	EXPECT_TRUE(allocated(IRQ_BITMAP_BITS - 1));
	irq_free_descs(IRQ_BITMAP_BITS - 2, 2);
	EXPECT_FALSE(allocated(IRQ_BITMAP_BITS - 1));
	EXPECT_EQ(nr_irqs, (int)IRQ_BITMAP_BITS);
}

} // namespace
