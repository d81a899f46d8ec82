// Iterable reference-counted lists.
#include <asm/processor.h>
#include <zorka/bug.h>
#include <zorka/kernel.h>
#include <zorka/klist.h>

namespace zorka {

namespace {

// Waiters in klist_remove. No tasks can sleep yet, so a waiter spins on
// `woken` until the node's last reference unlinks it.
struct klist_waiter {
	list_head list;
	klist_node *node;
	int woken;
};

constinit DEFINE_SPINLOCK(klist_waiter_lock);
constinit LIST_HEAD(klist_waiter_list);

klist *knode_klist(klist_node *n)
{
	return (klist *)((unsigned long)__atomic_load_n(&n->n_klist, __ATOMIC_RELAXED) & ~KLIST_NODE_DEAD);
}

bool knode_dead(klist_node *n)
{
	return (unsigned long)__atomic_load_n(&n->n_klist, __ATOMIC_RELAXED) & KLIST_NODE_DEAD;
}

void knode_set_klist(klist_node *n, klist *k)
{
	__atomic_store_n(&n->n_klist, (void *)k, __ATOMIC_RELAXED);
	// No knode deserves to start its life dead.
	WARN_ON(knode_dead(n));
}

void knode_kill(klist_node *n)
{
	// And no knode deserves to die twice.
	WARN_ON(knode_dead(n));
	__atomic_fetch_or((unsigned long *)&n->n_klist, KLIST_NODE_DEAD, __ATOMIC_RELAXED);
}

void klist_node_init(klist *k, klist_node *n)
{
	INIT_LIST_HEAD(&n->n_node);
	kref_initialise(&n->n_ref);
	knode_set_klist(n, k);
	if (k->get)
		k->get(n);
}

// The last reference's drop, under k_lock.
void klist_release(kref *kref)
{
	klist_node *n = container_of(kref, klist_node, n_ref);
	WARN_ON(!knode_dead(n));
	list_del(&n->n_node);
	// Detach before waking: a woken klist_remove() must see it unlinked.
	__atomic_store_n(&n->n_klist, (void *)nullptr, __ATOMIC_RELAXED);
	{
		spin_guard g(&klist_waiter_lock);
		klist_waiter *waiter, *tmp;
		list_for_each_entry_safe(waiter, tmp, &klist_waiter_list, list) {
			if (waiter->node != n)
				continue;
			list_del(&waiter->list);
			__atomic_store_n(&waiter->woken, 1, __ATOMIC_RELEASE);
		}
	}
}

int klist_dec_and_del(klist_node *n)
{
	return kref_put(&n->n_ref, klist_release);
}

void klist_put(klist_node *n, bool kill)
{
	klist *k = knode_klist(n);
	void (*put)(klist_node *) = k->put;
	{
		spin_guard g(&k->k_lock);
		if (kill)
			knode_kill(n);
		if (!klist_dec_and_del(n))
			put = nullptr;
	}
	// Outside the lock: put may free the node's container.
	if (put)
		put(n);
}

klist_node *to_klist_node(list_head *n)
{
	return container_of(n, klist_node, n_node);
}

} // namespace

void klist_init(klist *k, void (*get)(klist_node *), void (*put)(klist_node *))
{
	INIT_LIST_HEAD(&k->k_list);
	spin_lock_init(&k->k_lock);
	k->get = get;
	k->put = put;
}

void klist_add_head(klist_node *n, klist *k)
{
	klist_node_init(k, n);
	spin_guard g(&k->k_lock);
	list_add(&n->n_node, &k->k_list);
}

void klist_add_tail(klist_node *n, klist *k)
{
	klist_node_init(k, n);
	spin_guard g(&k->k_lock);
	list_add_tail(&n->n_node, &k->k_list);
}

// A dead pos is still a valid anchor: it stays linked while held.
void klist_add_behind(klist_node *n, klist_node *pos)
{
	klist *k = knode_klist(pos);
	klist_node_init(k, n);
	spin_guard g(&k->k_lock);
	list_add(&n->n_node, &pos->n_node);
}

void klist_add_before(klist_node *n, klist_node *pos)
{
	klist *k = knode_klist(pos);
	klist_node_init(k, n);
	spin_guard g(&k->k_lock);
	list_add_tail(&n->n_node, &pos->n_node);
}

void klist_del(klist_node *n)
{
	klist_put(n, true);
}

void klist_remove(klist_node *n)
{
	klist_waiter waiter;
	waiter.node = n;
	waiter.woken = 0;
	{
		spin_guard g(&klist_waiter_lock);
		list_add(&waiter.list, &klist_waiter_list);
	}
	klist_del(n);
	while (!__atomic_load_n(&waiter.woken, __ATOMIC_ACQUIRE))
		cpu_relax();
}

int klist_node_attached(klist_node *n)
{
	return __atomic_load_n(&n->n_klist, __ATOMIC_RELAXED) != nullptr;
}

void klist_iter_init_node(klist *k, klist_iter *i, klist_node *n)
{
	i->i_klist = k;
	i->i_cur = nullptr;
	if (n && kref_get_if_live(&n->n_ref))
		i->i_cur = n;
}

void klist_iter_init(klist *k, klist_iter *i)
{
	klist_iter_init_node(k, i, nullptr);
}

void klist_iter_exit(klist_iter *i)
{
	if (i->i_cur) {
		klist_put(i->i_cur, false);
		i->i_cur = nullptr;
	}
}

namespace {

// One step of a walk; `forward` picks the direction.
klist_node *klist_step(klist_iter *i, bool forward) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	klist *k = i->i_klist;
	void (*put)(klist_node *) = k->put;
	klist_node *last = i->i_cur;
	klist_node *node;

	unsigned long flags;
	spin_lock_irqsave(&k->k_lock, flags);
	if (last) {
		node = to_klist_node(forward ? last->n_node.next : last->n_node.prev);
		if (!klist_dec_and_del(last))
			put = nullptr;
	} else {
		node = to_klist_node(forward ? k->k_list.next : k->k_list.prev);
	}

	i->i_cur = nullptr;
	while (&node->n_node != &k->k_list) {
		if (likely(!knode_dead(node))) {
			kref_get(&node->n_ref);
			i->i_cur = node;
			break;
		}
		node = to_klist_node(forward ? node->n_node.next : node->n_node.prev);
	}
	spin_unlock_irqrestore(&k->k_lock, flags);

	if (put && last)
		put(last);
	return i->i_cur;
}

} // namespace

klist_node *klist_next(klist_iter *i)
{
	return klist_step(i, true);
}

klist_node *klist_prev(klist_iter *i)
{
	return klist_step(i, false);
}

} // namespace zorka
