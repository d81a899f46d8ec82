// The work-item state word: what queueing, running and cancelling write
// decodes back to the same pwq, colour and pool, and the colour bits of a
// queued item are never read as the off-queue cancel bit.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/workqueue.h>

using namespace zorka;

TEST(WorkStateWord, ValuesDecodeToWhatWasEncoded)
{
	constexpr unsigned long pwq = 0xffffff8000a14300UL; // 256-byte aligned
	for (int color = 0; color < WORK_NR_COLORS; color++) {
		unsigned long active = pwq | work_color_to_flags(color) | WORK_STRUCT_PWQ | WORK_STRUCT_PENDING;
		unsigned long inactive = active | WORK_STRUCT_INACTIVE;
		for (unsigned long data : {active, inactive}) {
			EXPECT_EQ(work_data_pwq_bits(data), pwq);
			EXPECT_EQ(get_work_color(data), color);
			// Colour bit 4 shares its place with CANCELING: only
			// meaningful off queue.
			EXPECT_FALSE(work_data_canceling(data)) << color;
		}
	}

	struct {
		unsigned long data;
		unsigned long pool;
		bool pending, canceling;
	} offq[] = {
		{0xFFFFFFFE0UL, WORK_OFFQ_POOL_NONE, false, false}, // initialised or cancelled
		{7UL << 5, 7, false, false},			    // dequeued to run
		{(7UL << 5) | WORK_STRUCT_PENDING, 7, true, false}, // stolen by a grab
		{(0x7ffffffeUL << 5) | WORK_OFFQ_CANCELING | WORK_STRUCT_PENDING, 0x7ffffffe, true, true},
	};
	for (auto &c : offq) {
		EXPECT_EQ(work_data_pwq_bits(c.data), 0UL);
		EXPECT_EQ(work_data_offq_pool(c.data), c.pool);
		EXPECT_EQ((bool)(c.data & WORK_STRUCT_PENDING), c.pending);
		EXPECT_EQ(work_data_canceling(c.data), c.canceling);
	}
	EXPECT_EQ(WORK_STRUCT_NO_POOL, 0xFFFFFFFE0UL);
}

TEST(WorkStateWord, ColoursWrapAfterSixteen)
{
	int color = 0;
	for (int i = 0; i < WORK_NR_COLORS; i++)
		color = work_next_color(color);
	EXPECT_EQ(color, 0);
	EXPECT_EQ(work_next_color(15), 0);
	// Colour 15 fits the four colour bits and leaves bit 8 alone.
	EXPECT_EQ(work_color_to_flags(15) & ~0xf0UL, 0UL);
}

TEST(WorkqueueLimits, MaxActiveLimitDependsOnBindingAndCpus)
{
	struct {
		unsigned int flags, cpus;
		int limit;
	} cases[] = {
		{0, 4, 512}, {0, 1000, 512}, {WQ_UNBOUND, 4, 512}, {WQ_UNBOUND, 128, 512}, {WQ_UNBOUND, 200, 800},
	};
	for (auto &c : cases)
		EXPECT_EQ(wq_max_active_limit(c.flags, c.cpus), c.limit) << c.flags << " " << c.cpus;
}
