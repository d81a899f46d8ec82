// Resizable hash table cases shared by the host test and the in-kernel
// `rhashtable` suite.
#include <zorka/ktest_case.h>
#include <zorka/rhashtable.h>

namespace rhashtable_cases {

using namespace zorka;

struct robj {
	int key;
	rhash_head node;
};

struct rlobj {
	int key;
	int id;
	rhlist_head list;
};

constexpr rhashtable_params robj_params(bool shrink = false)
{
	rhashtable_params p{};
	p.key_len = sizeof(int);
	p.key_offset = __builtin_offsetof(robj, key);
	p.head_offset = __builtin_offsetof(robj, node);
	p.automatic_shrinking = shrink;
	return p;
}

constexpr rhashtable_params rlobj_params()
{
	rhashtable_params p{};
	p.key_len = sizeof(int);
	p.key_offset = __builtin_offsetof(rlobj, key);
	p.head_offset = __builtin_offsetof(rlobj, list);
	return p;
}

// Waits out the resizer, which may queue itself again while it runs (a
// further growth, or a rehash to retry): one flush covers only the run it
// found.
inline void settle(rhashtable *ht)
{
	while (flush_work(&ht->run_work)) {
	}
}

inline unsigned int table_size(rhashtable *ht)
{
	return __atomic_load_n(&ht->tbl, __ATOMIC_ACQUIRE)->size;
}

} // namespace rhashtable_cases

// Lookup3's published check values for hashlittle, which jhash is.
KCASE(rhashtable, jhash_matches_lookup3_check_values)
{
	using namespace zorka;
	const char *s = "Four score and seven years ago";
	KEXPECT_EQ(jhash(s, 30, 0), 0x17770551u);
	KEXPECT_EQ(jhash(s, 30, 1), 0xcd628161u);
	KEXPECT_EQ(jhash("", 0, 0), 0xdeadbeefu);
	// On whole words the word hash is the byte hash (both mix in the
	// length in bytes).
	const u32 w[4] = {0x11223344, 0x55667788, 0x99aabbcc, 0xddeeff00};
	KEXPECT_EQ(jhash2(w, 4, 0), jhash(w, 16, 0));
	KEXPECT_EQ(jhash2(w, 3, 5), jhash(w, 12, 5));
}

KCASE(rhashtable, init_checks_parameters_and_sizes_the_first_table)
{
	using namespace rhashtable_cases;
	rhashtable ht;
	rhashtable_params p{};
	KEXPECT_EQ(rhashtable_init(&ht, &p), -EINVAL); // no key, no hash
	p.obj_hashfn = [](const void *, u32, u32) -> u32 { return 0; };
	KEXPECT_EQ(rhashtable_init(&ht, &p), -EINVAL); // object hash, no compare

	p = robj_params();
	p.key_len = 8;
	KEXPECT_EQ(rhashtable_init(&ht, &p), 0);
	KEXPECT_EQ(ht.key_len, 2u);
	KEXPECT_TRUE(ht.p.hashfn == rhashtable_jhash2);
	KEXPECT_EQ(table_size(&ht), 64u);
	KEXPECT_EQ(ht.p.min_size, 4u);
	KEXPECT_EQ(ht.max_elems, 1u << 31);
	rhashtable_destroy(&ht);

	p.key_len = 6;
	KEXPECT_EQ(rhashtable_init(&ht, &p), 0);
	KEXPECT_EQ(ht.key_len, 6u);
	KEXPECT_TRUE(ht.p.hashfn == jhash);
	rhashtable_destroy(&ht);

	p = robj_params();
	p.nelem_hint = 100; // 133 rounded up
	p.min_size = 5;
	KEXPECT_EQ(rhashtable_init(&ht, &p), 0);
	KEXPECT_EQ(table_size(&ht), 256u);
	KEXPECT_EQ(ht.p.min_size, 8u);
	rhashtable_destroy(&ht);

	p = robj_params();
	p.max_size = 1000;
	KEXPECT_EQ(rhashtable_init(&ht, &p), 0);
	KEXPECT_EQ(ht.p.max_size, 512u);
	KEXPECT_EQ(ht.max_elems, 1024u);
	rhashtable_destroy(&ht);
	zorka::rcu_barrier();
}

KCASE(rhashtable, grows_at_75_percent_and_stops_at_the_element_limit)
{
	using namespace rhashtable_cases;
	constexpr int N = 1025;
	static robj objs[N];
	const rhashtable_params params = robj_params();
	rhashtable ht;
	rhashtable_params p = params;
	p.max_size = 1000;
	KEXPECT_EQ(rhashtable_init(&ht, &p), 0);
	for (int i = 0; i < N; i++)
		objs[i].key = i;
	for (int i = 0; i < 48; i++)
		KEXPECT_EQ(rhashtable_insert_fast(&ht, &objs[i].node, params), 0);
	KEXPECT_EQ(table_size(&ht), 64u);
	// The 49th passes 48 = 64 / 4 * 3 and schedules the resizer.
	KEXPECT_EQ(rhashtable_insert_fast(&ht, &objs[48].node, params), 0);
	settle(&ht);
	KEXPECT_EQ(table_size(&ht), 128u);
	for (int i = 49; i < 1024; i++) {
		KEXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &objs[i].node, params), 0);
		settle(&ht);
	}
	KEXPECT_EQ(table_size(&ht), 512u); // the cap
	KEXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &objs[1024].node, params), -E2BIG);
	KEXPECT_EQ(atomic_read(&ht.nelems), 1024);
	for (int i = 0; i < N; i += 97) {
		void *found = rhashtable_lookup_fast(&ht, &i, params);
		KEXPECT_PTR_EQ(found, i < 1024 ? &objs[i] : nullptr);
	}
	rhashtable_destroy(&ht);
	zorka::rcu_barrier();
}

KCASE(rhashtable, duplicate_keys_return_the_first_or_join_the_list)
{
	using namespace rhashtable_cases;
	const rhashtable_params params = robj_params();
	rhashtable ht;
	robj a{7, {}}, b{7, {}};
	KEXPECT_EQ(rhashtable_init(&ht, &params), 0);
	KEXPECT_PTR_EQ(rhashtable_lookup_get_insert_fast(&ht, &a.node, params), nullptr);
	KEXPECT_PTR_EQ(rhashtable_lookup_get_insert_fast(&ht, &b.node, params), &a);
	KEXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &b.node, params), -EEXIST);
	KEXPECT_EQ(rhashtable_remove_fast(&ht, &b.node, params), -ENOENT);
	KEXPECT_EQ(rhashtable_remove_fast(&ht, &a.node, params), 0);
	int k = 7;
	KEXPECT_PTR_EQ(rhashtable_lookup_fast(&ht, &k, params), nullptr);
	rhashtable_destroy(&ht);

	const rhashtable_params lparams = rlobj_params();
	rhltable hlt;
	rlobj l[3] = {{7, 0, {}}, {7, 1, {}}, {8, 2, {}}};
	KEXPECT_EQ(rhltable_init(&hlt, &lparams), 0);
	for (auto &o : l)
		KEXPECT_EQ(rhltable_insert(&hlt, &o.list, lparams), 0);
	KEXPECT_EQ(atomic_read(&hlt.ht.nelems), 2); // one per key
	rcu_read_lock();
	int seen = 0;
	rlobj *pos;
	rhlist_head *it;
	rhl_for_each_entry_rcu(pos, it, rhltable_lookup(&hlt, &k, lparams), list)
		seen |= 1 << pos->id;
	rcu_read_unlock();
	KEXPECT_EQ(seen, 3);
	// Removing the key's first object leaves the other on the chain.
	KEXPECT_EQ(rhltable_remove(&hlt, &l[1].list, lparams), 0);
	rcu_read_lock();
	it = rhltable_lookup(&hlt, &k, lparams);
	KEXPECT_PTR_EQ(it, &l[0].list);
	KEXPECT_PTR_EQ(it ? rhl_next(it) : nullptr, nullptr);
	rcu_read_unlock();
	KEXPECT_EQ(rhltable_remove(&hlt, &l[1].list, lparams), -ENOENT);
	rhltable_destroy(&hlt);
	zorka::rcu_barrier();
}

// A walk that stops while the table is replaced restarts once with
// -EAGAIN and then sees every object.
KCASE(rhashtable, walk_restarts_once_after_a_resize)
{
	using namespace rhashtable_cases;
	constexpr int N = 100;
	static robj objs[N];
	const rhashtable_params params = robj_params();
	rhashtable ht;
	KEXPECT_EQ(rhashtable_init(&ht, &params), 0);
	for (int i = 0; i < 40; i++) {
		objs[i].key = i;
		KEXPECT_EQ(rhashtable_insert_fast(&ht, &objs[i].node, params), 0);
	}
	rhashtable_iter iter;
	rhashtable_walk_enter(&ht, &iter);
	KEXPECT_EQ(rhashtable_walk_start_check(&iter), 0);
	void *first = rhashtable_walk_next(&iter);
	KEXPECT_TRUE(first && !IS_ERR(first));
	KEXPECT_PTR_EQ(rhashtable_walk_peek(&iter), first);
	rhashtable_walk_stop(&iter);

	for (int i = 40; i < N; i++) { // grows past 48
		objs[i].key = i;
		KEXPECT_EQ(rhashtable_insert_fast(&ht, &objs[i].node, params), 0);
	}
	// The resize runs as deferred work.
	settle(&ht);
	KEXPECT_GT(table_size(&ht), 64u);

	KEXPECT_EQ(rhashtable_walk_start_check(&iter), -EAGAIN);
	bool seen[N] = {};
	int count = 0;
	for (;;) {
		void *o = rhashtable_walk_next(&iter);
		if (!o)
			break;
		KEXPECT_FALSE(IS_ERR(o));
		if (IS_ERR(o))
			break;
		int key = static_cast<robj *>(o)->key;
		KEXPECT_FALSE(seen[key]);
		seen[key] = true;
		count++;
		if (count % 16 == 0) { // a stop and start without a resize resumes
			rhashtable_walk_stop(&iter);
			KEXPECT_EQ(rhashtable_walk_start_check(&iter), 0);
		}
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	KEXPECT_EQ(count, N);
	rhashtable_destroy(&ht);
	zorka::rcu_barrier();
}
