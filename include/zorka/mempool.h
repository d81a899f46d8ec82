// Reserve pools: a few elements kept back so that allocations that must
// not fail under memory pressure still make progress.
//
// The reserve is a stack of min_nr elements, refilled by frees before
// memory goes back to the underlying allocator. Until tasks can sleep, a
// request that may block and finds neither memory nor a reserve gets NULL
// instead of waiting for a free.
#pragma once

#include <zorka/gfp.h>
#include <zorka/spinlock.h>

namespace zorka {

struct kmem_cache;

using mempool_alloc_t = void *(*)(gfp_t gfp_mask, void *pool_data);
using mempool_free_t = void (*)(void *element, void *pool_data);

struct mempool_s {
	spinlock_t lock; // guards curr_nr and elements; interrupts off
	int min_nr;	 // reserve size
	int curr_nr;	 // elements in the reserve now
	void **elements;

	void *pool_data;
	mempool_alloc_t alloc;
	mempool_free_t free;
};
using mempool_t = mempool_s;

[[nodiscard]] int mempool_init_node(mempool_t *pool, int min_nr, mempool_alloc_t alloc_fn,
				    mempool_free_t free_fn, void *pool_data, gfp_t gfp_mask, int node_id);
[[nodiscard]] int mempool_init(mempool_t *pool, int min_nr, mempool_alloc_t alloc_fn, mempool_free_t free_fn,
			       void *pool_data);
[[nodiscard]] mempool_t *mempool_create_node(int min_nr, mempool_alloc_t alloc_fn, mempool_free_t free_fn,
					     void *pool_data, gfp_t gfp_mask, int node_id);
[[nodiscard]] mempool_t *mempool_create(int min_nr, mempool_alloc_t alloc_fn, mempool_free_t free_fn,
					void *pool_data);
void mempool_exit(mempool_t *pool);
void mempool_destroy(mempool_t *pool);
[[nodiscard]] int mempool_resize(mempool_t *pool, int new_min_nr);
[[nodiscard]] void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
void mempool_free(void *element, mempool_t *pool);

// Elements from an object cache (pool_data is the cache), kmalloc blocks
// (pool_data is the size) or pages (pool_data is the order).
void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data);
void mempool_kfree(void *element, void *pool_data);
void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data);
void mempool_free_pages(void *element, void *pool_data);

[[nodiscard]] inline mempool_t *mempool_create_slab_pool(int min_nr, kmem_cache *cache)
{
	return mempool_create(min_nr, mempool_alloc_slab, mempool_free_slab, cache);
}
[[nodiscard]] inline mempool_t *mempool_create_kmalloc_pool(int min_nr, size_t size)
{
	return mempool_create(min_nr, mempool_kmalloc, mempool_kfree, (void *)size);
}
[[nodiscard]] inline mempool_t *mempool_create_page_pool(int min_nr, int order)
{
	return mempool_create(min_nr, mempool_alloc_pages, mempool_free_pages, (void *)(long)order);
}

} // namespace zorka
