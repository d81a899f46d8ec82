// Workqueues under a storm on every CPU at once: a thread bound to each CPU
// queues, cancels and flushes a shared table of items, sends cross-CPU calls
// that queue from interrupt context, and a periodic hard-interrupt hrtimer on
// each CPU queues and cancels too. The items check, as they run, that they
// never run twice at once; the bookkeeping around them checks that no queued
// instance is lost and that a cancel returns with its item idle.
#include <zorka/completion.h>
#include <zorka/cpumask.h>
#include <zorka/hrtimer.h>
#include <zorka/jiffies.h>
#include <zorka/ktest.h>
#include <zorka/kthread.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/string.h>
#include <zorka/timekeeping.h>
#include <zorka/timer.h>
#include <zorka/workqueue.h>

using namespace zorka;

namespace {

constexpr int ITEMS_PER_WQ = 8;
constexpr int DELAYED_PER_WQ = 3; // the last ones of each group
constexpr int NR_WQS = 3;
constexpr int NR_ITEMS = ITEMS_PER_WQ * NR_WQS;
constexpr int THREAD_ITERS = 4000;

long ld(const long *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
long inc(long *p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
long dec(long *p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
void raise_to(long *p, long v)
{
	long cur = ld(p);
	while (cur < v && !__atomic_compare_exchange_n(p, &cur, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		;
}

u32 next_rand(u32 *s)
{
	u32 x = *s;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	return *s = x;
}

// Every successful queueing of an item takes a ticket first; a run reads the
// ticket count as it starts. A run that follows a queueing therefore sees at
// least its ticket, so after the final flush `executed` covers `queued`,
// except for what a cancel took back (covered by `settled`).
struct storm_item {
	delayed_work dw; // plain items use only dw.work
	// Always the same one: runs are only kept apart within a workqueue.
	workqueue_struct *wq;
	bool delayed;
	bool bound;
	u32 rnd;

	long tickets;
	long queued;   // highest ticket of a queueing that needs a run
	long executed; // highest ticket count a run started with
	long settled;  // ticket count after a cancel returned
	long running;
	long starts;
	long ends;

	// Plain items: every successful queue_work() ends in exactly one run
	// or one cancel that returns true.
	long queued_true;
	long cancelled_true;

	// Queue and cancel operations in progress; a "held" item gets none
	// started, so that a cancel can check it left the item fully idle.
	long inflight;
	long held;
	long cancelling; // cancels in progress, which may take a run back
};

struct storm_cpu {
	task_struct *thread;
	completion done;
	hrtimer timer;
	unsigned int cpu;
	u32 rnd;
	u32 timer_rnd;
	long bound_runs;
	long timer_ops;
	long ipi_ops;
	long iters;
};

struct storm_state {
	storm_item items[NR_ITEMS];
	storm_cpu cpus[NR_CPUS];
	unsigned int online[NR_CPUS];
	unsigned int nr_online;
	workqueue_struct *unbound_wq;
	workqueue_struct *limited_wq;
	long stop;
	long overlaps;        // a run saw another run of its item
	long cancel_busy;     // a cancel returned while a run it had to wait for went on
	long held_not_idle;   // a cancel of a held item left it pending or running
	long flush_missed;    // a flush returned before the item's queued run
	long hold_timeouts;
	long cancels;
	long held_cancels;
	long flushes_checked;
	long irq_cancels;
	long timer_not_in_irq;
	long runs;
};

storm_state st;

unsigned int random_cpu(u32 *rnd) { return st.online[next_rand(rnd) % st.nr_online]; }

// Queues an item one of several ways. Returns the ticket when the queueing
// needs a run of its own to follow, else 0.
long storm_queue(storm_item *it, u32 *rnd)
{
	inc(&it->inflight);
	long ticket = 0;
	if (!ld(&it->held)) {
		u32 r = next_rand(rnd);
		int cpu = (r & 1) ? (int)random_cpu(rnd) : WORK_CPU_UNBOUND;
		long t = inc(&it->tickets);
		bool ok;
		if (!it->delayed) {
			ok = queue_work_on(cpu, it->wq, &it->dw.work);
			if (ok)
				inc(&it->queued_true);
		} else if (r & 2) {
			ok = queue_delayed_work_on(cpu, it->wq, &it->dw, (r >> 4) % 3);
		} else {
			// True when it was pending (its run was moved) or being
			// cancelled (the cancel settles it).
			ok = mod_delayed_work_on(cpu, it->wq, &it->dw, (r >> 4) % 3);
		}
		if (ok) {
			raise_to(&it->queued, t);
			ticket = t;
		}
	}
	dec(&it->inflight);
	return ticket;
}

void settle(storm_item *it) { raise_to(&it->settled, ld(&it->tickets)); }

// A cancel while others keep queueing: the run that had started before the
// call must have ended when it returns.
void racing_cancel(storm_item *it)
{
	inc(&it->inflight);
	if (!ld(&it->held)) {
		inc(&it->cancelling);
		long started = ld(&it->starts);
		bool ret = it->delayed ? cancel_delayed_work_sync(&it->dw) : cancel_work_sync(&it->dw.work);
		if (ld(&it->ends) < started)
			inc(&st.cancel_busy);
		settle(it);
		if (ret && !it->delayed)
			inc(&it->cancelled_true);
		dec(&it->cancelling);
		inc(&st.cancels);
	}
	dec(&it->inflight);
}

// A cancel with no queueing started meanwhile: on return the item is
// neither pending, nor armed, nor running.
void held_cancel(storm_item *it)
{
	long zero = 0;
	if (!__atomic_compare_exchange_n(&it->held, &zero, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		return;
	// Operations already past the check end soon, though a racing cancel
	// waits for a run; the bound only keeps a broken pool from hanging us.
	unsigned long give_up = jiffies + 60 * HZ;
	while (ld(&it->inflight)) {
		if (time_after(jiffies, give_up)) {
			inc(&st.hold_timeouts);
			WRITE_ONCE(it->held, 0);
			return;
		}
		msleep(1);
	}
	inc(&it->cancelling);
	long started = ld(&it->starts);
	bool ret = it->delayed ? cancel_delayed_work_sync(&it->dw) : cancel_work_sync(&it->dw.work);
	long ends = ld(&it->ends);
	if (ends < started)
		inc(&st.cancel_busy);
	if (work_busy(&it->dw.work) || ld(&it->running) || ends != ld(&it->starts) ||
	    (it->delayed && timer_pending(&it->dw.timer)))
		inc(&st.held_not_idle);
	settle(it);
	if (ret && !it->delayed)
		inc(&it->cancelled_true);
	dec(&it->cancelling);
	inc(&st.held_cancels);
	__atomic_store_n(&it->held, 0, __ATOMIC_SEQ_CST);
}

// Queues a plain item and flushes it: unless a cancel took it back, its
// run has happened when the flush returns.
void checked_flush(storm_item *it, u32 *rnd)
{
	long t = storm_queue(it, rnd);
	if (it->delayed) {
		// Another thread may move an armed item's timer between the
		// two steps of the flush: exercised, not checked.
		flush_delayed_work(&it->dw);
		return;
	}
	flush_work(&it->dw.work);
	if (!t || ld(&it->cancelling))
		return;
	if (ld(&it->executed) < t && ld(&it->settled) < t)
		inc(&st.flush_missed);
	inc(&st.flushes_checked);
}

void storm_fn(work_struct *work)
{
	storm_item *it = container_of(to_delayed_work(work), storm_item, dw);
	if (inc(&it->running) > 1)
		inc(&st.overlaps);
	raise_to(&it->executed, ld(&it->tickets));
	inc(&it->starts);
	inc(&st.runs);
	if (it->bound)
		inc(&st.cpus[raw_smp_processor_id()].bound_runs);

	// The random state is only touched by the item's runs, one at a time.
	u32 r = next_rand(&it->rnd) % 16;
	if (r == 0)
		msleep(1); // lets the pool start another worker
	else if (r == 1)
		schedule();
	else if (r < 4 && !ld(&st.stop))
		storm_queue(it, &it->rnd); // queues itself while running
	else if (r == 4) {
		unsigned long end = jiffies + 1;
		while (time_before_eq(READ_ONCE(jiffies), end))
			cpu_relax();
	}

	inc(&it->ends);
	if (dec(&it->running) < 0)
		inc(&st.overlaps);
}

storm_item *random_item(u32 *rnd) { return &st.items[next_rand(rnd) % NR_ITEMS]; }

void storm_ipi(void *arg)
{
	storm_cpu *c = &st.cpus[raw_smp_processor_id()];
	// A call to the caller's own CPU runs right there, not from an IPI.
	if (in_interrupt())
		inc(&c->ipi_ops);
	// The caller waits for us: its item pointer is stable.
	storm_item *it = (storm_item *)arg;
	storm_queue(it, &c->timer_rnd);
}

hrtimer_restart storm_timer_fn(hrtimer *t)
{
	if (ld(&st.stop))
		return HRTIMER_NORESTART;
	storm_cpu *c = &st.cpus[raw_smp_processor_id()];
	if (!in_interrupt())
		inc(&st.timer_not_in_irq);
	inc(&c->timer_ops);
	for (int i = 0; i < 2; i++) {
		storm_item *it = random_item(&c->timer_rnd);
		if (it->delayed && next_rand(&c->timer_rnd) % 8 == 0) {
			// The cancel that does not wait, as an interrupt may.
			inc(&it->inflight);
			if (!ld(&it->held)) {
				inc(&it->cancelling);
				if (cancel_delayed_work(&it->dw))
					settle(it);
				dec(&it->cancelling);
				inc(&st.irq_cancels);
			}
			dec(&it->inflight);
		} else {
			storm_queue(it, &c->timer_rnd);
		}
	}
	hrtimer_forward_now(t, (ktime_t)(300000 + next_rand(&c->timer_rnd) % 700000));
	return HRTIMER_RESTART;
}

int storm_thread(void *arg)
{
	storm_cpu *c = (storm_cpu *)arg;
	hrtimer_start(&c->timer, (ktime_t)1000000, HRTIMER_MODE_REL_PINNED_HARD);
	for (int i = 0; i < THREAD_ITERS && !kthread_should_stop(); i++) {
		storm_item *it = random_item(&c->rnd);
		u32 r = next_rand(&c->rnd) % 100;
		if (r < 45)
			storm_queue(it, &c->rnd);
		else if (r < 65)
			smp_call_function_single((int)random_cpu(&c->rnd), storm_ipi, it, 1);
		else if (r < 77)
			checked_flush(it, &c->rnd);
		else if (r < 87)
			racing_cancel(it);
		else if (r < 91)
			held_cancel(it);
		else if (r < 93)
			msleep(1);
		c->iters++;
	}
	complete(&c->done);
	ktest_wait_for_stop();
	return 0;
}

} // namespace

KTEST(workqueue_storm_smp4, queue_cancel_flush_from_threads_and_interrupts_on_every_cpu)
{
	memset(&st, 0, sizeof(st));
	unsigned int cpu;
	for_each_online_cpu(cpu)
		st.online[st.nr_online++] = cpu;
	KT_EXPECT_EQ(st.nr_online, 4u);
	if (st.nr_online != 4)
		return;

	st.unbound_wq = alloc_workqueue("wqstorm_unbound", WQ_UNBOUND, 0);
	// Bound, high priority, and fewer active items than queued ones.
	st.limited_wq = alloc_workqueue("wqstorm_limited", WQ_HIGHPRI, 2);
	if (!st.unbound_wq || !st.limited_wq) {
		KT_FAIL("no workqueues");
		return;
	}
	workqueue_struct *wqs[NR_WQS] = {system_wq, st.unbound_wq, st.limited_wq};
	for (int i = 0; i < NR_ITEMS; i++) {
		storm_item *it = &st.items[i];
		it->wq = wqs[i / ITEMS_PER_WQ];
		it->bound = it->wq != st.unbound_wq;
		it->delayed = i % ITEMS_PER_WQ >= ITEMS_PER_WQ - DELAYED_PER_WQ;
		it->rnd = 0x9e3779b9u * (u32)(i + 1);
		if (it->delayed)
			INIT_DELAYED_WORK(&it->dw, storm_fn);
		else
			INIT_WORK(&it->dw.work, storm_fn);
	}

	for (unsigned int i = 0; i < st.nr_online; i++) {
		storm_cpu *c = &st.cpus[st.online[i]];
		c->cpu = st.online[i];
		c->rnd = 0x12345u + 77u * c->cpu;
		c->timer_rnd = 0xabcdefu + 31u * c->cpu;
		init_completion(&c->done);
		hrtimer_init(&c->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_PINNED_HARD);
		c->timer.function = storm_timer_fn;
		c->thread = kthread_create(storm_thread, c, "wqstorm/%u", c->cpu);
		if (IS_ERR(c->thread)) {
			KT_FAIL("no thread for CPU %u", c->cpu);
			return;
		}
		kthread_bind(c->thread, c->cpu);
	}
	for (unsigned int i = 0; i < st.nr_online; i++)
		wake_up_process(st.cpus[st.online[i]].thread);

	// A thread stopped before it first ran would never run its loop.
	for (unsigned int i = 0; i < st.nr_online; i++)
		wait_for_completion(&st.cpus[st.online[i]].done);
	__atomic_store_n(&st.stop, 1, __ATOMIC_SEQ_CST);
	for (unsigned int i = 0; i < st.nr_online; i++) {
		storm_cpu *c = &st.cpus[st.online[i]];
		hrtimer_cancel(&c->timer);
		KT_EXPECT_EQ(kthread_stop(c->thread), 0);
		KT_EXPECT_EQ(c->iters, (long)THREAD_ITERS);
	}

	// A run that started before the stop may still queue its item once:
	// the second round of flushes runs that and queues nothing more.
	for (int round = 0; round < 2; round++) {
		for (auto &it : st.items) {
			if (it.delayed)
				flush_delayed_work(&it.dw);
			else
				flush_work(&it.dw.work);
		}
		flush_workqueue(st.unbound_wq);
		flush_workqueue(st.limited_wq);
	}

	KT_EXPECT_EQ(st.overlaps, 0L);
	KT_EXPECT_EQ(st.cancel_busy, 0L);
	KT_EXPECT_EQ(st.held_not_idle, 0L);
	KT_EXPECT_EQ(st.flush_missed, 0L);
	KT_EXPECT_EQ(st.hold_timeouts, 0L);
	KT_EXPECT_EQ(st.timer_not_in_irq, 0L);
	for (int i = 0; i < NR_ITEMS; i++) {
		storm_item *it = &st.items[i];
		if (it->executed < it->queued && it->settled < it->queued)
			KT_FAIL("item %d: queued up to ticket %ld, ran up to %ld, settled up to %ld", i,
				it->queued, it->executed, it->settled);
		if (work_busy(&it->dw.work) || it->running || it->starts != it->ends ||
		    (it->delayed && timer_pending(&it->dw.timer)))
			KT_FAIL("item %d not idle after the final flush", i);
		if (!it->delayed && it->queued_true != it->starts + it->cancelled_true)
			KT_FAIL("item %d: queued %ld times, ran %ld, cancelled %ld", i, it->queued_true,
				it->starts, it->cancelled_true);
		KT_EXPECT_GT(it->starts, 0L);
	}
	for (unsigned int i = 0; i < st.nr_online; i++) {
		storm_cpu *c = &st.cpus[st.online[i]];
		if (!c->bound_runs || !c->timer_ops || !c->ipi_ops)
			KT_FAIL("CPU %u: %ld bound runs, %ld timer and %ld cross-CPU queueings", c->cpu,
				c->bound_runs, c->timer_ops, c->ipi_ops);
	}
	pr_info("wqstorm: %ld runs, %ld cancels (%ld held, %ld from interrupts), %ld flushes checked\n",
		st.runs, st.cancels + st.held_cancels, st.held_cancels, st.irq_cancels, st.flushes_checked);
	// Each kind of check did happen.
	KT_EXPECT_GT(st.cancels, 0L);
	KT_EXPECT_GT(st.held_cancels, 0L);
	KT_EXPECT_GT(st.flushes_checked, 0L);
	KT_EXPECT_GT(st.irq_cancels, 0L);

	destroy_workqueue(st.unbound_wq);
	destroy_workqueue(st.limited_wq);
}
