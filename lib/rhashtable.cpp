// Resizable hash tables: set-up, the insertion slow path, the resizer,
// nested bucket tables and walking.
#include <zorka/prandom.h>
#include <zorka/rhashtable.h>

#include <asm/page-def.h>

namespace zorka {

namespace {

constexpr unsigned int HASH_DEFAULT_SIZE = 64;
constexpr unsigned int HASH_MIN_SIZE = 4;

// A level of a nested table: one page of pointers to the next level, or
// of bucket words at the last level.
union nested_table {
	nested_table *table;
	rhash_lock_head *bucket;
};

constexpr unsigned int NEST_SHIFT = PAGE_SHIFT - 3; // 512 entries a page
static_assert(sizeof(nested_table) << NEST_SHIFT == PAGE_SIZE);

// What a reader finds where a nested table has no page yet.
constinit rhash_lock_head *rhnull = nullptr;

constexpr unsigned long roundup_pow2(unsigned long n)
{
	return n <= 1 ? 1 : 1UL << (64 - __builtin_clzl(n - 1));
}

constexpr unsigned long rounddown_pow2(unsigned long n)
{
	return 1UL << (63 - __builtin_clzl(n));
}

constexpr unsigned int log2_u32(unsigned int n) { return 31 - __builtin_clz(n); }

nested_table *nested_table_top(const bucket_table *tbl)
{
	return (nested_table *)__atomic_load_n(&tbl->buckets[0], __ATOMIC_ACQUIRE);
}

void nested_table_free(nested_table *ntbl, unsigned int size)
{
	const unsigned int len = 1U << NEST_SHIFT;
	nested_table *child = ntbl->table;
	if (!child)
		return;
	if (size > len) {
		size >>= NEST_SHIFT;
		for (unsigned int i = 0; i < len; i++)
			nested_table_free(child + i, size);
	}
	free_page((unsigned long)child);
}

void nested_bucket_table_free(const bucket_table *tbl)
{
	unsigned int size = tbl->size >> tbl->nest;
	unsigned int len = 1U << tbl->nest;
	nested_table *ntbl = nested_table_top(tbl);
	for (unsigned int i = 0; i < len; i++)
		nested_table_free(ntbl + i, size);
	free_page((unsigned long)ntbl);
}

void bucket_table_free(const bucket_table *tbl)
{
	if (tbl->nest)
		nested_bucket_table_free(tbl);
	kvfree(tbl);
}

void bucket_table_free_rcu(rcu_head *head)
{
	bucket_table_free(container_of(head, bucket_table, rcu));
}

// The level behind *prev, created (zeroed: empty buckets or missing
// levels) when missing. The loser of a race frees its page.
nested_table *nested_table_alloc(nested_table **prev)
{
	nested_table *ntbl = __atomic_load_n(prev, __ATOMIC_ACQUIRE);
	if (ntbl)
		return ntbl;
	ntbl = (nested_table *)get_zeroed_page(GFP_ATOMIC);
	if (!ntbl)
		return nullptr;
	nested_table *expected = nullptr;
	if (!__atomic_compare_exchange_n(prev, &expected, ntbl, false, __ATOMIC_RELEASE,
					 __ATOMIC_ACQUIRE)) {
		free_page((unsigned long)ntbl);
		return expected;
	}
	return ntbl;
}

bucket_table *nested_bucket_table_alloc_(size_t nbuckets, gfp_t gfp)
{
	// Only tables whose buckets span two pages or more are nested.
	if (nbuckets < (1UL << (NEST_SHIFT + 1)))
		return nullptr;
	auto *tbl = (bucket_table *)kzalloc(sizeof(bucket_table) + sizeof(rhash_lock_head *), gfp);
	if (!tbl)
		return nullptr;
	if (!nested_table_alloc((nested_table **)&tbl->buckets[0])) {
		kfree(tbl);
		return nullptr;
	}
	tbl->nest = (log2_u32((unsigned int)nbuckets) - 1) % NEST_SHIFT + 1;
	return tbl;
}

} // namespace

// Exposed for tests: a nested table cannot otherwise be had on demand.
bucket_table *nested_bucket_table_alloc(size_t nbuckets, gfp_t gfp)
{
	bucket_table *tbl = nested_bucket_table_alloc_(nbuckets, gfp);
	if (tbl) {
		INIT_LIST_HEAD(&tbl->walkers);
		tbl->hash_rnd = prandom_u32();
		tbl->size = (unsigned int)nbuckets;
	}
	return tbl;
}

namespace {

bool gfp_allows_blocking(gfp_t gfp) { return gfp & __GFP_DIRECT_RECLAIM; }

bucket_table *bucket_table_alloc(size_t nbuckets, gfp_t gfp)
{
	size_t size = sizeof(bucket_table) + nbuckets * sizeof(rhash_lock_head *);
	auto *tbl = (bucket_table *)kvzalloc(size, gfp);
	if (!tbl && !gfp_allows_blocking(gfp))
		tbl = nested_bucket_table_alloc_(nbuckets, gfp);
	if (!tbl)
		return nullptr;
	INIT_LIST_HEAD(&tbl->walkers);
	tbl->hash_rnd = prandom_u32();
	// Zeroed bucket words are empty chains.
	tbl->size = (unsigned int)nbuckets;
	return tbl;
}

bucket_table *rhashtable_last_table(bucket_table *tbl)
{
	bucket_table *new_tbl;
	do {
		new_tbl = tbl;
		tbl = __atomic_load_n(&tbl->future_tbl, __ATOMIC_ACQUIRE);
	} while (tbl);
	return new_tbl;
}

// Moves the last object of the old bucket's chain to the head of its
// bucket in the newest table. 0 moved one, -ENOENT the chain is empty.
int rhashtable_rehash_one(rhashtable *ht, rhash_lock_head **bkt, unsigned int old_hash)
{
	bucket_table *old_tbl = ht->tbl;
	bucket_table *new_tbl = rhashtable_last_table(old_tbl);
	rhash_head **pprev = nullptr;
	rhash_head *entry, *next = nullptr;
	int err = -EAGAIN;

	if (new_tbl->nest)
		return err;
	err = -ENOENT;
	rht_for_each_from(entry, rht_ptr(bkt, old_tbl, old_hash)) {
		err = 0;
		next = rht_next(entry);
		if (rht_is_a_nulls(next))
			break;
		pprev = &entry->next;
	}
	if (err)
		return err;

	unsigned int new_hash = rht_head_hashfn(ht, new_tbl, entry);
	rhash_lock_head **new_bkt = &new_tbl->buckets[new_hash];
	rht_lock(new_tbl, new_bkt);
	__atomic_store_n(&entry->next, rht_ptr(new_bkt, new_tbl, new_hash), __ATOMIC_RELEASE);
	rht_assign_unlock(new_tbl, new_bkt, entry);
	// Only now unlinked from the old chain: a reader finds the object in
	// one table or the other at every moment.
	if (pprev)
		__atomic_store_n(pprev, next, __ATOMIC_RELEASE);
	else
		rht_assign_locked(bkt, next);
	return 0;
}

int rhashtable_rehash_chain(rhashtable *ht, unsigned int old_hash)
{
	bucket_table *old_tbl = ht->tbl;
	rhash_lock_head **bkt = rht_bucket_var(old_tbl, old_hash);
	int err;

	if (!bkt)
		return 0;
	rht_lock(old_tbl, bkt);
	while (!(err = rhashtable_rehash_one(ht, bkt, old_hash)))
		;
	if (err == -ENOENT)
		err = 0;
	rht_unlock(old_tbl, bkt);
	return err;
}

int rhashtable_rehash_attach(bucket_table *old_tbl, bucket_table *new_tbl)
{
	bucket_table *expected = nullptr;
	// Release: the new table is complete before lookups can follow it.
	if (!__atomic_compare_exchange_n(&old_tbl->future_tbl, &expected, new_tbl, false,
					 __ATOMIC_RELEASE, __ATOMIC_RELAXED))
		return -EEXIST;
	return 0;
}

int rhashtable_rehash_table(rhashtable *ht) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	bucket_table *old_tbl = ht->tbl;
	bucket_table *new_tbl = __atomic_load_n(&old_tbl->future_tbl, __ATOMIC_ACQUIRE);
	if (!new_tbl)
		return 0;

	for (unsigned int old_hash = 0; old_hash < old_tbl->size; old_hash++) {
		int err = rhashtable_rehash_chain(ht, old_hash);
		if (err)
			return err;
	}

	rcu_assign_pointer(ht->tbl, new_tbl);
	spin_lock(&ht->lock);
	rhashtable_walker *walker;
	list_for_each_entry(walker, &old_tbl->walkers, list)
		walker->tbl = nullptr;
	// Queued under the lock: a walker stopping now either saw the table
	// replaced or was on its list above.
	call_rcu(&old_tbl->rcu, bucket_table_free_rcu);
	spin_unlock(&ht->lock);

	return __atomic_load_n(&new_tbl->future_tbl, __ATOMIC_ACQUIRE) ? -EAGAIN : 0;
}

int rhashtable_rehash_alloc(rhashtable *ht, bucket_table *old_tbl, unsigned int size)
{
	bucket_table *new_tbl = bucket_table_alloc(size, GFP_KERNEL);
	if (!new_tbl)
		return -ENOMEM;
	int err = rhashtable_rehash_attach(old_tbl, new_tbl);
	if (err)
		bucket_table_free(new_tbl);
	return err;
}

int rhashtable_shrink(rhashtable *ht)
{
	bucket_table *old_tbl = ht->tbl;
	unsigned int nelems = (unsigned int)atomic_read(&ht->nelems);
	unsigned int size = 0;

	if (nelems)
		size = (unsigned int)roundup_pow2(nelems * 3 / 2);
	if (size < ht->p.min_size)
		size = ht->p.min_size;
	if (old_tbl->size <= size)
		return 0;
	if (__atomic_load_n(&old_tbl->future_tbl, __ATOMIC_ACQUIRE))
		return -EEXIST;
	return rhashtable_rehash_alloc(ht, old_tbl, size);
}

void rht_deferred_worker(work_struct *work)
{
	rhashtable *ht = container_of(work, rhashtable, run_work);
	int err = 0;

	mutex_lock(&ht->mutex);
	bucket_table *tbl = rhashtable_last_table(ht->tbl);
	if (rht_grow_above_75(ht, tbl))
		err = rhashtable_rehash_alloc(ht, tbl, tbl->size * 2);
	else if (ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl))
		err = rhashtable_shrink(ht);
	else if (tbl->nest)
		err = rhashtable_rehash_alloc(ht, tbl, tbl->size);

	if (!err || err == -EEXIST) {
		int nerr = rhashtable_rehash_table(ht);
		err = err ? err : nerr;
	}
	mutex_unlock(&ht->mutex);

	if (err)
		schedule_work(&ht->run_work);
}

// A synchronous attempt to start a rehash for an insertion that found the
// table full or a chain too long. 0 lets the insertion try again.
int rhashtable_insert_rehash(rhashtable *ht, bucket_table *tbl)
{
	bucket_table *old_tbl = rcu_dereference(ht->tbl);
	unsigned int size = tbl->size;
	int err = -EBUSY;

	if (rht_grow_above_75(ht, tbl))
		size *= 2;
	else if (old_tbl != tbl) // one rehash at a time
		goto fail;

	{
		err = -ENOMEM;
		bucket_table *new_tbl = bucket_table_alloc(size, GFP_ATOMIC | __GFP_NOWARN);
		if (!new_tbl)
			goto fail;
		err = rhashtable_rehash_attach(tbl, new_tbl);
		if (err) {
			bucket_table_free(new_tbl);
			if (err == -EEXIST)
				err = 0;
		} else {
			schedule_work(&ht->run_work);
		}
		return err;
	}

fail:
	// Someone else started a rehash meanwhile: not a failure.
	if (likely(__atomic_load_n(&tbl->future_tbl, __ATOMIC_ACQUIRE)))
		return 0;
	// Let the resizer retry the allocation where it may sleep.
	if (err == -ENOMEM)
		schedule_work(&ht->run_work);
	return err;
}

// Under the bucket lock: the existing object (plain table), NULL (added to
// a key's list), ERR_PTR(-EAGAIN) for a chain too long, ERR_PTR(-ENOENT).
void *rhashtable_lookup_one(rhashtable *ht, rhash_lock_head **bkt, bucket_table *tbl,
			    unsigned int hash, const void *key, rhash_head *obj)
{
	rhashtable_compare_arg arg = {ht, key};
	rhash_head **pprev = nullptr;
	rhash_head *head;
	int elasticity = RHT_ELASTICITY;

	rht_for_each_from(head, rht_ptr(bkt, tbl, hash)) {
		elasticity--;
		if (!key || rht_cmp(ht, &arg, rht_obj(ht, head))) {
			pprev = &head->next;
			continue;
		}
		if (!ht->rhlist)
			return rht_obj(ht, head);

		rhlist_head *list = container_of(obj, rhlist_head, rhead);
		rhlist_head *plist = container_of(head, rhlist_head, rhead);
		__atomic_store_n(&list->next, plist, __ATOMIC_RELAXED);
		__atomic_store_n(&list->rhead.next, rht_next(head), __ATOMIC_RELAXED);
		if (pprev)
			__atomic_store_n(pprev, obj, __ATOMIC_RELEASE);
		else
			rht_assign_locked(bkt, obj);
		return nullptr;
	}
	if (elasticity <= 0)
		return ERR_PTR(-EAGAIN);
	return ERR_PTR(-ENOENT);
}

// Under the bucket lock, with data from rhashtable_lookup_one: NULL when
// done, the future table to go on with, or an error pointer (-EEXIST: an
// object with the key was found). *grow asks for the resizer, which the
// caller schedules once the bucket is unlocked.
bucket_table *rhashtable_insert_one(rhashtable *ht, rhash_lock_head **bkt, bucket_table *tbl,
				    unsigned int hash, rhash_head *obj, void *data, bool *grow)
{
	if (!IS_ERR_OR_NULL(data))
		return ERR_PTR<bucket_table>(-EEXIST);
	if (PTR_ERR(data) != -EAGAIN && PTR_ERR(data) != -ENOENT)
		return (bucket_table *)data;

	bucket_table *new_tbl = __atomic_load_n(&tbl->future_tbl, __ATOMIC_ACQUIRE);
	if (new_tbl)
		return new_tbl;
	if (PTR_ERR(data) != -ENOENT)
		return (bucket_table *)data;
	if (unlikely(rht_grow_above_max(ht, tbl)))
		return ERR_PTR<bucket_table>(-E2BIG);
	if (unlikely(rht_grow_above_100(ht, tbl)))
		return ERR_PTR<bucket_table>(-EAGAIN);

	__atomic_store_n(&obj->next, rht_ptr(bkt, tbl, hash), __ATOMIC_RELAXED);
	if (ht->rhlist)
		__atomic_store_n(&container_of(obj, rhlist_head, rhead)->next, (rhlist_head *)nullptr,
				 __ATOMIC_RELAXED);
	// The bucket word keeps its lock bit: the caller unlocks.
	rht_assign_locked(bkt, obj);
	atomic_inc(&ht->nelems);
	*grow = rht_grow_above_75(ht, tbl);
	return nullptr;
}

void *rhashtable_try_insert(rhashtable *ht, const void *key, rhash_head *obj)
{
	bucket_table *new_tbl = rcu_dereference(ht->tbl);
	bucket_table *tbl;
	void *data;

	do {
		tbl = new_tbl;
		unsigned int hash = rht_head_hashfn(ht, tbl, obj);
		rhash_lock_head **bkt;
		if (__atomic_load_n(&tbl->future_tbl, __ATOMIC_ACQUIRE))
			bkt = rht_bucket_var(tbl, hash); // a missing page: go on
		else
			bkt = rht_bucket_insert(ht, tbl, hash);
		if (!bkt) {
			new_tbl = __atomic_load_n(&tbl->future_tbl, __ATOMIC_ACQUIRE);
			data = ERR_PTR(-EAGAIN);
		} else {
			bool grow = false;
			rht_lock(tbl, bkt);
			data = rhashtable_lookup_one(ht, bkt, tbl, hash, key, obj);
			new_tbl = rhashtable_insert_one(ht, bkt, tbl, hash, obj, data, &grow);
			if (PTR_ERR(new_tbl) != -EEXIST)
				data = new_tbl;
			rht_unlock(tbl, bkt);
			if (grow)
				schedule_work(&ht->run_work);
		}
	} while (!IS_ERR_OR_NULL(new_tbl));

	if (PTR_ERR(data) == -EAGAIN) {
		int err = rhashtable_insert_rehash(ht, tbl);
		data = ERR_PTR(err ? err : -EAGAIN);
	}
	return data;
}

} // namespace

void *rhashtable_insert_slow(rhashtable *ht, const void *key, rhash_head *obj)
{
	void *data;
	do {
		rcu_read_lock();
		data = rhashtable_try_insert(ht, key, obj);
		rcu_read_unlock();
	} while (PTR_ERR(data) == -EAGAIN);
	return data;
}

// ---- nested bucket access ----

rhash_lock_head **__rht_bucket_nested(const bucket_table *tbl, unsigned int hash)
{
	const unsigned int shift = NEST_SHIFT;
	unsigned int index = hash & ((1U << tbl->nest) - 1);
	unsigned int size = tbl->size >> tbl->nest;
	unsigned int subhash = hash >> tbl->nest;

	nested_table *ntbl = nested_table_top(tbl);
	ntbl = __atomic_load_n(&ntbl[index].table, __ATOMIC_ACQUIRE);
	while (ntbl && size > (1U << shift)) {
		index = subhash & ((1U << shift) - 1);
		ntbl = __atomic_load_n(&ntbl[index].table, __ATOMIC_ACQUIRE);
		size >>= shift;
		subhash >>= shift;
	}
	if (!ntbl)
		return nullptr;
	return &ntbl[subhash].bucket;
}

rhash_lock_head **rht_bucket_nested(const bucket_table *tbl, unsigned int hash)
{
	rhash_lock_head **bkt = __rht_bucket_nested(tbl, hash);
	return bkt ? bkt : &rhnull;
}

rhash_lock_head **rht_bucket_nested_insert(rhashtable *, bucket_table *tbl, unsigned int hash)
{
	const unsigned int shift = NEST_SHIFT;
	unsigned int index = hash & ((1U << tbl->nest) - 1);
	unsigned int size = tbl->size >> tbl->nest;

	nested_table *ntbl = nested_table_top(tbl);
	hash >>= tbl->nest;
	ntbl = nested_table_alloc(&ntbl[index].table);
	while (ntbl && size > (1U << shift)) {
		index = hash & ((1U << shift) - 1);
		size >>= shift;
		hash >>= shift;
		ntbl = nested_table_alloc(&ntbl[index].table);
	}
	if (!ntbl)
		return nullptr;
	return &ntbl[hash].bucket;
}

// ---- set-up and destruction ----

int rhashtable_init(rhashtable *ht, const rhashtable_params *params)
{
	if ((!params->key_len && !params->obj_hashfn) || (params->obj_hashfn && !params->obj_cmpfn))
		return -EINVAL;

	*ht = rhashtable{};
	mutex_init(&ht->mutex);
	spin_lock_init(&ht->lock);
	ht->p = *params;

	if (params->min_size)
		ht->p.min_size = (u16)roundup_pow2(params->min_size);
	// nelems must not overflow.
	ht->max_elems = 1U << 31;
	if (params->max_size) {
		ht->p.max_size = (unsigned int)rounddown_pow2(params->max_size);
		if (ht->p.max_size < ht->max_elems / 2)
			ht->max_elems = ht->p.max_size * 2;
	}
	ht->p.min_size = max<u16>(ht->p.min_size, HASH_MIN_SIZE);

	unsigned long size;
	if (params->nelem_hint)
		size = max(roundup_pow2(params->nelem_hint * 4UL / 3), (unsigned long)ht->p.min_size);
	else
		size = max((unsigned long)HASH_DEFAULT_SIZE, (unsigned long)ht->p.min_size);

	ht->key_len = ht->p.key_len;
	if (!params->hashfn) {
		ht->p.hashfn = jhash;
		if (!(ht->key_len & (sizeof(u32) - 1))) {
			ht->key_len /= sizeof(u32);
			ht->p.hashfn = rhashtable_jhash2;
		}
	}

	bucket_table *tbl = bucket_table_alloc(size, GFP_KERNEL);
	if (unlikely(!tbl)) {
		size = max<u16>(ht->p.min_size, HASH_MIN_SIZE);
		tbl = bucket_table_alloc(size, GFP_KERNEL);
		// The smallest table must not fail.
		BUG_ON(!tbl);
	}

	atomic_set(&ht->nelems, 0);
	RCU_INIT_POINTER(ht->tbl, tbl);
	INIT_WORK(&ht->run_work, rht_deferred_worker);
	return 0;
}

int rhltable_init(rhltable *hlt, const rhashtable_params *params)
{
	int err = rhashtable_init(&hlt->ht, params);
	hlt->ht.rhlist = true;
	return err;
}

namespace {

void rhashtable_free_one(rhashtable *ht, rhash_head *obj, void (*free_fn)(void *, void *), void *arg)
{
	if (!ht->rhlist) {
		free_fn(rht_obj(ht, obj), arg);
		return;
	}
	rhlist_head *list = container_of(obj, rhlist_head, rhead);
	do {
		obj = &list->rhead;
		list = list->next;
		free_fn(rht_obj(ht, obj), arg);
	} while (list);
}

} // namespace

void rhashtable_free_and_destroy(rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	cancel_work_sync(&ht->run_work);
	mutex_lock(&ht->mutex);
	bucket_table *tbl = ht->tbl;
	while (tbl) {
		if (free_fn) {
			for (unsigned int i = 0; i < tbl->size; i++) {
				rhash_head *pos = rht_ptr_exclusive(rht_bucket(tbl, i));
				while (!rht_is_a_nulls(pos)) {
					rhash_head *next = pos->next;
					rhashtable_free_one(ht, pos, free_fn, arg);
					pos = next;
				}
			}
		}
		bucket_table *next_tbl = tbl->future_tbl;
		bucket_table_free(tbl);
		tbl = next_tbl;
	}
	mutex_unlock(&ht->mutex);
}

void rhashtable_destroy(rhashtable *ht)
{
	rhashtable_free_and_destroy(ht, nullptr, nullptr);
}

// ---- walking ----

void rhashtable_walk_enter(rhashtable *ht, rhashtable_iter *iter)
{
	iter->ht = ht;
	iter->p = nullptr;
	iter->list = nullptr;
	iter->slot = 0;
	iter->skip = 0;
	iter->end_of_table = false;

	spin_guard g(&ht->lock);
	iter->walker.tbl = rcu_dereference(ht->tbl);
	list_add(&iter->walker.list, &iter->walker.tbl->walkers);
}

void rhashtable_walk_exit(rhashtable_iter *iter)
{
	spin_guard g(&iter->ht->lock);
	if (iter->walker.tbl)
		list_del(&iter->walker.list);
}

int rhashtable_walk_start_check(rhashtable_iter *iter)
{
	rhashtable *ht = iter->ht;
	bool rhlist = ht->rhlist;

	rcu_read_lock();
	{
		spin_guard g(&ht->lock);
		if (iter->walker.tbl)
			list_del(&iter->walker.list);
	}

	if (iter->end_of_table)
		return 0;
	if (!iter->walker.tbl) {
		// The table was replaced: start again (objects may repeat). The
		// object last returned is forgotten too: its chain pointer now leads
		// into the new table's buckets.
		iter->walker.tbl = rcu_dereference(ht->tbl);
		iter->slot = 0;
		iter->skip = 0;
		iter->p = nullptr;
		iter->list = nullptr;
		return -EAGAIN;
	}

	// Re-find the current object and count the objects before it.
	if (iter->p && !rhlist) {
		rhash_head *p;
		unsigned int skip = 0;
		rht_for_each_rcu(p, iter->walker.tbl, iter->slot) {
			skip++;
			if (p == iter->p) {
				iter->skip = skip;
				return 0;
			}
		}
		iter->p = nullptr;
	} else if (iter->p && rhlist) {
		rhash_head *p;
		unsigned int skip = 0;
		rht_for_each_rcu(p, iter->walker.tbl, iter->slot) {
			for (rhlist_head *list = container_of(p, rhlist_head, rhead); list;
			     list = rhl_next(list)) {
				skip++;
				if (list == iter->list) {
					iter->p = p;
					iter->skip = skip;
					return 0;
				}
			}
		}
		iter->p = nullptr;
	}
	return 0;
}

namespace {

void *__rhashtable_walk_find_next(rhashtable_iter *iter)
{
	bucket_table *tbl = iter->walker.tbl;
	rhlist_head *list = iter->list;
	rhashtable *ht = iter->ht;
	rhash_head *p = iter->p;
	bool rhlist = ht->rhlist;

	if (!tbl)
		return nullptr;

	while (iter->slot < tbl->size) {
		unsigned int skip = iter->skip;
		rht_for_each_rcu(p, tbl, iter->slot) {
			if (rhlist) {
				list = container_of(p, rhlist_head, rhead);
				do {
					if (!skip)
						goto next;
					skip--;
					list = rhl_next(list);
				} while (list);
				continue;
			}
			if (!skip)
				break;
			skip--;
		}
next:
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}
		iter->skip = 0;
		// On to the next bucket, unless an object that moved under us
		// carried us into another chain: then this bucket's rest is
		// unseen, and it is walked again from its head.
		if (p == RHT_NULLS_MARKER(rht_bucket(tbl, iter->slot)))
			iter->slot++;
	}

	iter->p = nullptr;
	iter->walker.tbl = __atomic_load_n(&tbl->future_tbl, __ATOMIC_ACQUIRE);
	if (iter->walker.tbl) {
		iter->slot = 0;
		iter->skip = 0;
		return ERR_PTR(-EAGAIN);
	}
	iter->end_of_table = true;
	return nullptr;
}

// Whether tbl is still the table or one of its future tables (under
// ht->lock): the resizer publishes a new table before it takes the lock to
// release the walkers of the old one.
bool rht_table_live(rhashtable *ht, const bucket_table *tbl)
{
	for (bucket_table *t = __atomic_load_n(&ht->tbl, __ATOMIC_ACQUIRE); t;
	     t = __atomic_load_n(&t->future_tbl, __ATOMIC_ACQUIRE))
		if (t == tbl)
			return true;
	return false;
}

} // namespace

void *rhashtable_walk_next(rhashtable_iter *iter)
{
	rhlist_head *list = iter->list;
	rhashtable *ht = iter->ht;
	rhash_head *p = iter->p;
	bool rhlist = ht->rhlist;

	if (p) {
		if (!rhlist || !(list = rhl_next(list))) {
			p = rht_next(p);
			list = container_of(p, rhlist_head, rhead);
		}
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}
		// End of this bucket: go on from the next one, or walk this one
		// again from its head (objects already returned may come again)
		// if a moved object carried us into another chain, whose end
		// marker is not this bucket's.
		iter->skip = 0;
		if (p == RHT_NULLS_MARKER(rht_bucket(iter->walker.tbl, iter->slot)))
			iter->slot++;
	}
	return __rhashtable_walk_find_next(iter);
}

void *rhashtable_walk_peek(rhashtable_iter *iter)
{
	rhashtable *ht = iter->ht;
	if (iter->p)
		return rht_obj(ht, ht->rhlist ? &iter->list->rhead : iter->p);
	// skip counts the object last returned too: find that one again.
	if (iter->skip)
		iter->skip--;
	return __rhashtable_walk_find_next(iter);
}

void rhashtable_walk_stop(rhashtable_iter *iter)
{
	bucket_table *tbl = iter->walker.tbl;
	if (tbl) {
		rhashtable *ht = iter->ht;
		spin_guard g(&ht->lock);
		if (rht_table_live(ht, tbl))
			list_add(&iter->walker.list, &tbl->walkers);
		else
			iter->walker.tbl = nullptr; // being freed: restart on the next start
	}
	rcu_read_unlock();
}

} // namespace zorka
