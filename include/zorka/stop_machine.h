// The per-CPU stopper: the highest-priority task of each CPU, which runs
// queued functions with every other task of that CPU held off.
#pragma once

#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

typedef int (*cpu_stop_fn_t)(void *arg);

struct cpu_stop_done;

// A queued function; the caller owns the record until the function ran.
struct cpu_stop_work {
	list_head list;
	cpu_stop_fn_t fn;
	unsigned long caller;
	void *arg;
	cpu_stop_done *done;
};

// Runs fn(arg) on cpu's stopper and waits for it: its result, or -ENOENT
// when that stopper is disabled.
int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg);
// Queues fn(arg) on cpu's stopper without waiting; false when the stopper
// is disabled (the CPU is going down).
bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, cpu_stop_work *work_buf);
// Runs fn(arg) on the stoppers of both CPUs at once and waits.
int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg);

} // namespace zorka
