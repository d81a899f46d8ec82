// Lists read under RCU: writers (under the owner's lock) use these variants
// so that a lock-free reader always finds a whole, walkable chain.
#pragma once

#include <zorka/list.h>
#include <zorka/rcupdate.h>

namespace zorka {

#define list_next_rcu(list) ((list)->next)

inline void INIT_LIST_HEAD_RCU(list_head *list)
{
	WRITE_ONCE(list->next, list);
	WRITE_ONCE(list->prev, list);
}

// The new node is complete before the release store makes it reachable.
inline void __list_add_rcu(list_head *new_, list_head *prev, list_head *next)
{
	if (!__list_add_valid(new_, prev, next))
		return;
	new_->next = next;
	new_->prev = prev;
	rcu_assign_pointer(list_next_rcu(prev), new_);
	next->prev = new_;
}

inline void list_add_rcu(list_head *new_, list_head *head)
{
	__list_add_rcu(new_, head, head->next);
}

inline void list_add_tail_rcu(list_head *new_, list_head *head)
{
	__list_add_rcu(new_, head->prev, head);
}

// `next` stays intact so a reader standing on the entry can go on; only
// `prev` is poisoned. The entry may be reused only after a grace period.
inline void list_del_rcu(list_head *entry)
{
	__list_del_entry(entry);
	entry->prev = LIST_POISON2;
}

inline void list_replace_rcu(list_head *old, list_head *new_)
{
	new_->next = old->next;
	new_->prev = old->prev;
	rcu_assign_pointer(list_next_rcu(new_->prev), new_);
	new_->next->prev = new_;
	old->prev = LIST_POISON2;
}

inline void hlist_del_rcu(hlist_node *n)
{
	__hlist_del(n);
	WRITE_ONCE(n->pprev, (hlist_node **)LIST_POISON2);
}

inline void hlist_del_init_rcu(hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		WRITE_ONCE(n->pprev, nullptr);
	}
}

inline void hlist_add_head_rcu(hlist_node *n, hlist_head *h)
{
	hlist_node *first = h->first;
	n->next = first;
	WRITE_ONCE(n->pprev, &h->first);
	rcu_assign_pointer(h->first, n);
	if (first)
		WRITE_ONCE(first->pprev, &n->next);
}

} // namespace zorka

#define list_entry_rcu(ptr, type, member) container_of(READ_ONCE(ptr), type, member)

#define list_for_each_entry_rcu(pos, head, member)				\
	for (pos = list_entry(rcu_dereference_raw(list_next_rcu(head)), __typeof__(*pos), member); \
	     !list_entry_is_head(pos, head, member);				\
	     pos = list_entry(rcu_dereference_raw(list_next_rcu(&(pos)->member)),	\
			      __typeof__(*pos), member))

#define hlist_for_each_entry_rcu(pos, head, member)				\
	for (pos = hlist_entry_safe(rcu_dereference_raw((head)->first), __typeof__(*(pos)), member); \
	     pos;								\
	     pos = hlist_entry_safe(rcu_dereference_raw((pos)->member.next),	\
				    __typeof__(*(pos)), member))
