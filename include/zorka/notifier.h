// Notifier chains: callbacks called in priority order (higher first).
//
// The atomic chain's callbacks run in any context and must not sleep (the
// panic list and the restart handlers); a raw chain has no locking of its
// own: its owner serialises registration and calls.
#pragma once

#include <zorka/spinlock.h>

namespace zorka {

struct notifier_block {
	int (*notifier_call)(notifier_block *nb, unsigned long action, void *data);
	notifier_block *next;
	int priority;
};

struct atomic_notifier_head {
	spinlock_t lock;
	notifier_block *head;
};

#define ATOMIC_NOTIFIER_INIT(name) { __SPIN_LOCK_UNLOCKED(name.lock), nullptr }
#define ATOMIC_NOTIFIER_HEAD(name) ::zorka::atomic_notifier_head name = ATOMIC_NOTIFIER_INIT(name)

constexpr int NOTIFY_DONE = 0x0000;
constexpr int NOTIFY_OK = 0x0001;
constexpr int NOTIFY_STOP_MASK = 0x8000;
constexpr int NOTIFY_BAD = NOTIFY_STOP_MASK | 0x0002;
constexpr int NOTIFY_STOP = NOTIFY_OK | NOTIFY_STOP_MASK;

int atomic_notifier_chain_register(atomic_notifier_head *nh, notifier_block *nb);
int atomic_notifier_chain_unregister(atomic_notifier_head *nh, notifier_block *nb);
// Calls the blocks in order until one returns a value with NOTIFY_STOP_MASK;
// returns the last value.
int atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v);

struct raw_notifier_head {
	notifier_block *head;
};

#define RAW_NOTIFIER_INIT(name) { nullptr }
#define RAW_NOTIFIER_HEAD(name) ::zorka::raw_notifier_head name = RAW_NOTIFIER_INIT(name)

// A block already on the chain is not added twice ("double register
// detected").
int raw_notifier_chain_register(raw_notifier_head *nh, notifier_block *nb);
// 0, or -ENOENT for a block that is not on the chain.
int raw_notifier_chain_unregister(raw_notifier_head *nh, notifier_block *nb);
int raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v);
// Calls with val_up until a block stops the walk; then the blocks already
// called get val_down, in the same order. Returns the stopping result.
int raw_notifier_call_chain_robust(raw_notifier_head *nh, unsigned long val_up,
				   unsigned long val_down, void *v);

// A block's refusal carries an error number: NOTIFY_STOP_MASK | (1 - err).
constexpr int notifier_from_errno(int err)
{
	return err ? NOTIFY_STOP_MASK | (NOTIFY_OK - err) : NOTIFY_OK;
}

constexpr int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

} // namespace zorka
