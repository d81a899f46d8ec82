// General-purpose pool allocator for memory the normal allocators do not
// cover: a driver adds address ranges (chunks) and allocates byte ranges
// from them. Each chunk keeps a bitmap of allocation units updated with
// compare-and-exchange, so allocation and freeing take no lock and may run
// in any context; only adding a chunk takes the pool's lock.
#pragma once

#include <zorka/atomic.h>
#include <zorka/gfp.h>
#include <zorka/list.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

struct gen_pool;

// The first unit of a free run of nr units in map (size units), searching
// from start; a value >= size when nothing fits.
using genpool_algo_t = unsigned long (*)(unsigned long *map, unsigned long size, unsigned long start,
					 unsigned int nr, void *data, gen_pool *pool,
					 unsigned long start_addr);

struct gen_pool {
	spinlock_t lock; // adding chunks only
	list_head chunks;
	int min_alloc_order;
	genpool_algo_t algo;
	void *data;
	const char *name;
};

struct gen_pool_chunk {
	list_head next_chunk;
	atomic_long_t avail;
	phys_addr_t phys_addr; // -1 when unknown
	void *owner;
	unsigned long start_addr;
	unsigned long end_addr; // inclusive
	unsigned long bits[];
};

struct genpool_data_align {
	int align;
};

struct genpool_data_fixed {
	unsigned long offset;
};

[[nodiscard]] gen_pool *gen_pool_create(int min_alloc_order, int nid);
void gen_pool_destroy(gen_pool *pool);
[[nodiscard]] int gen_pool_add_owner(gen_pool *pool, unsigned long virt, phys_addr_t phys, size_t size,
				     int nid, void *owner);

inline int gen_pool_add_virt(gen_pool *pool, unsigned long virt, phys_addr_t phys, size_t size, int nid)
{
	return gen_pool_add_owner(pool, virt, phys, size, nid, nullptr);
}

inline int gen_pool_add(gen_pool *pool, unsigned long addr, size_t size, int nid)
{
	return gen_pool_add_virt(pool, addr, (phys_addr_t)-1, size, nid);
}

unsigned long gen_pool_alloc_algo_owner(gen_pool *pool, size_t size, genpool_algo_t algo, void *data,
					void **owner);
void gen_pool_free_owner(gen_pool *pool, unsigned long addr, size_t size, void **owner);

inline unsigned long gen_pool_alloc_owner(gen_pool *pool, size_t size, void **owner)
{
	return gen_pool_alloc_algo_owner(pool, size, pool->algo, pool->data, owner);
}

inline unsigned long gen_pool_alloc_algo(gen_pool *pool, size_t size, genpool_algo_t algo, void *data)
{
	return gen_pool_alloc_algo_owner(pool, size, algo, data, nullptr);
}

inline unsigned long gen_pool_alloc(gen_pool *pool, size_t size)
{
	return gen_pool_alloc_algo(pool, size, pool->algo, pool->data);
}

inline void gen_pool_free(gen_pool *pool, unsigned long addr, size_t size)
{
	gen_pool_free_owner(pool, addr, size, nullptr);
}

void *gen_pool_dma_alloc(gen_pool *pool, size_t size, dma_addr_t *dma);
void *gen_pool_dma_alloc_algo(gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			      void *data);
void *gen_pool_dma_alloc_align(gen_pool *pool, size_t size, dma_addr_t *dma, int align);
void *gen_pool_dma_zalloc(gen_pool *pool, size_t size, dma_addr_t *dma);
void *gen_pool_dma_zalloc_algo(gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			       void *data);
void *gen_pool_dma_zalloc_align(gen_pool *pool, size_t size, dma_addr_t *dma, int align);

phys_addr_t gen_pool_virt_to_phys(gen_pool *pool, unsigned long addr);
bool gen_pool_has_addr(gen_pool *pool, unsigned long start, size_t size);
size_t gen_pool_avail(gen_pool *pool);
size_t gen_pool_size(gen_pool *pool);
void gen_pool_for_each_chunk(gen_pool *pool, void (*func)(gen_pool *pool, gen_pool_chunk *chunk, void *data),
			     void *data);
void gen_pool_set_algo(gen_pool *pool, genpool_algo_t algo, void *data);

unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start,
				 unsigned int nr, void *data, gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, gen_pool *pool,
				       unsigned long start_addr);
unsigned long gen_pool_first_fit_order_align(unsigned long *map, unsigned long size,
					     unsigned long start, unsigned int nr, void *data,
					     gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_fixed_alloc(unsigned long *map, unsigned long size, unsigned long start,
				   unsigned int nr, void *data, gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_best_fit(unsigned long *map, unsigned long size, unsigned long start,
				unsigned int nr, void *data, gen_pool *pool, unsigned long start_addr);

} // namespace zorka
