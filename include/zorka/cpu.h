// CPU hotplug exclusion.
//
// First form until CPUs can come and go: secondary CPUs are never brought up
// or taken down, so holding off hotplug takes nothing.
#pragma once

namespace zorka {

void cpus_read_lock();
void cpus_read_unlock();

struct task_struct;
enum cpuhp_state : int;

// The most CPUs brought up at boot ("maxcpus", "nosmp").
extern unsigned int setup_max_cpus;
// Brings up the secondary CPUs at boot.
void smp_init();
void bringup_nonboot_cpus(unsigned int max_cpus);
int cpu_up(unsigned int cpu, cpuhp_state target);
// Called by a starting CPU with interrupts off, and by every CPU as it
// enters its idle loop.
void notify_cpu_starting(unsigned int cpu);
void cpuhp_online_idle(cpuhp_state state);
// Per-CPU idle tasks and the CPU-death hand-shake.
task_struct *idle_thread_get(unsigned int cpu);
void idle_threads_init();
bool cpu_report_death();
bool cpu_wait_death(unsigned int cpu, int seconds);

} // namespace zorka
