// Lists: shared cases, random sequences against std::list, and the
// integrity checks' reports.
#include <gtest/gtest.h>

#include <list>
#include <random>
#include <vector>

#include "death_log.h"
#include "host_test.h"
#include "test_seed.h"

#include <zorka/list.h>
#include <zorka/rculist.h>

#include "list_cases.h"

using namespace zorka;
using list_cases::item;

namespace {

// Both directions agree with the reference and every link is mutual.
void expect_list_matches(list_head *head, const std::list<int> &ref)
{
	std::vector<int> fwd;
	for (list_head *p = head->next; p != head; p = p->next) {
		ASSERT_EQ(p->next->prev, p);
		ASSERT_LE(fwd.size(), ref.size());
		fwd.push_back(list_entry(p, item, link)->key);
	}
	ASSERT_EQ(head->next->prev, head);
	EXPECT_EQ(fwd, std::vector<int>(ref.begin(), ref.end()));
	std::vector<int> back;
	item *it;
	list_for_each_entry_reverse(it, head, link)
		back.insert(back.begin(), it->key);
	EXPECT_EQ(back, fwd);
	EXPECT_EQ(list_empty(head), ref.empty());
	EXPECT_EQ(list_is_singular(head), ref.size() == 1);
}

} // namespace

TEST(list, random_operations_match_std_list)
{
	const uint64_t seed = zorka_test_seed(0x11575);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	constexpr int N = 64;
	std::vector<item> items(N);
	std::vector<int> where(N, -1); // list index 0/1, or -1 when unlisted
	LIST_HEAD(h0);
	LIST_HEAD(h1);
	list_head *heads[2] = {&h0, &h1};
	std::list<int> ref[2];
	for (int i = 0; i < N; i++)
		items[i].key = i;

	auto pick = [&](bool listed) {
		for (;;) {
			int i = rng() % N;
			if ((where[i] >= 0) == listed)
				return i;
		}
	};
	auto ref_remove = [&](int i) { ref[where[i]].remove(i); };

	for (int step = 0; step < 40000; step++) {
		int op = rng() % 9;
		int l = rng() % 2;
		bool any_listed = !ref[0].empty() || !ref[1].empty();
		bool any_free = ref[0].size() + ref[1].size() < N;
		if (op <= 1 && any_free) {
			int i = pick(false);
			if (op == 0) {
				list_add(&items[i].link, heads[l]);
				ref[l].push_front(i);
			} else {
				list_add_tail(&items[i].link, heads[l]);
				ref[l].push_back(i);
			}
			where[i] = l;
		} else if (op <= 3 && any_listed) {
			int i = pick(true);
			ref_remove(i);
			if (op == 2)
				list_del(&items[i].link);
			else
				list_del_init(&items[i].link);
			where[i] = -1;
		} else if (op == 4 && any_listed) {
			int i = pick(true);
			ref_remove(i);
			if (rng() & 1) {
				list_move(&items[i].link, heads[l]);
				ref[l].push_front(i);
			} else {
				list_move_tail(&items[i].link, heads[l]);
				ref[l].push_back(i);
			}
			where[i] = l;
		} else if (op == 5) {
			// Splice one list into the other, at the front or the back.
			bool tail = rng() & 1;
			if (tail)
				list_splice_tail_init(heads[l], heads[!l]);
			else
				list_splice_init(heads[l], heads[!l]);
			for (int i : ref[l])
				where[i] = !l;
			ref[!l].splice(tail ? ref[!l].end() : ref[!l].begin(), ref[l]);
		} else if (op == 6 && ref[!l].empty()) {
			// Cut a prefix of list l (possibly empty) onto the empty list.
			size_t k = ref[l].empty() ? 0 : rng() % (ref[l].size() + 1);
			list_head *entry = heads[l];
			auto it = ref[l].begin();
			for (size_t j = 0; j < k; j++, ++it)
				entry = entry->next;
			list_cut_position(heads[!l], heads[l], entry);
			for (auto j = ref[l].begin(); j != it; ++j)
				where[*j] = !l;
			ref[!l].splice(ref[!l].end(), ref[l], ref[l].begin(), it);
		} else if (op == 7) {
			list_rotate_left(heads[l]);
			if (!ref[l].empty())
				ref[l].splice(ref[l].end(), ref[l], ref[l].begin());
		} else if (op == 8 && any_listed && any_free) {
			int o = pick(true), n = pick(false);
			int lo = where[o];
			list_replace_init(&items[o].link, &items[n].link);
			EXPECT_TRUE(list_empty(&items[o].link));
			*std::find(ref[lo].begin(), ref[lo].end(), o) = n;
			where[n] = lo;
			where[o] = -1;
		}
		for (int k = 0; k < 2; k++) {
			expect_list_matches(heads[k], ref[k]);
			if (testing::Test::HasFailure())
				return;
		}
	}
}

TEST(list, random_hlist_operations_match_std_list)
{
	const uint64_t seed = zorka_test_seed(0x41157);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	constexpr int N = 48;
	std::vector<item> items(N);
	HLIST_HEAD(h);
	std::list<int> ref;
	for (int i = 0; i < N; i++) {
		items[i].key = i;
		INIT_HLIST_NODE(&items[i].hnode);
	}
	for (int step = 0; step < 30000; step++) {
		int i = rng() % N;
		bool listed = !hlist_unhashed(&items[i].hnode);
		ASSERT_EQ(listed, std::find(ref.begin(), ref.end(), i) != ref.end());
		if (listed) {
			ref.remove(i);
			if (rng() & 1) {
				hlist_del_init(&items[i].hnode);
			} else {
				hlist_del(&items[i].hnode);
				INIT_HLIST_NODE(&items[i].hnode);
			}
		} else if (ref.empty() || rng() % 3 == 0) {
			hlist_add_head(&items[i].hnode, &h);
			ref.push_front(i);
		} else {
			// Beside a random listed node.
			auto at = ref.begin();
			std::advance(at, rng() % ref.size());
			if (rng() & 1) {
				hlist_add_before(&items[i].hnode, &items[*at].hnode);
				ref.insert(at, i);
			} else {
				hlist_add_behind(&items[i].hnode, &items[*at].hnode);
				ref.insert(std::next(at), i);
			}
		}
		std::vector<int> seen;
		hlist_node **link = &h.first;
		for (hlist_node *p = h.first; p; p = p->next) {
			ASSERT_EQ(p->pprev, link);
			link = &p->next;
			seen.push_back(hlist_entry(p, item, hnode)->key);
		}
		ASSERT_EQ(seen, std::vector<int>(ref.begin(), ref.end()));
	}
}

// ---- integrity checks ----

namespace {

// Three listed items h <-> a <-> b.
struct corrupt_fixture {
	list_head head;
	item a{1, {}, {}}, b{2, {}, {}}, c{3, {}, {}};
	corrupt_fixture()
	{
		INIT_LIST_HEAD(&head);
		list_add_tail(&a.link, &head);
		list_add_tail(&b.link, &head);
	}
};

const char add_next_prev[] =
	"list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n";
const char add_prev_next[] =
	"list_add corruption. prev->next should be next (%px), but was %px. (prev=%px).\n";
const char add_double[] = "list_add double add: new=%px, prev=%px, next=%px.\n";
const char del_poison1[] = "list_del corruption, %px->next is LIST_POISON1 (%px)\n";
const char del_poison2[] = "list_del corruption, %px->prev is LIST_POISON2 (%px)\n";
const char del_prev_next[] = "list_del corruption. prev->next should be %px, but was %px\n";
const char del_next_prev[] = "list_del corruption. next->prev should be %px, but was %px\n";

} // namespace

TEST(list_death, double_removal_reports_poison1)
{
	corrupt_fixture f;
	list_del(&f.a.link);
	EXPECT_DEATH(run_with_log_on_abort([&] { list_del(&f.a.link); }),
		     px_message(del_poison1, {&f.a.link, LIST_POISON1}));
}

TEST(list_death, poisoned_prev_reports_poison2)
{
	// A removal that keeps `next` for lock-free readers, then a plain one.
	corrupt_fixture f;
	list_del_rcu(&f.a.link);
	EXPECT_DEATH(run_with_log_on_abort([&] { list_del(&f.a.link); }),
		     px_message(del_poison2, {&f.a.link, LIST_POISON2}));
}

TEST(list_death, removal_with_mismatched_neighbours)
{
	corrupt_fixture f;
	f.head.next = &f.b.link; // a's predecessor no longer points at a
	EXPECT_DEATH(run_with_log_on_abort([&] { list_del_init(&f.a.link); }),
		     px_message(del_prev_next, {&f.a.link, &f.b.link}));
	corrupt_fixture g;
	g.b.link.prev = &g.head; // a's successor no longer points back at a
	EXPECT_DEATH(run_with_log_on_abort([&] { list_move(&g.a.link, &g.head); }),
		     px_message(del_next_prev, {&g.a.link, &g.head}));
}

TEST(list_death, insertion_between_mismatched_neighbours)
{
	corrupt_fixture f;
	f.b.link.prev = &f.head;
	// Between a and b: b->prev should be a.
	EXPECT_DEATH(run_with_log_on_abort([&] { list_add(&f.c.link, &f.a.link); }),
		     px_message(add_next_prev, {&f.a.link, &f.head, &f.b.link}));
	corrupt_fixture g;
	g.a.link.next = &g.head;
	// Before b: b->prev is a, but a->next should be b.
	EXPECT_DEATH(run_with_log_on_abort([&] { list_add_tail(&g.c.link, &g.b.link); }),
		     px_message(add_prev_next, {&g.b.link, &g.head, &g.a.link}));
}

TEST(list_death, double_add_is_reported)
{
	corrupt_fixture f;
	// a is already head's successor: new == next.
	EXPECT_DEATH(run_with_log_on_abort([&] { list_add(&f.a.link, &f.head); }),
		     px_message(add_double, {&f.a.link, &f.head, &f.a.link}));
	// After itself: new == prev.
	EXPECT_DEATH(run_with_log_on_abort([&] { list_add(&f.b.link, &f.b.link); }),
		     px_message(add_double, {&f.b.link, &f.b.link, &f.head}));
}

TEST(list_death, first_failed_test_wins)
{
	// Both neighbours disagree: the next->prev test comes first.
	corrupt_fixture f;
	f.a.link.next = &f.head;
	f.b.link.prev = &f.head;
	EXPECT_DEATH(run_with_log_on_abort([&] { __list_add(&f.c.link, &f.a.link, &f.b.link); }),
		     px_message(add_next_prev, {&f.a.link, &f.head, &f.b.link}));
	// Both poisons: next is tested first, and neither is followed.
	EXPECT_DEATH(run_with_log_on_abort([&] {
		f.c.link = {LIST_POISON1, LIST_POISON2};
		list_del(&f.c.link);
	}), px_message(del_poison1, {&f.c.link, LIST_POISON1}));
}
