// Reserve pools: a few elements kept back so that allocations that must
// not fail under memory pressure still make progress.
//
// Least form: the reserve and its refill rule, without waiting for a freed
// element (that needs the scheduler); a sleeping request that finds neither
// memory nor a reserve retries its allocator once and then fails.
#pragma once

#include <zorka/gfp.h>
#include <zorka/spinlock.h>

namespace zorka {

struct kmem_cache;

using mempool_alloc_t = void *(*)(gfp_t gfp_mask, void *pool_data);
using mempool_free_t = void (*)(void *element, void *pool_data);

struct mempool_t {
	spinlock_t lock;
	int min_nr;  // reserve size
	int curr_nr; // elements in the reserve now
	void **elements;

	void *pool_data;
	mempool_alloc_t alloc;
	mempool_free_t free;
};

[[nodiscard]] mempool_t *mempool_create(int min_nr, mempool_alloc_t alloc_fn, mempool_free_t free_fn,
					void *pool_data);
void mempool_destroy(mempool_t *pool);
[[nodiscard]] void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
void mempool_free(void *element, mempool_t *pool);

// Elements from an object cache (pool_data is the cache).
void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
[[nodiscard]] inline mempool_t *mempool_create_slab_pool(int min_nr, kmem_cache *cache)
{
	return mempool_create(min_nr, mempool_alloc_slab, mempool_free_slab, cache);
}

} // namespace zorka
