// Load tracking: geometric averages over periods of 1024 units of 1024 ns,
// decayed so that a contribution halves every 32 periods.
//
// The accumulation works on any record with the `sched_avg` fields
// (`last_update_time`, `load_sum`, `runnable_sum`, `util_sum`,
// `period_contrib`, `load_avg`, `runnable_avg`, `util_avg`), so the same code
// serves entities, queues and the run queue's per-class signals.
#pragma once

#include "sched.h"

namespace zorka {

constexpr u32 LOAD_AVG_PERIOD = 32;
// Maximum of the whole series: 1024 per period forever.
constexpr u32 LOAD_AVG_MAX = 47742;
// The smallest divider: the maximum a sum can reach at a period's start.
constexpr u32 PELT_MIN_DIVIDER = LOAD_AVG_MAX - 1024;
constexpr unsigned int SCHED_CAPACITY_SHIFT = 10;
constexpr unsigned long SCHED_CAPACITY_SCALE = 1UL << SCHED_CAPACITY_SHIFT;

// Update flags of update_load_avg.
constexpr int UPDATE_TG = 0x1;
constexpr int SKIP_AGE_LOAD = 0x2;
constexpr int DO_ATTACH = 0x4;

// Entry n is floor((2^32 - 1) * 2^(-n/32)).
extern const u32 runnable_avg_yN_inv[LOAD_AVG_PERIOD];

inline u64 mul_u64_u32_shr(u64 a, u32 mul, unsigned int shift)
{
	return (u64)(((unsigned __int128)a * mul) >> shift);
}

// val decayed by n periods: 0 beyond 63 half-lives.
u64 decay_load(u64 val, u64 n);

// Contribution of a span that crosses `periods` boundaries: d1 units to
// finish the first period, the full periods between, d3 units of the current.
u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3);

template <typename Avg>
inline u32 get_pelt_divider(const Avg *sa)
{
	return PELT_MIN_DIVIDER + sa->period_contrib;
}

// Adds delta units (1024 ns each) of input; returns the periods crossed.
template <typename Avg>
inline u32 accumulate_sum(u64 delta, Avg *sa, unsigned long load,
			  unsigned long runnable, int running)
{
	u32 contrib = (u32)delta;
	u64 periods;

	delta += sa->period_contrib;
	periods = delta / 1024;
	if (periods) {
		sa->load_sum = decay_load(sa->load_sum, periods);
		sa->runnable_sum = decay_load(sa->runnable_sum, periods);
		sa->util_sum = (u32)decay_load((u64)sa->util_sum, periods);
		delta %= 1024;
		// Without load there is nothing to add: runnable and running
		// are subsets of load.
		if (load)
			contrib = __accumulate_pelt_segments(periods,
				1024 - sa->period_contrib, (u32)delta);
	}
	sa->period_contrib = (u32)delta;

	if (load)
		sa->load_sum += load * contrib;
	if (runnable)
		sa->runnable_sum += runnable * contrib << SCHED_CAPACITY_SHIFT;
	if (running)
		sa->util_sum += contrib << SCHED_CAPACITY_SHIFT;
	return (u32)periods;
}

// Brings the sums up to `now` (ns); returns 1 when a period boundary was
// crossed, the only time the averages need recomputing.
template <typename Avg>
inline int ___update_load_sum(u64 now, Avg *sa, unsigned long load,
			      unsigned long runnable, int running)
{
	u64 delta = now - sa->last_update_time;

	if ((s64)delta < 0) {
		// The clock went backwards: restart from here.
		sa->last_update_time = now;
		return 0;
	}
	delta >>= 10;
	if (!delta)
		return 0;
	sa->last_update_time += delta << 10;

	if (!load)
		runnable = running = 0;
	if (!accumulate_sum(delta, sa, load, runnable, running))
		return 0;
	return 1;
}

// Averages from the sums; `load` is the unscaled weight (1 for queues).
template <typename Avg>
inline void ___update_load_avg(Avg *sa, unsigned long load)
{
	u32 divider = get_pelt_divider(sa);

	sa->load_avg = load * sa->load_sum / divider;
	sa->runnable_avg = sa->runnable_sum / divider;
	sa->util_avg = sa->util_sum / divider;
}

// The unscaled weight of an entity, which its load average carries.
inline unsigned long se_weight(const sched_entity *se) { return scale_load_down(se->load.weight); }

// A detached or sleeping entity decays (all inputs 0).
int __update_load_avg_blocked_se(u64 now, sched_entity *se);
// A fair entity on its queue: loaded and runnable while queued, running
// while it is the queue's current entity.
int __update_load_avg_se(u64 now, cfs_rq *cfs_rq, sched_entity *se);
// A fair queue: its weight, its runnable tasks, running while it has one.
int __update_load_avg_cfs_rq(u64 now, cfs_rq *cfs_rq);
// The run queue's real-time and deadline signals.
int update_rt_rq_load_avg(u64 now, rq *rq, int running);
int update_dl_rq_load_avg(u64 now, rq *rq, int running);
// The interrupt signal: `running` ns were taken from the tasks since the
// previous clock update.
int update_irq_load_avg(rq *rq, u64 running);

} // namespace zorka
