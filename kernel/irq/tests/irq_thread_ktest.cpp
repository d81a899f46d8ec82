// Interrupt handler threads on the machine: the handler runs in its own
// kernel thread in process context, a one-shot line stays masked until the
// thread returns, synchronize_irq waits for a running thread, free_irq
// stops the thread, forced threading adds a second thread, and the thread
// follows the line's affinity.
#include <zorka/completion.h>
#include <zorka/interrupt.h>
#include <zorka/irqdomain.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/timer.h>

#include "../internals.h"

using namespace zorka;

// A case cannot go on without `c`.
#define KT_REQUIRE(c) do {							\
	if (!(c)) {								\
		KT_FAIL("required: %s", #c);					\
		return;								\
	}									\
} while (0)

namespace {

void nop_mask(irq_data *) {}

// Routes to one CPU of the set, as an SPI router does.
int one_cpu_set_affinity(irq_data *d, const cpumask *m, bool force)
{
	unsigned int cpu = force ? cpumask_first(m) : cpumask_first_and(m, cpu_online_mask);
	if (cpu >= nr_cpu_ids)
		return -EINVAL;
	cpumask one = {};
	cpumask_set_cpu(cpu, &one);
	irq_data_update_effective_affinity(d, &one);
	return IRQ_SET_MASK_OK;
}

constexpr irq_chip make_chip()
{
	irq_chip c{};
	c.name = "thread-test";
	c.irq_mask = nop_mask;
	c.irq_unmask = nop_mask;
	c.irq_ack = nop_mask;
	c.irq_set_affinity = one_cpu_set_affinity;
	return c;
}
constinit const irq_chip test_chip = make_chip();

// What a handler saw, filled in by the handlers themselves.
struct probe {
	irq_desc *desc;
	char primary_comm[TASK_COMM_LEN];
	char thread_comm[TASK_COMM_LEN];
	bool process_context;
	bool masked_in_thread;
	unsigned int cpu;
	int runs;
	bool block;
	completion entered;
	completion release;
};

void probe_init(probe *p)
{
	memset(p, 0, sizeof(*p));
	init_completion(&p->entered);
	init_completion(&p->release);
}

irqreturn_t wake_primary(int, void *dev)
{
	auto *p = (probe *)dev;
	memcpy(p->primary_comm, current->comm, TASK_COMM_LEN);
	return IRQ_WAKE_THREAD;
}

irqreturn_t probe_thread_fn(int, void *dev)
{
	auto *p = (probe *)dev;
	memcpy(p->thread_comm, current->comm, TASK_COMM_LEN);
	p->process_context = in_task() && !irqs_disabled();
	p->masked_in_thread = irqd_irq_masked(&p->desc->irq_data_);
	p->cpu = smp_processor_id();
	p->runs++;
	complete(&p->entered);
	if (p->block)
		wait_for_completion(&p->release);
	return IRQ_HANDLED;
}

unsigned int make_line(probe *p, irq_handler_t primary, unsigned long flags)
{
	int v = irq_alloc_desc(0);
	if (v <= 0)
		return 0;
	unsigned int irq = (unsigned int)v;
	irq_set_chip_and_handler(irq, &test_chip, handle_level_irq);
	irq_clear_status_flags(irq, IRQ_NOREQUEST);
	p->desc = irq_to_desc(irq);
	if (request_threaded_irq(irq, primary, probe_thread_fn, flags, "kt", p)) {
		irq_free_desc(irq);
		return 0;
	}
	return irq;
}

void drop_line(unsigned int irq, probe *p)
{
	free_irq(irq, p);
	irq_free_desc(irq);
}

void fire(unsigned int irq)
{
	unsigned long flags;
	local_irq_save(flags);
	irq_enter();
	generic_handle_irq(irq);
	irq_exit();
	local_irq_restore(flags);
}

// Its thread function has returned and it is on its way out.
bool task_is_exiting(task_struct *t) { return READ_ONCE(t->flags) & TF_EXITING; }

} // namespace

KTEST(irq_thread, handler_runs_in_its_thread_with_the_oneshot_line_masked)
{
	probe p;
	probe_init(&p);
	unsigned int irq = make_line(&p, wake_primary, IRQF_ONESHOT);
	KT_REQUIRE(irq != 0);
	irqaction *action = p.desc->action;
	KT_REQUIRE(action->thread != nullptr);
	KT_EXPECT_TRUE(test_bit(IRQTF_READY, &action->thread_flags));

	fire(irq);
	synchronize_irq(irq);
	char want[TASK_COMM_LEN];
	snprintf(want, sizeof(want), "irq/%u-kt", irq);
	KT_EXPECT_STREQ(p.thread_comm, want);
	KT_EXPECT_TRUE(p.process_context);
	KT_EXPECT_TRUE(p.masked_in_thread);
	KT_EXPECT_EQ(p.runs, 1);
	// The thread's return ends the one-shot cycle.
	KT_EXPECT_FALSE(irqd_irq_masked(&p.desc->irq_data_));
	KT_EXPECT_EQ(p.desc->threads_oneshot, 0ul);

	// A wake-up by cookie runs the matching action's thread only.
	int other;
	irq_wake_thread(irq, &other);
	synchronize_irq(irq);
	KT_EXPECT_EQ(p.runs, 1);
	irq_wake_thread(irq, &p);
	synchronize_irq(irq);
	KT_EXPECT_EQ(p.runs, 2);
	drop_line(irq, &p);
}

namespace {

struct sync_waiter {
	unsigned int irq;
	bool started;
	bool synced;
	completion done;
};

int sync_waiter_fn(void *data)
{
	auto *w = (sync_waiter *)data;
	WRITE_ONCE(w->started, true);
	synchronize_irq(w->irq);
	WRITE_ONCE(w->synced, true);
	complete(&w->done);
	return 0;
}

} // namespace

KTEST(irq_thread, synchronize_irq_waits_for_a_running_thread)
{
	probe p;
	probe_init(&p);
	p.block = true;
	unsigned int irq = make_line(&p, wake_primary, IRQF_ONESHOT);
	KT_REQUIRE(irq != 0);

	fire(irq);
	wait_for_completion(&p.entered);
	KT_EXPECT_FALSE(synchronize_hardirq(irq));

	sync_waiter w = {};
	w.irq = irq;
	init_completion(&w.done);
	task_struct *t = kthread_run(sync_waiter_fn, &w, "kt-sync");
	KT_REQUIRE(!IS_ERR(t));
	while (!READ_ONCE(w.started))
		msleep(1);
	// Plenty of chances for a waiter that does not wait to get through.
	for (int i = 0; i < 10; i++)
		msleep(2);
	KT_EXPECT_FALSE(READ_ONCE(w.synced));
	KT_EXPECT_TRUE(irqd_irq_masked(&p.desc->irq_data_));

	complete(&p.release);
	wait_for_completion(&w.done);
	KT_EXPECT_TRUE(READ_ONCE(w.synced));
	KT_EXPECT_FALSE(irqd_irq_masked(&p.desc->irq_data_));
	KT_EXPECT_TRUE(synchronize_hardirq(irq));
	drop_line(irq, &p);
}

KTEST(irq_thread, free_irq_stops_the_thread_after_a_run_it_owes)
{
	probe p;
	probe_init(&p);
	unsigned int irq = make_line(&p, wake_primary, IRQF_ONESHOT);
	KT_REQUIRE(irq != 0);
	task_struct *t = p.desc->action->thread;
	get_task_struct(t);

	// Whether the thread gets to the wake-up before free_irq stops it or
	// only as it stops, the run happens exactly once.
	fire(irq);
	KT_EXPECT_STREQ((const char *)free_irq(irq, &p), "kt");
	KT_EXPECT_EQ(p.runs, 1);
	KT_EXPECT_TRUE(task_is_exiting(t));
	KT_EXPECT_EQ(__atomic_load_n(&p.desc->threads_active, __ATOMIC_RELAXED), 0);
	put_task_struct(t);
	irq_free_desc(irq);
}

namespace {

irqreturn_t plain_primary(int, void *dev)
{
	auto *p = (probe *)dev;
	memcpy(p->primary_comm, current->comm, TASK_COMM_LEN);
	return IRQ_WAKE_THREAD;
}

} // namespace

KTEST(irq_thread, forced_threading_runs_both_handlers_in_threads)
{
	__atomic_store_n(&force_irqthreads_key, true, __ATOMIC_RELAXED);
	probe p;
	probe_init(&p);
	unsigned int irq = make_line(&p, plain_primary, 0);
	__atomic_store_n(&force_irqthreads_key, false, __ATOMIC_RELAXED);
	KT_REQUIRE(irq != 0);
	irqaction *action = p.desc->action;
	KT_EXPECT_TRUE(irqs_test(p.desc, IRQS_ONESHOT));
	KT_REQUIRE(action->secondary != nullptr);
	KT_REQUIRE(action->secondary->thread != nullptr);
	KT_EXPECT_EQ(action->thread->prio, action->secondary->thread->prio);

	__atomic_store_n(&force_irqthreads_key, true, __ATOMIC_RELAXED);
	fire(irq);
	synchronize_irq(irq);
	__atomic_store_n(&force_irqthreads_key, false, __ATOMIC_RELAXED);
	char want[TASK_COMM_LEN];
	snprintf(want, sizeof(want), "irq/%u-kt", irq);
	KT_EXPECT_STREQ(p.primary_comm, want);
	snprintf(want, sizeof(want), "irq/%u-s-kt", irq);
	KT_EXPECT_STREQ(p.thread_comm, want);
	KT_EXPECT_EQ(p.runs, 1);
	drop_line(irq, &p);
}

KTEST(irq_thread, thread_follows_the_line_affinity)
{
	probe p;
	probe_init(&p);
	unsigned int irq = make_line(&p, wake_primary, IRQF_ONESHOT);
	KT_REQUIRE(irq != 0);
	unsigned int target = 0;
	unsigned int cpu;
	for_each_online_cpu(cpu)
		target = cpu;
	cpumask want = {};
	cpumask_set_cpu(target, &want);
	KT_EXPECT_EQ(irq_set_affinity(irq, &want), 0);

	// The thread takes the new set on the run after the change; a
	// scheduler that cannot move a running task honours it from the next
	// wake-up, so the second run, from sleep, is the one that must be on
	// the target.
	fire(irq);
	synchronize_irq(irq);
	task_struct *t = p.desc->action->thread;
	KT_EXPECT_TRUE(cpumask_equal(&t->cpus_mask, &want));
	// After waking synchronize_irq it still has a few steps to its sleep.
	while (!wait_task_inactive(t, TASK_INTERRUPTIBLE))
		msleep(1);
	fire(irq);
	synchronize_irq(irq);
	KT_EXPECT_EQ(p.runs, 2);
	KT_EXPECT_EQ(p.cpu, target);
	drop_line(irq, &p);
}
