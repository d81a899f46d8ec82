// Per-CPU stoppers ("migration/%u"): the highest-priority thread of each
// CPU, running queued stop functions one at a time; and stop-machine,
// running a function while every online CPU spins with interrupts off.
#pragma once

#include <zorka/atomic.h>
#include <zorka/completion.h>
#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

struct cpumask;
struct task_struct;

using cpu_stop_fn_t = int (*)(void *arg);

struct cpu_stop_done {
	atomic_t nr_todo;
	int ret;
	completion completion;
};

struct cpu_stop_work {
	list_head list;
	cpu_stop_fn_t fn;
	unsigned long caller;
	void *arg;
	cpu_stop_done *done;
};

int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg);
bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, cpu_stop_work *work_buf);
int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg);
void stop_machine_park(int cpu);
void stop_machine_unpark(int cpu);
void stop_machine_yield(const cpumask *cpumask);
void print_stop_info(const char *log_lvl, task_struct *task);

// `fn` on the CPUs of `cpus` (the first online CPU when null) while every
// online CPU spins with interrupts off: 0, the last non-zero result of
// `fn`, or -2 when no stopper took the work.
int stop_machine(cpu_stop_fn_t fn, void *data, const cpumask *cpus);
int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const cpumask *cpus);
int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const cpumask *cpus);

} // namespace zorka
