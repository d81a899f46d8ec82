// Notifier chains: callbacks called in priority order (higher first).
//
// First form: the atomic chain, whose callbacks run in any context and
// must not sleep (the panic list and the restart handlers).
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

} // namespace zorka
