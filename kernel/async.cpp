// Asynchronous function calls.
//
// A cookie is taken under the lock after the entry is on its lists, so list
// order is cookie order and the first pending entry holds the lowest
// cookie still in flight.
#include <zorka/async.h>
#include <zorka/atomic.h>
#include <zorka/kernel.h>
#include <zorka/preempt.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>
#include <zorka/wait.h>
#include <zorka/workqueue.h>

namespace zorka {

namespace {

struct async_entry {
	list_head domain_list;
	list_head global_list;
	work_struct work;
	async_cookie_t cookie;
	async_func_t func;
	void *data;
	async_domain *domain;
};

constinit async_cookie_t next_cookie = 1;
constinit list_head async_global_pending = LIST_HEAD_INIT(async_global_pending);
constinit ASYNC_DOMAIN(async_dfl_domain);
constinit spinlock_t async_lock = {0};
constinit DECLARE_WAIT_QUEUE_HEAD(async_done);
constinit atomic_t entry_count = {0};

async_cookie_t lowest_in_progress(async_domain *domain)
{
	irqsave_guard g(&async_lock);
	if (domain) {
		if (!list_empty(&domain->pending))
			return list_first_entry(&domain->pending, async_entry, domain_list)->cookie;
	} else if (!list_empty(&async_global_pending)) {
		return list_first_entry(&async_global_pending, async_entry, global_list)->cookie;
	}
	return ASYNC_COOKIE_MAX;
}

void async_run_entry_fn(work_struct *work)
{
	auto *entry = container_of(work, async_entry, work);
	entry->func(entry->data, entry->cookie);
	{
		irqsave_guard g(&async_lock);
		list_del_init(&entry->domain_list);
		list_del_init(&entry->global_list);
		kfree(entry);
		atomic_dec(&entry_count);
	}
	wake_up_all(&async_done);
}

} // namespace

async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int, async_domain *domain)
{
	// Callers may have interrupts off.
	auto *entry = (async_entry *)kzalloc(sizeof(async_entry), GFP_ATOMIC);
	async_cookie_t newcookie;

	if (!entry || atomic_read(&entry_count) > ASYNC_MAX_PENDING) {
		// Running it here keeps the order trivially.
		kfree(entry);
		{
			irqsave_guard g(&async_lock);
			newcookie = next_cookie++;
		}
		func(data, newcookie);
		return newcookie;
	}

	INIT_LIST_HEAD(&entry->domain_list);
	INIT_LIST_HEAD(&entry->global_list);
	INIT_WORK(&entry->work, async_run_entry_fn);
	entry->func = func;
	entry->data = data;
	entry->domain = domain;
	{
		irqsave_guard g(&async_lock);
		newcookie = entry->cookie = next_cookie++;
		list_add_tail(&entry->domain_list, &domain->pending);
		if (domain->registered)
			list_add_tail(&entry->global_list, &async_global_pending);
		atomic_inc(&entry_count);
	}
	// The entry may be gone once queued.
	queue_work(system_unbound_wq, &entry->work);
	return newcookie;
}

async_cookie_t async_schedule_node(async_func_t func, void *data, int node)
{
	return async_schedule_node_domain(func, data, node, &async_dfl_domain);
}

void async_synchronize_cookie_domain(async_cookie_t cookie, async_domain *domain)
{
	wait_event(async_done, lowest_in_progress(domain) >= cookie);
}

void async_synchronize_cookie(async_cookie_t cookie)
{
	async_synchronize_cookie_domain(cookie, &async_dfl_domain);
}

void async_synchronize_full_domain(async_domain *domain)
{
	async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, domain);
}

void async_synchronize_full() { async_synchronize_cookie_domain(ASYNC_COOKIE_MAX, nullptr); }

bool current_is_async()
{
	work_struct *work = current_work();
	return in_task() && work && work->func == async_run_entry_fn;
}

} // namespace zorka
