// DMA pools: many small fixed-size blocks of coherent DMA memory for one
// device, each aligned and never crossing a power-of-two boundary, carved
// from coherent allocations of at least a page.
#pragma once

#include <zorka/dma-mapping.h>
#include <zorka/gfp.h>
#include <zorka/list.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

struct device;

struct dma_pool {
	list_head page_list;
	spinlock_t lock;
	size_t size;
	device *dev;
	size_t allocation;
	size_t boundary;
	char name[32];
	list_head pools;
};

[[nodiscard]] dma_pool *dma_pool_create(const char *name, device *dev, size_t size, size_t align, size_t boundary);
void dma_pool_destroy(dma_pool *pool);
[[nodiscard]] void *dma_pool_alloc(dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle);
void dma_pool_free(dma_pool *pool, void *vaddr, dma_addr_t dma);
inline void *dma_pool_zalloc(dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle)
{
	return dma_pool_alloc(pool, mem_flags | __GFP_ZERO, handle);
}
// The "pools" attribute of a device: its pools and their use.
long dma_pools_show(device *dev, char *buf, size_t size);

} // namespace zorka
