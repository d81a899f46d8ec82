// Sleepable RCU with host threads as CPUs. A small workqueue of our own
// runs the grace-period and callback work on a worker thread (on the CPU
// each item names), delayed work is queued at once, and a ticker thread
// advances jiffies and expires every CPU's timers: delays only pace the
// machine, they never decide what happens.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host_test.h"

#include <zorka/bitops.h>
#include <zorka/cpumask.h>
#include <zorka/seqlock.h>
#include <zorka/srcu.h>
#include <zorka/timekeeping.h>

using namespace zorka;

namespace zorka {
struct softirq_action;
void run_timer_softirq(softirq_action *h);
} // namespace zorka

// ---- The test's workqueue and ticker ----

namespace {

struct item {
	work_struct *work;
	int cpu;
};

struct worker_pool {
	std::mutex m;
	std::condition_variable cv;
	std::deque<item> q;
	const void *running = nullptr;
	std::thread thread;

	worker_pool()
	{
		thread = std::thread([this] { run(); });
		thread.detach();
	}

	void run()
	{
		std::unique_lock<std::mutex> l(m);
		for (;;) {
			cv.wait(l, [this] { return !q.empty(); });
			item it = q.front();
			q.pop_front();
			running = it.work;
			clear_bit(WORK_STRUCT_PENDING_BIT, (unsigned long *)&it.work->data.counter);
			l.unlock();
			host_cpu_id = it.cpu < 0 || it.cpu >= (int)NR_CPUS ? 0 : (unsigned int)it.cpu;
			it.work->func(it.work);
			std::this_thread::yield();
			l.lock();
			running = nullptr;
			cv.notify_all();
		}
	}

	void push(item it)
	{
		q.push_back(it);
		cv.notify_all();
	}

	// Waits while `p` is queued or running.
	bool flush(const void *p)
	{
		std::unique_lock<std::mutex> l(m);
		bool waited = false;
		for (;;) {
			bool busy = running == p;
			for (auto &it : q)
				busy |= it.work == p;
			if (!busy)
				return waited;
			waited = true;
			cv.wait(l);
		}
	}
};

worker_pool &pool()
{
	static worker_pool *p = new worker_pool;
	return *p;
}

constexpr unsigned int CPUS = 4;

void start_ticker()
{
	std::thread([] {
		for (;;) {
			for (unsigned int c = 0; c < CPUS; c++) {
				host_cpu_id = c;
				run_timer_softirq(nullptr);
			}
			__atomic_fetch_add(&jiffies, 1UL, __ATOMIC_RELAXED);
			std::this_thread::yield();
		}
	}).detach();
}

workqueue_struct *const fake_wq = (workqueue_struct *)&pool;

} // namespace

namespace zorka {

workqueue_struct *system_wq = fake_wq;
workqueue_struct *system_unbound_wq = fake_wq;

bool queue_work_on(int cpu, workqueue_struct *, work_struct *work)
{
	if (test_and_set_bit(WORK_STRUCT_PENDING_BIT, (unsigned long *)&work->data.counter))
		return false;
	std::lock_guard<std::mutex> l(pool().m);
	pool().push({work, cpu});
	return true;
}

bool cancel_work_sync(work_struct *work)
{
	std::lock_guard<std::mutex> l(pool().m);
	for (auto it = pool().q.begin(); it != pool().q.end(); ++it)
		if (it->work == work) {
			pool().q.erase(it);
			clear_bit(WORK_STRUCT_PENDING_BIT, (unsigned long *)&work->data.counter);
			return true;
		}
	return false;
}

bool flush_work(work_struct *work) { return pool().flush(work); }
work_struct *current_work() { return nullptr; }

void delayed_work_timer_fn(timer_list *) {}

bool queue_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long)
{
	return queue_work_on(cpu, wq, &dwork->work);
}

bool flush_delayed_work(delayed_work *dwork) { return flush_work(&dwork->work); }

bool cancel_delayed_work_sync(delayed_work *dwork) { return cancel_work_sync(&dwork->work); }

void __udelay(unsigned long) { std::this_thread::yield(); }

} // namespace zorka

// ---- Tests ----

namespace {

[[maybe_unused]] const bool per_cpu_units = (zorka_test::setup_host_per_cpu_areas(), true);

void wait_for(const std::function<bool()> &cond)
{
	while (!cond())
		std::this_thread::yield();
}

void settle()
{
	for (int i = 0; i < 3000; i++)
		std::this_thread::yield();
}

// A reader on `cpu` that stays inside its section until released, and may
// leave on another CPU (sleeping readers migrate).
struct reader {
	srcu_struct *ssp;
	std::atomic<int> idx{-1};
	std::atomic<bool> release{false}, out{false};
	std::thread t;
	reader(srcu_struct *s, unsigned int cpu, unsigned int leave_cpu) : ssp(s)
	{
		t = std::thread([this, cpu, leave_cpu] {
			host_cpu_id = cpu;
			int i = srcu_read_lock(ssp);
			idx = i;
			wait_for([this] { return release.load(); });
			host_cpu_id = leave_cpu;
			srcu_read_unlock(ssp, i);
			out = true;
		});
		wait_for([this] { return idx >= 0; });
	}
	void leave()
	{
		release = true;
		wait_for([this] { return out.load(); });
	}
	~reader()
	{
		release = true;
		t.join();
	}
};

// A synchronize_srcu on its own thread.
struct updater {
	std::atomic<bool> done{false};
	std::thread t;
	updater(srcu_struct *ssp, unsigned int cpu, bool expedited = false)
	{
		t = std::thread([this, ssp, cpu, expedited] {
			host_cpu_id = cpu;
			if (expedited)
				synchronize_srcu_expedited(ssp);
			else
				synchronize_srcu(ssp);
			done = true;
		});
	}
	~updater() { t.join(); }
};

struct srcu_test : ::testing::Test {
	srcu_struct ss;
	static void SetUpTestSuite()
	{
		for (unsigned int c = 1; c < CPUS; c++)
			set_cpu_possible(c, true);
		init_timers();
		timekeeping_init(); // the jiffies clock: time moves with the ticker
		start_ticker();
		srcu_init();
	}
	void SetUp() override { ASSERT_EQ(init_srcu_struct(&ss), 0); }
	void TearDown() override
	{
		srcu_barrier(&ss);
		cleanup_srcu_struct(&ss);
		EXPECT_EQ(ss.sda, nullptr);
		host_cpu_id = 0;
	}
};

DEFINE_STATIC_SRCU(static_domain);

} // namespace

// A sleeping reader of one domain delays that domain's grace periods only;
// the statically defined domain sets itself up on first use.
TEST_F(srcu_test, grace_period_waits_for_readers_of_its_own_domain)
{
	reader r(&static_domain, 1, 3);
	synchronize_srcu(&ss);
	synchronize_srcu_expedited(&ss);

	updater u(&static_domain, 2), ue(&static_domain, 0, true);
	settle();
	EXPECT_FALSE(u.done);
	EXPECT_FALSE(ue.done);
	r.leave();
	wait_for([&] { return u.done && ue.done; });
}

// Readers that start after the index flip use the other counters, and the
// grace period in progress does not wait for them.
TEST_F(srcu_test, flip_moves_new_readers_to_the_other_index)
{
	reader old(&ss, 1, 1);
	EXPECT_EQ(old.idx, 0);
	updater u(&ss, 0);
	wait_for([&] { return __atomic_load_n(&ss.srcu_idx, __ATOMIC_ACQUIRE) == 1; });
	reader young(&ss, 2, 2);
	EXPECT_EQ(young.idx, 1);
	settle();
	EXPECT_FALSE(u.done);
	old.leave();
	wait_for([&] { return u.done.load(); }); // young is still inside

	// The next grace period flips back and waits for young.
	updater next(&ss, 3);
	settle();
	EXPECT_FALSE(next.done);
	young.leave();
	wait_for([&] { return next.done.load(); });
}

// A cookie needs a full grace period after it was taken: one in progress
// when it is taken does not count.
TEST_F(srcu_test, poll_cookies_need_a_full_grace_period)
{
	unsigned long idle_cookie = get_state_synchronize_srcu(&ss);
	EXPECT_FALSE(poll_state_synchronize_srcu(&ss, idle_cookie));
	synchronize_srcu(&ss);
	EXPECT_TRUE(poll_state_synchronize_srcu(&ss, idle_cookie));

	unsigned int flips = READ_ONCE(ss.srcu_idx);
	reader r(&ss, 1, 1);
	updater u(&ss, 2);
	wait_for([&] { return __atomic_load_n(&ss.srcu_idx, __ATOMIC_ACQUIRE) == flips + 1; });
	// The grace period in progress waits for r only.
	unsigned long busy_cookie = get_state_synchronize_srcu(&ss);
	EXPECT_EQ(start_poll_synchronize_srcu(&ss), busy_cookie);
	reader late(&ss, 3, 3);
	r.leave();
	wait_for([&] { return u.done.load(); });
	// The next grace period waits for the later reader.
	settle();
	EXPECT_FALSE(poll_state_synchronize_srcu(&ss, busy_cookie));
	late.leave();
	wait_for([&] { return poll_state_synchronize_srcu(&ss, busy_cookie); });
}

// Callbacks queued from several CPUs run after a grace period, on their
// CPU; srcu_barrier waits for all of them, and returns at once when none
// are queued.
TEST_F(srcu_test, call_srcu_and_barrier)
{
	srcu_barrier(&ss);

	struct cb {
		rcu_head head;
		unsigned int cpu;
		std::atomic<int> ran_on{-1};
		static void fn(rcu_head *h)
		{
			auto *c = reinterpret_cast<cb *>(h);
			c->ran_on = (int)raw_smp_processor_id();
		}
	};
	std::vector<std::unique_ptr<cb>> cbs;
	{
		reader r(&ss, 0, 0);
		std::vector<std::thread> ts;
		for (unsigned int c = 0; c < CPUS; c++)
			for (int i = 0; i < 3; i++)
				cbs.push_back(std::make_unique<cb>()), cbs.back()->cpu = c;
		for (unsigned int c = 0; c < CPUS; c++)
			ts.emplace_back([&, c] {
				host_cpu_id = c;
				for (auto &p : cbs)
					if (p->cpu == c)
						call_srcu(&ss, &p->head, cb::fn);
			});
		for (auto &t : ts)
			t.join();
		settle();
		for (auto &p : cbs)
			EXPECT_EQ(p->ran_on, -1); // the reader holds the grace period
	}
	srcu_barrier(&ss);
	for (auto &p : cbs)
		EXPECT_EQ(p->ran_on, (int)p->cpu);
}

// Readers see an object until a grace period after it was unpublished.
TEST_F(srcu_test, readers_never_see_a_retired_object)
{
	struct obj {
		std::atomic<bool> retired{false};
	};
	obj objs[64];
	obj *cur = &objs[0];
	std::atomic<bool> stop{false};
	std::atomic<int> bad{0};
	std::vector<std::thread> readers;
	for (unsigned int c = 1; c < CPUS; c++)
		readers.emplace_back([&, c] {
			host_cpu_id = c;
			while (!stop) {
				int i = srcu_read_lock(&ss);
				obj *o = __atomic_load_n(&cur, __ATOMIC_ACQUIRE);
				std::this_thread::yield();
				if (o->retired)
					bad++;
				srcu_read_unlock(&ss, i);
			}
		});
	for (int n = 1; n < 64; n++) {
		obj *old = __atomic_exchange_n(&cur, &objs[n], __ATOMIC_SEQ_CST);
		if (n % 2)
			synchronize_srcu(&ss);
		else
			synchronize_srcu_expedited(&ss);
		old->retired = true;
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	EXPECT_EQ(bad, 0);
}

TEST_F(srcu_test, cleanup_with_a_reader_inside_warns_and_keeps_the_domain)
{
	srcu_struct busy;
	ASSERT_EQ(init_srcu_struct(&busy), 0);
	{
		reader r(&busy, 1, 1);
		zorka_test::expect_warnings w;
		cleanup_srcu_struct(&busy);
		EXPECT_EQ(w.count(), 1);
		EXPECT_NE(busy.sda, nullptr);
	}
	cleanup_srcu_struct(&busy);
	EXPECT_EQ(busy.sda, nullptr);
}
