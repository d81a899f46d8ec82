// Sleeping locks and wait queues with kernel threads on one CPU: contention
// comes from threads that sleep (or yield) while holding a lock.
#include <zorka/completion.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/gfp.h>
#include <zorka/pagemap.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/timer.h>
#include <zorka/mutex.h>
#include <zorka/rwsem.h>
#include <zorka/sched.h>
#include <zorka/semaphore.h>
#include <zorka/wait.h>

using namespace zorka;

namespace {

constexpr int MAX_THREADS = 6;

struct group {
	completion done;
	int started;
};

// The cases reason about who runs when on one CPU: the helpers stay on
// the test's CPU, where the balancer leaves them.
task_struct *run_here(int (*fn)(void *), void *arg, const char *name, int i)
{
	task_struct *t = kthread_create(fn, arg, "%s/%d", name, i);
	if (!IS_ERR(t)) {
		kthread_bind(t, smp_processor_id());
		wake_up_process(t);
	}
	return t;
}

void start(ktest *kt, group *g, int (*fn)(void *), void *arg, const char *name, int i)
{
	// The workers hand the lock around by yielding: all on this CPU.
	task_struct *t = kthread_create(fn, arg, "%s/%d", name, i);
	KT_EXPECT_FALSE(IS_ERR(t));
	if (!IS_ERR(t)) {
		kthread_bind(t, raw_smp_processor_id());
		wake_up_process(t);
		g->started++;
	}
}

void join(group *g)
{
	for (int i = 0; i < g->started; i++)
		wait_for_completion(&g->done);
}

// ---- completion ----

struct sleeper_args {
	completion go, done;
	int woke;
};

int sleeper(void *arg)
{
	auto *a = (sleeper_args *)arg;
	wait_for_completion(&a->go);
	WRITE_ONCE(a->woke, 1);
	complete(&a->done);
	return 0;
}

} // namespace

KTEST(locking, thread_sleeps_on_completion_until_completed)
{
	static sleeper_args a;
	init_completion(&a.go);
	init_completion(&a.done);
	a.woke = 0;
	task_struct *t = run_here(sleeper, &a, "ktest-compl", 0);
	KT_EXPECT_FALSE(IS_ERR(t));
	if (IS_ERR(t))
		return;
	// Give it time to reach its sleep (it may run on another CPU).
	for (int i = 0; i < 1000 && task_state(t) != TASK_UNINTERRUPTIBLE; i++)
		msleep(1);
	KT_EXPECT_EQ(task_state(t), TASK_UNINTERRUPTIBLE);
	msleep(10);
	KT_EXPECT_EQ(READ_ONCE(a.woke), 0);
	KT_EXPECT_EQ(task_state(t), TASK_UNINTERRUPTIBLE);
	complete(&a.go);
	wait_for_completion(&a.done);
	KT_EXPECT_EQ(READ_ONCE(a.woke), 1);
	KT_EXPECT_EQ(a.go.done, 0u);
}

namespace {

// ---- exclusive waiters ----

struct excl_args {
	wait_queue_head wq;
	int tickets;
	int order[MAX_THREADS];
	int n;
	int plain_wakeups;
	bool stop;
	group g;
};

struct excl_thread {
	excl_args *a;
	int id;
};

int exclusive_waiter(void *arg)
{
	auto *t = (excl_thread *)arg;
	excl_args *a = t->a;
	DEFINE_WAIT(w);
	for (;;) {
		prepare_to_wait_exclusive(&a->wq, &w, TASK_UNINTERRUPTIBLE);
		if (a->tickets > 0) {
			a->tickets--;
			break;
		}
		schedule();
	}
	finish_wait(&a->wq, &w);
	a->order[a->n++] = t->id;
	complete(&a->g.done);
	return 0;
}

int plain_waiter(void *arg)
{
	auto *a = (excl_args *)arg;
	DEFINE_WAIT(w);
	for (;;) {
		prepare_to_wait(&a->wq, &w, TASK_UNINTERRUPTIBLE);
		if (a->stop)
			break;
		schedule();
		a->plain_wakeups++;
	}
	finish_wait(&a->wq, &w);
	complete(&a->g.done);
	return 0;
}

// Lets the other threads run until `cond` holds (bounded: a failing check
// reports instead of hanging).
template <typename Cond>
bool yield_until(Cond cond)
{
	for (int i = 0; i < 200000; i++) {
		if (cond())
			return true;
		yield();
	}
	return cond();
}

void settle()
{
	for (int i = 0; i < 50; i++)
		yield();
}

} // namespace

// Three exclusive waiters queued A, B, C and one plain waiter: each wake-up
// wakes the plain waiter and the oldest exclusive one only.
KTEST(locking, exclusive_waiters_wake_one_at_a_time_in_arrival_order)
{
	static excl_args a;
	static excl_thread t[3];
	init_waitqueue_head(&a.wq);
	init_completion(&a.g.done);
	a.g.started = 0;
	a.tickets = a.n = a.plain_wakeups = 0;
	a.stop = false;
	for (int i = 0; i < 3; i++) {
		t[i] = {&a, i};
		start(kt, &a.g, exclusive_waiter, &t[i], "ktest-excl", i);
		KT_EXPECT_TRUE(yield_until([&] { return list_count_nodes(&a.wq.head) == (size_t)i + 1; }));
	}
	start(kt, &a.g, plain_waiter, &a, "ktest-plain", 0);
	KT_EXPECT_TRUE(yield_until([&] { return list_count_nodes(&a.wq.head) == 4; }));
	// The plain waiter queues ahead of every exclusive one.
	KT_EXPECT_TRUE(!(list_first_entry(&a.wq.head, wait_queue_entry, entry)->flags & WQ_FLAG_EXCLUSIVE));

	for (int round = 0; round < 3; round++) {
		a.tickets++;
		wake_up(&a.wq);
		KT_EXPECT_TRUE(yield_until([&] { return a.n == round + 1 && a.plain_wakeups == round + 1; }));
		settle();
		KT_EXPECT_EQ(a.n, round + 1);
		KT_EXPECT_EQ(a.plain_wakeups, round + 1);
	}
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(a.order[i], i);
	a.stop = true;
	wake_up_all(&a.wq);
	join(&a.g);
	KT_EXPECT_TRUE(list_empty(&a.wq.head));
}

namespace {

// ---- mutex ----

struct mutex_args {
	mutex m;
	long counter;
	int saw_waiters, ready;
	group g;
};

int mutex_worker(void *arg)
{
	auto *a = (mutex_args *)arg;
	a->ready++;
	yield_until([&] { return a->ready == 4; });
	for (int i = 0; i < 500; i++) {
		mutex_lock(&a->m);
		long v = a->counter;
		// Now and then run the others while holding the lock: they queue.
		for (int k = 0; i % 4 == 0 && k < 20 && !((unsigned long)a->m.owner.counter & MUTEX_FLAG_WAITERS); k++)
			yield();
		a->counter = v + 1;
		if ((unsigned long)a->m.owner.counter & MUTEX_FLAG_WAITERS)
			a->saw_waiters++;
		mutex_unlock(&a->m);
	}
	complete(&a->g.done);
	return 0;
}

} // namespace

KTEST(locking, mutex_under_contention_keeps_counter_exact)
{
	static mutex_args a;
	mutex_init(&a.m);
	init_completion(&a.g.done);
	a.g.started = 0;
	a.counter = 0;
	a.saw_waiters = a.ready = 0;
	for (int i = 0; i < 4; i++)
		start(kt, &a.g, mutex_worker, &a, "ktest-mutex", i);
	join(&a.g);
	KT_EXPECT_EQ(a.counter, 4 * 500L);
	KT_EXPECT_GT(a.saw_waiters, 0);
	KT_EXPECT_FALSE(mutex_is_locked(&a.m));
	KT_EXPECT_TRUE(list_empty(&a.m.wait_list));
}

namespace {

// ---- reader/writer semaphore ----

struct rwsem_args {
	rw_semaphore sem;
	long value;
	int torn;
	int readers_together;
	int readers_in;
	int ready;
	group g;
};

int rwsem_writer(void *arg)
{
	auto *a = (rwsem_args *)arg;
	a->ready++;
	yield_until([&] { return a->ready == 5; });
	for (int i = 0; i < 200; i++) {
		down_write(&a->sem);
		a->value++;
		yield();
		a->value++;
		up_write(&a->sem);
		yield();
	}
	complete(&a->g.done);
	return 0;
}

int rwsem_reader(void *arg)
{
	auto *a = (rwsem_args *)arg;
	a->ready++;
	yield_until([&] { return a->ready == 5; });
	for (int i = 0; i < 200; i++) {
		down_read(&a->sem);
		if (a->value & 1)
			a->torn++;
		if (++a->readers_in > a->readers_together)
			a->readers_together = a->readers_in;
		for (int k = 0; k < 20 && a->readers_in < 2; k++)
			yield();
		a->readers_in--;
		up_read(&a->sem);
	}
	complete(&a->g.done);
	return 0;
}

} // namespace

KTEST(locking, rwsem_readers_share_writers_exclude)
{
	static rwsem_args a;
	init_rwsem(&a.sem);
	init_completion(&a.g.done);
	a.g.started = 0;
	a.value = 0;
	a.torn = a.readers_together = a.readers_in = a.ready = 0;
	for (int i = 0; i < 2; i++)
		start(kt, &a.g, rwsem_writer, &a, "ktest-rwsem-w", i);
	for (int i = 0; i < 3; i++)
		start(kt, &a.g, rwsem_reader, &a, "ktest-rwsem-r", i);
	join(&a.g);
	KT_EXPECT_EQ(a.value, 2 * 2 * 200L);
	KT_EXPECT_EQ(a.torn, 0);
	KT_EXPECT_GT(a.readers_together, 1);
	KT_EXPECT_EQ(a.sem.count.counter, 0L);
}

namespace {

// ---- counting semaphore ----

struct sem_args {
	semaphore sem;
	int holders, max_holders, ready;
	group g;
};

int sem_worker(void *arg)
{
	auto *a = (sem_args *)arg;
	a->ready++;
	yield_until([&] { return a->ready == 5; });
	for (int i = 0; i < 100; i++) {
		down(&a->sem);
		if (++a->holders > a->max_holders)
			a->max_holders = a->holders;
		// Hold on until another holder joins (or a while has passed).
		for (int k = 0; k < 20 && a->holders < 2; k++)
			yield();
		a->holders--;
		up(&a->sem);
	}
	complete(&a->g.done);
	return 0;
}

} // namespace

KTEST(locking, semaphore_admits_at_most_count_holders)
{
	static sem_args a;
	sema_init(&a.sem, 2);
	init_completion(&a.g.done);
	a.g.started = 0;
	a.holders = a.max_holders = a.ready = 0;
	for (int i = 0; i < 5; i++)
		start(kt, &a.g, sem_worker, &a, "ktest-sem", i);
	join(&a.g);
	KT_EXPECT_EQ(a.max_holders, 2);
	KT_EXPECT_EQ(a.sem.count, 2u);
	KT_EXPECT_TRUE(list_empty(&a.sem.wait_list));
	KT_EXPECT_EQ(down_timeout(&a.sem, 0), 0);
	KT_EXPECT_EQ(down_timeout(&a.sem, 0), 0);
	KT_EXPECT_EQ(down_timeout(&a.sem, 0), -ETIME);
	up(&a.sem);
	up(&a.sem);
}

namespace {

// ---- page lock ----

struct page_args {
	page *pg;
	int order[4];
	int n;
	bool handed_over; // the lock was held for the waiter before it ran
	group g;
};

int page_locker(void *arg)
{
	auto *a = (page_args *)arg;
	lock_page(a->pg);
	a->order[a->n++] = 1;
	yield();
	unlock_page(a->pg);
	complete(&a->g.done);
	return 0;
}

int page_watcher(void *arg)
{
	auto *a = (page_args *)arg;
	wait_on_page_locked(a->pg);
	a->order[a->n++] = 2;
	complete(&a->g.done);
	return 0;
}

} // namespace

// An exclusive waiter (lock_page) queued before a shared one: the unlock
// wakes the locker only; the watcher returns once the locker has unlocked.
KTEST(locking, page_lock_waiters_in_order)
{
	static page_args a;
	a.pg = alloc_page(GFP_KERNEL);
	KT_EXPECT_TRUE(a.pg != nullptr);
	if (!a.pg)
		return;
	init_completion(&a.g.done);
	a.g.started = 0;
	a.n = 0;

	// A shared wait on a clear bit returns at once, leaving the waiters bit.
	wait_on_page_locked(a.pg);
	KT_EXPECT_TRUE(PageWaiters(a.pg));
	clear_bit(PG_waiters, &a.pg->flags);

	lock_page(a.pg);
	KT_EXPECT_FALSE(trylock_page(a.pg));
	start(kt, &a.g, page_locker, &a, "ktest-page-lock", 0);
	wait_queue_head *q = page_waitqueue(a.pg);
	KT_EXPECT_TRUE(yield_until([&] { return list_count_nodes(&q->head) == 1; }));
	start(kt, &a.g, page_watcher, &a, "ktest-page-wait", 0);
	KT_EXPECT_TRUE(yield_until([&] { return list_count_nodes(&q->head) == 2; }));
	KT_EXPECT_TRUE(PageWaiters(a.pg));

	unlock_page(a.pg);
	join(&a.g);
	KT_EXPECT_EQ(a.n, 2);
	KT_EXPECT_EQ(a.order[0], 1);
	KT_EXPECT_EQ(a.order[1], 2);
	KT_EXPECT_FALSE(PageLocked(a.pg));
	KT_EXPECT_FALSE(PageWaiters(a.pg));
	__free_page(a.pg);
}

// With no unfairness allowed, the first exclusive wait asks for a hand-off:
// the unlock takes the lock on the waiter's behalf before it even runs.
KTEST(locking, page_lock_handed_over_without_unfairness)
{
	static page_args a;
	a.pg = alloc_page(GFP_KERNEL);
	KT_EXPECT_TRUE(a.pg != nullptr);
	if (!a.pg)
		return;
	init_completion(&a.g.done);
	a.g.started = 0;
	a.n = 0;
	int saved = sysctl_page_lock_unfairness;
	sysctl_page_lock_unfairness = 0;

	lock_page(a.pg);
	start(kt, &a.g, page_locker, &a, "ktest-page-hand", 0);
	wait_queue_head *q = page_waitqueue(a.pg);
	KT_EXPECT_TRUE(yield_until([&] { return list_count_nodes(&q->head) == 1; }));
	KT_EXPECT_TRUE(list_first_entry(&q->head, wait_queue_entry, entry)->flags & WQ_FLAG_CUSTOM);
	// The waiter shares this CPU: without preemption it cannot run before
	// the checks, whatever the wake-up would otherwise preempt.
	preempt_disable();
	unlock_page(a.pg);
	KT_EXPECT_TRUE(PageLocked(a.pg)); // already the waiter's
	KT_EXPECT_EQ(a.n, 0);
	preempt_enable();
	join(&a.g);
	KT_EXPECT_EQ(a.n, 1);
	KT_EXPECT_FALSE(PageLocked(a.pg));
	sysctl_page_lock_unfairness = saved;
	__free_page(a.pg);
}
