// Atomic notifier chains: registration under the chain's lock, calls
// lock-free (blocks are published with release stores).
#include <zorka/errno.h>
#include <zorka/notifier.h>

namespace zorka {

int atomic_notifier_chain_register(atomic_notifier_head *nh, notifier_block *nb)
{
	unsigned long flags;

	spin_lock_irqsave(&nh->lock, flags);
	notifier_block **p = &nh->head;
	// Among equal priorities, the earlier registration is called first.
	while (*p && (*p)->priority >= nb->priority)
		p = &(*p)->next;
	nb->next = *p;
	__atomic_store_n(p, nb, __ATOMIC_RELEASE);
	spin_unlock_irqrestore(&nh->lock, flags);
	return 0;
}

int atomic_notifier_chain_unregister(atomic_notifier_head *nh, notifier_block *nb)
{
	unsigned long flags;
	int ret = -ENOENT;

	spin_lock_irqsave(&nh->lock, flags);
	for (notifier_block **p = &nh->head; *p; p = &(*p)->next) {
		if (*p == nb) {
			__atomic_store_n(p, nb->next, __ATOMIC_RELEASE);
			ret = 0;
			break;
		}
	}
	spin_unlock_irqrestore(&nh->lock, flags);
	return ret;
}

int atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v)
{
	int ret = NOTIFY_DONE;

	for (notifier_block *nb = __atomic_load_n(&nh->head, __ATOMIC_ACQUIRE); nb;
	     nb = __atomic_load_n(&nb->next, __ATOMIC_ACQUIRE)) {
		ret = nb->notifier_call(nb, val, v);
		if (ret & NOTIFY_STOP_MASK)
			break;
	}
	return ret;
}

} // namespace zorka
