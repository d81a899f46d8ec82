// The running CPU's number, and cross-CPU function calls (kernel/smp.cpp).
//
// The CPU number. Host tests run each thread as a CPU of its own choosing.
#pragma once

#include <zorka/config.h>
#include <zorka/smp_types.h>

namespace zorka {

#ifdef ZORKA_HOST
inline thread_local unsigned int host_cpu_id = 0;
inline unsigned int raw_smp_processor_id() { return host_cpu_id; }
#else
// Each CPU's copy of cpu_number holds its number; TPIDR_EL1 is the CPU's
// per-CPU offset (0, the static copy, until the areas are set up).
extern int cpu_number;
inline unsigned int raw_smp_processor_id()
{
	unsigned long off;
	__asm__ __volatile__("mrs %0, tpidr_el1" : "=r"(off));
	return (unsigned int)*(const volatile int *)((unsigned long)&cpu_number + off);
}
#endif

inline unsigned int smp_processor_id() { return raw_smp_processor_id(); }

struct cpumask;

using smp_call_func_t = void (*)(void *info);
using smp_cond_func_t = bool (*)(int cpu, void *info);

// A request to run `func(info)` on another CPU, queued on that CPU's call
// queue. CSD_FLAG_LOCK in the node's flags says the record is in use: the
// target clears it after a synchronous function returns, before an
// asynchronous one runs. Aligned to its size so a record never straddles
// two cache lines.
struct alignas(32) __call_single_data {
	__call_single_node node;
	smp_call_func_t func;
	void *info;
};
using call_single_data_t = __call_single_data;
static_assert(sizeof(call_single_data_t) == 32);

#define CSD_INIT(_func, _info) \
	::zorka::call_single_data_t { .node = {}, .func = (_func), .info = (_info) }

// Flags of the many-CPU call: wait for completion; also run on this CPU.
constexpr unsigned int SCF_WAIT = 1U << 0;
constexpr unsigned int SCF_RUN_LOCAL = 1U << 1;

// Runs `func(info)` on `cpu` (at once, interrupts off, when it is this CPU);
// with `wait`, returns after it has run. 0, or -ENXIO for a CPU that is out
// of range or offline.
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
// Queues a caller-owned record (func and info set) without waiting: -EBUSY
// while the record's previous use has not started yet, -ENXIO as above.
int smp_call_function_single_async(int cpu, call_single_data_t *csd);
// Every online CPU of `mask` but this one (preemption disabled by caller).
void smp_call_function_many(const cpumask *mask, smp_call_func_t func, void *info, bool wait);
// The general form: SCF_* flags; `cond_func` (may be null) picks the CPUs.
void smp_call_function_many_cond(const cpumask *mask, smp_call_func_t func, void *info,
				 unsigned int scf_flags, smp_cond_func_t cond_func);
// Every other online CPU.
void smp_call_function(smp_call_func_t func, void *info, int wait);
// The CPUs of `mask` that `cond_func` accepts, this one included.
void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const cpumask *mask);
// One CPU of `mask`: this one if it is in it, else the lowest online one.
int smp_call_function_any(const cpumask *mask, smp_call_func_t func, void *info, int wait);
// Returns once every other online CPU has taken an interrupt.
void kick_all_cpus_sync();
void wake_up_all_idle_cpus();

// Queues an interrupt-work item or a task wake-up, prepared by its owner,
// on `cpu` and interrupts that CPU if its queue was empty.
void __smp_call_single_queue(int cpu, llist_node *node);
// IPI_CALL_FUNC: runs this CPU's queue (interrupts disabled).
void generic_smp_call_function_single_interrupt();
// Drains this CPU's queue: synchronous calls, then the rest, then wake-ups.
void flush_smp_call_function_queue(bool warn_cpu_offline);
// The idle loop's drain, with pending softirqs run after it.
void flush_smp_call_function_from_idle();

// Hotplug steps: "smpcfd:prepare" (and its teardown) and "smpcfd:dying".
int smpcfd_prepare_cpu(unsigned int cpu);
// Runs func(par) in process context on `cpu` and waits for its result;
// -ENXIO for a CPU that is not online.
int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys);
int smpcfd_dead_cpu(unsigned int cpu);
int smpcfd_dying_cpu(unsigned int cpu);
// Boot: every possible CPU's queue empty, the boot CPU's records made.
void call_function_init();

// Provided by the scheduler: runs the task wake-ups left on a drained call
// queue, and wakes a CPU that is idle.
void sched_ttwu_pending(void *arg);
void wake_up_if_idle(int cpu);

} // namespace zorka
