// Boot memory blocks: sorted, merged arrays of physical ranges for the
// memory that exists and the memory in use, and the allocator that serves
// early boot from the difference.
#include <zorka/bug.h>
#include <zorka/gfp.h>
#include <zorka/mmzone.h>
#include <zorka/sparse.h>
#include <zorka/errno.h>
#include <zorka/memblock.h>
#include <zorka/printk.h>
#include <zorka/string.h>
#include <zorka/utility.h>

#include "internal.h"
#ifndef ZORKA_HOST
#include <asm/memory.h>
#endif

namespace zorka {

namespace {

constexpr phys_addr_t PAGE_SIZE_ = 4096;

memblock_region memblock_memory_init_regions[INIT_MEMBLOCK_REGIONS];
memblock_region memblock_reserved_init_regions[INIT_MEMBLOCK_RESERVED_REGIONS];

constinit bool memblock_can_resize = false;
constinit bool memblock_memory_in_slab = false;
constinit bool memblock_reserved_in_slab = false;
constinit bool system_has_some_mirror = false;

} // namespace

constinit memblock_t memblock = {
	.bottom_up = false,
	.current_limit = MEMBLOCK_ALLOC_ANYWHERE,
	.memory = {1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions, "memory"},
	.reserved = {1, INIT_MEMBLOCK_RESERVED_REGIONS, 0, memblock_reserved_init_regions, "reserved"},
};

constinit int memblock_debug_on = 0;

#ifdef ZORKA_HOST
// Host tests give the allocator a window of host memory standing for RAM.
void *(*memblock_test_phys_to_virt)(phys_addr_t) = nullptr;

void memblock_host_reset()
{
	memset(memblock_memory_init_regions, 0, sizeof(memblock_memory_init_regions));
	memset(memblock_reserved_init_regions, 0, sizeof(memblock_reserved_init_regions));
	memblock = {false, MEMBLOCK_ALLOC_ANYWHERE,
		    {1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions, "memory"},
		    {1, INIT_MEMBLOCK_RESERVED_REGIONS, 0, memblock_reserved_init_regions, "reserved"}};
	memblock_can_resize = memblock_memory_in_slab = memblock_reserved_in_slab = false;
	system_has_some_mirror = false;
	memblock_debug_on = 0;
}
#endif

namespace {

void *phys_to_virt(phys_addr_t pa)
{
#ifdef ZORKA_HOST
	BUG_ON(!memblock_test_phys_to_virt);
	return memblock_test_phys_to_virt(pa);
#else
	return __va(pa);
#endif
}

#define memblock_dbg(fmt, ...)							\
	do {									\
		if (memblock_debug_on)						\
			pr_info(fmt, ##__VA_ARGS__);				\
	} while (0)

#define RANGE_FMT "[0x%016llx-0x%016llx]"

// The size that keeps base + size inside the address space.
phys_addr_t memblock_cap_size(phys_addr_t base, phys_addr_t *size)
{
	return *size = min(*size, PHYS_ADDR_MAX - base);
}

bool memblock_addrs_overlap(phys_addr_t base1, phys_addr_t size1, phys_addr_t base2,
			    phys_addr_t size2)
{
	return base1 < base2 + size2 && base2 < base1 + size1;
}

phys_addr_t round_down_(phys_addr_t x, phys_addr_t a) { return x & ~(a - 1); }
phys_addr_t round_up_(phys_addr_t x, phys_addr_t a) { return (x + a - 1) & ~(a - 1); }

memblock_flags choose_memblock_flags()
{
	return system_has_some_mirror ? MEMBLOCK_MIRROR : MEMBLOCK_NONE;
}

bool should_skip_region(const memblock_region *m, int nid, int flags)
{
	(void)nid;	// one node: every region is node 0
	if ((flags & MEMBLOCK_MIRROR) && !(m->flags & MEMBLOCK_MIRROR))
		return true;
	if (!(flags & MEMBLOCK_NOMAP) && (m->flags & MEMBLOCK_NOMAP))
		return true;
	return false;
}

void memblock_remove_region(memblock_type *type, unsigned long r)
{
	type->total_size -= type->regions[r].size;
	memmove(&type->regions[r], &type->regions[r + 1],
		(type->cnt - (r + 1)) * sizeof(type->regions[r]));
	type->cnt--;
	if (type->cnt == 0) {
		type->cnt = 1;
		type->regions[0] = {0, 0, MEMBLOCK_NONE};
	}
}

void memblock_insert_region(memblock_type *type, unsigned long idx, phys_addr_t base,
			    phys_addr_t size, memblock_flags flags)
{
	BUG_ON(type->cnt >= type->max);
	memblock_region *rgn = &type->regions[idx];
	memmove(rgn + 1, rgn, (type->cnt - idx) * sizeof(*rgn));
	*rgn = {base, size, flags};
	type->cnt++;
	type->total_size += size;
}

void memblock_merge_regions(memblock_type *type)
{
	unsigned long i = 0;
	while (i < type->cnt - 1) {
		memblock_region *cur = &type->regions[i];
		memblock_region *next = &type->regions[i + 1];
		if (cur->base + cur->size != next->base || cur->flags != next->flags) {
			BUG_ON(cur->base + cur->size > next->base);
			i++;
			continue;
		}
		cur->size += next->size;
		memmove(next, next + 1, (type->cnt - (i + 2)) * sizeof(*next));
		type->cnt--;
	}
}

phys_addr_t __memblock_find_range_bottom_up(phys_addr_t start, phys_addr_t end,
					    phys_addr_t size, phys_addr_t align, int nid,
					    memblock_flags flags)
{
	phys_addr_t this_start, this_end;
	u64 i;
	for (i = 0, __next_mem_range(&i, nid, flags, &memblock.memory, &memblock.reserved,
				     &this_start, &this_end, nullptr);
	     i != ~0ULL;
	     __next_mem_range(&i, nid, flags, &memblock.memory, &memblock.reserved,
			      &this_start, &this_end, nullptr)) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);
		phys_addr_t cand = round_up_(this_start, align);
		if (cand < this_end && this_end - cand >= size)
			return cand;
	}
	return 0;
}

phys_addr_t __memblock_find_range_top_down(phys_addr_t start, phys_addr_t end,
					   phys_addr_t size, phys_addr_t align, int nid,
					   memblock_flags flags)
{
	phys_addr_t this_start, this_end;
	u64 i;
	for (i = ~0ULL, __next_mem_range_rev(&i, nid, flags, &memblock.memory,
					     &memblock.reserved, &this_start, &this_end, nullptr);
	     i != ~0ULL;
	     __next_mem_range_rev(&i, nid, flags, &memblock.memory, &memblock.reserved,
				  &this_start, &this_end, nullptr)) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);
		if (this_end < size)
			continue;
		phys_addr_t cand = round_down_(this_end - size, align);
		if (cand >= this_start)
			return cand;
	}
	return 0;
}

phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align,
					phys_addr_t start, phys_addr_t end, int nid,
					memblock_flags flags)
{
	if (end == MEMBLOCK_ALLOC_ACCESSIBLE || end == MEMBLOCK_ALLOC_NOLEAKTRACE)
		end = memblock.current_limit;
	// The first page is never handed out.
	start = max(start, PAGE_SIZE_);
	end = max(start, end);
	if (memblock.bottom_up)
		return __memblock_find_range_bottom_up(start, end, size, align, nid, flags);
	return __memblock_find_range_top_down(start, end, size, align, nid, flags);
}

phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size,
				   phys_addr_t align)
{
	memblock_flags flags = choose_memblock_flags();
	for (;;) {
		phys_addr_t ret = memblock_find_in_range_node(size, align, start, end,
							      NUMA_NO_NODE, flags);
		if (ret || !(flags & MEMBLOCK_MIRROR))
			return ret;
		pr_warn("Could not allocate 0x%016llx bytes of mirrored memory\n",
			(unsigned long long)size);
		flags = (memblock_flags)(flags & ~MEMBLOCK_MIRROR);
	}
}

// Doubles a type's array. The range being added (only relevant for
// "reserved") is kept clear of the new array.
int memblock_double_array(memblock_type *type, phys_addr_t new_area_start,
			  phys_addr_t new_area_size)
{
	if (!memblock_can_resize)
		return -1;
	phys_addr_t old_size = type->max * sizeof(memblock_region);
	phys_addr_t new_size = old_size << 1;
	phys_addr_t old_alloc_size = round_up_(old_size, PAGE_SIZE_);
	phys_addr_t new_alloc_size = round_up_(new_size, PAGE_SIZE_);
	bool *in_slab = type == &memblock.memory ? &memblock_memory_in_slab
						 : &memblock_reserved_in_slab;

	// No slab allocator before the hand-over: the array comes from memblock.
	if (type != &memblock.reserved)
		new_area_start = new_area_size = 0;
	phys_addr_t addr = memblock_find_in_range(new_area_start + new_area_size,
						  memblock.current_limit, new_alloc_size,
						  PAGE_SIZE_);
	if (!addr && new_area_size)
		addr = memblock_find_in_range(0, min(new_area_start, memblock.current_limit),
					      new_alloc_size, PAGE_SIZE_);
	if (!addr) {
		pr_err("memblock: Failed to double %s array from %ld to %ld entries !\n",
		       type->name, (long)type->max, (long)type->max * 2);
		return -1;
	}
	memblock_dbg("memblock: %s is doubled to %ld at " RANGE_FMT "\n", type->name,
		     (long)type->max * 2, (unsigned long long)addr,
		     (unsigned long long)(addr + new_size - 1));

	auto *new_array = (memblock_region *)phys_to_virt(addr);
	memcpy(new_array, type->regions, old_size);
	memset(new_array + type->max, 0, old_size);
	memblock_region *old_array = type->regions;
	type->regions = new_array;
	type->max <<= 1;

	if (old_array != memblock_memory_init_regions &&
	    old_array != memblock_reserved_init_regions) {
		// Only memblock arrays so far; find the old one's physical address
		// from the new one's.
		phys_addr_t old_pa = addr + ((u8 *)old_array - (u8 *)new_array);
		memblock_free(old_pa, old_alloc_size);
	}
	BUG_ON(memblock_reserve(addr, new_alloc_size));
	*in_slab = false;
	return 0;
}

int memblock_add_range(memblock_type *type, phys_addr_t base, phys_addr_t size,
		       memblock_flags flags)
{
	bool insert = false;
	phys_addr_t obase = base;
	phys_addr_t end = base + memblock_cap_size(base, &size);

	if (!size)
		return 0;

	if (type->regions[0].size == 0) {
		WARN_ON(type->cnt != 1 || type->total_size);
		type->regions[0] = {base, size, flags};
		type->total_size = size;
		return 0;
	}

	// First pass counts the pieces, the second inserts them.
	for (;;) {
		base = obase;
		unsigned long nr_new = 0;
		unsigned long idx;
		for (idx = 0; idx < type->cnt; idx++) {
			memblock_region *rgn = &type->regions[idx];
			phys_addr_t rbase = rgn->base;
			phys_addr_t rend = rbase + rgn->size;
			if (rbase >= end)
				break;
			if (rend <= base)
				continue;
			if (rbase > base) {
				WARN_ON(flags != rgn->flags);
				nr_new++;
				if (insert)
					memblock_insert_region(type, idx++, base, rbase - base, flags);
			}
			base = min(rend, end);
		}
		if (base < end) {
			nr_new++;
			if (insert)
				memblock_insert_region(type, idx, base, end - base, flags);
		}
		if (!nr_new)
			return 0;
		if (insert) {
			memblock_merge_regions(type);
			return 0;
		}
		while (type->cnt + nr_new > type->max)
			if (memblock_double_array(type, obase, size) < 0)
				return -ENOMEM;
		insert = true;
	}
}

// Splits regions at base and base + size so that whole regions cover the
// range exactly; [*start_rgn, *end_rgn) are those regions.
int memblock_isolate_range(memblock_type *type, phys_addr_t base, phys_addr_t size,
			   unsigned long *start_rgn, unsigned long *end_rgn)
{
	phys_addr_t end = base + memblock_cap_size(base, &size);
	*start_rgn = *end_rgn = 0;
	if (!size)
		return 0;
	while (type->cnt + 2 > type->max)
		if (memblock_double_array(type, base, size) < 0)
			return -ENOMEM;

	for (unsigned long idx = 0; idx < type->cnt; idx++) {
		memblock_region *rgn = &type->regions[idx];
		phys_addr_t rbase = rgn->base;
		phys_addr_t rend = rbase + rgn->size;
		if (rbase >= end)
			break;
		if (rend <= base)
			continue;
		if (rbase < base) {
			// Straddles base: the lower part becomes its own region; the
			// loop goes on with the upper part.
			rgn->base = base;
			rgn->size -= base - rbase;
			type->total_size -= base - rbase;
			memblock_insert_region(type, idx, rbase, base - rbase, rgn->flags);
		} else if (rend > end) {
			// Straddles end: split and look at the lower part again.
			rgn->base = end;
			rgn->size -= end - rbase;
			type->total_size -= end - rbase;
			memblock_insert_region(type, idx--, rbase, end - rbase, rgn->flags);
		} else {
			if (!*end_rgn)
				*start_rgn = idx;
			*end_rgn = idx + 1;
		}
	}
	return 0;
}

int memblock_remove_range(memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	unsigned long start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;
	for (unsigned long i = end_rgn; i-- > start_rgn;)
		memblock_remove_region(type, i);
	return 0;
}

// Index of the region holding addr, or -1.
long memblock_search(const memblock_type *type, phys_addr_t addr)
{
	unsigned long left = 0, right = type->cnt;
	while (left < right) {
		unsigned long mid = (left + right) / 2;
		const memblock_region *r = &type->regions[mid];
		if (addr < r->base)
			right = mid;
		else if (addr >= r->base + r->size)
			left = mid + 1;
		else
			return (long)mid;
	}
	return -1;
}

phys_addr_t memblock_alloc_internal(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				    phys_addr_t max_addr, int nid, bool exact_nid)
{
	if (max_addr > memblock.current_limit)
		max_addr = memblock.current_limit;
	phys_addr_t alloc = memblock_alloc_range_nid(size, align, min_addr, max_addr, nid, exact_nid);
	// Below the asked-for floor is better than nothing.
	if (!alloc && min_addr)
		alloc = memblock_alloc_range_nid(size, align, 0, max_addr, nid, exact_nid);
	return alloc;
}

phys_addr_t find_max_addr(phys_addr_t limit)
{
	phys_addr_t max_addr = PHYS_ADDR_MAX;
	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		const memblock_region *r = &memblock.memory.regions[i];
		if (limit <= r->size) {
			max_addr = r->base + limit;
			break;
		}
		limit -= r->size;
	}
	return max_addr;
}

void memblock_dump(const memblock_type *type)
{
	pr_info(" %s.cnt  = 0x%lx\n", type->name, (unsigned long)type->cnt);
	for (unsigned long idx = 0; idx < type->cnt; idx++) {
		const memblock_region *rgn = &type->regions[idx];
		pr_info(" %s[%#x]\t" RANGE_FMT ", 0x%016llx bytes%s flags: %#x\n", type->name,
			(unsigned)idx, (unsigned long long)rgn->base,
			(unsigned long long)(rgn->base + rgn->size - 1),
			(unsigned long long)rgn->size, "", (unsigned)rgn->flags);
	}
}

} // namespace

int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid)
{
	memblock_dbg("%s: " RANGE_FMT " nid=%d\n", "memblock_add_node", (unsigned long long)base,
		     (unsigned long long)(base + size - 1), nid);
	return memblock_add_range(&memblock.memory, base, size, MEMBLOCK_NONE);
}

int memblock_add(phys_addr_t base, phys_addr_t size)
{
	memblock_dbg("%s: " RANGE_FMT "\n", "memblock_add", (unsigned long long)base,
		     (unsigned long long)(base + size - 1));
	return memblock_add_range(&memblock.memory, base, size, MEMBLOCK_NONE);
}

int memblock_remove(phys_addr_t base, phys_addr_t size)
{
	memblock_dbg("%s: " RANGE_FMT "\n", "memblock_remove", (unsigned long long)base,
		     (unsigned long long)(base + size - 1));
	return memblock_remove_range(&memblock.memory, base, size);
}

int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	memblock_dbg("%s: " RANGE_FMT "\n", "memblock_reserve", (unsigned long long)base,
		     (unsigned long long)(base + size - 1));
	return memblock_add_range(&memblock.reserved, base, size, MEMBLOCK_NONE);
}

int memblock_free(phys_addr_t base, phys_addr_t size)
{
	memblock_dbg("%s: " RANGE_FMT "\n", "memblock_free", (unsigned long long)base,
		     (unsigned long long)(base + size - 1));
	return memblock_remove_range(&memblock.reserved, base, size);
}

void memblock_free_ptr(void *ptr, size_t size)
{
	if (!ptr)
		return;
#ifdef ZORKA_HOST
	BUG();	// host tests have no linear map to invert
#else
	memblock_free(__pa((u64)ptr), size);
#endif
}

int memblock_setclr_flag(phys_addr_t base, phys_addr_t size, int set, int flag)
{
	memblock_type *type = &memblock.memory;
	unsigned long start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;
	for (unsigned long i = start_rgn; i < end_rgn; i++) {
		memblock_region *r = &type->regions[i];
		r->flags = (memblock_flags)(set ? r->flags | flag : r->flags & ~flag);
	}
	memblock_merge_regions(type);
	return 0;
}

int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, 1, MEMBLOCK_HOTPLUG);
}

int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, 0, MEMBLOCK_HOTPLUG);
}

int memblock_mark_mirror(phys_addr_t base, phys_addr_t size)
{
	system_has_some_mirror = true;
	return memblock_setclr_flag(base, size, 1, MEMBLOCK_MIRROR);
}

int memblock_mark_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, 1, MEMBLOCK_NOMAP);
}

int memblock_clear_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(base, size, 0, MEMBLOCK_NOMAP);
}

phys_addr_t memblock_phys_mem_size() { return memblock.memory.total_size; }
phys_addr_t memblock_reserved_size() { return memblock.reserved.total_size; }
phys_addr_t memblock_start_of_DRAM() { return memblock.memory.regions[0].base; }

phys_addr_t memblock_end_of_DRAM()
{
	const memblock_region *r = &memblock.memory.regions[memblock.memory.cnt - 1];
	return r->base + r->size;
}

bool memblock_is_memory(phys_addr_t addr)
{
	return memblock_search(&memblock.memory, addr) != -1;
}

bool memblock_is_map_memory(phys_addr_t addr)
{
	long i = memblock_search(&memblock.memory, addr);
	return i != -1 && !(memblock.memory.regions[i].flags & MEMBLOCK_NOMAP);
}

bool memblock_is_reserved(phys_addr_t addr)
{
	return memblock_search(&memblock.reserved, addr) != -1;
}

bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size)
{
	long idx = memblock_search(&memblock.memory, base);
	phys_addr_t end = base + memblock_cap_size(base, &size);
	if (idx == -1)
		return false;
	const memblock_region *r = &memblock.memory.regions[idx];
	return r->base + r->size >= end;
}

bool memblock_overlaps_region(memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	memblock_cap_size(base, &size);
	for (unsigned long i = 0; i < type->cnt; i++)
		if (memblock_addrs_overlap(base, size, type->regions[i].base, type->regions[i].size))
			return true;
	return false;
}

bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	return memblock_overlaps_region(&memblock.reserved, base, size);
}

int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn)
{
	const memblock_type *type = &memblock.memory;
	long mid = memblock_search(type, (phys_addr_t)pfn << 12);
	if (mid == -1)
		return -1;
	*start_pfn = type->regions[mid].base >> 12;
	*end_pfn = (type->regions[mid].base + type->regions[mid].size) >> 12;
	return 0;
}

void __next_mem_range(u64 *idx, int nid, memblock_flags flags, memblock_type *type_a,
		      memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
		      int *out_nid)
{
	u64 idx_a = *idx & 0xffffffff;
	u64 idx_b = *idx >> 32;

	for (; idx_a < type_a->cnt; idx_a++) {
		const memblock_region *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base;
		phys_addr_t m_end = m->base + m->size;
		if (!m->size || should_skip_region(m, nid, flags))
			continue;
		if (!type_b) {
			*out_start = m_start;
			*out_end = m_end;
			if (out_nid)
				*out_nid = 0;
			idx_a++;
			*idx = idx_a | idx_b << 32;
			return;
		}
		// The gaps of type_b: [end of region b-1, start of region b).
		for (; idx_b < type_b->cnt + 1; idx_b++) {
			const memblock_region *r = &type_b->regions[idx_b];
			phys_addr_t r_start = idx_b ? r[-1].base + r[-1].size : 0;
			phys_addr_t r_end = idx_b < type_b->cnt ? r->base : PHYS_ADDR_MAX;
			if (r_start >= m_end)
				break;
			if (m_start < r_end) {
				*out_start = max(m_start, r_start);
				*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = 0;
				if (m_end <= r_end)
					idx_a++;
				else
					idx_b++;
				*idx = idx_a | idx_b << 32;
				return;
			}
		}
	}
	*idx = ~0ULL;
}

void __next_mem_range_rev(u64 *idx, int nid, memblock_flags flags, memblock_type *type_a,
			  memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
			  int *out_nid)
{
	long idx_a, idx_b;
	if (*idx == ~0ULL) {
		idx_a = (long)type_a->cnt - 1;
		idx_b = type_b ? (long)type_b->cnt : 0;
	} else {
		idx_a = (s32)(*idx & 0xffffffff);
		idx_b = (s32)(*idx >> 32);
	}

	for (; idx_a >= 0; idx_a--) {
		const memblock_region *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base;
		phys_addr_t m_end = m->base + m->size;
		if (!m->size || should_skip_region(m, nid, flags))
			continue;
		if (!type_b) {
			*out_start = m_start;
			*out_end = m_end;
			if (out_nid)
				*out_nid = 0;
			idx_a--;
			*idx = (u32)idx_a | (u64)(u32)idx_b << 32;
			return;
		}
		for (; idx_b >= 0; idx_b--) {
			const memblock_region *r = &type_b->regions[idx_b];
			phys_addr_t r_start = idx_b ? r[-1].base + r[-1].size : 0;
			phys_addr_t r_end = idx_b < (long)type_b->cnt ? r->base : PHYS_ADDR_MAX;
			if (r_end <= m_start)
				break;
			if (m_end > r_start) {
				*out_start = max(m_start, r_start);
				*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = 0;
				if (m_start >= r_start)
					idx_a--;
				else
					idx_b--;
				*idx = (u32)idx_a | (u64)(u32)idx_b << 32;
				return;
			}
		}
	}
	*idx = ~0ULL;
}

void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn,
			  unsigned long *out_end_pfn, int *out_nid)
{
	(void)nid;
	const memblock_type *type = &memblock.memory;
	const memblock_region *r = nullptr;
	while (++*idx < (int)type->cnt) {
		r = &type->regions[*idx];
		if (round_up_(r->base, PAGE_SIZE_) >= round_down_(r->base + r->size, PAGE_SIZE_))
			continue;
		break;
	}
	if (*idx >= (int)type->cnt) {
		*idx = -1;
		return;
	}
	if (out_start_pfn)
		*out_start_pfn = round_up_(r->base, PAGE_SIZE_) >> 12;
	if (out_end_pfn)
		*out_end_pfn = (r->base + r->size) >> 12;
	if (out_nid)
		*out_nid = 0;
}

phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				     phys_addr_t end, int nid, bool exact_nid)
{
	if (WARN_ONCE(nid == MAX_NUMNODES,
		      "Usage of MAX_NUMNODES is deprecated. Use NUMA_NO_NODE instead\n"))
		nid = NUMA_NO_NODE;
	if (!align)
		align = SMP_CACHE_BYTES;

	memblock_flags flags = choose_memblock_flags();
	for (;;) {
		phys_addr_t found = memblock_find_in_range_node(size, align, start, end, nid, flags);
		if (found && !memblock_reserve(found, size))
			return found;
		if (nid != NUMA_NO_NODE && !exact_nid) {
			found = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE, flags);
			if (found && !memblock_reserve(found, size))
				return found;
		}
		if (!(flags & MEMBLOCK_MIRROR))
			return 0;
		flags = (memblock_flags)(flags & ~MEMBLOCK_MIRROR);
		pr_warn("Could not allocate 0x%016llx bytes of mirrored memory\n",
			(unsigned long long)size);
	}
}

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				      phys_addr_t end)
{
	memblock_dbg("%s: %llu bytes align=0x%llx from=0x%016llx max_addr=0x%016llx\n",
		     "memblock_phys_alloc_range", (unsigned long long)size,
		     (unsigned long long)align, (unsigned long long)start, (unsigned long long)end);
	return memblock_alloc_range_nid(size, align, start, end, NUMA_NO_NODE, false);
}

phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_range_nid(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE, nid, false);
}

void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				 phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=0x%016llx max_addr=0x%016llx\n",
		     "memblock_alloc_try_nid_raw", (unsigned long long)size,
		     (unsigned long long)align, nid, (unsigned long long)min_addr,
		     (unsigned long long)max_addr);
	phys_addr_t pa = memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
	return pa ? phys_to_virt(pa) : nullptr;
}

void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				   phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=0x%016llx max_addr=0x%016llx\n",
		     "memblock_alloc_exact_nid_raw", (unsigned long long)size,
		     (unsigned long long)align, nid, (unsigned long long)min_addr,
		     (unsigned long long)max_addr);
	phys_addr_t pa = memblock_alloc_internal(size, align, min_addr, max_addr, nid, true);
	return pa ? phys_to_virt(pa) : nullptr;
}

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			     phys_addr_t max_addr, int nid)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=0x%016llx max_addr=0x%016llx\n",
		     "memblock_alloc_try_nid", (unsigned long long)size,
		     (unsigned long long)align, nid, (unsigned long long)min_addr,
		     (unsigned long long)max_addr);
	phys_addr_t pa = memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
	if (!pa)
		return nullptr;
	void *ptr = phys_to_virt(pa);
	memset(ptr, 0, size);
	return ptr;
}

void memblock_set_current_limit(phys_addr_t limit) { memblock.current_limit = limit; }
phys_addr_t memblock_get_current_limit() { return memblock.current_limit; }

void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size)
{
	if (!size)
		return;
	// No memory at all: one zero-size placeholder region.
	if (!memblock.memory.total_size) {
		WARN(1, "%s: No memory registered yet\n", "memblock_cap_memory_range");
		return;
	}
	unsigned long start_rgn, end_rgn;
	if (memblock_isolate_range(&memblock.memory, base, size, &start_rgn, &end_rgn))
		return;
	// Everything outside the window that is mapped goes.
	for (unsigned long i = memblock.memory.cnt; i-- > end_rgn;)
		if (!(memblock.memory.regions[i].flags & MEMBLOCK_NOMAP))
			memblock_remove_region(&memblock.memory, i);
	for (unsigned long i = start_rgn; i-- > 0;)
		if (!(memblock.memory.regions[i].flags & MEMBLOCK_NOMAP))
			memblock_remove_region(&memblock.memory, i);
	memblock_remove_range(&memblock.reserved, 0, base);
	memblock_remove_range(&memblock.reserved, base + size, PHYS_ADDR_MAX);
}

void memblock_mem_limit_remove_map(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;
	memblock_cap_memory_range(0, max_addr);
}

void memblock_enforce_memory_limit(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;
	memblock_remove_range(&memblock.memory, max_addr, PHYS_ADDR_MAX);
	memblock_remove_range(&memblock.reserved, max_addr, PHYS_ADDR_MAX);
}

void memblock_trim_memory(phys_addr_t align)
{
	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		memblock_region *r = &memblock.memory.regions[i];
		phys_addr_t orig_start = r->base;
		phys_addr_t orig_end = r->base + r->size;
		phys_addr_t start = round_up_(orig_start, align);
		phys_addr_t end = round_down_(orig_end, align);
		if (start == orig_start && end == orig_end)
			continue;
		if (start < end) {
			memblock.memory.total_size -= r->size - (end - start);
			r->base = start;
			r->size = end - start;
		} else {
			memblock_remove_region(&memblock.memory, i);
			i--;
		}
	}
}

void memblock_allow_resize()
{
	memblock_can_resize = true;
}

void memblock_dump_all()
{
	if (!memblock_debug_on)
		return;
	pr_info("MEMBLOCK configuration:\n");
	pr_info(" memory size = 0x%016llx reserved size = 0x%016llx\n",
		(unsigned long long)memblock.memory.total_size,
		(unsigned long long)memblock.reserved.total_size);
	memblock_dump(&memblock.memory);
	memblock_dump(&memblock.reserved);
}

} // namespace zorka

// The hand-over to the page allocator.
namespace zorka {

namespace {

void reserve_bootmem_region(phys_addr_t start, phys_addr_t end)
{
	for (unsigned long pfn = start >> 12; pfn < (end + 4095) >> 12; pfn++) {
		if (!pfn_valid(pfn))
			continue;
		page *p = pfn_to_page(pfn);
		INIT_LIST_HEAD(&p->lru);
		SetPageReserved(p);
	}
}

unsigned long __free_memory_core(phys_addr_t start, phys_addr_t end, unsigned long max_low_pfn)
{
	unsigned long start_pfn = (start + 4095) >> 12;
	unsigned long end_pfn = min((unsigned long)(end >> 12), max_low_pfn);
	if (start_pfn >= end_pfn)
		return 0;
	for (unsigned long pfn = start_pfn; pfn < end_pfn;) {
		// The largest aligned block that still fits.
		unsigned order = pfn ? min((unsigned)MAX_ORDER - 1, (unsigned)__builtin_ctzl(pfn)) : MAX_ORDER - 1;
		while (pfn + (1UL << order) > end_pfn)
			order--;
		__free_pages_core(pfn_to_page(pfn), order);
		pfn += 1UL << order;
	}
	return end_pfn - start_pfn;
}

} // namespace

unsigned long memblock_free_all()
{
	pglist_data *pgdat = NODE_DATA(0);
	for (unsigned i = 0; i < MAX_NR_ZONES; i++)
		atomic_long_set(&pgdat->node_zones[i].managed_pages, 0);
	(void)memblock_clear_hotplug(0, ~(phys_addr_t)0 >> 1);

	for (unsigned long i = 0; i < memblock.reserved.cnt; i++) {
		memblock_region *r = &memblock.reserved.regions[i];
		if (r->size)
			reserve_bootmem_region(r->base, r->base + r->size);
	}
	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		memblock_region *r = &memblock.memory.regions[i];
		if (r->size && (r->flags & MEMBLOCK_NOMAP))
			reserve_bootmem_region(r->base, r->base + r->size);
	}

	unsigned long max_low_pfn = memblock_end_of_DRAM() >> 12;
	unsigned long count = 0;
	u64 i;
	phys_addr_t start, end;
	for_each_free_mem_range(i, MEMBLOCK_NONE, &start, &end)
		count += __free_memory_core(start, end, max_low_pfn);
	__atomic_fetch_add(&totalram_pages_, count, __ATOMIC_RELAXED);
	return count;
}

} // namespace zorka
