// The interrupt core on the machine: flow handlers against a recording
// fake chip (order of mask, ack, unmask and EOI; an edge replayed while its
// handler runs), enable/disable nesting, the spurious rule, softirqs at
// interrupt exit and their pass limit, tasklets in order.
#include <zorka/interrupt.h>
#include <zorka/irqdomain.h>
#include <zorka/jiffies.h>
#include <zorka/ktest.h>
#include <zorka/string.h>

#include "../internals.h"

using namespace zorka;

namespace {

// ---- a chip that records what the flow handlers ask of it ----

constinit char trace[256];
constinit size_t trace_len = 0;

void record(const char *what)
{
	size_t n = strlen(what);
	if (trace_len + n + 2 < sizeof(trace)) {
		if (trace_len)
			trace[trace_len++] = ' ';
		memcpy(trace + trace_len, what, n);
		trace_len += n;
		trace[trace_len] = '\0';
	}
}

void trace_clear()
{
	trace_len = 0;
	trace[0] = '\0';
}

void rec_mask(irq_data *) { record("mask"); }
void rec_unmask(irq_data *) { record("unmask"); }
void rec_ack(irq_data *) { record("ack"); }
void rec_eoi(irq_data *) { record("eoi"); }
// Routing is not recorded: any set of CPUs is taken as it is.
int rec_set_affinity(irq_data *, const cpumask *, bool) { return IRQ_SET_MASK_OK; }

constexpr irq_chip make_rec_chip()
{
	irq_chip c{};
	c.name = "recorder";
	c.irq_mask = rec_mask;
	c.irq_unmask = rec_unmask;
	c.irq_ack = rec_ack;
	c.irq_eoi = rec_eoi;
	c.irq_set_affinity = rec_set_affinity;
	return c;
}
constinit const irq_chip rec_chip = make_rec_chip();

// The handler's behaviour for the current case.
constinit int handler_calls = 0;
constinit irqreturn_t handler_result = IRQ_HANDLED;
constinit bool replay_once = false;
constinit irq_desc *replay_desc = nullptr;

irqreturn_t rec_handler(int, void *)
{
	handler_calls++;
	record("handler");
	if (replay_once) {
		// Another edge arrives while this handler runs: the flow
		// handler entered again finds the line in progress.
		replay_once = false;
		replay_desc->handle_irq(replay_desc);
	}
	return handler_result;
}

// A line on the recorder chip, requested, with `flow` as flow handler.
unsigned int make_line(irq_flow_handler_t flow)
{
	int v = irq_alloc_desc(0);
	if (v <= 0)
		return 0;
	unsigned int irq = (unsigned int)v;
	irq_set_chip_and_handler(irq, &rec_chip, flow);
	irq_clear_status_flags(irq, IRQ_NOREQUEST);
	handler_calls = 0;
	handler_result = IRQ_HANDLED;
	if (request_irq(irq, rec_handler, 0, "recorder", &trace))
		return 0;
	trace_clear();
	return irq;
}

void drop_line(unsigned int irq)
{
	free_irq(irq, &trace);
	irq_free_desc(irq);
}

// Runs the line's flow handler as the entry would: hard-irq context,
// interrupts off, softirqs at the exit.
void fire(unsigned int irq)
{
	unsigned long flags;
	local_irq_save(flags);
	irq_enter();
	generic_handle_irq(irq);
	irq_exit();
	local_irq_restore(flags);
}

} // namespace

KTEST(irq_core, level_flow_masks_acks_then_unmasks)
{
	unsigned int irq = make_line(handle_level_irq);
	KT_EXPECT_NE(irq, 0u);
	fire(irq);
	KT_EXPECT_STREQ(trace, "mask ack handler unmask");
	KT_EXPECT_EQ(kstat_irqs_usr(irq), 1u);
	drop_line(irq);
}

KTEST(irq_core, fasteoi_flow_ends_after_the_handler)
{
	unsigned int irq = make_line(handle_fasteoi_irq);
	fire(irq);
	KT_EXPECT_STREQ(trace, "handler eoi");
	// Disabled (lazily): the next one is masked, left pending and ended.
	disable_irq_nosync(irq);
	trace_clear();
	fire(irq);
	KT_EXPECT_STREQ(trace, "mask eoi");
	KT_EXPECT_TRUE(irqs_test(irq_to_desc(irq), IRQS_PENDING));
	KT_EXPECT_EQ(handler_calls, 1);
	drop_line(irq);
}

KTEST(irq_core, edge_flow_acks_and_replays_an_edge_seen_meanwhile)
{
	unsigned int irq = make_line(handle_edge_irq);
	fire(irq);
	KT_EXPECT_STREQ(trace, "ack handler");

	trace_clear();
	replay_desc = irq_to_desc(irq);
	replay_once = true;
	fire(irq);
	// The second edge is masked and acknowledged while the first
	// handler runs; the loop then unmasks and runs the handler again.
	KT_EXPECT_STREQ(trace, "ack handler mask ack unmask handler");
	KT_EXPECT_EQ(handler_calls, 3);
	KT_EXPECT_FALSE(irqs_test(irq_to_desc(irq), IRQS_PENDING));
	drop_line(irq);
}

// The other flow handlers: what each asks of the chip around the handler,
// whether the interrupt is counted, and what a lazily disabled line does
// (the handler never runs; the interrupt is left pending).
KTEST(irq_core, remaining_flows_ask_the_chip_in_their_order)
{
	struct flow_case {
		const char *name;
		irq_flow_handler_t flow;
		const char *run;
		unsigned int counted;
		const char *disabled;
	};
	static const flow_case cases[] = {
		{"simple", handle_simple_irq, "handler", 1, ""},
		{"untracked", handle_untracked_irq, "handler", 0, ""},
		{"fasteoi_ack", handle_fasteoi_ack_irq, "ack handler eoi", 1, "mask eoi"},
		{"fasteoi_mask", handle_fasteoi_mask_irq, "mask ack handler eoi", 1, "ack eoi"},
		{"percpu", handle_percpu_irq, "ack handler eoi", 1, nullptr},
	};
	for (const flow_case &c : cases) {
		unsigned int irq = make_line(c.flow);
		KT_EXPECT_NE(irq, 0u);
		if (!irq)
			continue;
		fire(irq);
		// This CPU's count: a per-CPU flow leaves the line's total alone.
		unsigned int counted = kstat_irqs_cpu(irq, (int)raw_smp_processor_id());
		if (strcmp(trace, c.run) || counted != c.counted)
			KT_FAIL("%s: \"%s\", counted %u", c.name, trace, counted);
		if (c.disabled) {
			disable_irq_nosync(irq);
			trace_clear();
			fire(irq);
			if (strcmp(trace, c.disabled) || handler_calls != 1 ||
			    !irqs_test(irq_to_desc(irq), IRQS_PENDING))
				KT_FAIL("%s disabled: \"%s\", %d handler calls", c.name, trace, handler_calls);
			// Nothing to resend once the line is enabled again.
			irqs_clear(irq_to_desc(irq), IRQS_PENDING);
			enable_irq(irq);
		}
		drop_line(irq);
	}
}

KTEST(irq_core, disable_nests_and_unbalanced_enable_warns)
{
	unsigned int irq = make_line(handle_fasteoi_irq);
	irq_desc *desc = irq_to_desc(irq);
	KT_EXPECT_EQ(desc->depth, 0u);
	disable_irq_nosync(irq);
	disable_irq_nosync(irq);
	KT_EXPECT_EQ(desc->depth, 2u);
	enable_irq(irq);
	KT_EXPECT_EQ(desc->depth, 1u);
	KT_EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data_));
	enable_irq(irq);
	KT_EXPECT_EQ(desc->depth, 0u);
	KT_EXPECT_FALSE(irqd_irq_disabled(&desc->irq_data_));
	// One enable too many: a warning, nothing changes.
	enable_irq(irq);
	KT_EXPECT_EQ(desc->depth, 0u);
	drop_line(irq);
}

KTEST(irq_core, no_autoen_line_starts_at_enable)
{
	int v = irq_alloc_desc(0);
	unsigned int irq = (unsigned int)v;
	irq_set_chip_and_handler(irq, &rec_chip, handle_fasteoi_irq);
	irq_clear_status_flags(irq, IRQ_NOREQUEST);
	KT_EXPECT_EQ(request_irq(irq, rec_handler, IRQF_NO_AUTOEN, "recorder", &trace), 0);
	irq_desc *desc = irq_to_desc(irq);
	KT_EXPECT_EQ(desc->depth, 1u);
	KT_EXPECT_FALSE(irqd_is_started(&desc->irq_data_));
	enable_irq(irq);
	KT_EXPECT_TRUE(irqd_is_started(&desc->irq_data_));
	KT_EXPECT_EQ(desc->depth, 0u);
	drop_line(irq);
}

KTEST(irq_core, line_that_keeps_firing_unhandled_is_disabled)
{
	unsigned int irq = make_line(handle_fasteoi_irq);
	irq_desc *desc = irq_to_desc(irq);
	handler_result = IRQ_NONE;
	for (int i = 0; i < 100000; i++)
		fire(irq);
	KT_EXPECT_TRUE(irqs_test(desc, IRQS_SPURIOUS_DISABLED));
	KT_EXPECT_EQ(desc->depth, 1u);
	KT_EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data_));
	KT_EXPECT_EQ(kstat_irqs_usr(irq), 100000u);
	// A new shared action would undo it; freeing takes it down anyway.
	drop_line(irq);
}

KTEST(irq_core, unmapped_hwirq_runs_nothing)
{
	irq_domain *d = irq_domain_create_linear(nullptr, 4, &irq_domain_simple_ops, nullptr);
	unsigned long flags;
	local_irq_save(flags);
	KT_EXPECT_EQ(handle_domain_irq(d, 2, nullptr), -EINVAL);
	local_irq_restore(flags);
	KT_EXPECT_EQ(preempt_count() & HARDIRQ_MASK, 0u);
	irq_domain_remove(d);
}

// ---- softirqs ----

namespace {

constinit int softirq_runs = 0;
constinit bool softirq_served_context = false;
constinit bool softirq_reraise = false;

void test_softirq(softirq_action *)
{
	softirq_runs++;
	softirq_served_context = in_serving_softirq() && !in_hardirq() && !irqs_disabled();
	if (softirq_reraise)
		raise_softirq(IRQ_POLL_SOFTIRQ);
}

// Nothing in this system raises IRQ_POLL: the tests borrow it.
void use_test_vector()
{
	open_softirq(IRQ_POLL_SOFTIRQ, test_softirq);
	softirq_runs = 0;
	softirq_reraise = false;
}

} // namespace

KTEST(irq_core, softirq_raised_in_hardirq_runs_at_its_exit)
{
	use_test_vector();
	local_irq_disable();
	irq_enter();
	raise_softirq(IRQ_POLL_SOFTIRQ);
	// Bottom halves enabled inside the handler run nothing there.
	local_bh_disable();
	local_bh_enable();
	KT_EXPECT_EQ(softirq_runs, 0);
	irq_exit();
	local_irq_enable();
	KT_EXPECT_EQ(softirq_runs, 1);
	KT_EXPECT_TRUE(softirq_served_context);
	KT_EXPECT_EQ(kstat_softirqs_cpu(IRQ_POLL_SOFTIRQ, 0) > 0, true);
}

KTEST(irq_core, only_the_outermost_exit_runs_softirqs)
{
	use_test_vector();
	local_irq_disable();
	irq_enter();
	irq_enter();
	raise_softirq(IRQ_POLL_SOFTIRQ);
	irq_exit();
	KT_EXPECT_EQ(softirq_runs, 0);
	irq_exit();
	local_irq_enable();
	KT_EXPECT_EQ(softirq_runs, 1);
}

KTEST(irq_core, bottom_half_enable_runs_pending_softirqs)
{
	use_test_vector();
	local_bh_disable();
	raise_softirq(IRQ_POLL_SOFTIRQ);
	KT_EXPECT_EQ(softirq_runs, 0);
	local_bh_enable();
	KT_EXPECT_EQ(softirq_runs, 1);
	KT_EXPECT_EQ(preempt_count(), 0u);
}

KTEST(irq_core, a_self_raising_softirq_runs_ten_passes_per_call)
{
	// The passes also end early when the tick moves jiffies or a wake-up
	// asks this CPU to reschedule, and an interrupt's exit runs the vector
	// once more: an attempt that an interrupt disturbed is repeated.
	// Preemption stays off, so that ksoftirqd, once woken, cannot run the
	// vector before the count is read.
	unsigned int cpu = raw_smp_processor_id();
	bool quiet = false, pending = false;
	int first = 0;
	for (int attempt = 0; attempt < 20 && !quiet; attempt++) {
		use_test_vector();
		softirq_reraise = true;
		preempt_disable();
		if (need_resched()) {
			// A request already pending would end the first pass.
			preempt_enable();
			schedule();
			continue;
		}
		unsigned long irqs0 = kstat_cpu_irqs_sum(cpu);
		unsigned long j0 = jiffies;
		local_bh_disable();
		raise_softirq(IRQ_POLL_SOFTIRQ);
		local_bh_enable();
		softirq_reraise = false;
		first = softirq_runs;
		pending = local_softirq_pending() & (1u << IRQ_POLL_SOFTIRQ);
		// No interrupt came in, so no tick and no wake-up from another
		// CPU: the only reschedule request is ksoftirqd's, woken at the
		// end of the passes.
		quiet = jiffies == j0 && kstat_cpu_irqs_sum(cpu) == irqs0;
		if (quiet)
			break;
		local_bh_disable();
		local_bh_enable();
		preempt_enable();
		// Let the woken task have the CPU.
		schedule();
	}
	KT_EXPECT_TRUE(quiet);
	if (!quiet)
		return;
	KT_EXPECT_EQ(first, 10);
	// The rest is ksoftirqd's: still pending. It runs once more, here or
	// at an interrupt's exit, and raises itself no longer.
	KT_EXPECT_TRUE(pending);
	local_bh_disable();
	local_bh_enable();
	KT_EXPECT_EQ(softirq_runs, first + 1);
	KT_EXPECT_FALSE(local_softirq_pending() & (1u << IRQ_POLL_SOFTIRQ));
	preempt_enable();
}

// ---- tasklets ----

namespace {

constinit char tasklet_order[16];
constinit int tasklet_pos = 0;

void note_tasklet(unsigned long data)
{
	if (tasklet_pos < (int)sizeof(tasklet_order) - 1)
		tasklet_order[tasklet_pos++] = (char)data;
	tasklet_order[tasklet_pos] = '\0';
}

// Runs pending softirqs from task context.
void run_softirqs()
{
	local_bh_disable();
	local_bh_enable();
}

} // namespace

KTEST(irq_core, tasklets_run_in_order_and_once)
{
	tasklet_struct a, b, c, hi;
	tasklet_init(&a, note_tasklet, 'a');
	tasklet_init(&b, note_tasklet, 'b');
	tasklet_init(&c, note_tasklet, 'c');
	tasklet_init(&hi, note_tasklet, 'H');
	tasklet_pos = 0;
	tasklet_order[0] = '\0';

	local_bh_disable();
	tasklet_schedule(&a);
	tasklet_schedule(&b);
	for (int i = 0; i < 5; i++)
		tasklet_schedule(&c);
	tasklet_hi_schedule(&hi);
	local_bh_enable();
	// The high-priority list runs first (vector 0), then in queued order.
	KT_EXPECT_STREQ(tasklet_order, "Habc");
}

KTEST(irq_core, disabled_tasklet_runs_after_enable)
{
	tasklet_struct t;
	tasklet_init(&t, note_tasklet, 'd');
	tasklet_pos = 0;
	tasklet_order[0] = '\0';

	tasklet_disable(&t);
	local_bh_disable();
	tasklet_schedule(&t);
	local_bh_enable();
	KT_EXPECT_STREQ(tasklet_order, "");
	KT_EXPECT_TRUE(test_bit(TASKLET_STATE_SCHED, &t.state));
	tasklet_enable(&t);
	run_softirqs();
	KT_EXPECT_STREQ(tasklet_order, "d");
	tasklet_kill(&t);
	KT_EXPECT_EQ(t.state, 0ul);
}

// ---- threaded handlers ----

namespace {

irqreturn_t wake_thread(int, void *)
{
	record("handler");
	return IRQ_WAKE_THREAD;
}

irqreturn_t thread_fn(int, void *)
{
	record("thread");
	return IRQ_HANDLED;
}

} // namespace

KTEST(irq_core, oneshot_line_stays_masked_until_its_thread_ran)
{
	int v = irq_alloc_desc(0);
	unsigned int irq = (unsigned int)v;
	irq_set_chip_and_handler(irq, &rec_chip, handle_level_irq);
	irq_clear_status_flags(irq, IRQ_NOREQUEST);
	KT_EXPECT_EQ(request_threaded_irq(irq, wake_thread, thread_fn, IRQF_ONESHOT, "threaded", &trace), 0);
	irq_desc *desc = irq_to_desc(irq);
	KT_EXPECT_TRUE(irqs_test(desc, IRQS_ONESHOT));
	KT_EXPECT_EQ(desc->action->thread_mask, 1ul);
	// The line, and so its thread, on this CPU only: the thread cannot run
	// before the checks below, made with interrupts off here.
	cpumask here;
	cpumask_clear(&here);
	cpumask_set_cpu(raw_smp_processor_id(), &here);
	KT_EXPECT_EQ(irq_set_affinity(irq, &here), 0);
	trace_clear();

	unsigned long flags;
	local_irq_save(flags);
	irq_enter();
	generic_handle_irq(irq);
	// Back from the hard handler: still masked, the thread is owed a run.
	KT_EXPECT_STREQ(trace, "mask ack handler");
	KT_EXPECT_EQ(desc->threads_oneshot, 1ul);
	KT_EXPECT_EQ(__atomic_load_n(&desc->threads_active, __ATOMIC_RELAXED), 1);
	irq_exit();
	local_irq_restore(flags);

	// Once the thread is done it has unmasked the line.
	synchronize_irq(irq);
	KT_EXPECT_STREQ(trace, "mask ack handler thread unmask");
	KT_EXPECT_EQ(desc->threads_oneshot, 0ul);
	KT_EXPECT_EQ(__atomic_load_n(&desc->threads_active, __ATOMIC_RELAXED), 0);
	KT_EXPECT_EQ(__atomic_load_n(&desc->threads_handled, __ATOMIC_RELAXED), 1);
	free_irq(irq, &trace);
	irq_free_desc(irq);
}

KTEST(irq_core, threaded_without_primary_needs_oneshot)
{
	int v = irq_alloc_desc(0);
	unsigned int irq = (unsigned int)v;
	irq_set_chip_and_handler(irq, &rec_chip, handle_level_irq);
	irq_clear_status_flags(irq, IRQ_NOREQUEST);
	KT_EXPECT_EQ(request_threaded_irq(irq, nullptr, thread_fn, 0, "threaded", &trace), -EINVAL);
	KT_EXPECT_EQ(request_threaded_irq(irq, nullptr, thread_fn, IRQF_ONESHOT, "threaded", &trace), 0);
	free_irq(irq, &trace);
	irq_free_desc(irq);
}
