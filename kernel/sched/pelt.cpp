// Load tracking: the decay table and the segment arithmetic.
#include "pelt.h"

namespace zorka {

constinit const u32 runnable_avg_yN_inv[LOAD_AVG_PERIOD] = {
	0xffffffff, 0xfa83b2da, 0xf5257d14, 0xefe4b99a, 0xeac0c6e6, 0xe5b906e6,
	0xe0ccdeeb, 0xdbfbb796, 0xd744fcc9, 0xd2a81d91, 0xce248c14, 0xc9b9bd85,
	0xc5672a10, 0xc12c4cc9, 0xbd08a39e, 0xb8fbaf46, 0xb504f333, 0xb123f581,
	0xad583ee9, 0xa9a15ab4, 0xa5fed6a9, 0xa2704302, 0x9ef5325f, 0x9b8d39b9,
	0x9837f050, 0x94f4efa8, 0x91c3d373, 0x8ea4398a, 0x8b95c1e3, 0x88980e80,
	0x85aac367, 0x82cd8698,
};

u64 decay_load(u64 val, u64 n)
{
	if (n > LOAD_AVG_PERIOD * 63)
		return 0;
	// y^n = (1/2)^(n/32) * y^(n%32): whole half-lives are shifts.
	if (n >= LOAD_AVG_PERIOD) {
		val >>= n / LOAD_AVG_PERIOD;
		n %= LOAD_AVG_PERIOD;
	}
	return mul_u64_u32_shr(val, runnable_avg_yN_inv[n], 32);
}

u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3)
{
	u32 c1, c2, c3 = d3;

	c1 = (u32)decay_load((u64)d1, periods);
	// The full periods in between: the series from 1 to periods-1.
	c2 = LOAD_AVG_MAX - (u32)decay_load(LOAD_AVG_MAX, periods) - 1024;
	return c1 + c2 + c3;
}

constexpr u32 UTIL_AVG_UNCHANGED = 0x80000000;

int __update_load_avg_blocked_se(u64 now, sched_entity *se)
{
	if (___update_load_sum(now, &se->avg, 0, 0, 0)) {
		___update_load_avg(&se->avg, se_weight(se));
		return 1;
	}
	return 0;
}

static inline unsigned long se_runnable(const sched_entity *se)
{
	if (!se->my_q)
		return !!se->on_rq;
	return se->runnable_weight;
}

int __update_load_avg_se(u64 now, cfs_rq *cfs_rq, sched_entity *se)
{
	if (___update_load_sum(now, &se->avg, !!se->on_rq, se_runnable(se), cfs_rq->curr == se)) {
		___update_load_avg(&se->avg, se_weight(se));
		// The averages moved: the utilization estimate may change at
		// the next dequeue.
		u32 enqueued = se->avg.util_est.enqueued;
		if (enqueued & UTIL_AVG_UNCHANGED)
			WRITE_ONCE(se->avg.util_est.enqueued, enqueued & ~UTIL_AVG_UNCHANGED);
		return 1;
	}
	return 0;
}

int __update_load_avg_cfs_rq(u64 now, cfs_rq *cfs_rq)
{
	if (___update_load_sum(now, &cfs_rq->avg, scale_load_down(cfs_rq->load.weight),
			       cfs_rq->h_nr_running, cfs_rq->curr != nullptr)) {
		___update_load_avg(&cfs_rq->avg, 1);
		return 1;
	}
	return 0;
}

int update_rt_rq_load_avg(u64 now, rq *rq, int running)
{
	if (___update_load_sum(now, &rq->avg_rt, running, running, running)) {
		___update_load_avg(&rq->avg_rt, 1);
		return 1;
	}
	return 0;
}

int update_dl_rq_load_avg(u64 now, rq *rq, int running)
{
	if (___update_load_sum(now, &rq->avg_dl, running, running, running)) {
		___update_load_avg(&rq->avg_dl, 1);
		return 1;
	}
	return 0;
}

int update_irq_load_avg(rq *rq, u64 running)
{
	int ret = 0;

	// Scaled by frequency and capacity, both full scale on this
	// platform until their providers exist.
	running = running * SCHED_CAPACITY_SCALE >> SCHED_CAPACITY_SHIFT;
	running = running * SCHED_CAPACITY_SCALE >> SCHED_CAPACITY_SHIFT;

	// Measured on the run-queue clock: first the tasks' part (idle for
	// this signal), then the interrupts' part.
	ret = ___update_load_sum(rq->clock - running, &rq->avg_irq, 0, 0, 0);
	ret += ___update_load_sum(rq->clock, &rq->avg_irq, 1, 1, 1);
	if (ret)
		___update_load_avg(&rq->avg_irq, 1);
	return ret;
}

} // namespace zorka
