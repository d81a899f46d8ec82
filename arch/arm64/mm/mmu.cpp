// The kernel's translation tables: the fixed-map slots, the early device
// tree mapping, and the final tables with the image segments and the
// linear map of all RAM.
#include <asm/boot.h>
#include <asm/cacheflush.h>
#include <asm/fixmap.h>
#include <asm/memory.h>
#include <asm/mmu.h>
#include <asm/setup.h>
#include <asm/sysreg.h>
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/libfdt.h>
#include <zorka/memblock.h>
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/sparse.h>
#include <zorka/string.h>
#include <zorka/vmalloc.h>

extern "C" char _text[], _stext[], _etext[], __start_rodata[], __inittext_begin[],
	__inittext_end[], __initdata_begin[], __initdata_end[], _data[], _end[], __init_begin[],
	__init_stack_guard[], init_stack[];
extern "C" void idmap_cpu_replace_ttbr1(unsigned long ttbr1);

namespace zorka {

// The table TTBR1 points at: the boot tables until paging_init.
constinit u64 *init_mm_pgd = init_tables;

namespace {

// The fixed map's own tables, linked into whichever top-level table is live.
alignas(4096) u64 bm_pmd[PTRS_PER_PTE];
alignas(4096) u64 bm_pte[PTRS_PER_PTE];

void *early_fdt_ptr;

u64 *fixmap_pte(u64 va)
{
	return &bm_pte[pte_index(va)];
}

u64 *window_map(pgtable_window w, phys_addr_t table)
{
	return (u64 *)set_fixmap_offset(w == PGT_WINDOW_PMD ? FIX_PMD : FIX_PTE, table,
					PROT_KERNEL_RW);
}

void window_unmap(pgtable_window w)
{
	clear_fixmap(w == PGT_WINDOW_PMD ? FIX_PMD : FIX_PTE);
}

void publish_entry()
{
	dsb(ishst);
	isb();
}

constexpr pgtable_window_ops fixmap_windows = {window_map, window_unmap, publish_entry};

} // namespace

void local_flush_tlb_all()
{
	dsb(nshst);
	__asm__ __volatile__("tlbi vmalle1" ::: "memory");
	dsb(nsh);
	isb();
}

void flush_tlb_kernel_range(u64 start, u64 end)
{
	if ((end - start) >> 12 > 512) {
		dsb(ishst);
		__asm__ __volatile__("tlbi vmalle1is" ::: "memory");
	} else {
		dsb(ishst);
		for (u64 va = start & ~(SZ_4K - 1); va < end; va += SZ_4K)
			__asm__ __volatile__("tlbi vaale1is, %0" ::"r"(va >> 12) : "memory");
	}
	dsb(ish);
	isb();
}

void __create_pgd_mapping(u64 *pgdir, phys_addr_t phys, u64 virt, u64 size, u64 prot,
			  pgtable_alloc_t alloc, int flags)
{
	create_pgd_mapping_with(&fixmap_windows, pgdir, phys, virt, size, prot, alloc, flags);
}

void __set_fixmap(unsigned idx, phys_addr_t phys, u64 prot)
{
	BUG_ON(idx <= FIX_HOLE || idx >= __end_of_fixed_addresses);
	u64 va = fix_to_virt(idx);
	u64 *ptep = fixmap_pte(va);
	if (prot) {
		WRITE_ONCE(*ptep, (phys & PTE_ADDR_MASK) | prot);
		publish_entry();
	} else {
		WRITE_ONCE(*ptep, 0);
		flush_tlb_kernel_range(va, va + SZ_4K);
	}
}

u64 set_fixmap_offset(unsigned idx, phys_addr_t phys, u64 prot)
{
	__set_fixmap(idx, phys, prot);
	return fix_to_virt(idx) + (phys & (SZ_4K - 1));
}

void early_fixmap_init()
{
	u64 addr = FIXADDR_START;
	u64 *pgdp = &init_mm_pgd[pgd_index(addr)];
	if (!READ_ONCE(*pgdp))
		WRITE_ONCE(*pgdp, __pa_symbol(bm_pmd) | PMD_TYPE_TABLE | PMD_TABLE_UXN);
	u64 *pmdp = &bm_pmd[pmd_index(addr)];
	if (!READ_ONCE(*pmdp))
		WRITE_ONCE(*pmdp, __pa_symbol(bm_pte) | PMD_TYPE_TABLE | PMD_TABLE_UXN);
	publish_entry();
}

void *fixmap_remap_fdt(phys_addr_t dt_phys, int *size, u64 prot)
{
	if (!dt_phys || dt_phys % 8)
		return nullptr;
	u64 dt_virt_base = fix_to_virt(FIX_FDT);
	u64 offset = dt_phys % SZ_2M;
	phys_addr_t window = dt_phys & ~(SZ_2M - 1);
	void *dt_virt = (void *)(dt_virt_base + offset);

	__create_pgd_mapping(init_mm_pgd, window, dt_virt_base, SZ_2M, prot, nullptr,
			     MAP_FLAG_NO_CONT);
	flush_tlb_kernel_range(dt_virt_base, dt_virt_base + SZ_2M);
	if (fdt_magic(dt_virt) != FDT_MAGIC)
		return nullptr;
	*size = fdt_totalsize(dt_virt);
	if ((u64)*size > MAX_FDT_SIZE)
		return nullptr;
	if (offset + *size > SZ_2M) {
		u64 len = (offset + *size + SZ_2M - 1) & ~(SZ_2M - 1);
		__create_pgd_mapping(init_mm_pgd, window, dt_virt_base, len, prot, nullptr,
				     MAP_FLAG_NO_CONT);
		flush_tlb_kernel_range(dt_virt_base, dt_virt_base + len);
	}
	return dt_virt;
}

asmlinkage void early_fdt_map(u64 dt_phys)
{
	int size;
	early_fixmap_init();
	early_fdt_ptr = fixmap_remap_fdt(dt_phys, &size, PROT_KERNEL_RW);
}

void *get_early_fdt_ptr()
{
	return early_fdt_ptr;
}

phys_addr_t early_pgtable_alloc(int shift)
{
	(void)shift;
	phys_addr_t pa = memblock_phys_alloc_range(SZ_4K, SZ_4K, 0, MEMBLOCK_ALLOC_NOLEAKTRACE);
	if (!pa)
		panic("Failed to allocate page table page");
	// Not in the linear map yet: zero it through a window.
	void *p = (void *)set_fixmap_offset(FIX_PTE, pa, PROT_KERNEL_RW);
	memset(p, 0, SZ_4K);
	clear_fixmap(FIX_PTE);
	return pa;
}

void cpu_replace_ttbr1(u64 *pgdp)
{
	// TTBR1 is briefly empty: switch from the ID map.
	write_sysreg(__pa_symbol(idmap_tables), ttbr0_el1);
	isb();
	local_flush_tlb_all();
	auto replace = (void (*)(unsigned long))__pa_symbol(idmap_cpu_replace_ttbr1);
	replace(__pa_symbol(pgdp));
	write_sysreg(__pa_symbol(reserved_tables), ttbr0_el1);
	isb();
	local_flush_tlb_all();
}

namespace {

void map_kernel_segment(u64 *pgdp, void *va_start, void *va_end, u64 prot, int flags)
{
	phys_addr_t pa_start = __pa_symbol(va_start);
	u64 size = (u64)va_end - (u64)va_start;
	BUG_ON((pa_start | size) & (SZ_4K - 1));
	__create_pgd_mapping(pgdp, pa_start, (u64)va_start, size, prot, early_pgtable_alloc, flags);
}

void map_kernel(u64 *pgdp)
{
	// Read-only data protection is on; branch-target guards are left off
	// because the image carries no landing pads.
	u64 text_prot = PROT_KERNEL_ROX;
	map_kernel_segment(pgdp, _stext, _etext, text_prot, 0);
	map_kernel_segment(pgdp, __start_rodata, __inittext_begin, PROT_KERNEL_RW, MAP_FLAG_NO_CONT);
	map_kernel_segment(pgdp, __inittext_begin, __inittext_end, text_prot, 0);
	map_kernel_segment(pgdp, __initdata_begin, __initdata_end, PROT_KERNEL_RW, 0);
	// The boot stack's guard, right below it, stays unmapped: an overflow
	// faults instead of overwriting the data below.
	map_kernel_segment(pgdp, _data, __init_stack_guard, PROT_KERNEL_RW, 0);
	map_kernel_segment(pgdp, init_stack, _end, PROT_KERNEL_RW, 0);

	// The fixed map comes along from the boot tables.
	unsigned idx = pgd_index(FIXADDR_START);
	BUG_ON(READ_ONCE(pgdp[idx]));
	WRITE_ONCE(pgdp[idx], READ_ONCE(init_tables[idx]));
	publish_entry();
}

void map_mem(u64 *pgdp)
{
	phys_addr_t kernel_start = __pa_symbol(_stext);
	phys_addr_t kernel_end = __pa_symbol(__init_begin);
	int flags = MAP_FLAG_NO_BLOCKS | MAP_FLAG_NO_CONT | MAP_FLAG_NO_EXEC;

	// The image's text and read-only data get their own alias below.
	memblock_mark_nomap(kernel_start, kernel_end - kernel_start);
	phys_addr_t start, end;
	u64 i;
	for_each_mem_range(i, &start, &end) {
		if (start >= end)
			break;
		__create_pgd_mapping(pgdp, start, (u64)__va(start), end - start,
				     PROT_KERNEL_RW_TAGGED, early_pgtable_alloc, flags);
	}
	__create_pgd_mapping(pgdp, kernel_start, (u64)__va(kernel_start), kernel_end - kernel_start,
			     PROT_KERNEL_RW, early_pgtable_alloc, MAP_FLAG_NO_CONT);
	memblock_clear_nomap(kernel_start, kernel_end - kernel_start);
}

// The image lies inside the vmalloc range: keep its addresses out of the
// areas handed out.
constinit vm_struct kernel_image_vm = {};

void declare_kernel_vmas()
{
	u64 start = (u64)_text & ~(SZ_4K - 1);
	u64 end = ((u64)_end + SZ_4K - 1) & ~(SZ_4K - 1);
	kernel_image_vm.addr = (void *)start;
	kernel_image_vm.size = end - start;
	kernel_image_vm.flags = VMAREA_MAP | VMAREA_NO_GUARD;
	kernel_image_vm.caller = (const void *)&paging_init;
	vm_area_add_early(&kernel_image_vm);
}

} // namespace

void paging_init()
{
	u64 *pgdp = (u64 *)set_fixmap_offset(FIX_PGD, __pa_symbol(kernel_top_table), PROT_KERNEL_RW);
	memset(pgdp, 0, SZ_4K);
	map_kernel(pgdp);
	map_mem(pgdp);
	clear_fixmap(FIX_PGD);

	cpu_replace_ttbr1(kernel_top_table);
	init_mm_pgd = kernel_top_table;

	memblock_free(__pa_symbol(init_tables), INIT_TABLES_SIZE);
	memblock_allow_resize();
	declare_kernel_vmas();
}

// The memory map in 2 MiB blocks: a section's descriptors fill one exactly.
int vmemmap_populate(unsigned long start, unsigned long end, int node)
{
	for (unsigned long addr = start & ~(SZ_2M - 1); addr < end; addr += SZ_2M) {
		void *p = vmemmap_alloc_block_buf(SZ_2M, node);
		if (!p)
			return -ENOMEM;
		__create_pgd_mapping(init_mm_pgd, __pa((u64)p), addr, SZ_2M, PROT_KERNEL_RW,
				     early_pgtable_alloc, MAP_FLAG_NO_CONT | MAP_FLAG_NO_EXEC);
	}
	return 0;
}

} // namespace zorka
