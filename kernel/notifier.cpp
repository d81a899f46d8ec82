// Atomic notifier chains: registration under the chain's lock, calls
// lock-free (blocks are published with release stores).
#include <zorka/bug.h>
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

namespace {

// Walks at most nr_to_call blocks (all for -1); *nr_calls counts the calls.
int notifier_call_chain(notifier_block **nl, unsigned long val, void *v, int nr_to_call,
			int *nr_calls)
{
	int ret = NOTIFY_DONE;

	for (notifier_block *nb = __atomic_load_n(nl, __ATOMIC_ACQUIRE); nb && nr_to_call;
	     nb = __atomic_load_n(&nb->next, __ATOMIC_ACQUIRE)) {
		ret = nb->notifier_call(nb, val, v);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nr_to_call--;
	}
	return ret;
}

} // namespace

int raw_notifier_chain_register(raw_notifier_head *nh, notifier_block *nb)
{
	notifier_block **p = &nh->head;
	while (*p) {
		if (WARN(*p == nb, "double register detected\n"))
			return 0;
		if (nb->priority > (*p)->priority)
			break;
		p = &(*p)->next;
	}
	nb->next = *p;
	__atomic_store_n(p, nb, __ATOMIC_RELEASE);
	return 0;
}

int raw_notifier_chain_unregister(raw_notifier_head *nh, notifier_block *nb)
{
	for (notifier_block **p = &nh->head; *p; p = &(*p)->next) {
		if (*p == nb) {
			__atomic_store_n(p, nb->next, __ATOMIC_RELEASE);
			return 0;
		}
	}
	return -ENOENT;
}

int raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_call_chain(&nh->head, val, v, -1, nullptr);
}

int raw_notifier_call_chain_robust(raw_notifier_head *nh, unsigned long val_up,
				   unsigned long val_down, void *v)
{
	int nr = 0;
	int ret = notifier_call_chain(&nh->head, val_up, v, -1, &nr);
	// The refusing block itself is not told to roll back.
	if (ret & NOTIFY_STOP_MASK)
		notifier_call_chain(&nh->head, val_down, v, nr - 1, nullptr);
	return ret;
}

} // namespace zorka
