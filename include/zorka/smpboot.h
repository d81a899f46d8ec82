// Per-CPU hotplug threads: one kernel thread per CPU, bound to it, parked
// while the CPU is down; and the CPUs' idle tasks and death hand-shake.
#pragma once

#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

struct task_struct;

struct smp_hotplug_thread {
	// Per-CPU slot of the CPU's thread (null: none yet).
	task_struct **store;
	list_head list;
	// Whether there is work; preemption is off, must not sleep.
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	// Optional: after creation (the thread parked and off the run queue).
	void (*create)(unsigned int cpu);
	// Optional, in the thread: on its first run, when stopped (if set up),
	// before every park while active, after every park.
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	// The owner parks and unparks the threads, not CPU hotplug.
	bool selfparking;
	// Thread name with one %u for the CPU.
	const char *thread_comm;
};

enum {
	HP_THREAD_NONE = 0,
	HP_THREAD_ACTIVE = 1,
	HP_THREAD_PARKED = 2,
};

struct smpboot_thread_data {
	unsigned int cpu;
	unsigned int status;
	smp_hotplug_thread *ht;
};

int smpboot_register_percpu_thread(smp_hotplug_thread *plug_thread);
void smpboot_unregister_percpu_thread(smp_hotplug_thread *plug_thread);

// Hotplug steps "threads:prepare" and "smpboot/threads:online".
int smpboot_create_threads(unsigned int cpu);
int smpboot_unpark_threads(unsigned int cpu);
int smpboot_park_threads(unsigned int cpu);

// Idle tasks: the boot CPU's is the start-up task, the others' are forked.
task_struct *idle_thread_get(unsigned int cpu);
void idle_thread_set_boot_cpu();
void idle_threads_init();

// CPU death hand-shake between a dying CPU and the CPU waiting for it.
enum {
	CPU_ONLINE = 0x0002,
	CPU_UP_PREPARE = 0x0003,
	CPU_DEAD = 0x0007,
	CPU_DEAD_FROZEN = 0x0008,
	CPU_POST_DEAD = 0x0009,
	CPU_BROKEN = 0x000B,
};
int cpu_report_state(int cpu);
int cpu_check_up_prepare(int cpu);
void cpu_set_state_online(int cpu);
bool cpu_wait_death(unsigned int cpu, int seconds);
bool cpu_report_death();

} // namespace zorka
