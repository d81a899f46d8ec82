// CPU power-management notifications: a CPU (or the last CPU of a cluster)
// about to enter a low-power state that loses its register context tells
// the owners of per-CPU hardware context (FP/SIMD, the interrupt controller's
// CPU interface, the timer) to save it, and to restore it afterwards.
#pragma once

#include <zorka/notifier.h>

namespace zorka {

enum cpu_pm_event : unsigned long {
	CPU_PM_ENTER = 0,
	CPU_PM_ENTER_FAILED = 1,
	CPU_PM_EXIT = 2,
	CPU_CLUSTER_PM_ENTER = 3,
	CPU_CLUSTER_PM_ENTER_FAILED = 4,
	CPU_CLUSTER_PM_EXIT = 5,
};

// Always 0.
int cpu_pm_register_notifier(notifier_block *nb);
// 0, or -ENOENT for a block that was not registered.
int cpu_pm_unregister_notifier(notifier_block *nb);

// Called on the CPU concerned with interrupts disabled. A refused enter
// has told the blocks before the refusing one ENTER_FAILED and returns the
// refusal's error; the caller then stays up and does not call exit.
int cpu_pm_enter();
int cpu_pm_exit();
int cpu_cluster_pm_enter();
int cpu_cluster_pm_exit();

// System suspend and resume of the last running CPU.
int cpu_pm_suspend();
void cpu_pm_resume();

} // namespace zorka
