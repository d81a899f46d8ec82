// CPU hotplug: the locks that keep the set of online CPUs still, bringing
// CPUs up and taking them down, and the boot-time set-up of the others.
#pragma once

#include <zorka/smpboot.h>
#include <zorka/types.h>

namespace zorka {

struct task_struct;
struct cpumask;
enum cpuhp_state : int;

// The CPU-hotplug lock: readers see a stable set of online CPUs; the one
// writer is a hotplug operation.
void cpus_read_lock();
void cpus_read_unlock();
int cpus_read_trylock();
void cpus_write_lock();
void cpus_write_unlock();
inline void lockdep_assert_cpus_held() {}

// Serialises whole hotplug operations.
void cpu_maps_update_begin();
void cpu_maps_update_done();
// While disabled (counted), bring-up and the sysfs-driven tear-down fail
// with -16.
void cpu_hotplug_disable();
void cpu_hotplug_enable();

// The current operation runs with tasks frozen (suspend, hibernation).
extern bool cpuhp_tasks_frozen;

// Bring-up and tear-down: 0 or a negative error.
int cpu_up(unsigned int cpu, cpuhp_state target);
int _cpu_up(unsigned int cpu, int tasks_frozen, cpuhp_state target);
int _cpu_down(unsigned int cpu, int tasks_frozen, cpuhp_state target);
// The online/offline operations of a CPU, by number (no CPU devices yet).
int cpu_device_up(unsigned int cpu);
int cpu_device_down(unsigned int cpu);
int add_cpu(unsigned int cpu);
int remove_cpu(unsigned int cpu);
void bringup_nonboot_cpus(unsigned int max_cpus);
int bringup_hibernate_cpu(unsigned int sleep_cpu);
void smp_shutdown_nonboot_cpus(unsigned int primary_cpu);
int freeze_secondary_cpus(int primary);
void thaw_secondary_cpus();
void arch_thaw_secondary_cpus_begin();
void arch_thaw_secondary_cpus_end();
void arch_smt_update();

// Called on the CPU coming up, with interrupts off: runs its starting steps.
void notify_cpu_starting(unsigned int cpu);
// Called by every CPU entering its idle loop.
void cpuhp_online_idle(cpuhp_state state);
// Called by a dying CPU from its idle loop, before it leaves for good.
void cpuhp_report_idle_dead();

// Boot: the hotplug threads, then the other CPUs.
void cpuhp_threads_init();
void smp_init();
// Largest number of CPUs brought up at boot ("maxcpus=", "nosmp").
extern unsigned int setup_max_cpus;
void arch_disable_smp_support();

// The architecture's side (asm/smp.h): __cpu_up, __cpu_disable,
// __cpu_die, smp_prepare_cpus, smp_cpus_done; and the dying CPU's exit
// from its idle loop.
void arch_cpu_idle_dead();

// The mitigation mode ("mitigations=").
enum cpu_mitigations_mode {
	CPU_MITIGATIONS_OFF = 0,
	CPU_MITIGATIONS_AUTO = 1,
	CPU_MITIGATIONS_AUTO_NOSMT = 2,
};
bool cpu_mitigations_off();
bool cpu_mitigations_auto_nosmt();

enum cpuhp_smt_control {
	CPU_SMT_ENABLED,
	CPU_SMT_DISABLED,
	CPU_SMT_FORCE_DISABLED,
	CPU_SMT_NOT_SUPPORTED,
	CPU_SMT_NOT_IMPLEMENTED,
};
static_assert(CPU_SMT_NOT_IMPLEMENTED == 4);
constexpr cpuhp_smt_control cpu_smt_control = CPU_SMT_NOT_IMPLEMENTED;

} // namespace zorka
