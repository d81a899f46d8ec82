// Reserve pools (least form, see mempool.h).
#include <zorka/mempool.h>
#include <zorka/slab.h>

namespace zorka {

mempool_t *mempool_create(int min_nr, mempool_alloc_t alloc_fn, mempool_free_t free_fn, void *pool_data)
{
	auto *pool = (mempool_t *)kzalloc(sizeof(mempool_t), GFP_KERNEL);
	if (!pool)
		return nullptr;
	spin_lock_init(&pool->lock);
	pool->elements = (void **)kmalloc_array((size_t)min_nr, sizeof(void *), GFP_KERNEL);
	pool->min_nr = min_nr;
	pool->pool_data = pool_data;
	pool->alloc = alloc_fn;
	pool->free = free_fn;
	if (!pool->elements) {
		kfree(pool);
		return nullptr;
	}
	// The reserve starts full.
	while (pool->curr_nr < min_nr) {
		void *e = alloc_fn(GFP_KERNEL, pool_data);
		if (!e) {
			mempool_destroy(pool);
			return nullptr;
		}
		pool->elements[pool->curr_nr++] = e;
	}
	return pool;
}

void mempool_destroy(mempool_t *pool)
{
	if (!pool)
		return;
	while (pool->curr_nr)
		pool->free(pool->elements[--pool->curr_nr], pool->pool_data);
	kfree(pool->elements);
	kfree(pool);
}

void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask)
{
	// The reserve is the fallback: first ask without reclaim or warnings.
	gfp_t first = (gfp_mask & ~(__GFP_DIRECT_RECLAIM | __GFP_IO)) | __GFP_NOWARN;
	void *e = pool->alloc(first, pool->pool_data);
	if (e)
		return e;
	{
		spin_guard g(&pool->lock);
		if (pool->curr_nr)
			return pool->elements[--pool->curr_nr];
	}
	if (gfpflags_allow_blocking(gfp_mask))
		return pool->alloc(gfp_mask, pool->pool_data);
	return nullptr;
}

void mempool_free(void *element, mempool_t *pool)
{
	if (!element)
		return;
	// Refill the reserve before giving memory back.
	if (READ_ONCE(pool->curr_nr) < pool->min_nr) {
		spin_guard g(&pool->lock);
		if (pool->curr_nr < pool->min_nr) {
			pool->elements[pool->curr_nr++] = element;
			return;
		}
	}
	pool->free(element, pool->pool_data);
}

void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data)
{
	return kmem_cache_alloc((kmem_cache *)pool_data, gfp_mask);
}

void mempool_free_slab(void *element, void *pool_data)
{
	kmem_cache_free((kmem_cache *)pool_data, element);
}

} // namespace zorka
