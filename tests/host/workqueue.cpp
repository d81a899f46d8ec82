// Work items on the host test platform: queueing runs the item at once in
// the caller, so code under test that defers work sees it done when the call
// returns. The worker pools themselves are tested in the kernel.
#include <zorka/bitops.h>
#include <zorka/workqueue.h>

namespace zorka {

struct workqueue_struct {
	const char *name;
};

namespace {
constinit workqueue_struct host_system_wq = {"events"};
constinit workqueue_struct host_system_unbound_wq = {"events_unbound"};
} // namespace

constinit workqueue_struct *system_wq = &host_system_wq;
constinit workqueue_struct *system_highpri_wq = &host_system_wq;
constinit workqueue_struct *system_long_wq = &host_system_wq;
constinit workqueue_struct *system_unbound_wq = &host_system_unbound_wq;
constinit workqueue_struct *system_freezable_wq = &host_system_wq;
constinit workqueue_struct *system_power_efficient_wq = &host_system_wq;
constinit workqueue_struct *system_freezable_power_efficient_wq = &host_system_wq;

bool queue_work_on(int, workqueue_struct *, work_struct *work)
{
	if (test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work)))
		return false;
	// Cleared before the function runs: it may free the item or queue it
	// again.
	clear_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work));
	work->func(work);
	return true;
}

bool cancel_work_sync(work_struct *work)
{
	return test_and_clear_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work));
}

bool flush_work(work_struct *) { return false; }
void flush_workqueue(workqueue_struct *) {}

void delayed_work_timer_fn(timer_list *) {}

} // namespace zorka
