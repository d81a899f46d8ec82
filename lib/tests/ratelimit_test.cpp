// Rate limiting, driven by a fake tick counter: the report of suppressed
// events, at the interval boundary.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/jiffies.h>
#include <zorka/ratelimit.h>

#include "ratelimit_cases.h"

using namespace zorka;

namespace {

DEFINE_RATELIMIT_STATE(noisy_state, 100, 3);

int noisy_event()
{
	return __ratelimit(&noisy_state);
}

} // namespace

TEST(ratelimit_clock, reports_suppressed_events_when_the_interval_ends)
{
	jiffies = 0xfffffff0UL; // across the 32-bit wrap
	zorka_test::klog_clear();
	int passed = 0;
	for (int i = 0; i < 5; i++)
		passed += noisy_event();
	EXPECT_EQ(passed, 3);
	jiffies += 100; // begin + interval: not after it yet
	EXPECT_EQ(noisy_event(), 0);
	EXPECT_EQ(zorka_test::klog(), "");
	jiffies += 1;
	EXPECT_EQ(noisy_event(), 1);
	EXPECT_EQ(zorka_test::klog(), "noisy_event: 3 callbacks suppressed\n");
	EXPECT_EQ(noisy_state.missed, 0);
	EXPECT_EQ(noisy_state.begin, 0x100000055UL);

	// A quiet interval reports nothing.
	zorka_test::klog_clear();
	jiffies += 1000;
	EXPECT_EQ(noisy_event(), 1);
	EXPECT_EQ(zorka_test::klog(), "");
}

TEST(ratelimit_clock, owner_reports_on_release)
{
	ratelimit_state rs;
	ratelimit_state_init(&rs, 10, 1);
	rs.flags = RATELIMIT_MSG_ON_RELEASE;
	zorka_test::klog_clear();
	EXPECT_EQ(___ratelimit(&rs, "quiet"), 1);
	EXPECT_EQ(___ratelimit(&rs, "quiet"), 0);
	jiffies += 11;
	EXPECT_EQ(___ratelimit(&rs, "quiet"), 1);
	EXPECT_EQ(rs.missed, 1);
	EXPECT_EQ(zorka_test::klog(), "");
}
