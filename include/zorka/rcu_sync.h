// A gate that lets writers switch a reader fast path off for a while.
//
// Readers look at gp_state inside an RCU read-side section and take their
// fast path only while it is GP_IDLE. rcu_sync_enter returns once a full
// grace period has passed since the object left GP_IDLE, so no reader can
// still be on the fast path; rcu_sync_exit lets it drift back to GP_IDLE
// one grace period after the last writer left, without waiting.
#pragma once

#include <zorka/rcupdate.h>
#include <zorka/types.h>
#include <zorka/wait.h>

namespace zorka {

enum : int { GP_IDLE = 0, GP_ENTER = 1, GP_PASSED = 2, GP_EXIT = 3, GP_REPLAY = 4 };

struct rcu_sync {
	int gp_state;
	int gp_count;
	// Its lock guards the two fields above; its list holds writers
	// waiting for GP_PASSED.
	wait_queue_head gp_wait;
	// The single outstanding callback (GP_ENTER reached asynchronously,
	// GP_EXIT and GP_REPLAY).
	rcu_head cb_head;
};

#define __RCU_SYNC_INITIALIZER(name) \
	{ ::zorka::GP_IDLE, 0, __WAIT_QUEUE_HEAD_INITIALIZER((name).gp_wait), { nullptr, nullptr } }

// Readers: true while the fast path is allowed (call inside an RCU
// read-side section, or with preemption disabled).
inline bool rcu_sync_is_idle(rcu_sync *rsp)
{
	return __atomic_load_n(&rsp->gp_state, __ATOMIC_RELAXED) == GP_IDLE;
}

void rcu_sync_init(rcu_sync *rsp);
// Boot-time shortcut for an object nobody uses yet: GP_PASSED at once.
void rcu_sync_enter_start(rcu_sync *rsp);
void rcu_sync_enter(rcu_sync *rsp);
void rcu_sync_exit(rcu_sync *rsp);
void rcu_sync_dtor(rcu_sync *rsp);
void rcu_sync_func(rcu_head *rhp);

} // namespace zorka
