// Intrusive doubly linked lists (`list_head`) and hash-bucket lists
// (`hlist_head`/`hlist_node`).
//
// The node lives inside the listed object; the walks below find the object
// with container_of. Every insertion and removal of a `list_head` first asks
// the integrity checks (lib/list_debug.cpp); a failed check reports and traps,
// so a damaged link is never followed or written.
#pragma once

#include <zorka/compiler.h>
#include <zorka/kernel.h>
#include <zorka/types.h>

namespace zorka {

struct list_head {
	list_head *next, *prev;
};

struct hlist_node {
	hlist_node *next, **pprev;
};

struct hlist_head {
	hlist_node *first;
};

// Written into removed nodes so that a stale use faults at a recognisable
// address.
#define LIST_POISON1 ((::zorka::list_head *)0xdead000000000100UL)
#define LIST_POISON2 ((::zorka::list_head *)0xdead000000000122UL)

// Out-of-line reports: print the first failed test and trap.
[[noreturn]] __cold void __list_add_report(list_head *new_, list_head *prev, list_head *next);
[[noreturn]] __cold void __list_del_entry_report(list_head *entry);

// The integrity checks. The comparisons are inline; only a failure leaves
// the fast path.
[[nodiscard]] __always_inline bool __list_add_valid(list_head *new_, list_head *prev,
						    list_head *next)
{
	if (likely(next->prev == prev && prev->next == next && new_ != prev && new_ != next))
		return true;
	__list_add_report(new_, prev, next);
}

[[nodiscard]] __always_inline bool __list_del_entry_valid(list_head *entry)
{
	list_head *prev = entry->prev, *next = entry->next;
	if (likely(next != LIST_POISON1 && prev != LIST_POISON2 && prev->next == entry &&
		   next->prev == entry))
		return true;
	__list_del_entry_report(entry);
}

#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) ::zorka::list_head name = LIST_HEAD_INIT(name)

inline void INIT_LIST_HEAD(list_head *list)
{
	WRITE_ONCE(list->next, list);
	WRITE_ONCE(list->prev, list);
}

inline void __list_add(list_head *new_, list_head *prev, list_head *next)
{
	if (!__list_add_valid(new_, prev, next))
		return;
	next->prev = new_;
	new_->next = next;
	new_->prev = prev;
	WRITE_ONCE(prev->next, new_);
}

// Adds after `head` (stack order).
inline void list_add(list_head *new_, list_head *head)
{
	__list_add(new_, head, head->next);
}

// Adds before `head` (queue order).
inline void list_add_tail(list_head *new_, list_head *head)
{
	__list_add(new_, head->prev, head);
}

inline void __list_del(list_head *prev, list_head *next)
{
	next->prev = prev;
	WRITE_ONCE(prev->next, next);
}

inline void __list_del_clearprev(list_head *entry)
{
	__list_del(entry->prev, entry->next);
	entry->prev = nullptr;
}

inline void __list_del_entry(list_head *entry)
{
	if (!__list_del_entry_valid(entry))
		return;
	__list_del(entry->prev, entry->next);
}

// Removes and poisons: a second removal is caught by the checks.
inline void list_del(list_head *entry)
{
	__list_del_entry(entry);
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}

inline void list_del_init(list_head *entry)
{
	__list_del_entry(entry);
	INIT_LIST_HEAD(entry);
}

inline void list_replace(list_head *old, list_head *new_)
{
	new_->next = old->next;
	new_->next->prev = new_;
	new_->prev = old->prev;
	new_->prev->next = new_;
}

inline void list_replace_init(list_head *old, list_head *new_)
{
	list_replace(old, new_);
	INIT_LIST_HEAD(old);
}

inline void list_move(list_head *list, list_head *head)
{
	__list_del_entry(list);
	list_add(list, head);
}

inline void list_move_tail(list_head *list, list_head *head)
{
	__list_del_entry(list);
	list_add_tail(list, head);
}

inline bool list_is_first(const list_head *list, const list_head *head)
{
	return list->prev == head;
}

inline bool list_is_last(const list_head *list, const list_head *head)
{
	return list->next == head;
}

inline bool list_is_head(const list_head *list, const list_head *head)
{
	return list == head;
}

inline bool list_empty(const list_head *head)
{
	return READ_ONCE(head->next) == head;
}

// Empty, and no other CPU is half-way through changing it.
inline bool list_empty_careful(const list_head *head)
{
	list_head *next = __atomic_load_n(&head->next, __ATOMIC_ACQUIRE);
	return next == head && next == READ_ONCE(head->prev);
}

inline bool list_is_singular(const list_head *head)
{
	return !list_empty(head) && head->next == head->prev;
}

// Moves the first entry to the tail.
inline void list_rotate_left(list_head *head)
{
	if (!list_empty(head))
		list_move_tail(head->next, head);
}

inline void __list_cut_position(list_head *list, list_head *head, list_head *entry)
{
	list_head *new_first = entry->next;
	list->next = head->next;
	list->next->prev = list;
	list->prev = entry;
	entry->next = list;
	head->next = new_first;
	new_first->prev = head;
}

// Moves head's entries up to and including `entry` onto the empty `list`.
inline void list_cut_position(list_head *list, list_head *head, list_head *entry)
{
	if (list_empty(head))
		return;
	if (list_is_singular(head) && head->next != entry && head != entry)
		return;
	if (entry == head)
		INIT_LIST_HEAD(list);
	else
		__list_cut_position(list, head, entry);
}

inline void __list_splice(const list_head *list, list_head *prev, list_head *next)
{
	list_head *first = list->next;
	list_head *last = list->prev;
	first->prev = prev;
	prev->next = first;
	last->next = next;
	next->prev = last;
}

// Joins `list`'s entries at the front of `head`; `list` itself is left stale.
inline void list_splice(const list_head *list, list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head, head->next);
}

inline void list_splice_tail(list_head *list, list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head->prev, head);
}

inline void list_splice_init(list_head *list, list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head, head->next);
		INIT_LIST_HEAD(list);
	}
}

inline void list_splice_tail_init(list_head *list, list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head->prev, head);
		INIT_LIST_HEAD(list);
	}
}

inline size_t list_count_nodes(const list_head *head)
{
	size_t count = 0;
	for (const list_head *p = head->next; p != head; p = p->next)
		count++;
	return count;
}

} // namespace zorka

// ---- walks ----

#define list_entry(ptr, type, member) container_of(ptr, type, member)
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_last_entry(ptr, type, member) list_entry((ptr)->prev, type, member)
#define list_first_entry_or_null(ptr, type, member) ({				\
	::zorka::list_head *__head = (ptr);					\
	::zorka::list_head *__pos = READ_ONCE(__head->next);			\
	__pos != __head ? list_entry(__pos, type, member) : nullptr;		\
})
#define list_next_entry(pos, member) \
	list_entry((pos)->member.next, __typeof__(*(pos)), member)
#define list_prev_entry(pos, member) \
	list_entry((pos)->member.prev, __typeof__(*(pos)), member)
#define list_entry_is_head(pos, head, member) (&(pos)->member == (head))

#define list_for_each(pos, head) \
	for (pos = (head)->next; !::zorka::list_is_head(pos, (head)); pos = pos->next)
#define list_for_each_prev(pos, head) \
	for (pos = (head)->prev; !::zorka::list_is_head(pos, (head)); pos = pos->prev)
// Tolerates removal of `pos`.
#define list_for_each_safe(pos, n, head)					\
	for (pos = (head)->next, n = pos->next; !::zorka::list_is_head(pos, (head)); \
	     pos = n, n = pos->next)
#define list_for_each_prev_safe(pos, n, head)					\
	for (pos = (head)->prev, n = pos->prev; !::zorka::list_is_head(pos, (head)); \
	     pos = n, n = pos->prev)

#define list_for_each_entry(pos, head, member)					\
	for (pos = list_first_entry(head, __typeof__(*pos), member);		\
	     !list_entry_is_head(pos, head, member);				\
	     pos = list_next_entry(pos, member))
#define list_for_each_entry_reverse(pos, head, member)				\
	for (pos = list_last_entry(head, __typeof__(*pos), member);		\
	     !list_entry_is_head(pos, head, member);				\
	     pos = list_prev_entry(pos, member))
// Continues after `pos`.
#define list_for_each_entry_continue(pos, head, member)				\
	for (pos = list_next_entry(pos, member);				\
	     !list_entry_is_head(pos, head, member);				\
	     pos = list_next_entry(pos, member))
// Continues from `pos` itself.
#define list_for_each_entry_from(pos, head, member)				\
	for (; !list_entry_is_head(pos, head, member);				\
	     pos = list_next_entry(pos, member))
#define list_for_each_entry_safe(pos, n, head, member)				\
	for (pos = list_first_entry(head, __typeof__(*pos), member),		\
	     n = list_next_entry(pos, member);					\
	     !list_entry_is_head(pos, head, member);				\
	     pos = n, n = list_next_entry(n, member))
#define list_for_each_entry_safe_reverse(pos, n, head, member)			\
	for (pos = list_last_entry(head, __typeof__(*pos), member),		\
	     n = list_prev_entry(pos, member);					\
	     !list_entry_is_head(pos, head, member);				\
	     pos = n, n = list_prev_entry(n, member))

// ---- hash-bucket lists ----

namespace zorka {

#define HLIST_HEAD_INIT { nullptr }
#define HLIST_HEAD(name) ::zorka::hlist_head name = { nullptr }

inline void INIT_HLIST_HEAD(hlist_head *h)
{
	h->first = nullptr;
}

inline void INIT_HLIST_NODE(hlist_node *h)
{
	h->next = nullptr;
	h->pprev = nullptr;
}

// Not on any list.
inline bool hlist_unhashed(const hlist_node *h)
{
	return !h->pprev;
}

inline bool hlist_unhashed_lockless(const hlist_node *h)
{
	return !READ_ONCE(h->pprev);
}

inline bool hlist_empty(const hlist_head *h)
{
	return !READ_ONCE(h->first);
}

inline void __hlist_del(hlist_node *n)
{
	hlist_node *next = n->next;
	hlist_node **pprev = n->pprev;
	WRITE_ONCE(*pprev, next);
	if (next)
		WRITE_ONCE(next->pprev, pprev);
}

inline void hlist_del(hlist_node *n)
{
	__hlist_del(n);
	n->next = (hlist_node *)LIST_POISON1;
	n->pprev = (hlist_node **)LIST_POISON2;
}

inline void hlist_del_init(hlist_node *n)
{
	if (!hlist_unhashed(n)) {
		__hlist_del(n);
		INIT_HLIST_NODE(n);
	}
}

inline void hlist_add_head(hlist_node *n, hlist_head *h)
{
	hlist_node *first = h->first;
	WRITE_ONCE(n->next, first);
	if (first)
		WRITE_ONCE(first->pprev, &n->next);
	WRITE_ONCE(h->first, n);
	WRITE_ONCE(n->pprev, &h->first);
}

// Adds `n` before `next`, which must be listed.
inline void hlist_add_before(hlist_node *n, hlist_node *next)
{
	WRITE_ONCE(n->pprev, next->pprev);
	WRITE_ONCE(n->next, next);
	WRITE_ONCE(next->pprev, &n->next);
	WRITE_ONCE(*(n->pprev), n);
}

// Adds `n` after `prev`, which must be listed.
inline void hlist_add_behind(hlist_node *n, hlist_node *prev)
{
	WRITE_ONCE(n->next, prev->next);
	WRITE_ONCE(prev->next, n);
	WRITE_ONCE(n->pprev, &prev->next);
	if (n->next)
		WRITE_ONCE(n->next->pprev, &n->next);
}

// Moves a whole bucket from `old` to `new_`, leaving `old` empty.
inline void hlist_move_list(hlist_head *old, hlist_head *new_)
{
	new_->first = old->first;
	if (new_->first)
		new_->first->pprev = &new_->first;
	old->first = nullptr;
}

inline bool hlist_is_singular_node(const hlist_node *n, const hlist_head *h)
{
	return !n->next && n->pprev == &h->first;
}

} // namespace zorka

#define hlist_entry(ptr, type, member) container_of(ptr, type, member)
#define hlist_entry_safe(ptr, type, member) ({					\
	auto __ptr = (ptr);							\
	__ptr ? hlist_entry(__ptr, type, member) : nullptr;			\
})

#define hlist_for_each(pos, head) \
	for (pos = (head)->first; pos; pos = pos->next)
#define hlist_for_each_safe(pos, n, head) \
	for (pos = (head)->first; pos && ({ n = pos->next; 1; }); pos = n)
#define hlist_for_each_entry(pos, head, member)					\
	for (pos = hlist_entry_safe((head)->first, __typeof__(*(pos)), member);	\
	     pos;								\
	     pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member))
#define hlist_for_each_entry_continue(pos, member)				\
	for (pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member); \
	     pos;								\
	     pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member))
#define hlist_for_each_entry_from(pos, member)					\
	for (; pos; pos = hlist_entry_safe((pos)->member.next, __typeof__(*(pos)), member))
// `n` is a spare `hlist_node *`.
#define hlist_for_each_entry_safe(pos, n, head, member)				\
	for (pos = hlist_entry_safe((head)->first, __typeof__(*pos), member);	\
	     pos && ({ n = pos->member.next; 1; });				\
	     pos = hlist_entry_safe(n, __typeof__(*pos), member))
