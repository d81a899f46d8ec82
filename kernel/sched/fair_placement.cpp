// Where a waking, forked or exec'ing fair task runs: near the waker or its
// previous CPU, then on an idle CPU sharing the cache.
//
// Until the scheduling domains exist, the active CPUs act as one domain:
// one last-level cache that allows wake-affine moves and fork and exec
// balancing.
#include <zorka/jiffies.h>
#include <zorka/kthread.h>
#include <zorka/percpu-defs.h>
#include <zorka/preempt.h>
#include <zorka/sched/cputime.h>

#include "fair.h"

namespace zorka {

namespace {

constexpr bool SCHED_FEAT_WA_IDLE = true;
constexpr bool SCHED_FEAT_WA_WEIGHT = true;
constexpr bool SCHED_FEAT_WA_BIAS = true;
constexpr bool SCHED_FEAT_SIS_PROP = true;
// The domain's imbalance percentage at the cache level.
constexpr unsigned int LLC_IMBALANCE_PCT = 117;
// "None" of wake_affine_weight: no CPU number reaches it.
constexpr int NO_TARGET = NR_CPUS;

// The idle scan's running cost (ns) of this CPU's cache domain.
DEFINE_PER_CPU(u64, llc_avg_scan_cost);

inline unsigned long cpu_load(rq *rq) { return READ_ONCE(rq->cfs.avg.load_avg); }

// Runnable tasks, all of the idle policy.
bool sched_idle_cpu(int cpu)
{
	rq *rq = cpu_rq(cpu);
	unsigned int nr = READ_ONCE(rq->nr_running);
	return nr && READ_ONCE(rq->cfs.idle_h_nr_running) == nr;
}

inline bool idle_candidate(int cpu) { return idle_cpu(cpu) || sched_idle_cpu(cpu); }

unsigned int llc_size() { return cpumask_weight(cpu_active_mask); }

// Refreshes the hierarchical load factors from the root down to cfs_rq,
// at most once per jiffy.
void update_cfs_rq_h_load(cfs_rq *cfs_rq)
{
	rq *rq = cfs_rq->rq;
	unsigned long now = get_jiffies();
	task_group *tg = cfs_rq->tg;
	sched_entity *se = (tg && tg->se) ? tg->se[rq->cpu] : nullptr;

	if (cfs_rq->last_h_load_update == now)
		return;
	WRITE_ONCE(cfs_rq->h_load_next, nullptr);
	for (; se; se = se->parent) {
		cfs_rq = se->cfs_rq;
		WRITE_ONCE(cfs_rq->h_load_next, se);
		if (cfs_rq->last_h_load_update == now)
			break;
	}
	if (!se) {
		cfs_rq->h_load = cfs_rq->avg.load_avg;
		cfs_rq->last_h_load_update = now;
	}
	while ((se = READ_ONCE(cfs_rq->h_load_next)) != nullptr) {
		unsigned long load = cfs_rq->h_load * se->avg.load_avg / (cfs_rq->avg.load_avg + 1);
		cfs_rq = se->my_q;
		cfs_rq->h_load = load;
		cfs_rq->last_h_load_update = now;
	}
}

unsigned long task_h_load(task_struct *p)
{
	cfs_rq *cfs_rq = p->se.cfs_rq;
	update_cfs_rq_h_load(cfs_rq);
	return p->se.avg.load_avg * cfs_rq->h_load / (cfs_rq->avg.load_avg + 1);
}

void record_wakee(task_struct *p)
{
	task_struct *waker = current;
	unsigned long now = get_jiffies();
	if (time_after(now, waker->wakee_flip_decay_ts + HZ)) {
		waker->wakee_flips >>= 1;
		waker->wakee_flip_decay_ts = now;
	}
	if (waker->last_wakee != p) {
		waker->last_wakee = p;
		waker->wakee_flips++;
	}
}

// A waker fanning out to more wakees than the cache has CPUs: pulling
// them all next to it would pile them up.
bool wake_wide(task_struct *p)
{
	return wake_wide_for(current->wakee_flips, p->wakee_flips, llc_size());
}

int wake_affine_idle(int this_cpu, int prev_cpu, bool sync)
{
	if (idle_cpu(this_cpu) && cpus_share_cache(this_cpu, prev_cpu))
		return idle_cpu(prev_cpu) ? prev_cpu : this_cpu;
	if (sync && cpu_rq(this_cpu)->nr_running == 1)
		return this_cpu;
	if (idle_cpu(prev_cpu))
		return prev_cpu;
	return NO_TARGET;
}

int wake_affine_weight(task_struct *p, int this_cpu, int prev_cpu, bool sync)
{
	unsigned long waker_load = sync ? task_h_load(current) : 0;
	bool favours_this = wake_affine_weight_favours_this(
		cpu_load(cpu_rq(this_cpu)), cpu_load(cpu_rq(prev_cpu)), task_h_load(p), waker_load, sync,
		cpu_rq(this_cpu)->cpu_capacity, cpu_rq(prev_cpu)->cpu_capacity, LLC_IMBALANCE_PCT,
		SCHED_FEAT_WA_BIAS);
	return favours_this ? this_cpu : NO_TARGET;
}

int wake_affine(task_struct *p, int this_cpu, int prev_cpu, bool sync)
{
	int target = NO_TARGET;
	if (SCHED_FEAT_WA_IDLE)
		target = wake_affine_idle(this_cpu, prev_cpu, sync);
	if (SCHED_FEAT_WA_WEIGHT && target == NO_TARGET)
		target = wake_affine_weight(p, this_cpu, prev_cpu, sync);
	p->se.statistics.nr_wakeups_affine_attempts++;
	if (target == NO_TARGET)
		return prev_cpu;
	p->se.statistics.nr_wakeups_affine++;
	return target;
}

// The first idle CPU after target among the allowed ones, within a budget
// that shrinks as recent idle time falls and scans get dearer.
int select_idle_cpu(task_struct *p, int target)
{
	int this_cpu = (int)smp_processor_id();
	rq *this_rq = cpu_rq(this_cpu);
	u64 *avg_scan_cost = this_cpu_ptr(&llc_avg_scan_cost);
	cpumask_t cpus;
	int nr = 2147483647, found = -1;
	u64 time = 0;

	cpumask_and(&cpus, cpu_active_mask, p->cpus_ptr);

	if (SCHED_FEAT_SIS_PROP) {
		unsigned long now = get_jiffies();
		// Halve the idle estimate for every jiffy since it was taken.
		while (time_before(this_rq->wake_stamp, now) && this_rq->wake_avg_idle) {
			this_rq->wake_stamp++;
			this_rq->wake_avg_idle >>= 1;
		}
		nr = sis_prop_budget(llc_size(), this_rq->wake_avg_idle, *avg_scan_cost);
		time = sched_clock_cpu(this_cpu);
	}

	unsigned int n = cpumask_weight(&cpus);
	for (int cpu = target + 1, seen = 0; (unsigned int)seen < n; cpu++) {
		if (cpu >= (int)nr_cpu_ids)
			cpu = 0;
		if (!cpumask_test_cpu((unsigned int)cpu, &cpus))
			continue;
		seen++;
		if (!--nr)
			return -1;
		if (idle_candidate(cpu)) {
			found = cpu;
			break;
		}
	}

	if (SCHED_FEAT_SIS_PROP) {
		u64 t = sched_clock_cpu(this_cpu) - time;
		this_rq->wake_avg_idle -= t < this_rq->wake_avg_idle ? t : this_rq->wake_avg_idle;
		*avg_scan_cost = scan_cost_update(*avg_scan_cost, t);
	}
	return found;
}

int select_idle_sibling(task_struct *p, int prev, int target)
{
	if (idle_candidate(target))
		return target;
	if (prev != target && cpus_share_cache(prev, target) && idle_candidate(prev))
		return prev;

	// A per-CPU kernel thread woke us where it finished its work: stack
	// the wakee there.
	task_struct *waker = current;
	if ((waker->flags & TF_KTHREAD) && waker->nr_cpus_allowed == 1 && in_task() &&
	    prev == (int)smp_processor_id() && cpu_rq(prev)->nr_running <= 1)
		return prev;

	int recent = p->recent_used_cpu;
	p->recent_used_cpu = prev;
	if (recent != prev && recent != target && recent >= 0 && recent < (int)nr_cpu_ids &&
	    cpus_share_cache(recent, target) && idle_candidate(recent) &&
	    cpumask_test_cpu((unsigned int)recent, p->cpus_ptr)) {
		p->recent_used_cpu = prev;
		return recent;
	}

	int i = select_idle_cpu(p, target);
	return i >= 0 ? i : target;
}

// Fork and exec: the idlest allowed CPU. An idle one first, the most
// recently idled among them; else the least loaded.
int find_idlest_cpu(task_struct *p, int cpu, int prev_cpu)
{
	int least_loaded = -1, shallowest = -1;
	unsigned long min_load = ~0UL;
	u64 latest_idle = 0;
	cpumask_t cpus;

	if (!cpumask_and(&cpus, cpu_active_mask, p->cpus_ptr))
		return prev_cpu;
	int i;
	for_each_cpu(i, &cpus) {
		if (sched_idle_cpu(i))
			return i;
		if (idle_cpu(i)) {
			u64 stamp = cpu_rq(i)->idle_stamp;
			if (shallowest < 0 || stamp > latest_idle) {
				latest_idle = stamp;
				shallowest = i;
			}
		} else if (shallowest < 0) {
			unsigned long load = cpu_load(cpu_rq(i));
			if (load < min_load) {
				min_load = load;
				least_loaded = i;
			}
		}
	}
	if (shallowest >= 0)
		return shallowest;
	return least_loaded >= 0 ? least_loaded : cpu;
}

} // namespace

// No energy model, no perf domains: energy-aware placement never applies.
int find_energy_efficient_cpu(task_struct *, int, bool) { return -1; }

int select_task_rq_fair(task_struct *p, int prev_cpu, int wake_flags)
{
	bool sync = (wake_flags & WF_SYNC) && !(current->flags & TF_EXITING);
	int cpu = (int)smp_processor_id();
	int new_cpu = prev_cpu;
	int sd_flag = wake_flags & 0xF;
	bool want_affine = false;

	if (wake_flags & WF_TTWU) {
		record_wakee(p);
		want_affine = !wake_wide(p) && cpumask_test_cpu((unsigned int)cpu, p->cpus_ptr);
		// The one domain has SD_WAKE_AFFINE and spans prev_cpu.
		if (want_affine) {
			if (cpu != prev_cpu)
				new_cpu = wake_affine(p, cpu, prev_cpu, sync);
			return select_idle_sibling(p, prev_cpu, new_cpu);
		}
		// Not affine: the domain does not balance on wake-up.
		return select_idle_sibling(p, prev_cpu, new_cpu);
	}
	if (sd_flag & (WF_FORK | WF_EXEC))
		return find_idlest_cpu(p, cpu, prev_cpu);
	return new_cpu;
}

} // namespace zorka
