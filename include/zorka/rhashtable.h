// Resizable hash tables of intrusive chains.
//
// Readers search under RCU without locks; writers take a bit lock in bit 0
// of each bucket word; a work item rehashes into a larger or smaller bucket
// table while lookups and insertions go on. A chain ends not in NULL but in
// a marker (the bucket word's address with bit 0 set), so a reader that was
// carried into another chain by a concurrent move notices and retries.
//
// The fast paths are inline so that the parameter block folds into them;
// the slow paths and the resizer are in lib/rhashtable.cpp.
#pragma once

#include <zorka/atomic.h>
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/compiler.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/jhash.h>
#include <zorka/kernel.h>
#include <zorka/list.h>
#include <zorka/mutex.h>
#include <zorka/rcupdate.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>
#include <zorka/string.h>
#include <zorka/types.h>
#include <zorka/workqueue.h>

namespace zorka {

struct rhash_head {
	rhash_head *next;
};

struct rhlist_head {
	rhash_head rhead;
	rhlist_head *next;
};

// A bucket word: the first rhash_head of the chain, bit 0 the bucket lock.
// Never dereferenced as such.
struct rhash_lock_head;

struct bucket_table {
	unsigned int size;
	unsigned int nest;
	u32 hash_rnd;
	list_head walkers;
	rcu_head rcu;
	bucket_table *future_tbl;
	alignas(L1_CACHE_BYTES) rhash_lock_head *buckets[];
};

struct rhashtable;

struct rhashtable_compare_arg {
	rhashtable *ht;
	const void *key;
};

using rht_hashfn_t = u32 (*)(const void *data, u32 len, u32 seed);
using rht_obj_hashfn_t = u32 (*)(const void *data, u32 len, u32 seed);
using rht_obj_cmpfn_t = int (*)(rhashtable_compare_arg *arg, const void *obj);

struct rhashtable_params {
	u16 nelem_hint;
	u16 key_len;
	u16 key_offset;
	u16 head_offset;
	unsigned int max_size;
	u16 min_size;
	bool automatic_shrinking;
	rht_hashfn_t hashfn;
	rht_obj_hashfn_t obj_hashfn;
	rht_obj_cmpfn_t obj_cmpfn;
};

struct rhashtable {
	bucket_table *tbl;
	unsigned int key_len;
	unsigned int max_elems;
	rhashtable_params p;
	bool rhlist;
	work_struct run_work;
	zorka::mutex mutex;
	spinlock_t lock;
	atomic_t nelems;
};

struct rhltable {
	rhashtable ht;
};

struct rhashtable_walker {
	list_head list;
	bucket_table *tbl;
};

struct rhashtable_iter {
	rhashtable *ht;
	rhash_head *p;
	rhlist_head *list;
	rhashtable_walker walker;
	unsigned int slot;
	unsigned int skip;
	bool end_of_table;
};

// Chains longer than this make an insertion ask for a rehash.
constexpr int RHT_ELASTICITY = 16;

[[nodiscard]] int rhashtable_init(rhashtable *ht, const rhashtable_params *params);
[[nodiscard]] int rhltable_init(rhltable *hlt, const rhashtable_params *params);
void *rhashtable_insert_slow(rhashtable *ht, const void *key, rhash_head *obj);
void rhashtable_free_and_destroy(rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg);
void rhashtable_destroy(rhashtable *ht);

rhash_lock_head **rht_bucket_nested(const bucket_table *tbl, unsigned int hash);
rhash_lock_head **__rht_bucket_nested(const bucket_table *tbl, unsigned int hash);
rhash_lock_head **rht_bucket_nested_insert(rhashtable *ht, bucket_table *tbl, unsigned int hash);

void rhashtable_walk_enter(rhashtable *ht, rhashtable_iter *iter);
void rhashtable_walk_exit(rhashtable_iter *iter);
[[nodiscard]] int rhashtable_walk_start_check(rhashtable_iter *iter);
void *rhashtable_walk_next(rhashtable_iter *iter);
void *rhashtable_walk_peek(rhashtable_iter *iter);
void rhashtable_walk_stop(rhashtable_iter *iter);

inline void rhashtable_walk_start(rhashtable_iter *iter) { (void)rhashtable_walk_start_check(iter); }

inline u32 rhashtable_jhash2(const void *key, u32 length, u32 seed)
{
	return jhash2((const u32 *)key, length, seed);
}

// ---- chain pointers ----

// Every link a reader may be following is loaded and stored atomically:
// writers change links while lock-free readers walk them.
inline rhash_head *rht_next(rhash_head *he) { return __atomic_load_n(&he->next, __ATOMIC_ACQUIRE); }
inline rhlist_head *rhl_next(rhlist_head *l) { return __atomic_load_n(&l->next, __ATOMIC_ACQUIRE); }

inline bool rht_is_a_nulls(const rhash_head *ptr) { return (unsigned long)ptr & 1; }

inline rhash_head *RHT_NULLS_MARKER(rhash_lock_head *const *bkt)
{
	return (rhash_head *)((unsigned long)bkt | 1);
}

inline void *rht_obj(const rhashtable *ht, const rhash_head *he)
{
	return (char *)he - ht->p.head_offset;
}

inline unsigned int rht_bucket_index(const bucket_table *tbl, unsigned int hash)
{
	return hash & (tbl->size - 1);
}

inline unsigned int rht_key_get_hash(rhashtable *ht, const void *key, unsigned int hash_rnd)
{
	return ht->p.hashfn(key, ht->key_len, hash_rnd);
}

inline unsigned int rht_key_hashfn(rhashtable *ht, const bucket_table *tbl, const void *key)
{
	return rht_bucket_index(tbl, rht_key_get_hash(ht, key, tbl->hash_rnd));
}

inline unsigned int rht_head_hashfn(rhashtable *ht, const bucket_table *tbl, const rhash_head *he)
{
	const char *ptr = (const char *)rht_obj(ht, he);
	if (ht->p.obj_hashfn)
		return rht_bucket_index(tbl, ht->p.obj_hashfn(ptr, ht->p.key_len, tbl->hash_rnd));
	return rht_key_hashfn(ht, tbl, ptr + ht->p.key_offset);
}

// Thresholds on the table being filled.
inline bool rht_grow_above_75(const rhashtable *ht, const bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) > (tbl->size / 4 * 3) &&
	       (!ht->p.max_size || tbl->size < ht->p.max_size);
}

inline bool rht_shrink_below_30(const rhashtable *ht, const bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) < (tbl->size * 3 / 10) &&
	       tbl->size > ht->p.min_size;
}

inline bool rht_grow_above_100(const rhashtable *ht, const bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) > tbl->size &&
	       (!ht->p.max_size || tbl->size < ht->p.max_size);
}

inline bool rht_grow_above_max(const rhashtable *ht, const bucket_table *tbl)
{
	return (unsigned int)atomic_read(&ht->nelems) >= ht->max_elems;
}

// ---- buckets ----

inline rhash_lock_head **rht_bucket(const bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested(tbl, hash)
				   : const_cast<rhash_lock_head **>(&tbl->buckets[hash]);
}

// NULL when a nested table has no page for the bucket.
inline rhash_lock_head **rht_bucket_var(bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? __rht_bucket_nested(tbl, hash) : &tbl->buckets[hash];
}

inline rhash_lock_head **rht_bucket_insert(rhashtable *ht, bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested_insert(ht, tbl, hash) : &tbl->buckets[hash];
}

// The bucket lock: bit 0 of the word, acquire on taking, release on
// dropping. (No bottom halves or preemption exist yet to be disabled.)
inline void rht_lock(bucket_table *, rhash_lock_head **bkt) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	auto *w = (unsigned long *)bkt;
	while (test_and_set_bit_lock(0, w))
		while (test_bit(0, w))
#ifdef ZORKA_HOST
			__builtin_ia32_pause();
#else
			__asm__ __volatile__("yield");
#endif
}

inline void rht_unlock(bucket_table *, rhash_lock_head **bkt)
{
	clear_bit_unlock(0, (unsigned long *)bkt);
}

inline rhash_head *__rht_ptr(rhash_lock_head *p, rhash_lock_head *const *bkt)
{
	unsigned long v = (unsigned long)p & ~1UL;
	return v ? (rhash_head *)v : RHT_NULLS_MARKER(bkt);
}

// First object of the chain (or its end marker), for readers.
inline rhash_head *rht_ptr_rcu(rhash_lock_head *const *bkt)
{
	return __rht_ptr(__atomic_load_n(bkt, __ATOMIC_ACQUIRE), bkt);
}

// The same under the bucket lock.
inline rhash_head *rht_ptr(rhash_lock_head *const *bkt, bucket_table *, unsigned int)
{
	return rht_ptr_rcu(bkt);
}

// With no other users left (destruction).
inline rhash_head *rht_ptr_exclusive(rhash_lock_head *const *bkt)
{
	return __rht_ptr(__atomic_load_n(bkt, __ATOMIC_RELAXED), bkt);
}

// Publish a new chain head and keep the bucket locked.
inline void rht_assign_locked(rhash_lock_head **bkt, rhash_head *obj)
{
	if (rht_is_a_nulls(obj))
		obj = nullptr;
	__atomic_store_n(bkt, (rhash_lock_head *)((unsigned long)obj | 1), __ATOMIC_RELEASE);
}

// Publish a new chain head and unlock in one release store.
inline void rht_assign_unlock(bucket_table *, rhash_lock_head **bkt, rhash_head *obj)
{
	if (rht_is_a_nulls(obj))
		obj = nullptr;
	__atomic_store_n(bkt, (rhash_lock_head *)obj, __ATOMIC_RELEASE);
}

#define rht_for_each_from(pos, head) \
	for (pos = (head); !::zorka::rht_is_a_nulls(pos); pos = ::zorka::rht_next(pos))

#define rht_for_each_rcu(pos, tbl, hash) \
	rht_for_each_from(pos, ::zorka::rht_ptr_rcu(::zorka::rht_bucket(tbl, hash)))

// Walks the objects with one key in an rhltable (from rhltable_lookup).
#define rhl_for_each_rcu(pos, list) \
	for (pos = (list); pos; pos = ::zorka::rhl_next(pos))

#define rhl_for_each_entry_rcu(tpos, pos, list, member)				\
	for (pos = (list); pos && ((tpos = container_of(pos, __typeof__(*tpos), member)), true); \
	     pos = ::zorka::rhl_next(pos))

// ---- lookup ----

inline int rhashtable_compare(rhashtable_compare_arg *arg, const void *obj)
{
	rhashtable *ht = arg->ht;
	return memcmp((const char *)obj + ht->p.key_offset, arg->key, ht->p.key_len);
}

inline int rht_cmp(rhashtable *ht, rhashtable_compare_arg *arg, const void *obj)
{
	return ht->p.obj_cmpfn ? ht->p.obj_cmpfn(arg, obj) : rhashtable_compare(arg, obj);
}

// Under RCU: the head of the first object with `key`, or NULL.
inline rhash_head *__rhashtable_lookup(rhashtable *ht, const void *key, const rhashtable_params)
{
	rhashtable_compare_arg arg = {ht, key};
	bucket_table *tbl = rcu_dereference(ht->tbl);
	rhash_head *he;

	do {
		unsigned int hash = rht_key_hashfn(ht, tbl, key);
		rhash_lock_head **bkt = rht_bucket(tbl, hash);
		do {
			rht_for_each_from(he, rht_ptr_rcu(bkt)) {
				if (!rht_cmp(ht, &arg, rht_obj(ht, he)))
					return he;
			}
			// Carried into another chain by a move: walk this one again.
		} while (he != RHT_NULLS_MARKER(bkt));
		// A resize in progress may have moved the object already.
		tbl = __atomic_load_n(&tbl->future_tbl, __ATOMIC_ACQUIRE);
	} while (unlikely(tbl));
	return nullptr;
}

// The caller holds the RCU read lock.
inline void *rhashtable_lookup(rhashtable *ht, const void *key, const rhashtable_params params)
{
	rhash_head *he = __rhashtable_lookup(ht, key, params);
	return he ? rht_obj(ht, he) : nullptr;
}

// Takes the RCU read lock itself; the object must be kept alive otherwise.
inline void *rhashtable_lookup_fast(rhashtable *ht, const void *key, const rhashtable_params params)
{
	rcu_read_lock();
	void *obj = rhashtable_lookup(ht, key, params);
	rcu_read_unlock();
	return obj;
}

// The caller holds the RCU read lock; walk the result with rhl_for_each_rcu.
inline rhlist_head *rhltable_lookup(rhltable *hlt, const void *key, const rhashtable_params params)
{
	rhash_head *he = __rhashtable_lookup(&hlt->ht, key, params);
	return he ? container_of(he, rhlist_head, rhead) : nullptr;
}

// ---- insertion ----

// NULL when inserted; the existing object when the key is present (plain
// tables, key given); or an error pointer.
inline void *__rhashtable_insert_fast(rhashtable *ht, const void *key, rhash_head *obj,
				      const rhashtable_params, bool rhlist)
{
	rhashtable_compare_arg arg = {ht, key};
	rhash_head **pprev = nullptr;
	rhash_head *head;
	void *data;
	bool grow;

	rcu_read_lock();
	bucket_table *tbl = rcu_dereference(ht->tbl);
	unsigned int hash = rht_head_hashfn(ht, tbl, obj);
	int elasticity = RHT_ELASTICITY;
	rhash_lock_head **bkt = rht_bucket_insert(ht, tbl, hash);
	if (!bkt) {
		data = ERR_PTR(-ENOMEM);
		goto out;
	}
	rht_lock(tbl, bkt);
	if (unlikely(__atomic_load_n(&tbl->future_tbl, __ATOMIC_ACQUIRE)))
		goto slow_path;

	rht_for_each_from(head, rht_ptr(bkt, tbl, hash)) {
		elasticity--;
		if (!key || rht_cmp(ht, &arg, rht_obj(ht, head))) {
			pprev = &head->next;
			continue;
		}
		data = rht_obj(ht, head);
		if (!rhlist) {
			rht_unlock(tbl, bkt);
			goto out;
		}
		// A list table: the new object takes the old one's place on the
		// chain and leads the key's list.
		rhlist_head *list = container_of(obj, rhlist_head, rhead);
		rhlist_head *plist = container_of(head, rhlist_head, rhead);
		__atomic_store_n(&list->next, plist, __ATOMIC_RELAXED);
		__atomic_store_n(&list->rhead.next, rht_next(head), __ATOMIC_RELAXED);
		if (pprev) {
			__atomic_store_n(pprev, obj, __ATOMIC_RELEASE);
			rht_unlock(tbl, bkt);
		} else {
			rht_assign_unlock(tbl, bkt, obj);
		}
		data = nullptr;
		goto out;
	}

	if (elasticity <= 0)
		goto slow_path;
	if (unlikely(rht_grow_above_max(ht, tbl))) {
		rht_unlock(tbl, bkt);
		data = ERR_PTR(-E2BIG);
		goto out;
	}
	if (unlikely(rht_grow_above_100(ht, tbl)))
		goto slow_path;

	// At the head of the chain: publishing it is the unlock.
	__atomic_store_n(&obj->next, rht_ptr(bkt, tbl, hash), __ATOMIC_RELAXED);
	if (rhlist)
		__atomic_store_n(&container_of(obj, rhlist_head, rhead)->next, (rhlist_head *)nullptr,
				 __ATOMIC_RELAXED);
	atomic_inc(&ht->nelems);
	grow = rht_grow_above_75(ht, tbl);
	rht_assign_unlock(tbl, bkt, obj);
	// Scheduled after the unlock: the resizer takes bucket locks itself.
	if (grow)
		schedule_work(&ht->run_work);
	data = nullptr;
out:
	rcu_read_unlock();
	return data;

slow_path:
	rht_unlock(tbl, bkt);
	rcu_read_unlock();
	return rhashtable_insert_slow(ht, key, obj);
}

// Inserts without looking for an equal key. 0 or a negative error.
inline int rhashtable_insert_fast(rhashtable *ht, rhash_head *obj, const rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(ht, nullptr, obj, params, false);
	return IS_ERR(ret) ? (int)PTR_ERR(ret) : 0;
}

// 0, -EEXIST when an object with the key is present, or another error.
inline int rhashtable_lookup_insert_fast(rhashtable *ht, rhash_head *obj, const rhashtable_params params)
{
	const char *key = (const char *)rht_obj(ht, obj);
	BUG_ON(ht->p.obj_hashfn);
	void *ret = __rhashtable_insert_fast(ht, key + ht->p.key_offset, obj, params, false);
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret ? -EEXIST : 0;
}

// NULL when inserted, the existing object, or an error pointer.
inline void *rhashtable_lookup_get_insert_fast(rhashtable *ht, rhash_head *obj,
					       const rhashtable_params params)
{
	const char *key = (const char *)rht_obj(ht, obj);
	BUG_ON(ht->p.obj_hashfn);
	return __rhashtable_insert_fast(ht, key + ht->p.key_offset, obj, params, false);
}

// For tables with an object hash function: the key is given separately.
inline int rhashtable_lookup_insert_key(rhashtable *ht, const void *key, rhash_head *obj,
					const rhashtable_params params)
{
	BUG_ON(!ht->p.obj_hashfn || !key);
	void *ret = __rhashtable_insert_fast(ht, key, obj, params, false);
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret ? -EEXIST : 0;
}

inline int rhltable_insert_key(rhltable *hlt, const void *key, rhlist_head *list,
			       const rhashtable_params params)
{
	return (int)PTR_ERR(__rhashtable_insert_fast(&hlt->ht, key, &list->rhead, params, true));
}

inline int rhltable_insert(rhltable *hlt, rhlist_head *list, const rhashtable_params params)
{
	const char *key = (const char *)rht_obj(&hlt->ht, &list->rhead);
	return rhltable_insert_key(hlt, key + hlt->ht.p.key_offset, list, params);
}

// ---- removal ----

// 0 when removed from this table, -ENOENT when it is not in it.
inline int __rhashtable_remove_fast_one(rhashtable *ht, bucket_table *tbl, rhash_head *obj,
					bool rhlist)
{
	unsigned int hash = rht_head_hashfn(ht, tbl, obj);
	rhash_lock_head **bkt = rht_bucket_var(tbl, hash);
	rhash_head **pprev = nullptr;
	rhash_head *he;
	int err = -ENOENT;

	if (!bkt)
		return -ENOENT;
	rht_lock(tbl, bkt);
	rht_for_each_from(he, rht_ptr(bkt, tbl, hash)) {
		rhlist_head *list = container_of(he, rhlist_head, rhead);
		if (he != obj) {
			pprev = &he->next;
			if (!rhlist)
				continue;
			// A later member of this key's list.
			rhlist_head **lpprev;
			do {
				lpprev = &list->next;
				list = rhl_next(list);
			} while (list && obj != &list->rhead);
			if (!list)
				continue;
			__atomic_store_n(lpprev, rhl_next(list), __ATOMIC_RELEASE);
			err = 0;
			break;
		}
		rhash_head *next = rht_next(obj);
		err = 1;
		if (rhlist) {
			// The next member of the key's list takes its place.
			list = rhl_next(list);
			if (list) {
				__atomic_store_n(&list->rhead.next, next, __ATOMIC_RELAXED);
				next = &list->rhead;
				err = 0;
			}
		}
		if (pprev) {
			__atomic_store_n(pprev, next, __ATOMIC_RELEASE);
			rht_unlock(tbl, bkt);
		} else {
			rht_assign_unlock(tbl, bkt, next);
		}
		goto unlocked;
	}
	rht_unlock(tbl, bkt);
unlocked:
	if (err > 0) {
		atomic_dec(&ht->nelems);
		if (unlikely(ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl)))
			schedule_work(&ht->run_work);
		err = 0;
	}
	return err;
}

inline int __rhashtable_remove_fast(rhashtable *ht, rhash_head *obj, bool rhlist)
{
	int err;
	rcu_read_lock();
	bucket_table *tbl = rcu_dereference(ht->tbl);
	// Having held the old bucket's lock, a future table we do not see yet
	// cannot hold the object.
	while ((err = __rhashtable_remove_fast_one(ht, tbl, obj, rhlist)) &&
	       (tbl = __atomic_load_n(&tbl->future_tbl, __ATOMIC_ACQUIRE)))
		;
	rcu_read_unlock();
	return err;
}

// 0, or -ENOENT. The object may be freed only after a grace period.
inline int rhashtable_remove_fast(rhashtable *ht, rhash_head *obj, const rhashtable_params)
{
	return __rhashtable_remove_fast(ht, obj, false);
}

inline int rhltable_remove(rhltable *hlt, rhlist_head *list, const rhashtable_params)
{
	return __rhashtable_remove_fast(&hlt->ht, &list->rhead, true);
}

inline void rhltable_destroy(rhltable *hlt) { rhashtable_destroy(&hlt->ht); }

inline void rhltable_free_and_destroy(rhltable *hlt, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	rhashtable_free_and_destroy(&hlt->ht, free_fn, arg);
}

inline void rhltable_walk_enter(rhltable *hlt, rhashtable_iter *iter)
{
	rhashtable_walk_enter(&hlt->ht, iter);
}

} // namespace zorka
