// Sleepable RCU with kernel threads whose readers sleep inside their
// sections.
#include <zorka/completion.h>
#include <zorka/err.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/srcu.h>
#include <zorka/timer.h>

using namespace zorka;

namespace {

DEFINE_STATIC_SRCU(ktest_srcu_a);
DEFINE_STATIC_SRCU(ktest_srcu_b);

struct sleeping_reader {
	srcu_struct *ssp;
	completion inside, release, done;
};

int reader_thread(void *data)
{
	auto *r = (sleeping_reader *)data;
	int idx = srcu_read_lock(r->ssp);
	complete(&r->inside);
	wait_for_completion(&r->release); // sleeps in the section
	msleep(5);
	srcu_read_unlock(r->ssp, idx);
	complete(&r->done);
	return 0;
}

struct sync_call {
	srcu_struct *ssp;
	completion done;
	int returned;
};

int sync_thread(void *data)
{
	auto *s = (sync_call *)data;
	synchronize_srcu(s->ssp);
	WRITE_ONCE(s->returned, 1);
	complete(&s->done);
	return 0;
}

struct cb {
	rcu_head head;
	int ran;
};

void cb_fn(rcu_head *h) { WRITE_ONCE(container_of(h, cb, head)->ran, 1); }

} // namespace

KTEST(srcu, sleeping_reader_delays_only_its_own_domain)
{
	static sleeping_reader r;
	r = {};
	r.ssp = &ktest_srcu_a;
	init_completion(&r.inside);
	init_completion(&r.release);
	init_completion(&r.done);
	KT_EXPECT_FALSE(IS_ERR(kthread_run(reader_thread, &r, "ktest-srcu-rd")));
	wait_for_completion(&r.inside);

	// The other domain's grace periods and callbacks go on.
	synchronize_srcu(&ktest_srcu_b);
	synchronize_srcu_expedited(&ktest_srcu_b);
	static cb other;
	other = {};
	call_srcu(&ktest_srcu_b, &other.head, cb_fn);
	srcu_barrier(&ktest_srcu_b);
	KT_EXPECT_EQ(READ_ONCE(other.ran), 1);

	static sync_call s;
	s = {};
	s.ssp = &ktest_srcu_a;
	init_completion(&s.done);
	static cb mine;
	mine = {};
	call_srcu(&ktest_srcu_a, &mine.head, cb_fn);
	unsigned long cookie = start_poll_synchronize_srcu(&ktest_srcu_a);
	KT_EXPECT_FALSE(IS_ERR(kthread_run(sync_thread, &s, "ktest-srcu-sync")));
	msleep(50);
	KT_EXPECT_EQ(READ_ONCE(s.returned), 0);
	KT_EXPECT_EQ(READ_ONCE(mine.ran), 0);
	KT_EXPECT_FALSE(poll_state_synchronize_srcu(&ktest_srcu_a, cookie));

	complete(&r.release);
	wait_for_completion(&s.done);
	wait_for_completion(&r.done);
	KT_EXPECT_TRUE(poll_state_synchronize_srcu(&ktest_srcu_a, cookie));
	srcu_barrier(&ktest_srcu_a);
	KT_EXPECT_EQ(READ_ONCE(mine.ran), 1);
}
