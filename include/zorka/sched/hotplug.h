// The scheduler's CPU-hotplug states: "sched:starting", "sched:waitempty"
// and "sched:active".
#pragma once

namespace zorka {

struct task_struct;

int sched_cpu_starting(unsigned int cpu);
int sched_cpu_dying(unsigned int cpu);
int sched_cpu_activate(unsigned int cpu);
int sched_cpu_deactivate(unsigned int cpu);
int sched_cpu_wait_empty(unsigned int cpu);

// Last scheduler step of a dead CPU's idle task.
void idle_task_exit();
// Makes `stop` the stopper task of `cpu` (null: none).
void sched_set_stop_task(int cpu, task_struct *stop);

} // namespace zorka
