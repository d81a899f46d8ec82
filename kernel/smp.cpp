// Cross-CPU function calls.
//
// Each CPU has a lock-free call queue. A caller locks a record (the
// CSD_FLAG_LOCK bit of its flags), fills it and pushes it on the target's
// queue; only the push that finds the queue empty sends IPI_CALL_FUNC, since
// a non-empty queue already has an interrupt on its way. The target drains
// the whole queue with interrupts disabled and hands each record back by
// clearing its lock bit (release), which the waiting caller reads (acquire).
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <uapi/zorka/errno.h>
#include <zorka/atomic.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/interrupt.h>
#include <zorka/irq_work.h>
#include <zorka/panic.h>
#include <zorka/percpu-defs.h>
#include <zorka/percpu.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/smp.h>
#include <zorka/workqueue.h>
#include <zorka/completion.h>

namespace zorka {

// Each CPU's call queue (host tests watch it fill).
DEFINE_PER_CPU(llist_head, call_single_queue);

namespace {

// The record this CPU uses for its calls to one target CPU.
struct cfd_percpu {
	call_single_data_t csd;
};

// This CPU's state for calls to many CPUs at once.
struct call_function_data {
	cfd_percpu *pcpu; // per-CPU: one record per target
	struct cpumask cpumask;
	struct cpumask cpumask_ipi;
};

DEFINE_PER_CPU(call_function_data, cfd_data);
// The record of non-waiting single calls.
DEFINE_PER_CPU(call_single_data_t, csd_data);

// The offline-CPU warning is given once per boot.
constinit bool csd_offline_warned = false;

unsigned int csd_flags(const call_single_data_t *csd)
{
	return __atomic_load_n(&csd->node.a_flags, __ATOMIC_RELAXED);
}

unsigned int CSD_TYPE(const call_single_data_t *csd) { return csd_flags(csd) & CSD_FLAG_TYPE_MASK; }

void csd_lock_wait(call_single_data_t *csd)
{
	while (__atomic_load_n(&csd->node.a_flags, __ATOMIC_ACQUIRE) & CSD_FLAG_LOCK)
		cpu_relax();
}

void csd_lock(call_single_data_t *csd)
{
	csd_lock_wait(csd);
	__atomic_store_n(&csd->node.a_flags, csd_flags(csd) | CSD_FLAG_LOCK, __ATOMIC_RELAXED);
	// The lock bit before the fields the caller fills next.
	smp_wmb();
}

void csd_unlock(call_single_data_t *csd)
{
	WARN_ON(!(csd_flags(csd) & CSD_FLAG_LOCK));
	// Everything the function did is visible before the record is free.
	__atomic_store_n(&csd->node.a_flags, 0U, __ATOMIC_RELEASE);
}

void send_call_function_single_ipi(int cpu) { arch_send_call_function_single_ipi(cpu); }

bool cpu_valid_online(int cpu) { return (unsigned int)cpu < nr_cpu_ids && cpu_online((unsigned int)cpu); }

// Runs a locked record on `cpu`: at once on this CPU, else through the
// target's queue.
int generic_exec_single(int cpu, call_single_data_t *csd)
{
	if ((unsigned int)cpu == smp_processor_id()) {
		smp_call_func_t func = csd->func;
		void *info = csd->info;
		unsigned long flags;

		csd_unlock(csd);
		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
		return 0;
	}

	if (!cpu_valid_online(cpu)) {
		csd_unlock(csd);
		return -ENXIO;
	}

	__smp_call_single_queue(cpu, &csd->node.llist);
	return 0;
}

void do_nothing(void *) {}

call_single_data_t *node_csd(llist_node *node) { return container_of(node, call_single_data_t, node.llist); }

void warn_offline_entries(llist_node *entry)
{
	WARN(1, "IPI on offline CPU %d\n", (int)smp_processor_id());
	for (llist_node *n = entry; n; n = n->next) {
		call_single_data_t *csd = node_csd(n);
		unsigned int type = CSD_TYPE(csd);
		if (type == CSD_TYPE_ASYNC || type == CSD_TYPE_SYNC || type == CSD_TYPE_IRQ_WORK)
			pr_warn("smp: IPI callback %pS sent to offline CPU\n", (void *)csd->func);
		else if (type == CSD_TYPE_TTWU)
			pr_warn("smp: IPI task-wakeup sent to offline CPU\n");
		else
			pr_warn("smp: IPI callback, unknown type %d, sent to offline CPU\n", (int)type);
	}
}

} // namespace

void __smp_call_single_queue(int cpu, llist_node *node)
{
	// The push that finds the queue empty owes the interrupt; the others
	// ride on it.
	if (llist_add(node, per_cpu_ptr(&call_single_queue, (unsigned int)cpu)))
		send_call_function_single_ipi(cpu);
}

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	call_single_data_t csd_stack = {
		.node = { .llist = {}, .u_flags = CSD_FLAG_LOCK | CSD_TYPE_SYNC, .src = 0, .dst = 0 },
		.func = nullptr,
		.info = nullptr,
	};
	call_single_data_t *csd;

	preempt_disable();
	unsigned int this_cpu = smp_processor_id();

	// Waiting with interrupts off can deadlock against a CPU that waits
	// for us the same way; interrupt handlers may not wait at all.
	WARN_ON_ONCE(cpu_online(this_cpu) && irqs_disabled() && !oops_in_progress);
	WARN_ON_ONCE(!in_task());

	csd = &csd_stack;
	if (!wait) {
		csd = this_cpu_ptr(&csd_data);
		csd_lock(csd);
	}
	csd->func = func;
	csd->info = info;

	int err = generic_exec_single(cpu, csd);

	if (wait)
		csd_lock_wait(csd);

	preempt_enable();
	return err;
}

int smp_call_function_single_async(int cpu, call_single_data_t *csd)
{
	int err;

	preempt_disable();
	if (csd_flags(csd) & CSD_FLAG_LOCK) {
		err = -EBUSY;
	} else {
		__atomic_store_n(&csd->node.a_flags, CSD_FLAG_LOCK, __ATOMIC_RELAXED);
		smp_wmb();
		err = generic_exec_single(cpu, csd);
	}
	preempt_enable();
	return err;
}

void smp_call_function_many_cond(const cpumask *mask, smp_call_func_t func, void *info,
				 unsigned int scf_flags, smp_cond_func_t cond_func)
{
	bool wait = scf_flags & SCF_WAIT;
	unsigned int this_cpu = smp_processor_id();
	call_function_data *cfd = nullptr;
	int nr_cpus = 0, last_cpu = -1;

	WARN_ON_ONCE(!in_task());

	bool run_local = (scf_flags & SCF_RUN_LOCAL) && cpumask_test_cpu(this_cpu, mask);

	unsigned int cpu = cpumask_first_and(mask, cpu_online_mask);
	if (cpu == this_cpu)
		cpu = cpumask_next_and((int)cpu, mask, cpu_online_mask);
	bool run_remote = cpu < nr_cpu_ids;

	if (run_remote) {
		cfd = this_cpu_ptr(&cfd_data);
		cpumask_and(&cfd->cpumask, mask, cpu_online_mask);
		__cpumask_clear_cpu(this_cpu, &cfd->cpumask);
		cpumask_clear(&cfd->cpumask_ipi);

		int c;
		for_each_cpu(c, &cfd->cpumask) {
			call_single_data_t *csd = &per_cpu_ptr(cfd->pcpu, (unsigned int)c)->csd;

			// A refused CPU stays in the mask: its record is free
			// or still owned by an earlier call, either way
			// safe to wait for.
			if (cond_func && !cond_func(c, info))
				continue;

			csd_lock(csd);
			if (wait)
				__atomic_store_n(&csd->node.a_flags, csd_flags(csd) | CSD_TYPE_SYNC,
						 __ATOMIC_RELAXED);
			csd->func = func;
			csd->info = info;
			if (llist_add(&csd->node.llist, per_cpu_ptr(&call_single_queue, (unsigned int)c))) {
				__cpumask_set_cpu((unsigned int)c, &cfd->cpumask_ipi);
				nr_cpus++;
				last_cpu = c;
			}
		}

		// One interrupt to a whole mask beats several to single CPUs.
		if (nr_cpus == 1)
			send_call_function_single_ipi(last_cpu);
		else if (nr_cpus > 1)
			arch_send_call_function_ipi_mask(&cfd->cpumask_ipi);
	}

	if (run_local && (!cond_func || cond_func((int)this_cpu, info))) {
		unsigned long flags;
		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
	}

	if (run_remote && wait) {
		int c;
		for_each_cpu(c, &cfd->cpumask)
			csd_lock_wait(&per_cpu_ptr(cfd->pcpu, (unsigned int)c)->csd);
	}
}

void smp_call_function_many(const cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	smp_call_function_many_cond(mask, func, info, wait ? SCF_WAIT : 0, nullptr);
}

void smp_call_function(smp_call_func_t func, void *info, int wait)
{
	preempt_disable();
	smp_call_function_many(cpu_online_mask, func, info, wait & 1);
	preempt_enable();
}

void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const cpumask *mask)
{
	unsigned int scf_flags = SCF_RUN_LOCAL;
	if (wait)
		scf_flags |= SCF_WAIT;

	preempt_disable();
	smp_call_function_many_cond(mask, func, info, scf_flags, cond_func);
	preempt_enable();
}

int smp_call_function_any(const cpumask *mask, smp_call_func_t func, void *info, int wait)
{
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	// With no online CPU in the mask this is out of range: -ENXIO below.
	if (!cpumask_test_cpu(cpu, mask))
		cpu = cpumask_first_and(mask, cpu_online_mask);
	int ret = smp_call_function_single((int)cpu, func, info, wait);
	preempt_enable();
	return ret;
}

void kick_all_cpus_sync()
{
	// Whatever was written before is seen by the interrupted CPUs.
	smp_mb();
	smp_call_function(do_nothing, nullptr, 1);
}

void wake_up_all_idle_cpus()
{
	preempt_disable();
	int cpu;
	for_each_online_cpu(cpu) {
		if ((unsigned int)cpu != smp_processor_id())
			wake_up_if_idle(cpu);
	}
	preempt_enable();
}

void flush_smp_call_function_queue(bool warn_cpu_offline)
{
	llist_node *entry = llist_del_all(this_cpu_ptr(&call_single_queue));
	entry = llist_reverse_order(entry);

	if (unlikely(warn_cpu_offline && entry && !cpu_online(smp_processor_id()) &&
		     !__atomic_exchange_n(&csd_offline_warned, true, __ATOMIC_RELAXED)))
		warn_offline_entries(entry);

	// Synchronous calls first: their callers are spinning. The record is
	// unlocked only after the function has returned.
	llist_node *prev = nullptr;
	for (llist_node *n = entry, *next; n; n = next) {
		next = n->next;
		call_single_data_t *csd = node_csd(n);
		if (CSD_TYPE(csd) != CSD_TYPE_SYNC) {
			prev = n;
			continue;
		}
		if (prev)
			prev->next = next;
		else
			entry = next;
		csd->func(csd->info);
		csd_unlock(csd);
	}
	if (!entry)
		return;

	// Then everything but task wake-ups, in arrival order.
	prev = nullptr;
	for (llist_node *n = entry, *next; n; n = next) {
		next = n->next;
		call_single_data_t *csd = node_csd(n);
		unsigned int type = CSD_TYPE(csd);
		if (type == CSD_TYPE_TTWU) {
			prev = n;
			continue;
		}
		if (prev)
			prev->next = next;
		else
			entry = next;
		if (type == CSD_TYPE_ASYNC) {
			smp_call_func_t func = csd->func;
			void *info = csd->info;
			// The owner may reuse the record from here on.
			csd_unlock(csd);
			func(info);
		} else if (type == CSD_TYPE_IRQ_WORK) {
			irq_work_single(container_of(n, irq_work, node.llist));
		}
	}

	// What is left is task wake-ups.
	if (entry)
		sched_ttwu_pending(entry);
}

void generic_smp_call_function_single_interrupt() { flush_smp_call_function_queue(true); }

// The architecture's IPI_CALL_FUNC handler.
void generic_smp_call_function_interrupt() { generic_smp_call_function_single_interrupt(); }

void flush_smp_call_function_from_idle()
{
	if (llist_empty(this_cpu_ptr(&call_single_queue)))
		return;

	unsigned long flags;
	local_irq_save(flags);
	flush_smp_call_function_queue(true);
	if (local_softirq_pending() && !in_interrupt())
		do_softirq();
	local_irq_restore(flags);
}

int smpcfd_prepare_cpu(unsigned int cpu)
{
	call_function_data *cfd = per_cpu_ptr(&cfd_data, cpu);

	static_assert(alignof(cfd_percpu) == sizeof(cfd_percpu));
	cfd->pcpu = alloc_percpu(cfd_percpu);
	if (!cfd->pcpu)
		return -ENOMEM;
	return 0;
}

int smpcfd_dead_cpu(unsigned int cpu)
{
	call_function_data *cfd = per_cpu_ptr(&cfd_data, cpu);

	free_percpu(cfd->pcpu);
	cfd->pcpu = nullptr;
	return 0;
}

int smpcfd_dying_cpu(unsigned int)
{
	// Work queued to this CPU whose interrupt it will never take: run it
	// here, and this CPU's pending interrupt work too.
	flush_smp_call_function_queue(false);
	irq_work_run();
	return 0;
}

namespace {

// A process-context call, on the caller's stack.
struct smp_call_on_cpu_struct {
	work_struct work;
	completion done;
	int (*func)(void *);
	void *data;
	int ret;
	int cpu;
};

void smp_call_on_cpu_callback(work_struct *work)
{
	auto *sscs = container_of(work, smp_call_on_cpu_struct, work);
	sscs->ret = sscs->func(sscs->data);
	complete(&sscs->done);
}

} // namespace

// Runs func(par) in process context on `cpu`, through a work item bound to
// it, and returns its result. `phys` (the physical CPU) changes nothing
// here.
int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys)
{
	if (cpu >= nr_cpu_ids || !cpu_online(cpu))
		return -ENXIO;
	smp_call_on_cpu_struct sscs = {};
	INIT_WORK(&sscs.work, smp_call_on_cpu_callback);
	init_completion(&sscs.done);
	sscs.func = func;
	sscs.data = par;
	sscs.cpu = phys ? (int)cpu : -1;
	queue_work_on((int)cpu, system_wq, &sscs.work);
	wait_for_completion(&sscs.done);
	return sscs.ret;
}

void call_function_init()
{
	int i;
	for_each_possible_cpu(i)
		init_llist_head(per_cpu_ptr(&call_single_queue, (unsigned int)i));

	smpcfd_prepare_cpu(smp_processor_id());
}

#ifdef ZORKA_HOST
// The host tests link no scheduler core (a test may bring its own): no
// task wake-up is queued there, and no CPU idles.
__weak void sched_ttwu_pending(void *arg) { WARN_ON_ONCE(arg); }
__weak void wake_up_if_idle(int) {}
#endif

} // namespace zorka
