// rcu_sync: the writer side of a reader fast-path gate.
#include <zorka/bug.h>
#include <zorka/kernel.h>
#include <zorka/rcu_sync.h>

namespace zorka {

namespace {

void set_state(rcu_sync *rsp, int state) { __atomic_store_n(&rsp->gp_state, state, __ATOMIC_RELAXED); }

rcu_sync *to_rsp(rcu_head *rhp) { return container_of(rhp, rcu_sync, cb_head); }

} // namespace

void rcu_sync_init(rcu_sync *rsp)
{
	rsp->gp_state = GP_IDLE;
	rsp->gp_count = 0;
	rsp->cb_head = {};
	init_waitqueue_head(&rsp->gp_wait);
}

void rcu_sync_enter_start(rcu_sync *rsp)
{
	rsp->gp_count++;
	set_state(rsp, GP_PASSED);
}

// The callback body: runs one grace period after the object left GP_IDLE
// (or GP_PASSED), with interrupts possibly already off.
void rcu_sync_func(rcu_head *rhp)
{
	rcu_sync *rsp = to_rsp(rhp);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);

	unsigned long flags;
	spin_lock_irqsave(&rsp->gp_wait.lock, flags);
	if (rsp->gp_count) {
		// A writer came back before we finished: readers are on the
		// slow path already, let it (and any other) through.
		set_state(rsp, GP_PASSED);
		wake_up_all_locked(&rsp->gp_wait);
	} else if (rsp->gp_state == GP_REPLAY) {
		// Another exit while our callback was pending: readers may
		// only go fast one grace period after that exit.
		set_state(rsp, GP_EXIT);
		call_rcu(&rsp->cb_head, rcu_sync_func);
	} else {
		set_state(rsp, GP_IDLE);
	}
	spin_unlock_irqrestore(&rsp->gp_wait.lock, flags);
}

void rcu_sync_enter(rcu_sync *rsp)
{
	int gp_state;
	spin_lock_irq(&rsp->gp_wait.lock);
	gp_state = rsp->gp_state;
	if (gp_state == GP_IDLE) {
		set_state(rsp, GP_ENTER);
		WARN_ON_ONCE(rsp->gp_count);
	}
	rsp->gp_count++;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (gp_state == GP_IDLE) {
		// We are the first writer: wait for every reader that may
		// have seen GP_IDLE, then release the others.
		synchronize_rcu();
		rcu_sync_func(&rsp->cb_head);
		return;
	}
	wait_event(rsp->gp_wait, READ_ONCE(rsp->gp_state) >= GP_PASSED);
}

void rcu_sync_exit(rcu_sync *rsp)
{
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_count) == 0);

	spin_lock_irq(&rsp->gp_wait.lock);
	if (!--rsp->gp_count) {
		if (rsp->gp_state == GP_PASSED) {
			set_state(rsp, GP_EXIT);
			call_rcu(&rsp->cb_head, rcu_sync_func);
		} else if (rsp->gp_state == GP_EXIT) {
			set_state(rsp, GP_REPLAY);
		}
	}
	spin_unlock_irq(&rsp->gp_wait.lock);
}

void rcu_sync_dtor(rcu_sync *rsp)
{
	int gp_state;
	WARN_ON_ONCE(READ_ONCE(rsp->gp_count));
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);

	spin_lock_irq(&rsp->gp_wait.lock);
	if (rsp->gp_state == GP_REPLAY)
		set_state(rsp, GP_EXIT);
	gp_state = rsp->gp_state;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (gp_state != GP_IDLE) {
		rcu_barrier();
		WARN_ON_ONCE(READ_ONCE(rsp->gp_state) != GP_IDLE);
	}
}

} // namespace zorka
