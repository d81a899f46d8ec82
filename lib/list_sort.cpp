// Bottom-up merge sort over a list_head list: no allocation, merges at most
// 2:1 unbalanced. Pending sorted runs are NULL-terminated chains through
// `next`, stacked through the `prev` field of their first element.
#include <zorka/list_sort.h>

namespace zorka {

// Merges two NULL-terminated runs; `a` is the older one, so it wins ties.
static list_head *merge(void *priv, list_cmp_func_t cmp, list_head *a, list_head *b)
{
	list_head *head, **tail = &head;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			*tail = a;
			tail = &a->next;
			a = a->next;
			if (!a) {
				*tail = b;
				break;
			}
		} else {
			*tail = b;
			tail = &b->next;
			b = b->next;
			if (!b) {
				*tail = a;
				break;
			}
		}
	}
	return head;
}

// The last merge also rebuilds the `prev` links and the circle through head.
static void merge_final(void *priv, list_cmp_func_t cmp, list_head *head, list_head *a,
			list_head *b)
{
	list_head *tail = head;
	u8 count = 0;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			tail = a;
			a = a->next;
			if (!a)
				break;
		} else {
			tail->next = b;
			b->prev = tail;
			tail = b;
			b = b->next;
			if (!b) {
				b = a;
				break;
			}
		}
	}

	// Relink the rest without comparing; every 256 elements call cmp once
	// (result ignored) so that a compare function may yield the CPU.
	tail->next = b;
	do {
		if (unlikely(!++count))
			cmp(priv, b, b);
		b->prev = tail;
		tail = b;
		b = b->next;
	} while (b);

	tail->next = head;
	head->prev = tail;
}

void list_sort(void *priv, list_head *head, list_cmp_func_t cmp)
{
	list_head *list = head->next, *pending = nullptr;
	size_t count = 0;

	if (list == head->prev)
		return;
	head->prev->next = nullptr;

	do {
		size_t bits;
		list_head **tail = &pending;

		// One pending run down for each trailing 1-bit of count.
		for (bits = count; bits & 1; bits >>= 1)
			tail = &(*tail)->prev;
		if (likely(bits)) {
			list_head *a = *tail, *b = a->prev;

			a = merge(priv, cmp, b, a);
			a->prev = b->prev;
			*tail = a;
		}

		list->prev = pending;
		pending = list;
		list = list->next;
		pending->next = nullptr;
		count++;
	} while (list);

	// Merge the pending runs newest to oldest, all but the last merge.
	list = pending;
	pending = pending->prev;
	for (;;) {
		list_head *next = pending->prev;

		if (!next)
			break;
		list = merge(priv, cmp, pending, list);
		pending = next;
	}
	merge_final(priv, cmp, head, pending, list);
}

} // namespace zorka
