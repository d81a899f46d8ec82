// The single-CPU form of RCU that the host tests link: callbacks wait on a
// list until rcu_barrier or synchronize_rcu runs them, which is a grace
// period because the tests call those only while no reader is inside a
// section.
#include <zorka/rcupdate.h>
#include <zorka/spinlock.h>

namespace zorka {

namespace {
constinit spinlock_t rcu_cb_lock = {0};
constinit rcu_head *rcu_cb_list = nullptr;
constinit rcu_head **rcu_cb_tail = &rcu_cb_list;
constinit unsigned long rcu_gp_count = 0;
} // namespace

// Per host thread: the benchmarks' platform has no task per thread.
thread_local constinit int rcu_read_lock_nesting = 0;

void __rcu_read_lock() { rcu_read_lock_nesting++; }
void __rcu_read_unlock() { rcu_read_lock_nesting--; }
bool rcu_read_lock_held() { return rcu_read_lock_nesting > 0; }
bool rcu_is_watching() { return true; }

// One CPU that never idles: nothing to track.
void rcu_irq_enter() {}
void rcu_irq_exit() {}
void rcu_softirq_qs() {}
void rcu_note_context_switch(bool) {}
void rcu_sched_clock_irq(int) {}
int rcu_needs_cpu(u64, u64 *nextevt)
{
	*nextevt = (u64)0x7fffffffffffffffLL;
	return 0;
}

void call_rcu(rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	head->next = nullptr;
	irqsave_guard g(&rcu_cb_lock);
	*rcu_cb_tail = head;
	rcu_cb_tail = &head->next;
}

void rcu_barrier()
{
	__atomic_fetch_add(&rcu_gp_count, 1, __ATOMIC_SEQ_CST);
	for (;;) {
		rcu_head *list;
		{
			irqsave_guard g(&rcu_cb_lock);
			list = rcu_cb_list;
			rcu_cb_list = nullptr;
			rcu_cb_tail = &rcu_cb_list;
		}
		if (!list)
			return;
		// Callbacks may queue more callbacks: loop until none are left.
		while (list) {
			rcu_head *next = list->next;
			list->func(list);
			list = next;
		}
	}
}

void synchronize_rcu() { rcu_barrier(); }
void synchronize_rcu_expedited() { rcu_barrier(); }

unsigned long get_state_synchronize_rcu() { return __atomic_load_n(&rcu_gp_count, __ATOMIC_SEQ_CST) + 1; }
bool poll_state_synchronize_rcu(unsigned long oldstate)
{
	return (long)(__atomic_load_n(&rcu_gp_count, __ATOMIC_SEQ_CST) - oldstate) >= 0;
}

} // namespace zorka
