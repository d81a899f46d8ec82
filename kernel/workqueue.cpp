// Workqueues, first form: work runs synchronously when queued.
#include <zorka/bitops.h>
#include <zorka/workqueue.h>

namespace zorka {

struct workqueue_struct {
	const char *name;
};

namespace {
constinit workqueue_struct system_wq_struct = {"events"};
constinit workqueue_struct system_unbound_wq_struct = {"events_unbound"};
} // namespace

constinit workqueue_struct *system_wq = &system_wq_struct;
constinit workqueue_struct *system_unbound_wq = &system_unbound_wq_struct;

bool queue_work_on(int cpu, workqueue_struct *wq, work_struct *work)
{
	auto *data = (unsigned long *)&work->data.counter;
	if (test_and_set_bit(WORK_STRUCT_PENDING_BIT, data))
		return false;
	// Cleared before the function runs: the function may free the item or
	// queue it again.
	clear_bit(WORK_STRUCT_PENDING_BIT, data);
	work->func(work);
	return true;
}

// First form: work runs in the queueing caller, so nothing is ever left
// pending or running on another CPU's behalf.
bool cancel_work_sync(work_struct *work)
{
	return test_and_clear_bit(WORK_STRUCT_PENDING_BIT, (unsigned long *)&work->data.counter);
}

} // namespace zorka
