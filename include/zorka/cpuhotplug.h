// CPU hotplug states.
//
// First form until CPUs can come and go: states record their callbacks;
// registration runs the start-up callback on the online CPUs when asked,
// and cpuhp_cpu_down() (the least of taking a CPU away) marks a CPU offline
// and runs the tear-down callbacks from the highest state down.
#pragma once

#include <zorka/cpu.h>

namespace zorka {

enum cpuhp_state : int {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_SOFTIRQ_DEAD = 16,
	CPUHP_PERCPU_CNT_DEAD = 31,
	CPUHP_AP_IRQ_GIC_STARTING = 96,
	CPUHP_AP_ONLINE_DYN = 192,
	CPUHP_AP_ONLINE_DYN_END = 222,
	CPUHP_ONLINE = 235,
};

using cpuhp_callback_t = int (*)(unsigned int cpu);

// The state number (the one given, or a free dynamic one for
// CPUHP_AP_ONLINE_DYN), or a negative error. With `invoke`, `startup` has
// run on every online CPU. The caller holds cpus_read_lock().
int __cpuhp_setup_state_cpuslocked(cpuhp_state state, const char *name, bool invoke,
				   cpuhp_callback_t startup, cpuhp_callback_t teardown,
				   bool multi_instance);

inline int cpuhp_setup_state(cpuhp_state state, const char *name, cpuhp_callback_t startup,
			     cpuhp_callback_t teardown)
{
	cpus_read_lock();
	int ret = __cpuhp_setup_state_cpuslocked(state, name, true, startup, teardown, false);
	cpus_read_unlock();
	return ret;
}

inline int cpuhp_setup_state_nocalls(cpuhp_state state, const char *name, cpuhp_callback_t startup,
				     cpuhp_callback_t teardown)
{
	cpus_read_lock();
	int ret = __cpuhp_setup_state_cpuslocked(state, name, false, startup, teardown, false);
	cpus_read_unlock();
	return ret;
}

// Removes a state's callbacks (without running them).
void __cpuhp_remove_state(cpuhp_state state, bool invoke);

// Takes `cpu` offline and runs the tear-down callbacks for it.
void cpuhp_cpu_down(unsigned int cpu);

} // namespace zorka
