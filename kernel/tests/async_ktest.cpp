// Asynchronous calls with kernel threads: each call sleeps until the test
// releases it, so the test decides which calls are still in flight while
// another thread waits by cookie.
#include <zorka/async.h>
#include <zorka/completion.h>
#include <zorka/err.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/timer.h>

using namespace zorka;

namespace {

struct held_call {
	completion running, release, scheduled;
	async_cookie_t seen, returned;
	int finished;
	bool was_async;
};

void held_fn(void *data, async_cookie_t cookie)
{
	auto *h = (held_call *)data;
	WRITE_ONCE(h->seen, cookie);
	WRITE_ONCE(h->was_async, current_is_async());
	complete(&h->running);
	wait_for_completion(&h->release);
	WRITE_ONCE(h->finished, 1);
}

int schedule_thread(void *data)
{
	auto *h = (held_call *)data;
	WRITE_ONCE(h->returned, async_schedule(held_fn, h));
	complete(&h->scheduled);
	return 0;
}

void start_call(ktest *kt, held_call *h)
{
	*h = {};
	init_completion(&h->running);
	init_completion(&h->release);
	init_completion(&h->scheduled);
	task_struct *t = kthread_run(schedule_thread, h, "ktest-async");
	KT_EXPECT_FALSE(IS_ERR(t));
	wait_for_completion(&h->running);
}

struct cookie_waiter {
	completion done;
	async_cookie_t cookie;
	int returned;
};

int wait_thread(void *data)
{
	auto *w = (cookie_waiter *)data;
	async_synchronize_cookie(w->cookie);
	WRITE_ONCE(w->returned, 1);
	complete(&w->done);
	return 0;
}

} // namespace

KTEST(async, synchronize_cookie_waits_only_for_earlier_calls)
{
	KT_EXPECT_FALSE(current_is_async());
	static held_call calls[3];
	for (auto &c : calls)
		start_call(kt, &c);
	KT_EXPECT_LT(calls[0].seen, calls[1].seen);
	KT_EXPECT_LT(calls[1].seen, calls[2].seen);

	static cookie_waiter w;
	w = {};
	init_completion(&w.done);
	w.cookie = calls[2].seen; // needs calls 0 and 1, not 2
	task_struct *t = kthread_run(wait_thread, &w, "ktest-async-wait");
	KT_EXPECT_FALSE(IS_ERR(t));

	msleep(20);
	KT_EXPECT_EQ(READ_ONCE(w.returned), 0);
	complete(&calls[0].release);
	msleep(20);
	KT_EXPECT_EQ(READ_ONCE(w.returned), 0);
	complete(&calls[1].release);
	wait_for_completion(&w.done);
	KT_EXPECT_EQ(READ_ONCE(calls[2].finished), 0);

	complete(&calls[2].release);
	async_synchronize_full();
	for (auto &c : calls) {
		KT_EXPECT_EQ(READ_ONCE(c.finished), 1);
		wait_for_completion(&c.scheduled);
		KT_EXPECT_EQ(c.returned, c.seen);
		KT_EXPECT_TRUE(c.was_async);
	}
}
