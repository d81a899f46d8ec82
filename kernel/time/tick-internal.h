// What the time code needs of its neighbours: the softirq layer, the
// scheduler, RCU, irq_work and POSIX CPU timers. Their owners define these;
// until they exist, kernel/time/sched_hooks.cpp and kernel/time/irq_hooks.cpp
// hold weak stand-ins.
#pragma once

#include <zorka/types.h>

namespace zorka {

struct task_struct;
struct cpumask;

// The mask holding only `cpu`.
const cpumask *tick_cpumask_of(unsigned int cpu);

// Softirq vectors used here.
constexpr unsigned int TIMER_SOFTIRQ = 1;
constexpr unsigned int HRTIMER_SOFTIRQ = 8;
constexpr unsigned int RCU_SOFTIRQ = 9;

struct softirq_action {
	void (*action)(softirq_action *);
};

void open_softirq(int nr, void (*action)(softirq_action *));
void raise_softirq(unsigned int nr);
void raise_softirq_irqoff(unsigned int nr);
u32 local_softirq_pending();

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
void set_current_state(unsigned int state);
bool need_resched();
unsigned int nr_iowait_cpu(int cpu);
task_struct *time_current_task();
bool signal_pending_current();

// RCU, irq_work, POSIX CPU timers.
void rcu_sched_clock_irq(int user);
int rcu_needs_cpu(u64 basemono, u64 *nextevt);
void irq_work_tick();
bool irq_work_needs_cpu();
void run_posix_cpu_timers();

// Sets the current context's preemption count back (a leaking callback).
void preempt_count_set(unsigned int count);

// Whether the interrupted context was user mode, for the tick's accounting.
int tick_user_mode();

} // namespace zorka
