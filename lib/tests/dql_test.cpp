// Dynamic queue limits: the shared cases, and a simulated transmit queue
// whose limit must settle near what the "hardware" drains per completion
// once the slack hold time passes, and never go past its bounds.
#include <gtest/gtest.h>

#include <random>

#include "host_test.h"

#include <zorka/jiffies.h>
#include <zorka/ktest_case.h>

#include "dql_cases.h"
#include "test_seed.h"

using namespace zorka;

TEST(dql_sim, limit_shrinks_to_the_needed_backlog)
{
	const uint64_t seed = zorka_test_seed(0xd91);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	dql q;
	dql_init(&q, 10);
	q.limit = 200000; // far more than needed
	q.adj_limit = q.limit;

	// The producer fills to the limit; the device completes about 3000
	// bytes per tick.
	for (int tick = 0; tick < 2000; tick++) {
		while (dql_avail(&q) >= 0)
			dql_queued(&q, 1000 + (unsigned int)(rng() % 500));
		unsigned int inflight = q.num_queued - q.num_completed;
		unsigned int done = 3000 < inflight ? 3000 : inflight;
		dql_completed(&q, done);
		jiffies++;
		ASSERT_LE(q.limit, q.max_limit);
	}
	EXPECT_LT(q.limit, 20000u);
	EXPECT_GT(q.limit, 3000u);
}
