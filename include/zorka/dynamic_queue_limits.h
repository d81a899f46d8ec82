// Dynamic queue limits: size a transmit queue in bytes so that the
// hardware never starves but little data waits (lib/dynamic_queue_limits.cpp).
//
// One context queues (dql_queued), one completes (dql_completed); each side
// writes its own cache line. Counters are free-running u32s.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

struct dql {
	// Enqueuing side.
	unsigned int num_queued;
	unsigned int adj_limit;	// limit + num_completed
	unsigned int last_obj_cnt;

	// Completing side.
	alignas(64) unsigned int limit;
	unsigned int num_completed;
	unsigned int prev_ovlimit;
	unsigned int prev_num_queued;
	unsigned int prev_last_obj_cnt;
	unsigned int lowest_slack;
	unsigned long slack_start_time;

	// Configuration.
	unsigned int max_limit;
	unsigned int min_limit;
	unsigned int slack_hold_time;
};

constexpr unsigned int DQL_MAX_LIMIT = 0x70000000;

inline void dql_queued(dql *q, unsigned int count)
{
	WRITE_ONCE(q->last_obj_cnt, count);
	// Completion reads num_queued once; order the count before it.
	__atomic_store_n(&q->num_queued, q->num_queued + count, __ATOMIC_RELEASE);
}

// Room left before the limit; negative when over it.
inline int dql_avail(const dql *q)
{
	return (int)(READ_ONCE(q->adj_limit) - READ_ONCE(q->num_queued));
}

void dql_completed(dql *q, unsigned int count);
void dql_reset(dql *q);
void dql_init(dql *q, unsigned int hold_time);

} // namespace zorka
