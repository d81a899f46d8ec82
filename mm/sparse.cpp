// Sparse memory sections: the section table, its boot set-up and the
// backing of the virtual memory map.
#include <zorka/bug.h>
#include <zorka/memblock.h>
#include <zorka/mmzone.h>
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/sparse.h>
#include <zorka/string.h>
#include <zorka/utility.h>

namespace zorka {

constinit mem_section **mem_section_roots = nullptr;
constinit unsigned long __highest_present_section_nr = 0;
constinit page *vmemmap = nullptr;

namespace {

constexpr unsigned long PMD_BYTES = 2UL << 20;

// The boot buffer the sections' maps are carved from, in order.
constinit char *sparsemap_buf = nullptr;
constinit char *sparsemap_buf_end = nullptr;

void boot_free(void *ptr, size_t size)
{
#ifndef ZORKA_HOST
	memblock_free_ptr(ptr, size);
#else
	(void)ptr, (void)size;	// host tests have no linear map to invert
#endif
}

void sparse_index_init(unsigned long section_nr, int nid)
{
	unsigned long root = section_nr / SECTIONS_PER_ROOT;
	if (mem_section_roots[root])
		return;
	auto *sec = (mem_section *)memblock_alloc(4096, 4096);
	if (!sec)
		panic("%s: Failed to allocate %lu bytes nid=%d\n", "sparse_index_alloc", 4096UL, nid);
	mem_section_roots[root] = sec;
}

unsigned long sparse_encode_mem_map(page *map, unsigned long pnum)
{
	unsigned long coded = (unsigned long)map - section_nr_to_pfn(pnum) * sizeof(page);
	BUG_ON(coded & ~SECTION_MAP_MASK);
	return coded;
}

void sparse_init_one_section(mem_section *ms, unsigned long pnum, page *map,
			     mem_section_usage *usage, unsigned long flags)
{
	ms->section_mem_map &= ~SECTION_MAP_MASK;
	ms->section_mem_map |= sparse_encode_mem_map(map, pnum) | SECTION_HAS_MEM_MAP | flags;
	ms->usage = usage;
}

void sparse_buffer_init(unsigned long size, int nid)
{
	WARN_ON(sparsemap_buf);
	sparsemap_buf = (char *)memblock_alloc_exact_nid_raw(size, PMD_BYTES, 0,
							     MEMBLOCK_ALLOC_ACCESSIBLE, nid);
	sparsemap_buf_end = sparsemap_buf ? sparsemap_buf + size : nullptr;
}

void sparse_buffer_fini()
{
	if (sparsemap_buf && sparsemap_buf_end > sparsemap_buf)
		boot_free(sparsemap_buf, (size_t)(sparsemap_buf_end - sparsemap_buf));
	sparsemap_buf = nullptr;
	sparsemap_buf_end = nullptr;
}

void *sparse_buffer_alloc(unsigned long size)
{
	if (!sparsemap_buf)
		return nullptr;
	char *ptr = (char *)(((unsigned long)sparsemap_buf + size - 1) & ~(size - 1));
	if (ptr + size > sparsemap_buf_end)
		return nullptr;
	// The skipped gap goes back to boot memory.
	if (ptr > sparsemap_buf)
		boot_free(sparsemap_buf, (size_t)(ptr - sparsemap_buf));
	sparsemap_buf = ptr + size;
	return ptr;
}

// The next present section at or after section_nr, or -1.
long next_present_section_nr(unsigned long section_nr)
{
	for (unsigned long nr = section_nr; nr <= __highest_present_section_nr; nr++)
		if (present_section(__nr_to_section(nr)))
			return (long)nr;
	return -1;
}

#define for_each_present_section_nr(start, nr)					\
	for ((nr) = next_present_section_nr(start); (nr) != -1;			\
	     (nr) = next_present_section_nr((unsigned long)(nr) + 1))

void sparse_init_nid(int nid, unsigned long pnum_begin, unsigned long pnum_end,
		     unsigned long map_count)
{
	auto *usage = (mem_section_usage *)memblock_alloc_try_nid(map_count * sizeof(mem_section_usage),
								   64, 0, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
	long pnum;
	if (!usage) {
		pr_err("%s: node[%d] usemap allocation failed", __func__, nid);
		goto failed;
	}
	sparse_buffer_init(map_count * PAGES_PER_SECTION * sizeof(page), nid);
	for_each_present_section_nr(pnum_begin, pnum) {
		if ((unsigned long)pnum >= pnum_end)
			break;
		unsigned long pfn = section_nr_to_pfn((unsigned long)pnum);
		page *map = __populate_section_memmap(pfn, PAGES_PER_SECTION, nid);
		if (!map) {
			pr_err("%s: node[%d] memory map backing failed. Some memory will not be available.",
			       __func__, nid);
			sparse_buffer_fini();
			goto failed;
		}
		sparse_init_one_section(__nr_to_section((unsigned long)pnum), (unsigned long)pnum, map,
					usage, SECTION_IS_EARLY);
		usage++;
	}
	sparse_buffer_fini();
	return;
failed:
	// What could not be set up is lost: those sections are not present.
	for_each_present_section_nr(pnum_begin, pnum) {
		if ((unsigned long)pnum >= pnum_end)
			break;
		mem_section *ms = __nr_to_section((unsigned long)pnum);
		if (!valid_section(ms))
			ms->section_mem_map = 0;
	}
}

void memblocks_present()
{
	unsigned long start, end;
	int i, nid;
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &start, &end, &nid)
		memory_present(nid, start, end);
}

} // namespace

void memory_present(int nid, unsigned long start, unsigned long end)
{
	if (!mem_section_roots) {
		unsigned long size = sizeof(mem_section *) * NR_SECTION_ROOTS, align = 64;
		mem_section_roots = (mem_section **)memblock_alloc(size, align);
		if (!mem_section_roots)
			panic("%s: Failed to allocate %lu bytes align=0x%lx\n", __func__, size, align);
	}
	start &= PAGE_SECTION_MASK;
	if (start > PFN_MAX) {
		pr_warn("mminit::pfnvalidation Start of range %lu -> %lu exceeds SPARSEMEM max %lu\n",
			start, end, PFN_MAX);
		start = PFN_MAX;
	}
	if (end > PFN_MAX) {
		pr_warn("mminit::pfnvalidation End of range %lu -> %lu exceeds SPARSEMEM max %lu\n",
			start, end, PFN_MAX);
		end = PFN_MAX;
	}
	for (unsigned long pfn = start; pfn < end; pfn += PAGES_PER_SECTION) {
		unsigned long section = pfn_to_section_nr(pfn);
		sparse_index_init(section, nid);
		mem_section *ms = __nr_to_section(section);
		if (!ms->section_mem_map)
			ms->section_mem_map = SECTION_IS_ONLINE;
		if (section > __highest_present_section_nr)
			__highest_present_section_nr = section;
		ms->section_mem_map |= SECTION_MARKED_PRESENT;
	}
}

void sparse_init()
{
	memblocks_present();
	long pnum_begin = next_present_section_nr(0);
	if (pnum_begin < 0)
		return;
	unsigned long map_count = 0;
	long pnum;
	for_each_present_section_nr((unsigned long)pnum_begin, pnum)
		map_count++;
	// One node: all present sections are one run.
	sparse_init_nid(0, (unsigned long)pnum_begin, __highest_present_section_nr + 1, map_count);
}

void subsection_map_init(unsigned long pfn, unsigned long nr_pages)
{
	unsigned long end = pfn + nr_pages;
	for (unsigned long nr = pfn_to_section_nr(pfn); pfn < end; nr++) {
		unsigned long sec_end = min(end, section_nr_to_pfn(nr + 1));
		mem_section *ms = __nr_to_section(nr);
		if (ms && ms->usage) {
			unsigned int idx = subsection_map_index(pfn);
			unsigned int last = subsection_map_index(sec_end - 1);
			for (unsigned int i = idx; i <= last; i++)
				ms->usage->subsection_map[0] |= 1UL << i;
		}
		pfn = sec_end;
	}
}

bool pfn_valid(unsigned long pfn)
{
	if (pfn >= PFN_MAX)
		return false;
	mem_section *ms = __pfn_to_section(pfn);
	if (!valid_section(ms))
		return false;
	return early_section(ms) ||
	       (ms->usage && (ms->usage->subsection_map[0] >> subsection_map_index(pfn)) & 1);
}

page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid)
{
	unsigned long start = (unsigned long)pfn_to_page(pfn);
	unsigned long end = start + nr_pages * sizeof(page);
	if (vmemmap_populate(start, end, nid))
		return nullptr;
	return pfn_to_page(pfn);
}

void *vmemmap_alloc_block(unsigned long size, int node)
{
	return memblock_alloc_try_nid_raw(size, size, 0, MEMBLOCK_ALLOC_ACCESSIBLE, node);
}

void *vmemmap_alloc_block_buf(unsigned long size, int node)
{
	void *ptr = sparse_buffer_alloc(size);
	return ptr ? ptr : vmemmap_alloc_block(size, node);
}

} // namespace zorka
