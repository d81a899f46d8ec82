// Rate limiting of repetitive events: at most burst events per interval.
#pragma once

#include <zorka/bits.h>
#include <zorka/config.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

// Do not report suppressed events at interval change: the owner reports
// them itself when it tears the state down.
constexpr unsigned long RATELIMIT_MSG_ON_RELEASE = BIT(0);

constexpr int DEFAULT_RATELIMIT_INTERVAL = 5 * HZ;
constexpr int DEFAULT_RATELIMIT_BURST = 10;

struct ratelimit_state {
	raw_spinlock_t lock;
	int interval; // in ticks; 0 disables limiting
	int burst;    // events per interval; 0 lets nothing through
	int printed;
	int missed;
	unsigned long begin; // tick of the interval's start, 0 = not started
	unsigned long flags;
};

#define RATELIMIT_STATE_INIT(name, interval_init, burst_init) \
	{ __SPIN_LOCK_UNLOCKED(name.lock), (interval_init), (burst_init), 0, 0, 0, 0 }
#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	::zorka::ratelimit_state name = RATELIMIT_STATE_INIT(name, interval_init, burst_init)

inline void ratelimit_state_init(ratelimit_state *rs, int interval, int burst)
{
	*rs = ratelimit_state{};
	spin_lock_init(&rs->lock);
	rs->interval = interval;
	rs->burst = burst;
}

// 1: the event may pass; 0: suppress it. func names the caller in the report.
int ___ratelimit(ratelimit_state *rs, const char *func);

} // namespace zorka

#define __ratelimit(state) ::zorka::___ratelimit(state, __func__)
