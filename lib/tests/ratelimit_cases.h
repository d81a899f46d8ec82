// Rate limiting on the tick counter, shared by the host test and the
// in-kernel suite. Time passes by moving the interval's start back.
#include <asm/irqflags.h>
#include <zorka/jiffies.h>
#include <zorka/ktest_case.h>
#include <zorka/ratelimit.h>

namespace ratelimit_cases {

using namespace zorka;

KCASE(ratelimit, interval_zero_passes_everything)
{
	ratelimit_state rs;
	ratelimit_state_init(&rs, 0, 1);
	for (int i = 0; i < 50; i++)
		KEXPECT_EQ(___ratelimit(&rs, "f"), 1);
	KEXPECT_EQ(rs.printed, 0);
	KEXPECT_EQ(rs.missed, 0);
}

KCASE(ratelimit, burst_zero_suppresses_everything)
{
	ratelimit_state rs;
	ratelimit_state_init(&rs, 100, 0);
	for (int i = 0; i < 5; i++)
		KEXPECT_EQ(___ratelimit(&rs, "f"), 0);
	KEXPECT_EQ(rs.missed, 5);
}

KCASE(ratelimit, burst_per_interval)
{
	ratelimit_state rs;
	ratelimit_state_init(&rs, 100, 3);
	rs.flags = RATELIMIT_MSG_ON_RELEASE; // no report here: the host test checks it
	// No tick may move jiffies between the steps.
	unsigned long flags = arch_local_irq_save();
	for (int i = 0; i < 3; i++)
		KEXPECT_EQ(___ratelimit(&rs, "f"), 1);
	KEXPECT_EQ(___ratelimit(&rs, "f"), 0);
	KEXPECT_EQ(rs.begin, get_jiffies());
	KEXPECT_EQ(rs.missed, 1);

	rs.begin = get_jiffies() - 100; // not yet after the interval
	KEXPECT_EQ(___ratelimit(&rs, "f"), 0);
	rs.begin = get_jiffies() - 101;
	KEXPECT_EQ(___ratelimit(&rs, "f"), 1);
	KEXPECT_EQ(rs.printed, 1);
	KEXPECT_EQ(rs.begin, get_jiffies());
	KEXPECT_EQ(rs.missed, 2); // kept for the owner to report
	arch_local_irq_restore(flags);
}

KCASE(ratelimit, contended_state_answers_no)
{
	ratelimit_state rs;
	ratelimit_state_init(&rs, 100, 3);
	spin_lock(&rs.lock);
	int r = ___ratelimit(&rs, "f");
	spin_unlock(&rs.lock);
	KEXPECT_EQ(r, 0);
	KEXPECT_EQ(rs.missed, 0);
	KEXPECT_EQ(rs.printed, 0);
}

} // namespace ratelimit_cases
