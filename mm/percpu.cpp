// The per-CPU allocator (see include/zorka/percpu.h).
//
// Memory comes in chunks of one unit per CPU; an allocation takes the same
// range of every unit. Inside a chunk, space is a bitmap of 4-byte units
// (alloc_map) with a second bitmap marking where each area starts and ends
// (bound_map). Each page-sized block and the chunk as a whole carry hints
// (largest free run, free runs at the edges, first free unit) so a chunk
// that cannot hold a request is passed over at once; chunks sit in slots by
// their largest free run. The first chunk (and the reserved chunk for
// module data) lie in boot memory and are always populated; later chunks
// are vmalloc areas whose pages are populated on demand, and a balance work
// item keeps a few empty populated pages ready for atomic requests.
//
// Lock order: percpu_alloc_mutex -> percpu_chunk_lock; the vmalloc and page
// allocator calls happen with the chunk lock released.
#include <zorka/bitmap.h>
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/config.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/list.h>
#include <zorka/memblock.h>
#include <zorka/mm.h>
#include <zorka/mutex.h>
#include <zorka/smp.h>
#include <zorka/panic.h>
#include <zorka/percpu.h>
#include <zorka/percpu_embed.h>
#include <zorka/printk.h>
#include <zorka/sched.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>
#include <zorka/sparse.h>
#include <zorka/string.h>
#include <zorka/vmalloc.h>
#include <zorka/workqueue.h>

namespace zorka {

namespace {

constexpr int PAGE = 4096;
constexpr int BLOCK_BITS = PAGE / (int)PCPU_MIN_ALLOC_SIZE;	// 1024 units per page block
constexpr int PCPU_EMPTY_POP_PAGES_LOW = 2;
constexpr int PCPU_EMPTY_POP_PAGES_HIGH = 4;
constexpr size_t PCPU_MAX_SIZE = 32768;

struct pcpu_block_md {
	int scan_hint;
	int scan_hint_start;
	int contig_hint;
	int contig_hint_start;
	int left_free;
	int right_free;
	int first_free;
	int nr_bits;
};

struct pcpu_chunk {
	list_head list;
	int free_bytes;
	pcpu_block_md chunk_md;
	void *base_addr;
	unsigned long *alloc_map;
	unsigned long *bound_map;
	pcpu_block_md *md_blocks;
	void *data;
	bool immutable;
	bool isolated;
	int start_offset;
	int end_offset;
	int nr_pages;
	int nr_populated;
	int nr_empty_pop_pages;
	unsigned long populated[];
};

constinit DEFINE_SPINLOCK(percpu_chunk_lock);
constinit DEFINE_MUTEX(percpu_alloc_mutex);
constinit list_head *percpu_slots;
constinit int percpu_sidelined_slot, percpu_free_slot, percpu_depopulate_slot, percpu_nr_slots;
constinit pcpu_chunk *percpu_first_chunk, *percpu_reserved_chunk;
constinit int percpu_empty_pop_pages;
constinit bool percpu_atomic_failed;
constinit bool percpu_balance_enabled;
constinit int percpu_warn_limit = 10;
constinit size_t percpu_chunk_struct_size;
constinit work_struct percpu_balance_work = {};
constinit page **percpu_populate_scratch;

inline int map_bits(const pcpu_chunk *c) { return c->nr_pages * BLOCK_BITS; }

// Size class: 1 from 16 bytes doubling upwards.
int __pcpu_size_to_slot(int size)
{
	int highbit = fls((unsigned int)size);
	return highbit - 3 > 1 ? highbit - 3 : 1;
}

int pcpu_size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return percpu_free_slot;
	return __pcpu_size_to_slot(size);
}

int pcpu_chunk_slot(const pcpu_chunk *c)
{
	const pcpu_block_md *md = &c->chunk_md;
	if (c->free_bytes < (int)PCPU_MIN_ALLOC_SIZE || md->contig_hint == 0)
		return 0;
	return pcpu_size_to_slot(md->contig_hint * (int)PCPU_MIN_ALLOC_SIZE);
}

void pcpu_chunk_move(pcpu_chunk *c, int slot, bool front)
{
	if (c == percpu_reserved_chunk)
		return;
	if (front)
		list_move(&c->list, &percpu_slots[slot]);
	else
		list_move_tail(&c->list, &percpu_slots[slot]);
}

void pcpu_chunk_relocate(pcpu_chunk *c, int oslot) ZORKA_REQUIRES(percpu_chunk_lock)
{
	int nslot = pcpu_chunk_slot(c);
	if (c->isolated || c == percpu_reserved_chunk)
		return;
	if (oslot != nslot)
		pcpu_chunk_move(c, nslot, oslot < nslot);
}

void pcpu_isolate_chunk(pcpu_chunk *c) ZORKA_REQUIRES(percpu_chunk_lock)
{
	if (!c->isolated) {
		c->isolated = true;
		percpu_empty_pop_pages -= c->nr_empty_pop_pages;
	}
	list_move(&c->list, &percpu_slots[percpu_depopulate_slot]);
}

void pcpu_reintegrate_chunk(pcpu_chunk *c) ZORKA_REQUIRES(percpu_chunk_lock)
{
	if (c->isolated) {
		c->isolated = false;
		percpu_empty_pop_pages += c->nr_empty_pop_pages;
		pcpu_chunk_relocate(c, -1);
	}
}

void pcpu_update_empty_pages(pcpu_chunk *c, int nr) ZORKA_REQUIRES(percpu_chunk_lock)
{
	c->nr_empty_pop_pages += nr;
	if (c != percpu_reserved_chunk && !c->isolated)
		percpu_empty_pop_pages += nr;
}

// ---- hints ----

void pcpu_init_md_block(pcpu_block_md *b, int nr_bits)
{
	b->scan_hint = 0;
	b->scan_hint_start = 0;
	b->contig_hint = nr_bits;
	b->contig_hint_start = 0;
	b->left_free = nr_bits;
	b->right_free = nr_bits;
	b->first_free = 0;
	b->nr_bits = nr_bits;
}

// Offers the free region [start, end) to a block's hints.
void pcpu_block_update(pcpu_block_md *b, int start, int end)
{
	int contig = end - start;
	if (start < b->first_free)
		b->first_free = start;
	if (start == 0)
		b->left_free = contig;
	if (end == b->nr_bits)
		b->right_free = contig;

	if (contig > b->contig_hint) {
		if (start > b->contig_hint_start) {
			if (b->contig_hint > b->scan_hint) {
				b->scan_hint_start = b->contig_hint_start;
				b->scan_hint = b->contig_hint;
			} else if (start < b->scan_hint_start) {
				b->scan_hint = 0;
			}
		} else {
			b->scan_hint = 0;
		}
		b->contig_hint_start = start;
		b->contig_hint = contig;
	} else if (contig == b->contig_hint) {
		if (b->contig_hint_start &&
		    (!start || __builtin_ctz((unsigned)start) > __builtin_ctz((unsigned)b->contig_hint_start))) {
			// The better aligned of two equal regions.
			b->contig_hint_start = start;
			if (start < b->scan_hint_start && b->contig_hint > b->scan_hint)
				b->scan_hint = 0;
		} else if (start > b->scan_hint_start || b->contig_hint > b->scan_hint) {
			b->scan_hint_start = start;
			b->scan_hint = contig;
		}
	} else {
		if (start < b->contig_hint_start &&
		    (contig > b->scan_hint || (contig == b->scan_hint && start > b->scan_hint_start))) {
			b->scan_hint_start = start;
			b->scan_hint = contig;
		}
	}
}

// Rebuilds the hints of `md` over bits [base, base + md->nr_bits) of the map.
void pcpu_md_scan(pcpu_block_md *md, const unsigned long *map, int base)
{
	int n = md->nr_bits;
	md->scan_hint = md->scan_hint_start = 0;
	md->contig_hint = md->contig_hint_start = 0;
	md->left_free = md->right_free = 0;
	md->first_free = n;
	int pos = (int)find_next_zero_bit(map, (unsigned long)(base + n), (unsigned long)base) - base;
	while (pos < n) {
		int end = (int)find_next_bit(map, (unsigned long)(base + n), (unsigned long)(base + pos)) - base;
		pcpu_block_update(md, pos, end);
		if (end >= n)
			break;
		pos = (int)find_next_zero_bit(map, (unsigned long)(base + n), (unsigned long)(base + end)) - base;
	}
}

// After the units [bit, bit + bits) changed: the touched blocks' and the
// chunk's hints, and the count of wholly free populated pages.
void pcpu_update_hints(pcpu_chunk *c, int bit, int bits, bool alloc) ZORKA_REQUIRES(percpu_chunk_lock)
{
	int first = bit / BLOCK_BITS, last = (bit + bits - 1) / BLOCK_BITS;
	int nr_empty_change = 0;
	for (int i = first; i <= last; i++) {
		pcpu_block_md *b = &c->md_blocks[i];
		bool was_free = b->contig_hint == BLOCK_BITS;
		pcpu_md_scan(b, c->alloc_map, i * BLOCK_BITS);
		bool now_free = b->contig_hint == BLOCK_BITS;
		// An allocation takes every wholly free block it touches out of
		// the count (populating adds it back); a free gives back the
		// populated ones that become wholly free.
		if (alloc && was_free && !now_free)
			nr_empty_change--;
		else if (!alloc && !was_free && now_free && test_bit((unsigned long)i, c->populated))
			nr_empty_change++;
	}
	if (nr_empty_change)
		pcpu_update_empty_pages(c, nr_empty_change);
	pcpu_md_scan(&c->chunk_md, c->alloc_map, 0);
}

bool pcpu_range_populated(const pcpu_chunk *c, int bit, int bits, int *next_start)
{
	int rs = bit / BLOCK_BITS, re = (bit + bits + BLOCK_BITS - 1) / BLOCK_BITS;
	int hole = (int)find_next_zero_bit(c->populated, (unsigned long)re, (unsigned long)rs);
	if (hole >= re)
		return true;
	int next = (int)find_next_bit(c->populated, (unsigned long)c->nr_pages, (unsigned long)hole);
	*next_start = next >= c->nr_pages ? map_bits(c) : next * BLOCK_BITS;
	return false;
}

// The first unit of an aligned free run of `bits` units, or -1. Atomic
// requests take only runs whose pages are all populated.
int pcpu_find_block_fit(pcpu_chunk *c, int bits, size_t align, bool pop_only) ZORKA_REQUIRES(percpu_chunk_lock)
{
	const pcpu_block_md *md = &c->chunk_md;
	int align_units = (int)(align / PCPU_MIN_ALLOC_SIZE);
	int pad = ((md->contig_hint_start + align_units - 1) & ~(align_units - 1)) - md->contig_hint_start;
	if (bits + pad > md->contig_hint)
		return -1;
	int start = md->first_free;
	if (md->scan_hint && md->contig_hint_start > md->scan_hint_start && bits > md->scan_hint)
		start = md->scan_hint_start + md->scan_hint;
	int nbits = map_bits(c);
	for (;;) {
		unsigned long bit = bitmap_find_next_zero_area(c->alloc_map, (unsigned long)nbits, (unsigned long)start,
							       (unsigned int)bits, (unsigned long)align_units - 1);
		if (bit + (unsigned long)bits > (unsigned long)nbits)
			return -1;
		int next;
		if (!pop_only || pcpu_range_populated(c, (int)bit, bits, &next))
			return (int)bit;
		start = next;
	}
}

int pcpu_alloc_area(pcpu_chunk *c, int bits, int bit) ZORKA_REQUIRES(percpu_chunk_lock)
{
	int oslot = pcpu_chunk_slot(c);
	bitmap_set(c->alloc_map, (unsigned int)bit, (unsigned int)bits);
	__set_bit((unsigned long)bit, c->bound_map);
	bitmap_clear(c->bound_map, (unsigned int)bit + 1, (unsigned int)bits - 1);
	__set_bit((unsigned long)(bit + bits), c->bound_map);
	c->free_bytes -= bits * (int)PCPU_MIN_ALLOC_SIZE;
	pcpu_update_hints(c, bit, bits, true);
	pcpu_chunk_relocate(c, oslot);
	return bit * (int)PCPU_MIN_ALLOC_SIZE;
}

// Frees the area at byte offset `off`; the freed bytes, 0 if no area
// starts there.
int pcpu_free_area(pcpu_chunk *c, int off) ZORKA_REQUIRES(percpu_chunk_lock)
{
	int bit = off / (int)PCPU_MIN_ALLOC_SIZE;
	if (WARN(off % (int)PCPU_MIN_ALLOC_SIZE || bit >= map_bits(c) || !test_bit((unsigned long)bit, c->bound_map) ||
			 !test_bit((unsigned long)bit, c->alloc_map),
		 "percpu: freeing offset %d, which is not an allocated area\n", off))
		return 0;
	int oslot = pcpu_chunk_slot(c);
	int end = (int)find_next_bit(c->bound_map, (unsigned long)map_bits(c), (unsigned long)bit + 1);
	int bits = end - bit;
	bitmap_clear(c->alloc_map, (unsigned int)bit, (unsigned int)bits);
	c->free_bytes += bits * (int)PCPU_MIN_ALLOC_SIZE;
	pcpu_update_hints(c, bit, bits, false);
	pcpu_chunk_relocate(c, oslot);
	return bits * (int)PCPU_MIN_ALLOC_SIZE;
}

// ---- chunks ----

void *boot_zalloc(size_t size)
{
#ifdef ZORKA_HOST
	void *p = kzalloc(size, GFP_KERNEL);
#else
	void *p = memblock_alloc(size, 64);
#endif
	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", "pcpu_alloc_first_chunk", size);
	return p;
}

// Marks [bit, bit + bits) used without counting it as an allocation the
// owner can free.
void pcpu_hide_units(pcpu_chunk *c, int bit, int bits) ZORKA_REQUIRES(percpu_chunk_lock)
{
	bitmap_set(c->alloc_map, (unsigned int)bit, (unsigned int)bits);
	__set_bit((unsigned long)bit, c->bound_map);
	__set_bit((unsigned long)(bit + bits), c->bound_map);
	pcpu_update_hints(c, bit, bits, true);
}

pcpu_chunk *pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size)
{
	unsigned long aligned = tmp_addr & ~(unsigned long)(PAGE - 1);
	int start_offset = (int)(tmp_addr - aligned);
	int region = (start_offset + map_size + PAGE - 1) & ~(PAGE - 1);
	int nr_pages = region / PAGE;

	auto *c = (pcpu_chunk *)boot_zalloc(percpu_chunk_struct_size > sizeof(pcpu_chunk) + BITS_TO_LONGS(nr_pages) * 8
						    ? percpu_chunk_struct_size
						    : sizeof(pcpu_chunk) + BITS_TO_LONGS(nr_pages) * 8);
	INIT_LIST_HEAD(&c->list);
	c->base_addr = (void *)aligned;
	c->start_offset = start_offset;
	c->end_offset = region - start_offset - map_size;
	c->nr_pages = nr_pages;
	c->alloc_map = (unsigned long *)boot_zalloc(BITS_TO_LONGS(map_bits(c)) * sizeof(unsigned long));
	c->bound_map = (unsigned long *)boot_zalloc(BITS_TO_LONGS(map_bits(c) + 1) * sizeof(unsigned long));
	c->md_blocks = (pcpu_block_md *)boot_zalloc(nr_pages * sizeof(pcpu_block_md));
	for (int i = 0; i < nr_pages; i++)
		pcpu_init_md_block(&c->md_blocks[i], BLOCK_BITS);
	pcpu_init_md_block(&c->chunk_md, map_bits(c));
	c->immutable = true;
	bitmap_fill(c->populated, (unsigned int)nr_pages);
	c->nr_populated = nr_pages;
	c->nr_empty_pop_pages = nr_pages;
	c->free_bytes = map_size;

	unsigned long flags;
	spin_lock_irqsave(&percpu_chunk_lock, flags);
	// The hidden edges do not move the global count: the chunk is not
	// counted until it is placed.
	int saved = percpu_empty_pop_pages;
	if (c->start_offset)
		pcpu_hide_units(c, 0, c->start_offset / (int)PCPU_MIN_ALLOC_SIZE);
	if (c->end_offset) {
		int bits = c->end_offset / (int)PCPU_MIN_ALLOC_SIZE;
		pcpu_hide_units(c, map_bits(c) - bits, bits);
	}
	percpu_empty_pop_pages = saved;
	spin_unlock_irqrestore(&percpu_chunk_lock, flags);
	return c;
}

void *pcpu_mem_zalloc(size_t size, gfp_t gfp)
{
	if (size <= (size_t)PAGE)
		return kzalloc(size, gfp);
	return __vmalloc(size, gfp | __GFP_ZERO);
}

void pcpu_mem_free(void *p)
{
	if (p && is_vmalloc_addr(p) && find_vm_area(p) && find_vm_area(p)->addr == p &&
	    (find_vm_area(p)->flags & VMAREA_ALLOC))
		vfree(p);
	else
		kfree(p);
}

pcpu_chunk *pcpu_create_chunk(gfp_t gfp)
{
	auto *c = (pcpu_chunk *)pcpu_mem_zalloc(percpu_chunk_struct_size, gfp);
	if (!c)
		return nullptr;
	INIT_LIST_HEAD(&c->list);
	c->nr_pages = pcpu_unit_pages;
	c->alloc_map = (unsigned long *)pcpu_mem_zalloc(BITS_TO_LONGS(map_bits(c)) * sizeof(unsigned long), gfp);
	c->bound_map = (unsigned long *)pcpu_mem_zalloc(BITS_TO_LONGS(map_bits(c) + 1) * sizeof(unsigned long), gfp);
	c->md_blocks = (pcpu_block_md *)pcpu_mem_zalloc(c->nr_pages * sizeof(pcpu_block_md), gfp);
	if (!c->alloc_map || !c->bound_map || !c->md_blocks)
		goto fail;
	for (int i = 0; i < c->nr_pages; i++)
		pcpu_init_md_block(&c->md_blocks[i], BLOCK_BITS);
	pcpu_init_md_block(&c->chunk_md, map_bits(c));
	c->free_bytes = pcpu_unit_size;
	{
		vm_struct **vms = pcpu_get_vm_areas(pcpu_group_offsets, pcpu_group_sizes, pcpu_nr_groups,
						    (size_t)pcpu_atom_size);
		if (!vms)
			goto fail;
		c->data = vms;
		c->base_addr = (char *)vms[0]->addr - pcpu_group_offsets[0];
	}
	return c;
fail:
	pcpu_mem_free(c->alloc_map);
	pcpu_mem_free(c->bound_map);
	pcpu_mem_free(c->md_blocks);
	pcpu_mem_free(c);
	return nullptr;
}

void pcpu_destroy_chunk(pcpu_chunk *c)
{
	if (!c)
		return;
	if (c->data)
		pcpu_free_vm_areas((vm_struct **)c->data, pcpu_nr_groups);
	pcpu_mem_free(c->alloc_map);
	pcpu_mem_free(c->bound_map);
	pcpu_mem_free(c->md_blocks);
	pcpu_mem_free(c);
}

unsigned long pcpu_chunk_addr(const pcpu_chunk *c, unsigned int cpu, int page_idx)
{
	return (unsigned long)c->base_addr + pcpu_unit_offsets[cpu] + (unsigned long)page_idx * PAGE;
}

void pcpu_unmap_free_pages(pcpu_chunk *c, int rs, int re, unsigned int upto_cpu, bool all_cpus)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		if (!all_cpus && cpu >= upto_cpu)
			break;
		unsigned long start = pcpu_chunk_addr(c, cpu, rs);
		for (int i = rs; i < re; i++) {
			page *p = vmalloc_to_page((void *)pcpu_chunk_addr(c, cpu, i));
			if (p)
				__free_page(p);
		}
		vunmap_range_noflush(start, start + (unsigned long)(re - rs) * PAGE);
	}
}

int pcpu_populate_chunk(pcpu_chunk *c, int rs, int re, gfp_t gfp)
{
	if (!percpu_populate_scratch) {
		size_t sz = (size_t)pcpu_nr_units * pcpu_unit_pages * sizeof(page *);
		percpu_populate_scratch = (page **)pcpu_mem_zalloc(sz, GFP_KERNEL);
		if (!percpu_populate_scratch)
			return -ENOMEM;
	}
	page **pages = percpu_populate_scratch;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		page **cpu_pages = &pages[pcpu_unit_map[cpu] * pcpu_unit_pages];
		for (int i = rs; i < re; i++) {
			cpu_pages[i] = alloc_page(gfp | __GFP_HIGHMEM);
			if (!cpu_pages[i]) {
				// Everything obtained so far goes back.
				for (int j = rs; j < i; j++)
					__free_page(cpu_pages[j]);
				unsigned int other;
				for_each_possible_cpu(other) {
					if (other == cpu)
						break;
					for (int j = rs; j < re; j++)
						__free_page(pages[pcpu_unit_map[other] * pcpu_unit_pages + j]);
				}
				return -ENOMEM;
			}
		}
	}
	for_each_possible_cpu(cpu) {
		page **cpu_pages = &pages[pcpu_unit_map[cpu] * pcpu_unit_pages];
		unsigned long start = pcpu_chunk_addr(c, cpu, rs);
		if (vmap_pages_range_noflush(start, start + (unsigned long)(re - rs) * PAGE, PAGE_KERNEL, &cpu_pages[rs],
					     12) < 0) {
			pcpu_unmap_free_pages(c, rs, re, cpu, false);
			vmalloc_flush_tlb_kernel_range(pcpu_chunk_addr(c, pcpu_low_unit_cpu, rs),
						       pcpu_chunk_addr(c, pcpu_high_unit_cpu, re));
			// This CPU's pages and the later CPUs' were never mapped.
			unsigned int other;
			for_each_possible_cpu(other) {
				if (other < cpu)
					continue;
				for (int j = rs; j < re; j++)
					__free_page(pages[pcpu_unit_map[other] * pcpu_unit_pages + j]);
			}
			return -ENOMEM;
		}
		for (int i = rs; i < re; i++)
			cpu_pages[i]->index = (unsigned long)c;
	}
	return 0;
}

void pcpu_depopulate_chunk(pcpu_chunk *c, int rs, int re)
{
	pcpu_unmap_free_pages(c, rs, re, 0, true);
}

void pcpu_chunk_populated(pcpu_chunk *c, int rs, int re) ZORKA_REQUIRES(percpu_chunk_lock)
{
	int nr = re - rs;
	bitmap_set(c->populated, (unsigned int)rs, (unsigned int)nr);
	c->nr_populated += nr;
	pcpu_nr_populated += nr;
	pcpu_update_empty_pages(c, nr);
}

void pcpu_chunk_depopulated(pcpu_chunk *c, int rs, int re) ZORKA_REQUIRES(percpu_chunk_lock)
{
	int nr = re - rs;
	bitmap_clear(c->populated, (unsigned int)rs, (unsigned int)nr);
	c->nr_populated -= nr;
	pcpu_nr_populated -= nr;
	pcpu_update_empty_pages(c, -nr);
}

void pcpu_schedule_balance_work()
{
	if (percpu_balance_enabled)
		schedule_work(&percpu_balance_work);
}

// ---- balance work ----

// Destroys every wholly free chunk but the first (or, with empty_only,
// only those without empty populated pages).
void pcpu_balance_free(bool empty_only) ZORKA_REQUIRES(percpu_alloc_mutex)
{
	LIST_HEAD(to_free);
	list_head *free_head = &percpu_slots[percpu_free_slot];
	unsigned long flags;
	spin_lock_irqsave(&percpu_chunk_lock, flags);
	list_head *pos, *n;
	list_for_each_safe(pos, n, free_head) {
		pcpu_chunk *c = list_entry(pos, pcpu_chunk, list);
		if (c == list_first_entry(free_head, pcpu_chunk, list))
			continue;
		WARN_ON(c->immutable);
		if (!empty_only || !c->nr_empty_pop_pages)
			list_move(&c->list, &to_free);
	}
	if (list_empty(&to_free)) {
		spin_unlock_irqrestore(&percpu_chunk_lock, flags);
		return;
	}
	list_for_each_safe(pos, n, &to_free) {
		pcpu_chunk *c = list_entry(pos, pcpu_chunk, list);
		for (int rs = 0; rs < c->nr_pages;) {
			rs = (int)find_next_bit(c->populated, (unsigned long)c->nr_pages, (unsigned long)rs);
			if (rs >= c->nr_pages)
				break;
			int re = (int)find_next_zero_bit(c->populated, (unsigned long)c->nr_pages, (unsigned long)rs);
			spin_unlock_irqrestore(&percpu_chunk_lock, flags);
			pcpu_depopulate_chunk(c, rs, re);
			spin_lock_irqsave(&percpu_chunk_lock, flags);
			pcpu_chunk_depopulated(c, rs, re);
			rs = re;
		}
		spin_unlock_irqrestore(&percpu_chunk_lock, flags);
		list_del(&c->list);
		pcpu_destroy_chunk(c);
		spin_lock_irqsave(&percpu_chunk_lock, flags);
	}
	spin_unlock_irqrestore(&percpu_chunk_lock, flags);
}

void pcpu_reclaim_populated() ZORKA_REQUIRES(percpu_alloc_mutex)
{
	unsigned long flags;
	spin_lock_irqsave(&percpu_chunk_lock, flags);
	list_head *head = &percpu_slots[percpu_depopulate_slot];
	while (!list_empty(head)) {
		pcpu_chunk *c = list_first_entry(head, pcpu_chunk, list);
		WARN_ON(c->immutable);
		bool reintegrate = false;
		unsigned long lo = ~0UL, hi = 0;
		int end = -1;
		for (int i = c->nr_pages - 1; i >= 0; i--) {
			if (!c->nr_empty_pop_pages)
				break;
			if (percpu_empty_pop_pages < PCPU_EMPTY_POP_PAGES_HIGH) {
				reintegrate = true;
				break;
			}
			bool empty_pop = c->md_blocks[i].contig_hint == BLOCK_BITS && test_bit((unsigned long)i, c->populated);
			if (empty_pop) {
				if (end == -1)
					end = i;
				if (i > 0)
					continue;
				i = -1;	// the run reaches page 0
			}
			if (end == -1)
				continue;
			int rs = i + 1, re = end + 1;
			spin_unlock_irqrestore(&percpu_chunk_lock, flags);
			pcpu_depopulate_chunk(c, rs, re);
			spin_lock_irqsave(&percpu_chunk_lock, flags);
			pcpu_chunk_depopulated(c, rs, re);
			lo = min(lo, pcpu_chunk_addr(c, pcpu_low_unit_cpu, rs));
			hi = max(hi, pcpu_chunk_addr(c, pcpu_high_unit_cpu, re));
			end = -1;
		}
		if (lo < hi) {
			spin_unlock_irqrestore(&percpu_chunk_lock, flags);
			vmalloc_flush_tlb_kernel_range(lo, hi);
			spin_lock_irqsave(&percpu_chunk_lock, flags);
		}
		if (reintegrate || c->free_bytes == pcpu_unit_size)
			pcpu_reintegrate_chunk(c);
		else
			list_move_tail(&c->list, &percpu_slots[percpu_sidelined_slot]);
	}
	spin_unlock_irqrestore(&percpu_chunk_lock, flags);
}

void pcpu_balance_populated() ZORKA_REQUIRES(percpu_alloc_mutex)
{
	const gfp_t gfp = GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN;
	unsigned long flags;
	int nr_to_pop;
retry_pop:
	if (percpu_atomic_failed) {
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH;
		percpu_atomic_failed = false;
	} else {
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH - percpu_empty_pop_pages;
		nr_to_pop = nr_to_pop < 0 ? 0 : nr_to_pop > PCPU_EMPTY_POP_PAGES_HIGH ? PCPU_EMPTY_POP_PAGES_HIGH : nr_to_pop;
	}
	for (int slot = pcpu_size_to_slot(PAGE); slot <= percpu_free_slot && nr_to_pop > 0; slot++) {
		pcpu_chunk *c = nullptr;
		spin_lock_irqsave(&percpu_chunk_lock, flags);
		list_head *pos;
		list_for_each(pos, &percpu_slots[slot]) {
			pcpu_chunk *t = list_entry(pos, pcpu_chunk, list);
			if (t->nr_populated < t->nr_pages) {
				c = t;
				break;
			}
		}
		spin_unlock_irqrestore(&percpu_chunk_lock, flags);
		if (!c)
			continue;
		for (int rs = 0; rs < c->nr_pages && nr_to_pop > 0;) {
			rs = (int)find_next_zero_bit(c->populated, (unsigned long)c->nr_pages, (unsigned long)rs);
			if (rs >= c->nr_pages)
				break;
			int re = (int)find_next_bit(c->populated, (unsigned long)c->nr_pages, (unsigned long)rs);
			if (re - rs > nr_to_pop)
				re = rs + nr_to_pop;
			if (pcpu_populate_chunk(c, rs, re, gfp))
				return;
			spin_lock_irqsave(&percpu_chunk_lock, flags);
			pcpu_chunk_populated(c, rs, re);
			spin_unlock_irqrestore(&percpu_chunk_lock, flags);
			nr_to_pop -= re - rs;
			rs = re;
		}
	}
	if (nr_to_pop) {
		pcpu_chunk *c = pcpu_create_chunk(gfp);
		if (c) {
			spin_lock_irqsave(&percpu_chunk_lock, flags);
			pcpu_chunk_relocate(c, -1);
			spin_unlock_irqrestore(&percpu_chunk_lock, flags);
			goto retry_pop;
		}
	}
}

void pcpu_balance_workfn(work_struct *)
{
	mutex_lock(&percpu_alloc_mutex);
	pcpu_balance_free(false);
	pcpu_reclaim_populated();
	pcpu_balance_populated();
	pcpu_balance_free(true);
	mutex_unlock(&percpu_alloc_mutex);
}

// Address of unit 0's copy, from a per-CPU pointer and back.
inline void *pcpu_ptr_to_addr(void *ptr)
{
	return (char *)ptr + ((char *)pcpu_base_addr - pcpu_static_start);
}

inline void *pcpu_addr_to_ptr(void *addr)
{
	return (char *)addr - ((char *)pcpu_base_addr - pcpu_static_start);
}

pcpu_chunk *pcpu_chunk_addr_search(void *addr)
{
	pcpu_chunk *boot_chunks[] = {percpu_first_chunk, percpu_reserved_chunk};
	for (pcpu_chunk *c : boot_chunks) {
		if (!c)
			continue;
		char *lo = (char *)c->base_addr + c->start_offset;
		char *hi = (char *)c->base_addr + c->nr_pages * PAGE - c->end_offset;
		if ((char *)addr >= lo && (char *)addr < hi)
			return c;
	}
	// The running CPU's copy is mapped; its page records the chunk.
	addr = (char *)addr + pcpu_unit_offsets[raw_smp_processor_id()];
	page *p = vmalloc_to_page(addr);
	return p ? (pcpu_chunk *)p->index : nullptr;
}

} // namespace

void pcpu_setup_chunks(void *base_addr, size_t static_size, size_t reserved_size, size_t dyn_size)
{
	percpu_chunk_struct_size = sizeof(pcpu_chunk) + BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);
	int s = __pcpu_size_to_slot(pcpu_unit_size);
	percpu_sidelined_slot = s + 1;
	percpu_free_slot = s + 2;
	percpu_depopulate_slot = s + 3;
	percpu_nr_slots = s + 4;
	percpu_slots = (list_head *)boot_zalloc(percpu_nr_slots * sizeof(list_head));
	for (int i = 0; i < percpu_nr_slots; i++)
		INIT_LIST_HEAD(&percpu_slots[i]);
	INIT_WORK(&percpu_balance_work, pcpu_balance_workfn);

	unsigned long tmp = (unsigned long)base_addr + static_size;
	if (reserved_size) {
		percpu_reserved_chunk = pcpu_alloc_first_chunk(tmp, (int)reserved_size);
		tmp += reserved_size;
	}
	percpu_first_chunk = pcpu_alloc_first_chunk(tmp, (int)dyn_size);
	percpu_empty_pop_pages = percpu_first_chunk->nr_empty_pop_pages;
	unsigned long flags;
	spin_lock_irqsave(&percpu_chunk_lock, flags);
	pcpu_chunk_relocate(percpu_first_chunk, -1);
	spin_unlock_irqrestore(&percpu_chunk_lock, flags);
}

// The mutex is held only for sleeping requests: too conditional for the
// analysis.
void *pcpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	gfp_t pcpu_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	bool is_atomic = (gfp & GFP_KERNEL) != GFP_KERNEL;
	bool do_warn = !(gfp & __GFP_NOWARN);
	const char *err;
	pcpu_chunk *chunk = nullptr;
	int off = -1;
	unsigned long flags;

	if (align < PCPU_MIN_ALLOC_SIZE)
		align = PCPU_MIN_ALLOC_SIZE;
	size = (size + PCPU_MIN_ALLOC_SIZE - 1) & ~(PCPU_MIN_ALLOC_SIZE - 1);
	if (unlikely(!size || size > PCPU_MAX_SIZE || align > (size_t)PAGE || (align & (align - 1)))) {
		WARN(do_warn, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}
	if (!percpu_first_chunk)
		return nullptr;
	int bits = (int)(size / PCPU_MIN_ALLOC_SIZE);

	if (!is_atomic)
		mutex_lock(&percpu_alloc_mutex);
	spin_lock_irqsave(&percpu_chunk_lock, flags);

	if (reserved && percpu_reserved_chunk) {
		chunk = percpu_reserved_chunk;
		int bit = pcpu_find_block_fit(chunk, bits, align, is_atomic);
		if (bit < 0) {
			spin_unlock_irqrestore(&percpu_chunk_lock, flags);
			err = "alloc from reserved chunk failed";
			goto fail_unlock_mutex;
		}
		off = pcpu_alloc_area(chunk, bits, bit);
		goto area_found;
	}

restart:
	for (int slot = pcpu_size_to_slot((int)size); slot <= percpu_free_slot; slot++) {
		list_head *pos, *n;
		list_for_each_safe(pos, n, &percpu_slots[slot]) {
			chunk = list_entry(pos, pcpu_chunk, list);
			int bit = pcpu_find_block_fit(chunk, bits, align, is_atomic);
			if (bit < 0) {
				// Not worth another look for small requests.
				if (slot < 3 && chunk != percpu_reserved_chunk)
					list_move(&chunk->list, &percpu_slots[0]);
				continue;
			}
			off = pcpu_alloc_area(chunk, bits, bit);
			// Taking from a sidelined chunk brings it back.
			if (chunk->isolated)
				pcpu_reintegrate_chunk(chunk);
			goto area_found;
		}
	}
	spin_unlock_irqrestore(&percpu_chunk_lock, flags);

	if (is_atomic) {
		err = "atomic alloc failed, no space left";
		goto fail;
	}
	if (list_empty(&percpu_slots[percpu_free_slot])) {
		chunk = pcpu_create_chunk(pcpu_gfp);
		if (!chunk) {
			err = "failed to allocate new chunk";
			goto fail_unlock_mutex;
		}
		spin_lock_irqsave(&percpu_chunk_lock, flags);
		pcpu_chunk_relocate(chunk, -1);
	} else {
		spin_lock_irqsave(&percpu_chunk_lock, flags);
	}
	goto restart;

area_found:
	spin_unlock_irqrestore(&percpu_chunk_lock, flags);
	if (!is_atomic) {
		int rs = off / PAGE, end = (off + (int)size + PAGE - 1) / PAGE;
		while (rs < end) {
			rs = (int)find_next_zero_bit(chunk->populated, (unsigned long)end, (unsigned long)rs);
			if (rs >= end)
				break;
			int re = (int)find_next_bit(chunk->populated, (unsigned long)end, (unsigned long)rs);
			WARN_ON(chunk->immutable);
			if (pcpu_populate_chunk(chunk, rs, re, pcpu_gfp)) {
				spin_lock_irqsave(&percpu_chunk_lock, flags);
				pcpu_free_area(chunk, off);
				spin_unlock_irqrestore(&percpu_chunk_lock, flags);
				err = "failed to populate";
				goto fail_unlock_mutex;
			}
			spin_lock_irqsave(&percpu_chunk_lock, flags);
			pcpu_chunk_populated(chunk, rs, re);
			spin_unlock_irqrestore(&percpu_chunk_lock, flags);
			rs = re;
		}
		mutex_unlock(&percpu_alloc_mutex);
	}
	if (percpu_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		pcpu_schedule_balance_work();
	{
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			memset((char *)chunk->base_addr + pcpu_unit_offsets[cpu] + off, 0, size);
	}
	return pcpu_addr_to_ptr((char *)chunk->base_addr + off);

fail_unlock_mutex:
	if (!is_atomic)
		mutex_unlock(&percpu_alloc_mutex);
fail:
	if (!is_atomic && do_warn && percpu_warn_limit) {
		pr_warn("percpu: allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, 0, err);
		dump_stack();
		if (!--percpu_warn_limit)
			pr_info("percpu: limit reached, disable warning\n");
	}
	if (is_atomic) {
		percpu_atomic_failed = true;
		pcpu_schedule_balance_work();
	}
	return nullptr;
}

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return pcpu_alloc(size, align, false, gfp);
}

void *__alloc_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, false, GFP_KERNEL);
}

void *__alloc_reserved_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, true, GFP_KERNEL);
}

void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	void *addr = pcpu_ptr_to_addr(ptr);
	bool need_balance = false;
	unsigned long flags;
	spin_lock_irqsave(&percpu_chunk_lock, flags);
	pcpu_chunk *chunk = pcpu_chunk_addr_search(addr);
	if (WARN(!chunk, "percpu: freeing %p, which is not a per-CPU area\n", ptr)) {
		spin_unlock_irqrestore(&percpu_chunk_lock, flags);
		return;
	}
	int off = (int)((char *)addr - (char *)chunk->base_addr);
	pcpu_free_area(chunk, off);

	if (!chunk->isolated && chunk->free_bytes == pcpu_unit_size) {
		list_head *pos;
		list_for_each(pos, &percpu_slots[percpu_free_slot]) {
			if (pos != &chunk->list) {
				need_balance = true;
				break;
			}
		}
	} else if (chunk != percpu_first_chunk && chunk != percpu_reserved_chunk &&
		   ((chunk->isolated && chunk->nr_empty_pop_pages) ||
		    (percpu_empty_pop_pages > PCPU_EMPTY_POP_PAGES_HIGH + chunk->nr_empty_pop_pages &&
		     chunk->nr_empty_pop_pages >= chunk->nr_pages / 4))) {
		pcpu_isolate_chunk(chunk);
		need_balance = true;
	}
	spin_unlock_irqrestore(&percpu_chunk_lock, flags);
	if (need_balance)
		pcpu_schedule_balance_work();
}

size_t pcpu_dyn_free_bytes()
{
	if (!percpu_first_chunk)
		return 0;
	unsigned long flags;
	spin_lock_irqsave(&percpu_chunk_lock, flags);
	size_t free = (size_t)percpu_first_chunk->free_bytes;
	spin_unlock_irqrestore(&percpu_chunk_lock, flags);
	return free;
}

unsigned long pcpu_nr_pages()
{
	return (unsigned long)pcpu_nr_populated * (unsigned long)pcpu_nr_units;
}

bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		char *start = pcpu_static_start + per_cpu_offset(cpu);
		if ((char *)addr >= start && (char *)addr < start + pcpu_static_size) {
			if (can_addr)
				*can_addr = addr - per_cpu_offset(cpu) + per_cpu_offset(raw_smp_processor_id());
			return true;
		}
	}
	return false;
}

bool is_kernel_percpu_address(unsigned long addr)
{
	return __is_kernel_percpu_address(addr, nullptr);
}

phys_addr_t per_cpu_ptr_to_phys(void *addr)
{
	if (!is_vmalloc_addr(addr) || !percpu_first_chunk ||
	    ((char *)addr >= (char *)percpu_first_chunk->base_addr &&
	     (char *)addr < (char *)percpu_first_chunk->base_addr + (size_t)pcpu_nr_units * pcpu_unit_size))
		return (phys_addr_t)page_to_pfn(virt_to_page(addr)) * PAGE + ((unsigned long)addr & (PAGE - 1));
	return (phys_addr_t)vmalloc_to_pfn(addr) * PAGE + ((unsigned long)addr & (PAGE - 1));
}

asmlinkage int percpu_enable_async()
{
	percpu_balance_enabled = true;
	return 0;
}
subsys_initcall(percpu_enable_async);

} // namespace zorka
