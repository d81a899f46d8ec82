// Dynamic queue limits: fixed cases shared by the host test and the
// in-kernel suite.
#include <zorka/dynamic_queue_limits.h>

// A completion that drains the queue while it was over the limit raises
// the limit by what completed since the previous completion plus the
// previous excess.
KCASE(dql, starved_queue_raises_the_limit)
{
	using namespace zorka;
	dql q;
	dql_init(&q, 250);
	KEXPECT_EQ(q.max_limit, 0x70000000U);
	KEXPECT_EQ(q.limit, 0U);
	KEXPECT_EQ(dql_avail(&q), 0);

	dql_queued(&q, 1000);
	KEXPECT_LT(dql_avail(&q), 0);
	dql_completed(&q, 1000); // over the limit by 1000, now empty
	KEXPECT_EQ(q.limit, 1000U);
	KEXPECT_EQ(dql_avail(&q), 1000);

	dql_queued(&q, 1500);
	dql_queued(&q, 1500);
	dql_completed(&q, 1500); // 2000 over, 1500 still in flight
	KEXPECT_EQ(q.prev_ovlimit, 2000U);
	KEXPECT_EQ(q.limit, 1000U);
	dql_queued(&q, 500);
	// Drained: +500 beyond what was queued at the previous completion,
	// +2000 of excess then.
	dql_completed(&q, 2000);
	KEXPECT_EQ(q.limit, 1000U + 500U + 2000U);
	KEXPECT_EQ(q.num_completed, 4500U);
	KEXPECT_EQ(q.prev_ovlimit, 0U); // the limit changed

	dql_reset(&q);
	KEXPECT_EQ(q.limit, 0U);
	KEXPECT_EQ(q.num_queued, 0U);
	KEXPECT_EQ(q.lowest_slack, 0xffffffffU);
}
