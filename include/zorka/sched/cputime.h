// CPU-time accounting: per-CPU usage counters, tick charging, and the
// monotonic user/system split of a task's precise run time.
#pragma once

#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

enum cpu_usage_stat {
	CPUTIME_USER,
	CPUTIME_NICE,
	CPUTIME_SYSTEM,
	CPUTIME_SOFTIRQ,
	CPUTIME_IRQ,
	CPUTIME_IDLE,
	CPUTIME_IOWAIT,
	CPUTIME_STEAL,
	CPUTIME_GUEST,
	CPUTIME_GUEST_NICE,
	NR_STATS,
};

struct kernel_cpustat {
	u64 cpustat[NR_STATS];
};

struct task_cputime {
	u64 stime;
	u64 utime;
	unsigned long long sum_exec_runtime;
};

// The last reported split, which later reports never go below.
struct prev_cputime {
	u64 utime;
	u64 stime;
	raw_spinlock_t lock;
};

// stime * rtime / total without overflowing 64 bits.
u64 scale_stime(u64 stime, u64 rtime, u64 total);

void cputime_adjust(task_cputime *curr, prev_cputime *prev, u64 *ut, u64 *st);

} // namespace zorka
