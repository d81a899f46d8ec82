// The per-CPU stopper: work that runs on one CPU above every task.
#pragma once

#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

using cpu_stop_fn_t = int (*)(void *arg);

struct cpu_stop_done;

struct cpu_stop_work {
	list_head list;
	cpu_stop_fn_t fn;
	unsigned long caller;
	void *arg;
	cpu_stop_done *done;
};

// Queues fn(arg) on cpu's stopper without waiting; false when that
// stopper is disabled, and then fn does not run. work_buf stays the
// caller's until fn has run.
bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, cpu_stop_work *work_buf);

} // namespace zorka
