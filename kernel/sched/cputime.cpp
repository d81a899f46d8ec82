// CPU-time accounting.
#include <zorka/math64.h>
#include <zorka/preempt.h>
#include <zorka/sched/clock.h>

#include "sched.h"
#include <zorka/sched/cputime.h>

namespace zorka {

DEFINE_PER_CPU(struct kernel_cpustat, kernel_cpustat);
DEFINE_PER_CPU(struct irqtime, cpu_irqtime);
constinit u8 irqtime_enabled;

// ---- the scheduler clock ----

static constinit bool sched_clock_running;

u64 sched_clock_cpu(int cpu)
{
	if (!READ_ONCE(sched_clock_running))
		return 0;
	return local_clock();
}

void sched_clock_init()
{
	WRITE_ONCE(sched_clock_running, true);
}

u64 running_clock()
{
	return local_clock();
}

// ---- interrupt time ----

void enable_sched_clock_irqtime()
{
	WRITE_ONCE(irqtime_enabled, 1);
}

void disable_sched_clock_irqtime()
{
	WRITE_ONCE(irqtime_enabled, 0);
}

u64 irq_time_read(int cpu)
{
	irqtime *irqtime = &per_cpu(cpu_irqtime, cpu);
	unsigned int seq;
	u64 total;

	do {
		seq = read_seqcount_begin(&irqtime->sync);
		total = irqtime->total;
	} while (read_seqcount_retry(&irqtime->sync, seq));
	return total;
}

static void irqtime_account_delta(irqtime *irqtime, u64 delta, cpu_usage_stat idx)
{
	kcpustat_this_cpu->cpustat[idx] += delta;
	write_seqcount_begin(&irqtime->sync);
	irqtime->total += delta;
	irqtime->tick_delta += delta;
	write_seqcount_end(&irqtime->sync);
}

void irqtime_account_irq(task_struct *curr, unsigned int offset)
{
	irqtime *irqtime = this_cpu_ptr(&cpu_irqtime);
	unsigned int pc;
	s64 delta;
	int cpu;

	if (!READ_ONCE(irqtime_enabled))
		return;
	cpu = (int)smp_processor_id();
	delta = (s64)(sched_clock_cpu(cpu) - irqtime->irq_start_time);
	irqtime->irq_start_time += delta;
	pc = (preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK)) - offset;

	// The context being left is charged; time in the soft-interrupt
	// thread stays with that thread (no such thread yet).
	if (pc & HARDIRQ_MASK)
		irqtime_account_delta(irqtime, (u64)delta, CPUTIME_IRQ);
	else if (pc & SOFTIRQ_OFFSET)
		irqtime_account_delta(irqtime, (u64)delta, CPUTIME_SOFTIRQ);
}

// ---- charging time ----

static inline void task_group_account_field(task_struct *p, cpu_usage_stat index, u64 tmp)
{
	kcpustat_this_cpu->cpustat[index] += tmp;
}

void account_user_time(task_struct *p, u64 cputime)
{
	p->utime += cputime;
	task_group_account_field(p, task_nice(p) > 0 ? CPUTIME_NICE : CPUTIME_USER, cputime);
}

void account_guest_time(task_struct *p, u64 cputime)
{
	u64 *cpustat = kcpustat_this_cpu->cpustat;

	p->utime += cputime;
	p->gtime += cputime;
	if (task_nice(p) > 0) {
		task_group_account_field(p, CPUTIME_NICE, cputime);
		cpustat[CPUTIME_GUEST_NICE] += cputime;
	} else {
		task_group_account_field(p, CPUTIME_USER, cputime);
		cpustat[CPUTIME_GUEST] += cputime;
	}
}

void account_system_index_time(task_struct *p, u64 cputime, cpu_usage_stat index)
{
	p->stime += cputime;
	task_group_account_field(p, index, cputime);
}

void account_system_time(task_struct *p, int hardirq_offset, u64 cputime)
{
	cpu_usage_stat index;

	if ((preempt_count() & HARDIRQ_MASK) - (unsigned int)hardirq_offset)
		index = CPUTIME_IRQ;
	else if (preempt_count() & SOFTIRQ_OFFSET)
		index = CPUTIME_SOFTIRQ;
	else
		index = CPUTIME_SYSTEM;
	account_system_index_time(p, cputime, index);
}

void account_steal_time(u64 cputime)
{
	kcpustat_this_cpu->cpustat[CPUTIME_STEAL] += cputime;
}

void account_idle_time(u64 cputime)
{
	u64 *cpustat = kcpustat_this_cpu->cpustat;

	if (READ_ONCE(this_rq()->nr_iowait) > 0)
		cpustat[CPUTIME_IOWAIT] += cputime;
	else
		cpustat[CPUTIME_IDLE] += cputime;
}

// Interrupt time not yet taken out of tick accounting, at most maxtime.
// There is no paravirtual steal clock here.
static u64 account_other_time(u64 max)
{
	irqtime *irqtime = this_cpu_ptr(&cpu_irqtime);
	u64 accounted = irqtime->tick_delta < max ? irqtime->tick_delta : max;

	irqtime->tick_delta -= accounted;
	return accounted;
}

static void irqtime_account_process_tick(task_struct *p, int user_tick, int ticks)
{
	u64 other, cputime = TICK_NSEC * (u64)ticks;

	// Time the interrupts already charged is not the task's.
	other = account_other_time(~0ULL);
	if (other >= cputime)
		return;
	cputime -= other;

	if (user_tick)
		account_user_time(p, cputime);
	else if (p == this_rq()->idle)
		account_idle_time(cputime);
	else
		account_system_index_time(p, cputime, CPUTIME_SYSTEM);
}

void account_process_tick(task_struct *p, int user_tick)
{
	if (READ_ONCE(irqtime_enabled)) {
		irqtime_account_process_tick(p, user_tick, 1);
		return;
	}
	if (user_tick)
		account_user_time(p, TICK_NSEC);
	else if (p != this_rq()->idle || (preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK)) != HARDIRQ_OFFSET)
		account_system_time(p, HARDIRQ_OFFSET, TICK_NSEC);
	else
		account_idle_time(TICK_NSEC);
}

void account_idle_ticks(unsigned long ticks)
{
	if (READ_ONCE(irqtime_enabled)) {
		irqtime_account_process_tick(this_rq()->curr, 0, (int)ticks);
		return;
	}
	account_idle_time(TICK_NSEC * ticks);
}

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
