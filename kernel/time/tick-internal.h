// What the time code needs of its neighbours beyond the interrupt core:
// the scheduler, RCU and POSIX CPU timers. Their owners define these; until
// they exist, kernel/time/sched_hooks.cpp and kernel/time/irq_hooks.cpp hold
// weak stand-ins.
#pragma once

#include <zorka/interrupt.h>
#include <zorka/irq_work.h>
#include <zorka/preempt.h>
#include <zorka/types.h>

namespace zorka {

struct task_struct;
struct cpumask;

// The mask holding only `cpu`.
const cpumask *tick_cpumask_of(unsigned int cpu);

// Scheduler.
void scheduler_tick();
void account_process_tick(task_struct *p, int user_tick);
void account_idle_ticks(unsigned long ticks);
int wake_up_process(task_struct *p);
void calc_global_load();
void calc_load_nohz_start();
void calc_load_nohz_stop();
void nohz_balance_enter_idle(int cpu);
int get_nohz_timer_target();
// Makes an idle CPU leave idle and re-read its next event.
void wake_up_nohz_cpu(int cpu);
void schedule();
unsigned int nr_iowait_cpu(int cpu);
task_struct *time_current_task();
bool signal_pending_current();

// RCU and POSIX CPU timers.
void rcu_sched_clock_irq(int user);
int rcu_needs_cpu(u64 basemono, u64 *nextevt);
void run_posix_cpu_timers();

// Whether the interrupted context was user mode, for the tick's accounting.
int tick_user_mode();

} // namespace zorka
