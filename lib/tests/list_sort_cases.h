// list_sort cases shared by the host test and the in-kernel `list_sort` suite.
#include <zorka/ktest_case.h>
#include <zorka/list_sort.h>

namespace list_sort_cases {

using namespace zorka;

struct elem {
	int key;
	int pos; // input position, to check stability and argument order
	list_head link;
};

struct trace {
	int calls;
	int self_calls;
	const list_head *self_arg;
	int order_violations; // calls whose first argument came later in the input
	int last_a, last_b; // input positions of the last real comparison
};

inline int cmp_keys(void *priv, const list_head *a, const list_head *b)
{
	auto *t = static_cast<trace *>(priv);
	const elem *ea = list_entry(a, elem, link), *eb = list_entry(b, elem, link);
	t->calls++;
	if (a == b) {
		t->self_calls++;
		t->self_arg = a;
		return 0;
	}
	if (ea->pos > eb->pos)
		t->order_violations++;
	t->last_a = ea->pos;
	t->last_b = eb->pos;
	// Any magnitude may come back: only the sign counts.
	return ea->key > eb->key ? 1000 : (ea->key < eb->key ? -7 : 0);
}

// Sorts n elements with keys key(i) and checks order, stability and links.
template <typename Key>
inline bool sort_and_check(elem *e, int n, Key key, trace *t)
{
	LIST_HEAD(head);
	for (int i = 0; i < n; i++) {
		e[i].key = key(i);
		e[i].pos = i;
		list_add_tail(&e[i].link, &head);
	}
	*t = {};
	list_sort(t, &head, cmp_keys);
	int seen = 0;
	const elem *prev = nullptr;
	const list_head *back = &head;
	for (const list_head *p = head.next; p != &head; p = p->next, seen++) {
		const elem *cur = list_entry(p, elem, link);
		if (p->prev != back)
			return false;
		if (prev && (prev->key > cur->key || (prev->key == cur->key && prev->pos > cur->pos)))
			return false;
		prev = cur;
		back = p;
	}
	return seen == n && head.prev == back;
}

} // namespace list_sort_cases

KCASE(list_sort, short_lists_are_left_without_comparing)
{
	using namespace list_sort_cases;
	elem e[1];
	trace t;
	KEXPECT_TRUE(sort_and_check(e, 0, [](int) { return 0; }, &t));
	KEXPECT_EQ(t.calls, 0);
	KEXPECT_TRUE(sort_and_check(e, 1, [](int) { return 0; }, &t));
	KEXPECT_EQ(t.calls, 0);
}

KCASE(list_sort, stable_and_older_run_is_first_argument)
{
	using namespace list_sort_cases;
	static elem e[1000];
	trace t;
	// Few distinct keys, so most comparisons are ties.
	u32 x = 12345;
	auto key = [&x](int) {
		x = x * 1103515245 + 12345;
		return (int)((x >> 16) % 7);
	};
	static const int sizes[] = {2, 3, 7, 64, 255, 256, 257, 1000};
	for (int n : sizes) {
		KEXPECT_TRUE(sort_and_check(e, n, key, &t));
		KEXPECT_EQ(t.order_violations, 0);
	}
	// Reverse-sorted and all-equal inputs.
	KEXPECT_TRUE(sort_and_check(e, 1000, [](int i) { return -i; }, &t));
	KEXPECT_TRUE(sort_and_check(e, 1000, [](int) { return 3; }, &t));
	KEXPECT_EQ(t.order_violations, 0);
}

KCASE(list_sort, unbalanced_final_merge_calls_cmp_every_256_relinks)
{
	using namespace list_sort_cases;
	static elem e[512];
	trace t;
	// 512 sorted: the final merge takes all of the first 256 in 256
	// comparisons, then relinks the last 256 and calls cmp once with the
	// last element as both arguments.
	KEXPECT_TRUE(sort_and_check(e, 512, [](int i) { return i; }, &t));
	KEXPECT_EQ(t.self_calls, 1);
	KEXPECT_PTR_EQ(t.self_arg, &e[511].link);
	KEXPECT_EQ(t.last_a, 255);
	KEXPECT_EQ(t.last_b, 256);
	// 300 sorted: the final merge is 128 against 172; no self call.
	KEXPECT_TRUE(sort_and_check(e, 300, [](int i) { return i; }, &t));
	KEXPECT_EQ(t.self_calls, 0);
	KEXPECT_EQ(t.last_a, 127);
	KEXPECT_EQ(t.last_b, 128);
}
