// The idle loop and the idle class: the lowest class, which only ever
// offers the CPU's idle task.
#include <zorka/cpu.h>
#include <zorka/cpuhotplug.h>
#include <zorka/smp.h>
#include <zorka/tick.h>
#include <zorka/bug.h>
#include <zorka/init.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>

#include "fair_balance.h"
#include "sched.h"

namespace zorka {

// Idle CPUs spin instead of halting while this is non-zero ("nohlt").
constinit int idle_poll_count = 0;

namespace {

int __init cpu_idle_poll_setup(char *)
{
	idle_poll_count = 1;
	return 1;
}
__setup("nohlt", cpu_idle_poll_setup);

int __init cpu_idle_nopoll_setup(char *)
{
	idle_poll_count = 0;
	return 1;
}
__setup("hlt", cpu_idle_nopoll_setup);

void cpu_idle_poll()
{
	local_irq_enable();
	while (!need_resched() && READ_ONCE(idle_poll_count))
		cpu_relax();
}

// Without a CPU-idle driver: the architecture's idle instruction, entered
// with interrupts masked so that a wake-up interrupt between the check and
// the instruction still ends the wait.
void default_idle_call()
{
	if (need_resched()) {
		local_irq_enable();
		return;
	}
#ifndef ZORKA_HOST
	__asm__ __volatile__("dsb sy\n\twfi" ::: "memory");
#endif
	local_irq_enable();
}

void do_idle()
{
	// A new-idle pass may have left the blocked load of the sleeping
	// CPUs to this CPU.
	nohz_run_idle_balance((int)smp_processor_id());
	// The tick may stop while this CPU idles.
	tick_nohz_idle_enter();
	while (!need_resched()) {
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		local_irq_disable();
		// Taken down: report and leave the kernel for good.
		if (cpu_is_offline(smp_processor_id())) {
			cpuhp_report_idle_dead();
			arch_cpu_idle_dead();
		}
		if (READ_ONCE(idle_poll_count)) {
			tick_nohz_idle_restart_tick();
			// RCU ignores this CPU until it leaves idle.
			rcu_idle_enter();
			cpu_idle_poll();
			rcu_idle_exit();
		} else {
			// No CPU-idle driver: stop the tick and wait for an
			// interrupt.
			tick_nohz_idle_stop_tick();
			rcu_idle_enter();
			default_idle_call();
			rcu_idle_exit();
		}
	}
	// Fold the request into the preemption word, restart the tick, run
	// the cross-CPU calls queued for this idle CPU, then pick.
	set_preempt_need_resched();
	tick_nohz_idle_exit();
	flush_smp_call_function_from_idle();
	schedule_idle();
}

} // namespace

void cpu_idle_poll_ctrl(bool enable)
{
	if (enable) {
		idle_poll_count++;
	} else {
		idle_poll_count--;
		WARN_ON_ONCE(idle_poll_count < 0);
	}
}

void cpu_startup_entry(int state)
{
	cpuhp_online_idle((cpuhp_state)state);
	for (;;)
		do_idle();
}

// The idle class.

namespace {

void dequeue_task_idle(rq *rq, task_struct *, int)
{
	raw_spin_rq_unlock_irq(rq);
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	raw_spin_rq_lock_irq(rq);
}

void check_preempt_curr_idle(rq *rq, task_struct *, int)
{
	resched_curr(rq);
}

void set_next_task_idle(rq *rq, task_struct *, bool)
{
	rq->sched_goidle++;
}

task_struct *pick_task_idle(rq *rq)
{
	return rq->idle;
}

task_struct *pick_next_task_idle(rq *rq)
{
	task_struct *next = rq->idle;
	set_next_task_idle(rq, next, true);
	return next;
}

void put_prev_task_idle(rq *, task_struct *) {}

int balance_idle(rq *, task_struct *, rq_flags *)
{
	WARN_ON_ONCE(1);
	return 1;
}

int select_task_rq_idle(task_struct *p, int, int)
{
	return (int)task_cpu(p);
}

void task_tick_idle(rq *, task_struct *, int) {}

void switched_to_idle(rq *, task_struct *)
{
	BUG();
}

void prio_changed_idle(rq *, task_struct *, int)
{
	BUG();
}

void update_curr_idle(rq *) {}

} // namespace

constinit const sched_class idle_sched_class = {
	.uclamp_enabled = 0,
	.enqueue_task = nullptr,
	.dequeue_task = dequeue_task_idle,
	.yield_task = nullptr,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_idle,
	.pick_next_task = pick_next_task_idle,
	.put_prev_task = put_prev_task_idle,
	.set_next_task = set_next_task_idle,
	.balance = balance_idle,
	.select_task_rq = select_task_rq_idle,
	.pick_task = pick_task_idle,
	.migrate_task_rq = nullptr,
	.task_woken = nullptr,
	.set_cpus_allowed = set_cpus_allowed_common,
	.rq_online = nullptr,
	.rq_offline = nullptr,
	.find_lock_rq = nullptr,
	.task_tick = task_tick_idle,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_idle,
	.prio_changed = prio_changed_idle,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_idle,
	.task_change_group = nullptr,
};

} // namespace zorka
