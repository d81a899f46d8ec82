// Workqueues on the running kernel: where and in which order items run,
// flushing and cancelling, delayed items, concurrency management on a
// per-CPU pool and draining on destruction.
#include <zorka/completion.h>
#include <zorka/cpu.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/jiffies.h>
#include <zorka/ktest.h>
#include <zorka/kthread.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/timer.h>
#include <zorka/workqueue.h>

using namespace zorka;

namespace {

// One item that records where and how it ran.
struct probe {
	work_struct work;
	int runs;
	unsigned int cpu;
	bool in_worker;
	char comm[TASK_COMM_LEN];
	char wq_comm[64];
	int nice;
};

void probe_fn(work_struct *work)
{
	probe *p = container_of(work, probe, work);
	p->runs++;
	p->cpu = smp_processor_id();
	p->in_worker = current->flags & TF_WQ_WORKER;
	memcpy(p->comm, current->comm, sizeof(p->comm));
	wq_worker_comm(p->wq_comm, sizeof(p->wq_comm), current);
	p->nice = task_nice(current);
}

} // namespace

KTEST(workqueue, bound_work_runs_on_the_cpu_it_was_queued_on)
{
	int cpu;
	for_each_online_cpu(cpu) {
		probe p = {};
		INIT_WORK(&p.work, probe_fn);
		KT_EXPECT_TRUE(queue_work_on(cpu, system_wq, &p.work));
		flush_work(&p.work);
		KT_EXPECT_EQ(p.runs, 1);
		KT_EXPECT_EQ(p.cpu, (unsigned int)cpu);
		KT_EXPECT_TRUE(p.in_worker);
		// A normal-priority per-CPU worker: kworker/<cpu>:<id>.
		char prefix[16];
		int n = snprintf(prefix, sizeof(prefix), "kworker/%d:", cpu);
		KT_EXPECT_EQ(strncmp(p.comm, prefix, (size_t)n), 0);
		KT_EXPECT_TRUE(p.comm[strlen(p.comm) - 1] != 'H');
		// Flushing an idle item waits for nothing.
		KT_EXPECT_FALSE(flush_work(&p.work));
	}
}

KTEST(workqueue, worker_names_and_priorities_follow_the_pool)
{
	struct {
		workqueue_struct **wq;
		const char *prefix;
		char last;
		int nice;
	} cases[] = {
		{&system_highpri_wq, "kworker/", 'H', -20},
		{&system_unbound_wq, "kworker/u", 0, 0},
	};
	for (auto &c : cases) {
		probe p = {};
		INIT_WORK(&p.work, probe_fn);
		KT_EXPECT_TRUE(queue_work(*c.wq, &p.work));
		flush_work(&p.work);
		KT_EXPECT_EQ(p.runs, 1);
		KT_EXPECT_EQ(strncmp(p.comm, c.prefix, strlen(c.prefix)), 0);
		if (c.last)
			KT_EXPECT_EQ(p.comm[strlen(p.comm) - 1], c.last);
		KT_EXPECT_EQ(p.nice, c.nice);
	}

	// While it runs, the worker's name carries "+" and the workqueue.
	workqueue_struct *wq = alloc_workqueue("wqt_comm", 0, 0);
	KT_EXPECT_TRUE(wq != nullptr);
	probe p = {};
	INIT_WORK(&p.work, probe_fn);
	queue_work(wq, &p.work);
	flush_work(&p.work);
	const char *plus = strchr(p.wq_comm, '+');
	KT_EXPECT_TRUE(plus && !strcmp(plus, "+wqt_comm"));
	destroy_workqueue(wq);
}

namespace {

constexpr int ORDERED_ITEMS = 8;

struct ordered_rec {
	work_struct work[ORDERED_ITEMS];
	int order[ORDERED_ITEMS];
	int next;
	int active;
	int max_active_seen;
};

ordered_rec *ordered_current;

void ordered_step(work_struct *work)
{
	ordered_rec *r = ordered_current;
	int idx = (int)(work - r->work);
	int active = __atomic_add_fetch(&r->active, 1, __ATOMIC_SEQ_CST);
	if (active > r->max_active_seen)
		r->max_active_seen = active;
	// Sleeping gives a second worker every chance to start the next item.
	msleep(2);
	r->order[r->next++] = idx;
	__atomic_sub_fetch(&r->active, 1, __ATOMIC_SEQ_CST);
}

} // namespace

KTEST(workqueue, ordered_workqueue_runs_one_item_at_a_time_in_queue_order)
{
	workqueue_struct *wq = alloc_ordered_workqueue("wqt_ordered", 0);
	KT_EXPECT_TRUE(wq != nullptr);
	// An unbound workqueue with max_active 1 is ordered too.
	workqueue_struct *wq1 = alloc_workqueue("wqt_unbound1", WQ_UNBOUND, 1);
	KT_EXPECT_TRUE(wq1 != nullptr);
	workqueue_struct *queues[] = {wq, wq1};
	for (workqueue_struct *q : queues) {
		static ordered_rec r;
		memset(&r, 0, sizeof(r));
		ordered_current = &r;
		for (int i = 0; i < ORDERED_ITEMS; i++) {
			INIT_WORK(&r.work[i], ordered_step);
			KT_EXPECT_TRUE(queue_work(q, &r.work[i]));
		}
		flush_workqueue(q);
		KT_EXPECT_EQ(r.next, ORDERED_ITEMS);
		KT_EXPECT_EQ(r.max_active_seen, 1);
		for (int i = 0; i < ORDERED_ITEMS; i++)
			KT_EXPECT_EQ(r.order[i], i);
	}
	destroy_workqueue(wq);
	destroy_workqueue(wq1);
}

namespace {

// A gate an item blocks on until the test opens it.
struct gated {
	work_struct work;
	completion started;
	completion gate;
	int runs;
};

void gated_fn(work_struct *work)
{
	gated *g = container_of(work, gated, work);
	g->runs++;
	complete(&g->started);
	wait_for_completion(&g->gate);
}

void init_gated(gated *g)
{
	INIT_WORK(&g->work, gated_fn);
	init_completion(&g->started);
	init_completion(&g->gate);
	g->runs = 0;
}

struct counter {
	work_struct work;
	int runs;
};

void counter_fn(work_struct *work) { container_of(work, counter, work)->runs++; }

// Queues itself again every time it runs, until cancelled.
struct requeuer {
	work_struct work;
	workqueue_struct *wq;
	int runs;
	int running;
	bool overlapped;
};

void requeue_fn(work_struct *work)
{
	requeuer *r = container_of(work, requeuer, work);
	if (__atomic_add_fetch(&r->running, 1, __ATOMIC_SEQ_CST) > 1)
		r->overlapped = true;
	r->runs++;
	queue_work(r->wq, work);
	msleep(1);
	__atomic_sub_fetch(&r->running, 1, __ATOMIC_SEQ_CST);
}

} // namespace

KTEST(workqueue, flush_and_cancel)
{
	workqueue_struct *wq = alloc_ordered_workqueue("wqt_flush", 0);
	KT_EXPECT_TRUE(wq != nullptr);

	// A pending item that never ran is taken back: cancel returns true and
	// it never runs; the item in front keeps running.
	gated front;
	init_gated(&front);
	counter behind = {};
	INIT_WORK(&behind.work, counter_fn);
	queue_work(wq, &front.work);
	wait_for_completion(&front.started);
	KT_EXPECT_TRUE(queue_work(wq, &behind.work));
	KT_EXPECT_FALSE(queue_work(wq, &behind.work)); // already pending
	KT_EXPECT_EQ(work_busy(&behind.work), WORK_BUSY_PENDING);
	// It waits inactive behind the running one.
	KT_EXPECT_TRUE(workqueue_congested(WORK_CPU_UNBOUND, wq));
	KT_EXPECT_EQ(work_busy(&front.work), WORK_BUSY_RUNNING);
	KT_EXPECT_TRUE(cancel_work_sync(&behind.work));
	KT_EXPECT_EQ(work_busy(&behind.work), 0u);
	KT_EXPECT_FALSE(cancel_work_sync(&behind.work));
	complete(&front.gate);
	flush_workqueue(wq);
	KT_EXPECT_FALSE(workqueue_congested(WORK_CPU_UNBOUND, wq));
	KT_EXPECT_EQ(behind.runs, 0);
	KT_EXPECT_EQ(front.runs, 1);

	// flush_workqueue waits for everything queued before it.
	counter many[5] = {};
	for (auto &c : many) {
		INIT_WORK(&c.work, counter_fn);
		queue_work(wq, &c.work);
	}
	flush_workqueue(wq);
	for (auto &c : many)
		KT_EXPECT_EQ(c.runs, 1);
	// Nothing in flight: returns at once, and again (colours advance).
	for (int i = 0; i < 20; i++)
		flush_workqueue(wq);

	// A self-requeueing item on a bound workqueue never runs twice at
	// once, and cancel_work_sync stops it for good.
	workqueue_struct *bound = alloc_workqueue("wqt_requeue", 0, 0);
	KT_EXPECT_TRUE(bound != nullptr);
	requeuer r = {};
	INIT_WORK(&r.work, requeue_fn);
	r.wq = bound;
	queue_work(bound, &r.work);
	while (READ_ONCE(r.runs) < 5)
		msleep(1);
	cancel_work_sync(&r.work);
	int runs = r.runs;
	KT_EXPECT_EQ(work_busy(&r.work), 0u);
	msleep(20);
	KT_EXPECT_EQ(r.runs, runs);
	KT_EXPECT_FALSE(r.overlapped);
	KT_EXPECT_FALSE(flush_work(&r.work));

	destroy_workqueue(bound);
	destroy_workqueue(wq);
}

namespace {

struct timed {
	delayed_work dwork;
	unsigned long ran_at;
	int runs;
	completion done;
};

void timed_fn(work_struct *work)
{
	timed *t = container_of(to_delayed_work(work), timed, dwork);
	t->ran_at = jiffies;
	t->runs++;
	complete(&t->done);
}

void init_timed(timed *t)
{
	INIT_DELAYED_WORK(&t->dwork, timed_fn);
	init_completion(&t->done);
	t->runs = 0;
}

} // namespace

KTEST(workqueue, delayed_work)
{
	// Fires no earlier than its delay, and is pending while the timer runs.
	timed t;
	init_timed(&t);
	unsigned long queued_at = jiffies;
	KT_EXPECT_TRUE(queue_delayed_work(system_wq, &t.dwork, 25));
	KT_EXPECT_TRUE(delayed_work_pending(&t.dwork));
	KT_EXPECT_FALSE(queue_delayed_work(system_wq, &t.dwork, 25));
	wait_for_completion(&t.done);
	KT_EXPECT_GE((long)(t.ran_at - queued_at), 25L);
	flush_work(&t.dwork.work);
	KT_EXPECT_FALSE(delayed_work_pending(&t.dwork));

	// Delay 0 queues at once, with no timer.
	init_timed(&t);
	KT_EXPECT_TRUE(queue_delayed_work(system_wq, &t.dwork, 0));
	KT_EXPECT_FALSE(timer_pending(&t.dwork.timer));
	flush_work(&t.dwork.work);
	KT_EXPECT_EQ(t.runs, 1);

	// Cancelling an armed item: true, and it never runs.
	init_timed(&t);
	queue_delayed_work(system_wq, &t.dwork, 1000);
	KT_EXPECT_TRUE(cancel_delayed_work_sync(&t.dwork));
	KT_EXPECT_FALSE(timer_pending(&t.dwork.timer));
	KT_EXPECT_FALSE(cancel_delayed_work_sync(&t.dwork));
	KT_EXPECT_TRUE(queue_delayed_work(system_wq, &t.dwork, 1000));
	KT_EXPECT_TRUE(cancel_delayed_work(&t.dwork));
	KT_EXPECT_EQ(t.runs, 0);

	// mod_delayed_work: false on an idle item, true on a pending one, and
	// the new expiry replaces the old.
	KT_EXPECT_FALSE(mod_delayed_work(system_wq, &t.dwork, 1000));
	unsigned long moved_at = jiffies;
	KT_EXPECT_TRUE(mod_delayed_work(system_wq, &t.dwork, 2));
	wait_for_completion(&t.done);
	KT_EXPECT_EQ(t.runs, 1);
	KT_EXPECT_GE((long)(t.ran_at - moved_at), 2L);
	flush_work(&t.dwork.work);

	// flush_delayed_work runs an armed item now.
	init_timed(&t);
	queue_delayed_work(system_wq, &t.dwork, 100000);
	flush_delayed_work(&t.dwork);
	KT_EXPECT_EQ(t.runs, 1);
	KT_EXPECT_FALSE(timer_pending(&t.dwork.timer));
}

namespace {

struct cm_state {
	work_struct sleeper;
	work_struct hog;
	work_struct next;
	int sleeper_done;
	bool next_ran_while_sleeping;
	int hog_done;
	int done_when_next_ran;
	completion next_ran;
	int *watched;
};

void cm_sleeper(work_struct *work)
{
	cm_state *s = container_of(work, cm_state, sleeper);
	// Only another worker of this pool can end the wait early; the bound
	// keeps a broken pool from hanging the test.
	s->next_ran_while_sleeping = wait_for_completion_timeout(&s->next_ran, 10 * HZ) != 0;
	WRITE_ONCE(s->sleeper_done, 1);
}

void cm_hog(work_struct *work)
{
	cm_state *s = container_of(work, cm_state, hog);
	// Busy for a few ticks without ever blocking.
	unsigned long end = jiffies + 5;
	while (time_before(READ_ONCE(jiffies), end))
		cpu_relax();
	WRITE_ONCE(s->hog_done, 1);
}

void cm_next(work_struct *work)
{
	cm_state *s = container_of(work, cm_state, next);
	s->done_when_next_ran = READ_ONCE(*s->watched);
	complete_all(&s->next_ran);
}

} // namespace

KTEST(workqueue, blocking_item_lets_the_next_run_and_a_hog_does_not)
{
	int cpu = (int)raw_smp_processor_id();
	struct {
		bool sleeps;
		int want_done;
	} cases[] = {{true, 0}, {false, 1}};
	for (auto &c : cases) {
		cm_state s = {};
		INIT_WORK(&s.sleeper, cm_sleeper);
		INIT_WORK(&s.hog, cm_hog);
		INIT_WORK(&s.next, cm_next);
		init_completion(&s.next_ran);
		s.watched = c.sleeps ? &s.sleeper_done : &s.hog_done;
		// Both on the same per-CPU pool.
		queue_work_on(cpu, system_wq, c.sleeps ? &s.sleeper : &s.hog);
		queue_work_on(cpu, system_wq, &s.next);
		wait_for_completion(&s.next_ran);
		KT_EXPECT_EQ(s.done_when_next_ran, c.want_done);
		flush_work(c.sleeps ? &s.sleeper : &s.hog);
		if (c.sleeps)
			KT_EXPECT_TRUE(s.next_ran_while_sleeping);
	}
}

namespace {

struct chain {
	work_struct work;
	workqueue_struct *wq;
	int runs;
};

void chain_fn(work_struct *work)
{
	chain *c = container_of(work, chain, work);
	msleep(2);
	// Chained work is accepted while the workqueue drains.
	if (++c->runs < 5)
		queue_work(c->wq, work);
}

} // namespace

KTEST(workqueue, destroy_drains_chained_work)
{
	const unsigned int flag_cases[] = {0, WQ_UNBOUND, WQ_MEM_RECLAIM};
	for (unsigned int flags : flag_cases) {
		workqueue_struct *wq = alloc_workqueue("wqt_drain", flags, 0);
		KT_EXPECT_TRUE(wq != nullptr);
		chain c = {};
		INIT_WORK(&c.work, chain_fn);
		c.wq = wq;
		queue_work(wq, &c.work);
		destroy_workqueue(wq);
		KT_EXPECT_EQ(c.runs, 5);
	}
}

namespace {

long double_it(void *arg) { return 2 * *(long *)arg; }
int each_cpu_runs;
void each_cpu_fn(work_struct *) { __atomic_add_fetch(&each_cpu_runs, 1, __ATOMIC_SEQ_CST); }

} // namespace

KTEST(workqueue, run_on_cpu_helpers)
{
	long v = 21;
	int cpu;
	for_each_online_cpu(cpu)
		KT_EXPECT_EQ(work_on_cpu(cpu, double_it, &v), 42L);
	KT_EXPECT_EQ(work_on_cpu_safe(NR_CPUS - 1, double_it, &v), cpu_online(NR_CPUS - 1) ? 42L : (long)-ENODEV);
	each_cpu_runs = 0;
	KT_EXPECT_EQ(schedule_on_each_cpu(each_cpu_fn), 0);
	KT_EXPECT_EQ(each_cpu_runs, (int)num_online_cpus());
}

namespace {

// The pool an item last ran on, from its state word.
unsigned long last_pool_id(work_struct *work)
{
	return work_data_offq_pool((unsigned long)atomic_long_read(&work->data));
}

unsigned long pool_of_run(workqueue_struct *wq)
{
	counter c = {};
	INIT_WORK(&c.work, counter_fn);
	queue_work(wq, &c.work);
	flush_work(&c.work);
	return last_pool_id(&c.work);
}

} // namespace

KTEST(workqueue, unbound_workqueues_share_pools_by_attributes)
{
	workqueue_struct *a = alloc_workqueue("wqt_ua", WQ_UNBOUND, 0);
	workqueue_struct *b = alloc_workqueue("wqt_ub", WQ_UNBOUND, 0);
	workqueue_struct *hi = alloc_workqueue("wqt_uhi", WQ_UNBOUND | WQ_HIGHPRI, 0);
	KT_EXPECT_TRUE(a && b && hi);
	unsigned long pa = pool_of_run(a), pb = pool_of_run(b), phi = pool_of_run(hi);
	KT_EXPECT_NE(pa, WORK_OFFQ_POOL_NONE);
	KT_EXPECT_EQ(pa, pb);
	KT_EXPECT_NE(pa, phi);

	// New attributes move the workqueue to another pool; the same ones
	// again bring it back.
	workqueue_attrs *attrs = alloc_workqueue_attrs();
	KT_EXPECT_TRUE(attrs != nullptr);
	attrs->nice = -5;
	cpus_read_lock();
	KT_EXPECT_EQ(apply_workqueue_attrs(b, attrs), 0);
	cpus_read_unlock();
	unsigned long moved = pool_of_run(b);
	KT_EXPECT_NE(moved, pa);
	KT_EXPECT_NE(moved, phi);
	attrs->nice = 0;
	cpus_read_lock();
	KT_EXPECT_EQ(apply_workqueue_attrs(b, attrs), 0);
	// A bound workqueue has no attributes to change.
	KT_EXPECT_EQ(apply_workqueue_attrs(system_wq, attrs), -EINVAL);
	cpus_read_unlock();
	KT_EXPECT_EQ(pool_of_run(b), pa);
	free_workqueue_attrs(attrs);

	destroy_workqueue(a);
	destroy_workqueue(b);
	destroy_workqueue(hi);

	// An explicitly ordered workqueue can never be exposed for tuning.
	KT_EXPECT_TRUE(alloc_ordered_workqueue("wqt_osysfs", WQ_SYSFS) == nullptr);
}

KTEST(workqueue, freezing_holds_back_freezable_work_until_thawed)
{
	counter c = {}, plain = {};
	INIT_WORK(&c.work, counter_fn);
	INIT_WORK(&plain.work, counter_fn);
	freeze_workqueues_begin();
	queue_work(system_freezable_wq, &c.work);
	queue_work(system_wq, &plain.work);
	flush_work(&plain.work);
	msleep(10);
	// Held inactive: pending, not run, and not counted as busy.
	KT_EXPECT_EQ(c.runs, 0);
	KT_EXPECT_EQ(work_busy(&c.work), WORK_BUSY_PENDING);
	KT_EXPECT_FALSE(freeze_workqueues_busy());
	KT_EXPECT_EQ(plain.runs, 1);
	thaw_workqueues();
	flush_work(&c.work);
	KT_EXPECT_EQ(c.runs, 1);
}

namespace {

struct canceller {
	work_struct *work;
	bool ret;
	completion done;
};

int cancel_thread(void *arg)
{
	auto *c = (canceller *)arg;
	c->ret = cancel_work_sync(c->work);
	complete(&c->done);
	return 0;
}

bool canceling(work_struct *work) { return work_data_canceling((unsigned long)atomic_long_read(&work->data)); }

} // namespace

KTEST(workqueue, two_cancellers_of_a_running_item_both_return_with_it_idle)
{
	gated g;
	init_gated(&g);
	queue_work(system_long_wq, &g.work);
	wait_for_completion(&g.started);

	canceller first = {&g.work, true, {}}, second = {&g.work, true, {}};
	init_completion(&first.done);
	init_completion(&second.done);
	kthread_run(cancel_thread, &first, "wqt_cancel1");
	// The first one owns the item once CANCELING shows; the second one
	// then has to wait for it.
	while (!canceling(&g.work))
		msleep(1);
	kthread_run(cancel_thread, &second, "wqt_cancel2");
	msleep(10);
	KT_EXPECT_FALSE(try_wait_for_completion(&first.done));
	KT_EXPECT_FALSE(try_wait_for_completion(&second.done));
	complete(&g.gate);
	wait_for_completion(&first.done);
	wait_for_completion(&second.done);
	// It was running, not pending: neither took a pending item back.
	KT_EXPECT_FALSE(first.ret);
	KT_EXPECT_FALSE(second.ret);
	KT_EXPECT_EQ((unsigned long)atomic_long_read(&g.work.data), WORK_STRUCT_NO_POOL);
	KT_EXPECT_EQ(g.runs, 1);
}

KTEST(workqueue, max_active_holds_items_back_until_raised)
{
	int cpu = (int)raw_smp_processor_id();
	workqueue_struct *wq = alloc_workqueue("wqt_max", 0, 1);
	KT_EXPECT_TRUE(wq != nullptr);
	gated g;
	init_gated(&g);
	counter c = {};
	INIT_WORK(&c.work, counter_fn);
	queue_work_on(cpu, wq, &g.work);
	wait_for_completion(&g.started);
	queue_work_on(cpu, wq, &c.work);
	// Beyond the limit: inactive, whatever the pool's idle workers.
	KT_EXPECT_TRUE(workqueue_congested(cpu, wq));
	msleep(10);
	KT_EXPECT_EQ(c.runs, 0);
	// Raising the limit starts it while the first one still blocks.
	workqueue_set_max_active(wq, 2);
	flush_work(&c.work);
	KT_EXPECT_EQ(c.runs, 1);
	KT_EXPECT_EQ(work_busy(&g.work), WORK_BUSY_RUNNING);
	complete(&g.gate);
	destroy_workqueue(wq);
	KT_EXPECT_EQ(g.runs, 1);
}
