// RCU, first form: callbacks wait on a list until a grace period is asked for.
#include <zorka/rcupdate.h>
#include <zorka/spinlock.h>

namespace zorka {

constinit int rcu_read_lock_nesting = 0;

namespace {
constinit spinlock_t rcu_cb_lock = {0};
constinit rcu_head *rcu_cb_list = nullptr;
constinit rcu_head **rcu_cb_tail = &rcu_cb_list;
} // namespace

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

void synchronize_rcu()
{
	// With one CPU and no preemption no reader can be inside a section here.
	rcu_barrier();
}

} // namespace zorka
