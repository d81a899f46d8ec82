// The unhandled-interrupt detector's arithmetic: the 25-jiffy window, the
// 100000-interrupt period, the 99900 threshold, deferred verdicts of
// threaded handlers and the bogus-return budget.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/interrupt.h>
#include <zorka/radix-tree.h>
#include <zorka/irqdesc.h>
#include <zorka/jiffies.h>

#include "../internals.h"

using namespace zorka;
using zorka_test::klog;
using zorka_test::klog_clear;

namespace {

irqreturn_t never_handled(int, void *) { return IRQ_NONE; }

struct spurious : ::testing::Test {
	unsigned int irq = 0;
	irq_desc *desc = nullptr;

	static void SetUpTestSuite()
	{
		zorka_test::setup_host_per_cpu_areas();
		static const bool nodes_ready = (radix_tree_init(), true);
		(void)nodes_ready;
		set_cpu_possible(0, true);
		set_cpu_online(0, true);
	}

	void SetUp() override
	{
		int v = irq_alloc_desc(0);
		ASSERT_GT(v, 0);
		irq = (unsigned int)v;
		irq_set_chip_and_handler(irq, &dummy_irq_chip, handle_simple_irq);
		irq_clear_status_flags(irq, IRQ_NOREQUEST);
		ASSERT_EQ(request_irq(irq, never_handled, 0, "nobody", this), 0);
		desc = irq_to_desc(irq);
		jiffies = INITIAL_JIFFIES;
	}

	void TearDown() override
	{
		free_irq(irq, this);
		irq_free_desc(irq);
	}

	void feed(unsigned int n, irqreturn_t ret, unsigned long gap = 0)
	{
		for (unsigned int i = 0; i < n; i++) {
			jiffies += gap;
			note_interrupt(desc, ret);
		}
	}
};

TEST_F(spurious, line_unhandled_99901_times_in_a_period_is_disabled)
{
	klog_clear();
	zorka_test::expect_warnings w;
	// 99 handled then 99901 unhandled: the period ends on the last one.
	feed(99, IRQ_HANDLED);
	EXPECT_EQ(desc->irq_count, 0u); // handled ones count only once unhandled were seen
	feed(1, IRQ_NONE);
	feed(98, IRQ_HANDLED);
	feed(99900, IRQ_NONE);
	EXPECT_EQ(desc->irqs_unhandled, 99901u);
	EXPECT_EQ(desc->irq_count, 99999u);
	EXPECT_FALSE(irqs_test(desc, IRQS_SPURIOUS_DISABLED));
	feed(1, IRQ_HANDLED);
	EXPECT_TRUE(irqs_test(desc, IRQS_SPURIOUS_DISABLED));
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_EQ(desc->irq_count, 0u);
	EXPECT_EQ(desc->irqs_unhandled, 0u);
	EXPECT_NE(klog().find("nobody cared (try booting with the \"irqpoll\" option)"), std::string::npos);
	EXPECT_NE(klog().find("Disabling IRQ #" + std::to_string(irq)), std::string::npos);
}

TEST_F(spurious, exactly_the_threshold_is_not_enough)
{
	feed(100, IRQ_HANDLED);
	feed(99900, IRQ_NONE);
	EXPECT_FALSE(irqs_test(desc, IRQS_SPURIOUS_DISABLED));
	EXPECT_EQ(desc->depth, 0u);
}

TEST_F(spurious, sparse_unhandled_interrupts_restart_the_window)
{
	// More than 25 jiffies between unhandled interrupts: the count
	// starts over each time and the line is never disabled.
	feed(200000, IRQ_NONE, 26);
	EXPECT_FALSE(irqs_test(desc, IRQS_SPURIOUS_DISABLED));
	EXPECT_EQ(desc->irq_count, 0u); // two whole periods
	feed(1, IRQ_NONE, 26);
	EXPECT_EQ(desc->irqs_unhandled, 1u);
	// 25 jiffies apart is still one window.
	feed(3, IRQ_NONE, 25);
	EXPECT_EQ(desc->irqs_unhandled, 4u);
}

TEST_F(spurious, threaded_verdict_comes_one_interrupt_late)
{
	// The thread never handles anything: the first wake-up defers, the
	// second and later count as unhandled.
	note_interrupt(desc, IRQ_WAKE_THREAD);
	EXPECT_EQ(desc->irqs_unhandled, 0u);
	note_interrupt(desc, IRQ_WAKE_THREAD);
	EXPECT_EQ(desc->irqs_unhandled, 1u);
	note_interrupt(desc, IRQ_WAKE_THREAD);
	EXPECT_EQ(desc->irqs_unhandled, 2u);
	// A thread that handled one meanwhile makes the next verdict handled.
	__atomic_fetch_add(&desc->threads_handled, 1, __ATOMIC_RELAXED);
	note_interrupt(desc, IRQ_WAKE_THREAD);
	EXPECT_EQ(desc->irqs_unhandled, 2u);
}

TEST_F(spurious, bogus_return_reported_at_most_100_times)
{
	klog_clear();
	for (int i = 0; i < 150; i++)
		note_interrupt(desc, (irqreturn_t)5);
	std::string needle = "irq event " + std::to_string(irq) + ": bogus return value 5";
	size_t count = 0;
	for (size_t pos = klog().find(needle); pos != std::string::npos; pos = klog().find(needle, pos + 1))
		count++;
	EXPECT_EQ(count, 100u);
	EXPECT_EQ(desc->irqs_unhandled, 0u);
}

TEST_F(spurious, no_debug_line_is_never_looked_at)
{
	noirqdebug = true;
	unsigned int v = (unsigned int)irq_alloc_desc(0);
	irq_set_chip_and_handler(v, &dummy_irq_chip, handle_simple_irq);
	irq_clear_status_flags(v, IRQ_NOREQUEST);
	ASSERT_EQ(request_irq(v, never_handled, 0, "quiet", &v), 0);
	EXPECT_TRUE(irq_check_status_bit(v, IRQ_NO_DEBUG));
	irq_desc *d = irq_to_desc(v);
	unsigned long flags;
	local_irq_save(flags);
	for (int i = 0; i < 100000; i++)
		generic_handle_irq_desc(d);
	local_irq_restore(flags);
	EXPECT_EQ(d->irqs_unhandled, 0u);
	EXPECT_FALSE(irqs_test(d, IRQS_SPURIOUS_DISABLED));
	noirqdebug = false;
	free_irq(v, &v);
	irq_free_desc(v);
}

} // namespace
