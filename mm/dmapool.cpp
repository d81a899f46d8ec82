// DMA pools (see include/zorka/dmapool.h).
//
// A free block holds, in its first four bytes, the offset of the next free
// block of its pool page; an offset at or past the page's allocation ends
// the chain. Pool pages are kept until the pool is destroyed.
#include <zorka/bitops.h>
#include <zorka/device.h>
#include <zorka/dmapool.h>
#include <zorka/mutex.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

#include "internal.h"

namespace zorka {

namespace {

struct dma_page {
	list_head page_list;
	void *vaddr;
	dma_addr_t dma;
	unsigned int in_use;
	unsigned int offset;
};

// Guards every device's pool list; the second serialises the attribute.
constinit DEFINE_MUTEX(pools_lock);
constinit DEFINE_MUTEX(pools_reg_lock);

long pools_attr_show(device *dev, device_attribute *, char *buf)
{
	return dma_pools_show(dev, buf, 4096);
}

const device_attribute dev_attr_pools = {"pools", 0444, pools_attr_show};

inline bool is_power_of_2(size_t x) { return x && !(x & (x - 1)); }

void pool_initialise_page(dma_pool *pool, dma_page *pg)
{
	unsigned int offset = 0;
	unsigned int next_boundary = (unsigned int)pool->boundary;
	do {
		unsigned int next = offset + (unsigned int)pool->size;
		// A block may not cross a boundary (nor end exactly on it).
		if (unlikely(next + pool->size >= next_boundary)) {
			next = next_boundary;
			next_boundary += (unsigned int)pool->boundary;
		}
		*(unsigned int *)((char *)pg->vaddr + offset) = next;
		offset = next;
	} while (offset < pool->allocation);
}

dma_page *pool_alloc_page(dma_pool *pool, gfp_t mem_flags)
{
	auto *pg = (dma_page *)kmalloc(sizeof(dma_page), mem_flags & ~__GFP_ZERO);
	if (!pg)
		return nullptr;
	pg->vaddr = dma_alloc_coherent(pool->dev, pool->allocation, &pg->dma, mem_flags & ~__GFP_ZERO);
	if (!pg->vaddr) {
		kfree(pg);
		return nullptr;
	}
	pool_initialise_page(pool, pg);
	pg->in_use = 0;
	pg->offset = 0;
	return pg;
}

bool want_zero(gfp_t flags) { return (flags & __GFP_ZERO) || init_on_alloc; }

} // namespace

dma_pool *dma_pool_create(const char *name, device *dev, size_t size, size_t align, size_t boundary)
{
	if (align == 0)
		align = 1;
	else if (!is_power_of_2(align))
		return nullptr;
	if (size == 0)
		return nullptr;
	if (size < 4)
		size = 4;
	size = (size + align - 1) & ~(align - 1);
	size_t allocation = size > 4096 ? size : 4096;
	if (!boundary)
		boundary = allocation;
	else if (boundary < size || !is_power_of_2(boundary))
		return nullptr;

	auto *pool = (dma_pool *)kzalloc(sizeof(dma_pool), GFP_KERNEL);
	if (!pool)
		return nullptr;
	strscpy(pool->name, name, sizeof(pool->name));
	pool->dev = dev;
	INIT_LIST_HEAD(&pool->page_list);
	spin_lock_init(&pool->lock);
	pool->size = size;
	pool->boundary = boundary;
	pool->allocation = allocation;
	INIT_LIST_HEAD(&pool->pools);

	mutex_lock(&pools_reg_lock);
	mutex_lock(&pools_lock);
	bool empty = dev && list_empty(&dev->dma_pools);
	if (dev)
		list_add(&pool->pools, &dev->dma_pools);
	mutex_unlock(&pools_lock);
	if (empty && device_create_file(dev, &dev_attr_pools)) {
		mutex_lock(&pools_lock);
		list_del(&pool->pools);
		mutex_unlock(&pools_lock);
		mutex_unlock(&pools_reg_lock);
		kfree(pool);
		return nullptr;
	}
	mutex_unlock(&pools_reg_lock);
	return pool;
}

void *dma_pool_alloc(dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle)
{
	unsigned long flags;
	dma_page *pg = nullptr;
	spin_lock_irqsave(&pool->lock, flags);
	list_head *pos;
	list_for_each(pos, &pool->page_list) {
		dma_page *p = list_entry(pos, dma_page, page_list);
		if (p->offset < pool->allocation) {
			pg = p;
			break;
		}
	}
	if (!pg) {
		// The coherent allocation may sleep: outside the lock.
		spin_unlock_irqrestore(&pool->lock, flags);
		pg = pool_alloc_page(pool, mem_flags & ~__GFP_ZERO);
		if (!pg)
			return nullptr;
		spin_lock_irqsave(&pool->lock, flags);
		list_add(&pg->page_list, &pool->page_list);
	}
	pg->in_use++;
	unsigned int offset = pg->offset;
	pg->offset = *(unsigned int *)((char *)pg->vaddr + offset);
	void *retval = (char *)pg->vaddr + offset;
	*handle = pg->dma + offset;
	spin_unlock_irqrestore(&pool->lock, flags);
	if (want_zero(mem_flags))
		memset(retval, 0, pool->size);
	return retval;
}

void dma_pool_free(dma_pool *pool, void *vaddr, dma_addr_t dma)
{
	unsigned long flags;
	dma_page *pg = nullptr;
	spin_lock_irqsave(&pool->lock, flags);
	list_head *pos;
	list_for_each(pos, &pool->page_list) {
		dma_page *p = list_entry(pos, dma_page, page_list);
		if (dma >= p->dma && dma < p->dma + pool->allocation) {
			pg = p;
			break;
		}
	}
	if (!pg) {
		spin_unlock_irqrestore(&pool->lock, flags);
		pr_err("%s %s, %p/%pad (bad dma)\n", "dma_pool_free", pool->name, vaddr, &dma);
		return;
	}
	unsigned int offset = (unsigned int)(dma - pg->dma);
	if (init_on_free)
		memset((char *)pg->vaddr + offset, 0, pool->size);
	pg->in_use--;
	*(unsigned int *)((char *)pg->vaddr + offset) = pg->offset;
	pg->offset = offset;
	spin_unlock_irqrestore(&pool->lock, flags);
}

void dma_pool_destroy(dma_pool *pool)
{
	if (!pool)
		return;
	mutex_lock(&pools_reg_lock);
	mutex_lock(&pools_lock);
	bool empty = false;
	if (pool->dev) {
		list_del(&pool->pools);
		empty = list_empty(&pool->dev->dma_pools);
	}
	mutex_unlock(&pools_lock);
	if (empty)
		device_remove_file(pool->dev, &dev_attr_pools);
	mutex_unlock(&pools_reg_lock);

	list_head *pos, *n;
	list_for_each_safe(pos, n, &pool->page_list) {
		dma_page *pg = list_entry(pos, dma_page, page_list);
		if (pg->in_use) {
			// Blocks still in use: the memory stays with its users.
			pr_err("%s %s, %p busy\n", "dma_pool_destroy", pool->name, pg->vaddr);
		} else {
			dma_free_coherent(pool->dev, pool->allocation, pg->vaddr, pg->dma);
		}
		list_del(&pg->page_list);
		kfree(pg);
	}
	kfree(pool);
}

long dma_pools_show(device *dev, char *buf, size_t size)
{
	long len = scnprintf(buf, size, "poolinfo - 0.1\n");
	mutex_lock(&pools_lock);
	list_head *pos;
	list_for_each(pos, &dev->dma_pools) {
		dma_pool *pool = list_entry(pos, dma_pool, pools);
		unsigned int pages = 0, blocks = 0;
		unsigned long flags;
		spin_lock_irqsave(&pool->lock, flags);
		list_head *pp;
		list_for_each(pp, &pool->page_list) {
			pages++;
			blocks += list_entry(pp, dma_page, page_list)->in_use;
		}
		spin_unlock_irqrestore(&pool->lock, flags);
		len += scnprintf(buf + len, size - (size_t)len, "%-16s %4u %4zu %4zu %2u\n", pool->name, blocks,
				 (size_t)pages * (pool->allocation / pool->size), pool->size, pages);
	}
	mutex_unlock(&pools_lock);
	return len;
}

} // namespace zorka
