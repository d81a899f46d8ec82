// CPU-time accounting: per-CPU usage counters, tick charging, and the
// monotonic user/system split of a task's precise run time.
#pragma once

#include <zorka/percpu-defs.h>
#include <zorka/seqlock.h>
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

DECLARE_PER_CPU(struct kernel_cpustat, kernel_cpustat);
#define kcpustat_this_cpu (::zorka::this_cpu_ptr(&::zorka::kernel_cpustat))
#define kcpustat_cpu(cpu) (::zorka::per_cpu(::zorka::kernel_cpustat, (cpu)))

// Interrupt time of one CPU; `total` is published under `sync` for the
// run-queue clock of any CPU.
struct irqtime {
	u64 total;
	u64 tick_delta;
	u64 irq_start_time;
	seqcount_t sync;
};
DECLARE_PER_CPU(irqtime, cpu_irqtime);
extern u8 irqtime_enabled;

void enable_sched_clock_irqtime();
void disable_sched_clock_irqtime();
// Hard plus soft interrupt time of `cpu` so far (ns).
u64 irq_time_read(int cpu);
// At every interrupt and soft-interrupt entry and exit; offset is the
// preemption-count amount being added or removed.
void irqtime_account_irq(struct task_struct *curr, unsigned int offset);

constexpr u64 TICK_NSEC = 4000000;
constexpr unsigned int HARDIRQ_OFFSET = 0x10000;
constexpr unsigned int SOFTIRQ_OFFSET = 0x100;

void account_user_time(struct task_struct *p, u64 cputime);
void account_guest_time(struct task_struct *p, u64 cputime);
void account_system_index_time(struct task_struct *p, u64 cputime, cpu_usage_stat index);
void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime);
void account_steal_time(u64 cputime);
void account_idle_time(u64 cputime);
// From the tick: one tick of p, in user mode or not.
void account_process_tick(struct task_struct *p, int user_tick);
// From the tick-stop code, for the ticks a CPU slept through.
void account_idle_ticks(unsigned long ticks);

// The scheduler clock: 0 until sched_clock_init() at boot.
u64 sched_clock_cpu(int cpu);
void sched_clock_init();
u64 running_clock();

// stime * rtime / total without overflowing 64 bits.
u64 scale_stime(u64 stime, u64 rtime, u64 total);

void cputime_adjust(task_cputime *curr, prev_cputime *prev, u64 *ut, u64 *st);

} // namespace zorka
