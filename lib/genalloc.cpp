// General-purpose pool allocator.
#include <asm/processor.h>
#include <zorka/bitmap.h>
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/genalloc.h>
#include <zorka/rculist.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka {

namespace {

size_t chunk_size(const gen_pool_chunk *chunk)
{
	return chunk->end_addr - chunk->start_addr + 1;
}

int set_bits_ll(unsigned long *addr, unsigned long mask_to_set)
{
	unsigned long val = READ_ONCE(*addr);
	do {
		if (val & mask_to_set)
			return -EBUSY;
		cpu_relax();
	} while (!try_cmpxchg(addr, &val, val | mask_to_set));
	return 0;
}

int clear_bits_ll(unsigned long *addr, unsigned long mask_to_clear)
{
	unsigned long val = READ_ONCE(*addr);
	do {
		if ((val & mask_to_clear) != mask_to_clear)
			return -EBUSY;
		cpu_relax();
	} while (!try_cmpxchg(addr, &val, val & ~mask_to_clear));
	return 0;
}

// Sets nr bits from start word by word; stops at the first word where one
// of them was already set and returns how many were not handled (0: all).
unsigned long bitmap_set_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned long size = start + nr;
	unsigned long bits_to_set = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (nr >= bits_to_set) {
		if (set_bits_ll(p, mask_to_set))
			return nr;
		nr -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
		p++;
	}
	if (nr) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		if (set_bits_ll(p, mask_to_set))
			return nr;
	}
	return 0;
}

unsigned long bitmap_clear_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned long size = start + nr;
	unsigned long bits_to_clear = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (nr >= bits_to_clear) {
		if (clear_bits_ll(p, mask_to_clear))
			return nr;
		nr -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
		p++;
	}
	if (nr) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		if (clear_bits_ll(p, mask_to_clear))
			return nr;
	}
	return 0;
}

constexpr unsigned long roundup_pow2(unsigned long n)
{
	return n <= 1 ? 1 : 1UL << (64 - __builtin_clzl(n - 1));
}

} // namespace

gen_pool *gen_pool_create(int min_alloc_order, int nid)
{
	auto *pool = (gen_pool *)kmalloc(sizeof(gen_pool), GFP_KERNEL);
	if (!pool)
		return nullptr;
	spin_lock_init(&pool->lock);
	INIT_LIST_HEAD(&pool->chunks);
	pool->min_alloc_order = min_alloc_order;
	pool->algo = gen_pool_first_fit;
	pool->data = nullptr;
	pool->name = nullptr;
	return pool;
}

int gen_pool_add_owner(gen_pool *pool, unsigned long virt, phys_addr_t phys, size_t size, int nid,
		       void *owner)
{
	unsigned long nbits = size >> pool->min_alloc_order;
	size_t nbytes = sizeof(gen_pool_chunk) + BITS_TO_LONGS(nbits) * sizeof(long);
	auto *chunk = (gen_pool_chunk *)kvzalloc(nbytes, GFP_KERNEL);
	if (!chunk)
		return -ENOMEM;
	chunk->phys_addr = phys;
	chunk->start_addr = virt;
	chunk->end_addr = virt + size - 1;
	chunk->owner = owner;
	atomic_long_set(&chunk->avail, (long)size);

	spin_lock(&pool->lock);
	list_add_rcu(&chunk->next_chunk, &pool->chunks);
	spin_unlock(&pool->lock);
	return 0;
}

phys_addr_t gen_pool_virt_to_phys(gen_pool *pool, unsigned long addr)
{
	gen_pool_chunk *chunk;
	phys_addr_t paddr = (phys_addr_t)-1;

	rcu_read_lock();
	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk) {
		if (addr >= chunk->start_addr && addr <= chunk->end_addr) {
			paddr = chunk->phys_addr + (addr - chunk->start_addr);
			break;
		}
	}
	rcu_read_unlock();
	return paddr;
}

void gen_pool_destroy(gen_pool *pool)
{
	list_head *pos, *n;
	list_for_each_safe(pos, n, &pool->chunks) {
		gen_pool_chunk *chunk = list_entry(pos, gen_pool_chunk, next_chunk);
		list_del(&chunk->next_chunk);
		unsigned long end_bit = chunk_size(chunk) >> pool->min_alloc_order;
		// Memory still handed out would outlive its pool.
		BUG_ON(find_first_bit(chunk->bits, end_bit) < end_bit);
		kvfree(chunk);
	}
	kfree(pool->name);
	kfree(pool);
}

unsigned long gen_pool_alloc_algo_owner(gen_pool *pool, size_t size, genpool_algo_t algo, void *data,
					void **owner)
{
	gen_pool_chunk *chunk;
	unsigned long addr = 0;
	int order = pool->min_alloc_order;

	if (owner)
		*owner = nullptr;
	if (size == 0)
		return 0;

	unsigned long nbits = (size + (1UL << order) - 1) >> order;
	rcu_read_lock();
	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk) {
		if (size > (size_t)atomic_long_read(&chunk->avail))
			continue;
		unsigned long start_bit = 0;
		unsigned long end_bit = chunk_size(chunk) >> order;
retry:
		start_bit = algo(chunk->bits, end_bit, start_bit, (unsigned int)nbits, data, pool,
				 chunk->start_addr);
		if (start_bit >= end_bit)
			continue;
		unsigned long remain = bitmap_set_ll(chunk->bits, start_bit, nbits);
		if (remain) {
			// Another CPU took part of the run: give back ours, look again.
			remain = bitmap_clear_ll(chunk->bits, start_bit, nbits - remain);
			BUG_ON(remain);
			goto retry;
		}
		addr = chunk->start_addr + (start_bit << order);
		atomic_long_sub((long)(nbits << order), &chunk->avail);
		if (owner)
			*owner = chunk->owner;
		break;
	}
	rcu_read_unlock();
	return addr;
}

void gen_pool_free_owner(gen_pool *pool, unsigned long addr, size_t size, void **owner)
{
	gen_pool_chunk *chunk;
	int order = pool->min_alloc_order;

	if (owner)
		*owner = nullptr;
	unsigned long nbits = (size + (1UL << order) - 1) >> order;
	rcu_read_lock();
	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk) {
		if (addr >= chunk->start_addr && addr <= chunk->end_addr) {
			BUG_ON(addr + size - 1 > chunk->end_addr);
			unsigned long start_bit = (addr - chunk->start_addr) >> order;
			unsigned long remain = bitmap_clear_ll(chunk->bits, start_bit, nbits);
			BUG_ON(remain); // freeing what was not allocated
			atomic_long_add((long)(nbits << order), &chunk->avail);
			if (owner)
				*owner = chunk->owner;
			rcu_read_unlock();
			return;
		}
	}
	rcu_read_unlock();
	BUG();
}

void *gen_pool_dma_alloc_algo(gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			      void *data)
{
	if (!pool)
		return nullptr;
	unsigned long vaddr = gen_pool_alloc_algo(pool, size, algo, data);
	if (!vaddr)
		return nullptr;
	if (dma)
		*dma = gen_pool_virt_to_phys(pool, vaddr);
	return (void *)vaddr;
}

void *gen_pool_dma_alloc(gen_pool *pool, size_t size, dma_addr_t *dma)
{
	return gen_pool_dma_alloc_algo(pool, size, dma, pool ? pool->algo : nullptr,
				       pool ? pool->data : nullptr);
}

void *gen_pool_dma_alloc_align(gen_pool *pool, size_t size, dma_addr_t *dma, int align)
{
	genpool_data_align data = {align};
	return gen_pool_dma_alloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

void *gen_pool_dma_zalloc_algo(gen_pool *pool, size_t size, dma_addr_t *dma, genpool_algo_t algo,
			       void *data)
{
	void *vaddr = gen_pool_dma_alloc_algo(pool, size, dma, algo, data);
	if (vaddr)
		memset(vaddr, 0, size);
	return vaddr;
}

void *gen_pool_dma_zalloc(gen_pool *pool, size_t size, dma_addr_t *dma)
{
	return gen_pool_dma_zalloc_algo(pool, size, dma, pool ? pool->algo : nullptr,
					pool ? pool->data : nullptr);
}

void *gen_pool_dma_zalloc_align(gen_pool *pool, size_t size, dma_addr_t *dma, int align)
{
	genpool_data_align data = {align};
	return gen_pool_dma_zalloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

void gen_pool_for_each_chunk(gen_pool *pool, void (*func)(gen_pool *pool, gen_pool_chunk *chunk, void *data),
			     void *data)
{
	gen_pool_chunk *chunk;
	rcu_read_lock();
	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk)
		func(pool, chunk, data);
	rcu_read_unlock();
}

bool gen_pool_has_addr(gen_pool *pool, unsigned long start, size_t size)
{
	gen_pool_chunk *chunk;
	unsigned long end = start + size - 1;
	bool found = false;

	rcu_read_lock();
	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk) {
		if (start >= chunk->start_addr && start <= chunk->end_addr) {
			found = end <= chunk->end_addr;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

size_t gen_pool_avail(gen_pool *pool)
{
	gen_pool_chunk *chunk;
	size_t avail = 0;
	rcu_read_lock();
	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk)
		avail += (size_t)atomic_long_read(&chunk->avail);
	rcu_read_unlock();
	return avail;
}

size_t gen_pool_size(gen_pool *pool)
{
	gen_pool_chunk *chunk;
	size_t size = 0;
	rcu_read_lock();
	list_for_each_entry_rcu(chunk, &pool->chunks, next_chunk)
		size += chunk_size(chunk);
	rcu_read_unlock();
	return size;
}

void gen_pool_set_algo(gen_pool *pool, genpool_algo_t algo, void *data)
{
	rcu_read_lock();
	pool->algo = algo ? algo : gen_pool_first_fit;
	pool->data = data;
	rcu_read_unlock();
}

unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start,
				 unsigned int nr, void *, gen_pool *, unsigned long)
{
	return bitmap_find_next_zero_area(map, size, start, nr, 0);
}

unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, gen_pool *pool,
				       unsigned long start_addr)
{
	auto *alignment = (genpool_data_align *)data;
	int order = pool->min_alloc_order;
	unsigned long align = (unsigned long)alignment->align;
	// The run starts where the address, not the unit index, is aligned.
	unsigned long align_mask = ((align + (1UL << order) - 1) >> order) - 1;
	unsigned long align_off = (start_addr & (align - 1)) >> order;
	return bitmap_find_next_zero_area_off(map, size, start, nr, align_mask, align_off);
}

unsigned long gen_pool_fixed_alloc(unsigned long *map, unsigned long size, unsigned long start,
				   unsigned int nr, void *data, gen_pool *pool, unsigned long)
{
	auto *fixed = (genpool_data_fixed *)data;
	int order = pool->min_alloc_order;
	unsigned long offset_bit = fixed->offset >> order;
	if (WARN_ON(fixed->offset & ((1UL << order) - 1)))
		return size;
	unsigned long start_bit = bitmap_find_next_zero_area(map, size, start + offset_bit, nr, 0);
	if (start_bit != offset_bit)
		start_bit = size;
	return start_bit;
}

unsigned long gen_pool_first_fit_order_align(unsigned long *map, unsigned long size,
					     unsigned long start, unsigned int nr, void *,
					     gen_pool *, unsigned long)
{
	unsigned long align_mask = roundup_pow2(nr) - 1;
	return bitmap_find_next_zero_area(map, size, start, nr, align_mask);
}

unsigned long gen_pool_best_fit(unsigned long *map, unsigned long size, unsigned long start,
				unsigned int nr, void *, gen_pool *, unsigned long)
{
	unsigned long start_bit = size;
	unsigned long len = size + 1;
	unsigned long index = bitmap_find_next_zero_area(map, size, start, nr, 0);

	while (index < size) {
		unsigned long next_bit = find_next_bit(map, size, index + nr);
		if ((next_bit - index) < len) {
			len = next_bit - index;
			start_bit = index;
			if (len == nr)
				return start_bit;
		}
		index = bitmap_find_next_zero_area(map, size, next_bit + 1, nr, 0);
	}
	return start_bit;
}

} // namespace zorka
