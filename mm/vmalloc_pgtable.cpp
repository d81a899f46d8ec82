// The kernel page tables of the vmalloc range: filling a range with pages,
// clearing it, and finding the page behind an address. Three levels: 1 GiB
// top-level entries, 2 MiB middle entries, 4 KiB pages.
// The memory headers first: the table definitions below name a shift that
// they also define.
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/gfp.h>
#include <zorka/mm.h>
#include <zorka/spinlock.h>
#include <zorka/sparse.h>
#include <zorka/vmalloc.h>

#include <asm/memory.h>
#include <asm/mmu.h>
#include <asm/pgtable-hwdef.h>
#include <asm/sysreg.h>

namespace zorka {

namespace {

// Serialises installing new intermediate tables.
constinit DEFINE_SPINLOCK(vmalloc_table_lock);

inline bool entry_is_table(u64 e) { return (e & PMD_TYPE_MASK) == PMD_TYPE_TABLE; }
inline bool entry_is_block(u64 e) { return (e & PMD_TYPE_MASK) == PMD_TYPE_SECT; }
inline u64 *table_va(u64 e) { return (u64 *)__va(e & PTE_ADDR_MASK); }

// The next-level table under *entry, made when missing; NULL without memory.
u64 *table_alloc_under(u64 *entry)
{
	u64 e = READ_ONCE(*entry);
	if (entry_is_table(e))
		return table_va(e);
	page *p = alloc_page(GFP_KERNEL | __GFP_ZERO);
	if (!p)
		return nullptr;
	phys_addr_t pa = page_to_pfn(p) << 12;
	spin_lock(&vmalloc_table_lock);
	e = READ_ONCE(*entry);
	if (!entry_is_table(e)) {
		dsb(ishst);	// the zeroed table before the entry pointing at it
		WRITE_ONCE(*entry, pa | PMD_TYPE_TABLE | PMD_TABLE_UXN);
		e = pa | PMD_TYPE_TABLE;
		p = nullptr;
	}
	spin_unlock(&vmalloc_table_lock);
	if (p)
		__free_pages(p, 0);
	return table_va(e);
}

} // namespace

int vmap_pages_range_noflush(unsigned long start, unsigned long end, u64 prot, page **pages,
			     unsigned int page_shift)
{
	WARN_ON(page_shift < 12);
	BUG_ON(start >= end);
	unsigned long addr = start;
	unsigned int i = 0;
	int err = 0;
	while (addr < end) {
		u64 *pmd = table_alloc_under(&init_mm_pgd[pgd_index(addr)]);
		if (!pmd) {
			err = -ENOMEM;
			break;
		}
		u64 *pte = table_alloc_under(&pmd[pmd_index(addr)]);
		if (!pte) {
			err = -ENOMEM;
			break;
		}
		unsigned long next = (addr + PMD_SIZE) & ~(PMD_SIZE - 1);
		if (next > end || next == 0)
			next = end;
		for (; addr < next; addr += SZ_4K, i++) {
			u64 *ptep = &pte[pte_index(addr)];
			if (WARN_ON(READ_ONCE(*ptep))) {
				err = -EBUSY;
				goto out;
			}
			page *p = pages[i];
			if (WARN_ON(!p)) {
				err = -ENOMEM;
				goto out;
			}
			WRITE_ONCE(*ptep, (page_to_pfn(p) << 12) | prot);
		}
	}
out:
	dsb(ishst);
	isb();
	return err;
}

void vunmap_range_noflush(unsigned long start, unsigned long end)
{
	BUG_ON(start >= end);
	unsigned long addr = start;
	while (addr < end) {
		u64 *pgdp = &init_mm_pgd[pgd_index(addr)];
		u64 pgd = READ_ONCE(*pgdp);
		unsigned long next = (addr + PUD_SIZE) & ~(PUD_SIZE - 1);
		if (next > end || next == 0)
			next = end;
		if (!entry_is_table(pgd)) {
			if (entry_is_block(pgd))
				WRITE_ONCE(*pgdp, 0);
			addr = next;
			continue;
		}
		u64 *pmd = table_va(pgd);
		while (addr < next) {
			u64 *pmdp = &pmd[pmd_index(addr)];
			u64 e = READ_ONCE(*pmdp);
			unsigned long pnext = (addr + PMD_SIZE) & ~(PMD_SIZE - 1);
			if (pnext > next || pnext == 0)
				pnext = next;
			if (entry_is_table(e)) {
				u64 *pte = table_va(e);
				for (; addr < pnext; addr += SZ_4K)
					WRITE_ONCE(pte[pte_index(addr)], 0);
			} else {
				if (entry_is_block(e))
					WRITE_ONCE(*pmdp, 0);
				addr = pnext;
			}
		}
	}
	dsb(ishst);
}

void vmalloc_flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	flush_tlb_kernel_range(start, end);
}

void vunmap_range(unsigned long start, unsigned long end)
{
	vunmap_range_noflush(start, end);
	vmalloc_flush_tlb_kernel_range(start, end);
}

page *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = (unsigned long)vmalloc_addr;
	u64 pgd = READ_ONCE(init_mm_pgd[pgd_index(addr)]);
	if (!pgd)
		return nullptr;
	if (entry_is_block(pgd))
		return pfn_to_page(((pgd & PTE_ADDR_MASK) + (addr & (PUD_SIZE - 1))) >> 12);
	if (WARN_ON_ONCE(!entry_is_table(pgd)))
		return nullptr;
	u64 pmd = READ_ONCE(table_va(pgd)[pmd_index(addr)]);
	if (!pmd)
		return nullptr;
	if (entry_is_block(pmd))
		return pfn_to_page(((pmd & PTE_ADDR_MASK) + (addr & (PMD_SIZE - 1))) >> 12);
	if (WARN_ON_ONCE(!entry_is_table(pmd)))
		return nullptr;
	u64 pte = READ_ONCE(table_va(pmd)[pte_index(addr)]);
	if (!(pte & PTE_VALID))
		return nullptr;
	return pfn_to_page((pte & PTE_ADDR_MASK) >> 12);
}

unsigned long vmalloc_to_pfn(const void *addr)
{
	page *p = vmalloc_to_page(addr);
	return p ? page_to_pfn(p) : 0;
}

} // namespace zorka
