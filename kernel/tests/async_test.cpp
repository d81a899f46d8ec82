// Asynchronous calls with host threads: each call blocks until the test
// releases it, so the test decides which calls are still in flight while
// another thread waits by cookie. Works whether the workqueue runs the call
// in its queuer or on a worker.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "host_test.h"

#include <zorka/async.h>

using namespace zorka;

namespace {

void wait_for(const std::function<bool()> &cond)
{
	while (!cond())
		std::this_thread::yield();
}

void settle()
{
	for (int i = 0; i < 2000; i++)
		std::this_thread::yield();
}

// One call, scheduled from a thread of its own, running until released.
struct held_call {
	std::atomic<bool> running{false}, release{false}, finished{false};
	std::atomic<async_cookie_t> seen{0}, returned{0};
	std::thread t;

	static void fn(void *data, async_cookie_t cookie)
	{
		auto *c = (held_call *)data;
		c->seen = cookie;
		c->running = true;
		wait_for([c] { return c->release.load(); });
		c->finished = true;
	}
	explicit held_call(async_domain *domain)
	{
		t = std::thread([this, domain] {
			returned = domain ? async_schedule_domain(fn, this, domain) : async_schedule(fn, this);
		});
		wait_for([this] { return running.load(); });
	}
	void finish()
	{
		release = true;
		wait_for([this] { return finished.load(); });
	}
	~held_call()
	{
		release = true;
		t.join();
	}
};

// A thread waiting in `wait` until it returns.
struct waiter {
	std::atomic<bool> done{false};
	std::thread t;
	explicit waiter(std::function<void()> wait) : t([this, wait] { wait(); done = true; }) {}
	~waiter() { t.join(); }
};

} // namespace

TEST(async, synchronize_cookie_waits_only_for_earlier_calls)
{
	held_call a(nullptr), b(nullptr), c(nullptr);
	EXPECT_LT(a.seen, b.seen);
	EXPECT_LT(b.seen, c.seen);

	waiter w([&] { async_synchronize_cookie(c.seen); }); // needs a and b
	settle();
	EXPECT_FALSE(w.done);
	a.finish();
	settle();
	EXPECT_FALSE(w.done);
	b.finish(); // c still runs: not waited for
	wait_for([&] { return w.done.load(); });
	EXPECT_FALSE(c.finished);

	// Nothing earlier than the first pending cookie: returns at once.
	async_synchronize_cookie(c.seen);

	waiter all([] { async_synchronize_full(); });
	settle();
	EXPECT_FALSE(all.done);
	c.finish();
	wait_for([&] { return all.done.load(); });
	// Each function got the cookie its scheduler returned.
	for (held_call *h : {&a, &b, &c})
		wait_for([h] { return h->returned == h->seen; });
}

// Entries of an exclusive domain are invisible to the domain-less waits,
// and a domain's wait ignores the default domain.
TEST(async, domains_are_waited_for_separately)
{
	ASYNC_DOMAIN_EXCLUSIVE(mine);
	held_call in_mine(&mine), in_default(nullptr);

	waiter full([] { async_synchronize_full(); });
	waiter domain([&] { async_synchronize_full_domain(&mine); });
	settle();
	EXPECT_FALSE(full.done);
	EXPECT_FALSE(domain.done);
	in_default.finish();
	wait_for([&] { return full.done.load(); });
	EXPECT_FALSE(domain.done);
	in_mine.finish();
	wait_for([&] { return domain.done.load(); });
}

// Without memory the call runs in the caller, before scheduling returns,
// off every list, and still gets a fresh, larger cookie.
TEST(async, call_runs_synchronously_when_no_entry_can_be_allocated)
{
	ASYNC_DOMAIN(dom);
	struct seen {
		async_cookie_t cookie = 0;
		bool listed = true;
		async_domain *dom;
	};
	auto fn = [](void *data, async_cookie_t cookie) {
		auto *s = (seen *)data;
		s->cookie = cookie;
		s->listed = !list_empty(&s->dom->pending);
	};
	seen queued{0, false, &dom}, direct{0, true, &dom};
	async_cookie_t first = async_schedule_domain(fn, &queued, &dom);
	async_synchronize_full_domain(&dom);
	EXPECT_EQ(queued.cookie, first);
	EXPECT_TRUE(queued.listed);

	async_cookie_t second;
	{
		zorka_test::fail_allocations fail;
		second = async_schedule_domain(fn, &direct, &dom);
		EXPECT_EQ(direct.cookie, second); // already ran
	}
	EXPECT_FALSE(direct.listed);
	EXPECT_GT(second, first);
}
