// irq_work: functions queued from anywhere (NMIs, scheduler internals) and
// run in hard-interrupt context soon afterwards.
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/irq_work.h>
#include <zorka/percpu-defs.h>
#include <zorka/preempt.h>
#include <zorka/smp.h>

namespace zorka {

namespace {

DEFINE_PER_CPU(llist_head, raised_list);
DEFINE_PER_CPU(llist_head, lazy_list);

// Claims the item: false when an earlier queueing still runs it.
bool irq_work_claim(irq_work *work)
{
	unsigned int oflags = __atomic_fetch_or(&work->node.a_flags, IRQ_WORK_CLAIMED | CSD_TYPE_IRQ_WORK,
						__ATOMIC_SEQ_CST);
	return !(oflags & IRQ_WORK_PENDING);
}

// Whether this CPU's tick is stopped: the no-HZ code answers once it exists.
bool tick_nohz_tick_stopped() { return false; }

void __irq_work_queue_local(irq_work *work)
{
	bool lazy = __atomic_load_n(&work->node.a_flags, __ATOMIC_RELAXED) & IRQ_WORK_LAZY;
	llist_head *list = lazy ? this_cpu_ptr(&lazy_list) : this_cpu_ptr(&raised_list);
	// Only the push that finds the list empty raises the interrupt.
	if (!llist_add(&work->node.llist, list))
		return;
	if (!lazy || tick_nohz_tick_stopped())
		arch_irq_work_raise();
}

void irq_work_run_list(llist_head *list)
{
	BUG_ON(!irqs_disabled());
	if (llist_empty(list))
		return;
	llist_node *llnode = llist_del_all(list);
	while (llnode) {
		llist_node *next = llnode->next;
		irq_work_single(container_of(llnode, irq_work, node.llist));
		llnode = next;
	}
}

} // namespace

bool irq_work_queue(irq_work *work)
{
	if (!irq_work_claim(work))
		return false;
	preempt_disable();
	__irq_work_queue_local(work);
	preempt_enable();
	return true;
}

bool irq_work_queue_on(irq_work *work, int cpu)
{
	WARN_ON_ONCE(cpu_is_offline((unsigned int)cpu));
	if (!irq_work_claim(work))
		return false;
	preempt_disable();
	if ((unsigned int)cpu != smp_processor_id()) {
		// Cross-CPU function calls come with the SMP work; until
		// then only this CPU runs.
		WARN_ON_ONCE(in_nmi());
		WARN_ON_ONCE(true);
	}
	__irq_work_queue_local(work);
	preempt_enable();
	return true;
}

bool irq_work_needs_cpu()
{
	llist_head *lazy = this_cpu_ptr(&lazy_list);
	if (llist_empty(lazy))
		return false;
	WARN_ON_ONCE(cpu_is_offline(smp_processor_id()));
	return true;
}

void irq_work_single(void *arg)
{
	auto *work = (irq_work *)arg;
	// PENDING is the owner's lock: clear it (and make everything the
	// claimer wrote visible) before running.
	unsigned int flags = __atomic_load_n(&work->node.a_flags, __ATOMIC_RELAXED) & ~IRQ_WORK_PENDING;
	__atomic_store_n(&work->node.a_flags, flags, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	work->func(work);

	// Free unless queued again meanwhile.
	unsigned int expected = flags;
	__atomic_compare_exchange_n(&work->node.a_flags, &expected, flags & ~IRQ_WORK_BUSY, false,
				    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

void irq_work_run()
{
	irq_work_run_list(this_cpu_ptr(&raised_list));
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

void irq_work_tick()
{
	llist_head *raised = this_cpu_ptr(&raised_list);
	if (!llist_empty(raised) && !arch_irq_work_has_interrupt())
		irq_work_run_list(raised);
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

void irq_work_sync(irq_work *work)
{
	WARN_ON_ONCE(irqs_disabled());
	while (irq_work_is_busy(work))
		cpu_relax();
}

} // namespace zorka
