// CPU-time accounting.
#include <zorka/math64.h>
#include <zorka/sched/cputime.h>

namespace zorka {

u64 scale_stime(u64 stime, u64 rtime, u64 total)
{
	// Through the full 128-bit product: exact, and the quotient fits
	// because stime <= total.
	return mul_u64_u64_div_u64(stime, rtime, total);
}

void cputime_adjust(task_cputime *curr, prev_cputime *prev, u64 *ut, u64 *st)
{
	u64 rtime, stime, utime;
	irqsave_guard g(&prev->lock);

	rtime = curr->sum_exec_runtime;
	// The reported times never go backwards, even when rtime does.
	if (prev->stime + prev->utime >= rtime)
		goto out;

	stime = curr->stime;
	utime = curr->utime;
	if (stime == 0) {
		utime = rtime;
		goto update;
	}
	if (utime == 0) {
		stime = rtime;
		goto update;
	}
	stime = scale_stime(stime, rtime, stime + utime);
update:
	if (stime < prev->stime)
		stime = prev->stime;
	utime = rtime - stime;
	if (utime < prev->utime) {
		utime = prev->utime;
		stime = rtime - utime;
	}
	prev->stime = stime;
	prev->utime = utime;
out:
	*ut = prev->utime;
	*st = prev->stime;
}

} // namespace zorka
