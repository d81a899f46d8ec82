// Boot-time memory blocks, first form (see memblock.h): region tables
// without merging, a top-down range allocator over them, and zeroed virtual
// allocations from kmalloc.
#include <zorka/errno.h>
#include <zorka/memblock.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka {

constinit struct memblock memblock = {
	{0, {}, "memory"},
	{0, {}, "reserved"},
};


namespace {

struct boot_block {
	boot_block *next;
};

// Boot allocations are never freed; the chain keeps them reachable.
constinit boot_block *boot_blocks = nullptr;

phys_addr_t region_end(const memblock_region &r)
{
	return r.base + r.size;
}

bool overlaps(phys_addr_t b1, phys_addr_t s1, phys_addr_t b2, phys_addr_t s2)
{
	return b1 < b2 + s2 && b2 < b1 + s1;
}

int insert_region(memblock_type *type, unsigned long idx, phys_addr_t base, phys_addr_t size,
		  unsigned flags)
{
	if (type->cnt >= (unsigned long)INIT_MEMBLOCK_REGIONS)
		return -ENOMEM;
	memmove(&type->regions[idx + 1], &type->regions[idx],
		(type->cnt - idx) * sizeof(memblock_region));
	type->regions[idx] = {base, size, flags};
	type->cnt++;
	return 0;
}

void remove_region(memblock_type *type, unsigned long idx)
{
	memmove(&type->regions[idx], &type->regions[idx + 1],
		(type->cnt - idx - 1) * sizeof(memblock_region));
	type->cnt--;
}

// Splits regions so that [base, base + size) starts and ends on region
// boundaries.
int isolate_range(memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size;
	for (unsigned long i = 0; i < type->cnt; i++) {
		memblock_region *r = &type->regions[i];
		const phys_addr_t cuts[2] = {base, end};
		for (phys_addr_t cut : cuts) {
			if (cut > r->base && cut < region_end(*r)) {
				phys_addr_t rbase = r->base;
				int err = insert_region(type, i, rbase, cut - rbase, r->flags);
				if (err)
					return err;
				r = &type->regions[i + 1];
				r->size -= cut - rbase;
				r->base = cut;
				r = &type->regions[i];
			}
		}
	}
	return 0;
}

int add_range(memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	if (!size)
		return 0;
	unsigned long i = 0;
	while (i < type->cnt && type->regions[i].base < base)
		i++;
	return insert_region(type, i, base, size, MEMBLOCK_NONE);
}

int remove_range(memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	int err = isolate_range(type, base, size);
	if (err)
		return err;
	for (unsigned long i = type->cnt; i-- > 0;) {
		memblock_region *r = &type->regions[i];
		if (r->base >= base && region_end(*r) <= base + size)
			remove_region(type, i);
	}
	return 0;
}

int set_flag(phys_addr_t base, phys_addr_t size, unsigned flag, bool set)
{
	memblock_type *type = &memblock.memory;
	int err = isolate_range(type, base, size);
	if (err)
		return err;
	for (unsigned long i = 0; i < type->cnt; i++) {
		memblock_region *r = &type->regions[i];
		if (r->base >= base && region_end(*r) <= base + size)
			r->flags = set ? (r->flags | flag) : (r->flags & ~flag);
	}
	return 0;
}

} // namespace

int memblock_add(phys_addr_t base, phys_addr_t size)
{
	return add_range(&memblock.memory, base, size);
}

int memblock_remove(phys_addr_t base, phys_addr_t size)
{
	return remove_range(&memblock.memory, base, size);
}

int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	return add_range(&memblock.reserved, base, size);
}

int memblock_free(phys_addr_t base, phys_addr_t size)
{
	return remove_range(&memblock.reserved, base, size);
}

int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size)
{
	return set_flag(base, size, MEMBLOCK_HOTPLUG, true);
}

int memblock_mark_nomap(phys_addr_t base, phys_addr_t size)
{
	return set_flag(base, size, MEMBLOCK_NOMAP, true);
}

int memblock_clear_nomap(phys_addr_t base, phys_addr_t size)
{
	return set_flag(base, size, MEMBLOCK_NOMAP, false);
}

void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size)
{
	if (!size)
		return;
	phys_addr_t end = base + size;
	remove_range(&memblock.memory, 0, base);
	if (end)
		remove_range(&memblock.memory, end, ~(phys_addr_t)0 - end);
}

bool memblock_overlaps_region(memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	for (unsigned long i = 0; i < type->cnt; i++)
		if (overlaps(type->regions[i].base, type->regions[i].size, base, size))
			return true;
	return false;
}

bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	return memblock_overlaps_region(&memblock.reserved, base, size);
}

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				      phys_addr_t end)
{
	if (!size || !align || (align & (align - 1)))
		return 0;
	for (unsigned long i = memblock.memory.cnt; i-- > 0;) {
		const memblock_region &r = memblock.memory.regions[i];
		if (r.flags & MEMBLOCK_NOMAP)
			continue;
		phys_addr_t lo = r.base > start ? r.base : start;
		phys_addr_t hi = region_end(r) < end ? region_end(r) : end;
		while (hi > lo && hi - lo >= size) {
			phys_addr_t cand = (hi - size) & ~(align - 1);
			if (cand < lo)
				break;
			const memblock_region *busy = nullptr;
			for (unsigned long j = 0; j < memblock.reserved.cnt; j++)
				if (overlaps(memblock.reserved.regions[j].base,
					     memblock.reserved.regions[j].size, cand, size))
					busy = &memblock.reserved.regions[j];
			if (!busy) {
				if (memblock_reserve(cand, size))
					return 0;
				return cand;
			}
			hi = busy->base;
		}
	}
	return 0;
}

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			     phys_addr_t max_addr, int nid)
{
	if (!align)
		align = 16;
	if (align & (align - 1))
		return nullptr;
	size_t head = align > sizeof(boot_block) ? align : sizeof(boot_block);
	head = (head + 15) & ~15UL;
	auto *blk = (boot_block *)kzalloc(head + size + align, GFP_KERNEL);
	if (!blk)
		return nullptr;
	blk->next = boot_blocks;
	boot_blocks = blk;
	uintptr_t p = ((uintptr_t)blk + head + align - 1) & ~(uintptr_t)(align - 1);
	return (void *)p;
}

void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}

} // namespace zorka
