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

namespace {
// First form: one CPU, work runs nested in its queuer.
constinit work_struct *running_work = nullptr;
} // namespace

bool queue_work_on(int cpu, workqueue_struct *wq, work_struct *work)
{
	auto *data = (unsigned long *)&work->data.counter;
	if (test_and_set_bit(WORK_STRUCT_PENDING_BIT, data))
		return false;
	// Cleared before the function runs: the function may free the item or
	// queue it again.
	clear_bit(WORK_STRUCT_PENDING_BIT, data);
	work_struct *outer = running_work;
	running_work = work;
	work->func(work);
	running_work = outer;
	return true;
}

work_struct *current_work() { return running_work; }

// First form: nothing is left running once queueing returns.
bool flush_work(work_struct *) { return false; }

} // namespace zorka
