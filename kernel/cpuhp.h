// Between the hotplug state machine (cpu.cpp) and the code that starts and
// stops CPUs and runs their hotplug threads (cpuhp_bringup.cpp).
#pragma once

#include <zorka/cpuhotplug.h>

namespace zorka {

struct task_struct;

// Walks `cpu` towards `target` in its hotplug thread; on failure the
// thread walks back to where it started. 0 or the error.
int cpuhp_kick_ap(unsigned int cpu, cpuhp_state target);
// Waits for the CPU's thread or the CPU itself to finish a walk upwards
// (`bringup`) or downwards.
void cpuhp_wait_ap(unsigned int cpu, bool bringup);
task_struct *cpuhp_thread_of(unsigned int cpu);

// The hotplug thread "cpuhp/%u".
int cpuhp_should_run(unsigned int cpu);
void cpuhp_thread_fun(unsigned int cpu);
void cpuhp_create(unsigned int cpu);
task_struct **cpuhp_thread_store();

// On the target CPU: the dying steps (inside stop-machine), reaching the
// idle loop, leaving the kernel.
int cpuhp_run_dying_steps(unsigned int cpu);
void cpuhp_ap_reached_idle(unsigned int cpu);
void cpuhp_ap_report_dead(unsigned int cpu);
// Completes the controller's wait for `record` (cpuhp_ap_record()) from
// another CPU.
void cpuhp_complete_idle_dead(void *record);
void *cpuhp_ap_record(unsigned int cpu);

} // namespace zorka
