// Test-only user mapping: three levels of tables (39-bit user range, 4 KiB
// granule) for a few pages at test_user_pages::BASE.
#include <asm/mmu.h>
#include <asm/memory.h>
#include <asm/pgtable-hwdef.h>
#include <asm/sysreg.h>
#include <asm/boot.h>
#include <zorka/gfp.h>
#include <zorka/sched.h>
#include <zorka/test_user_pages.h>

namespace zorka {

namespace {

constexpr u64 PROT_USER_RW = PTE_TYPE_PAGE | PTE_AF | PTE_SHARED | PTE_USER | PTE_NG | PTE_PXN |
			     PTE_UXN | PTE_ATTRINDX(MT_NORMAL);

} // namespace

test_user_pages::test_user_pages(unsigned npages) : npages_(npages)
{
	if (npages == 0 || npages > MAX_PAGES || (BASE >> 21) != ((BASE + npages * 4096UL) >> 21))
		return;
	for (auto &t : tables_)
		if (!(t = get_zeroed_page(GFP_KERNEL)))
			return;
	for (unsigned i = 0; i < npages; i++)
		if (!(pages_[i] = get_zeroed_page(GFP_KERNEL)))
			return;
	auto *pgd = (u64 *)tables_[0], *pmd = (u64 *)tables_[1], *pte = (u64 *)tables_[2];
	pgd[(BASE >> 30) & 511] = __pa(tables_[1]) | PMD_TYPE_TABLE;
	pmd[(BASE >> 21) & 511] = __pa(tables_[2]) | PMD_TYPE_TABLE;
	for (unsigned i = 0; i < npages; i++)
		pte[((BASE >> 12) & 511) + i] = __pa(pages_[i]) | PROT_USER_RW;
	dsb(ishst);

	// The user range is 2^39 bytes whatever the kernel's own size.
	saved_tcr_ = read_sysreg(tcr_el1);
	write_sysreg((saved_tcr_ & ~(u64)TCR_T0SZ_MASK) | (64 - 39), tcr_el1);
	saved_ttbr0_ = current->thread_info.ttbr0;
	current->thread_info.ttbr0 = __pa(tables_[0]);
	write_sysreg(__pa(tables_[0]), ttbr0_el1);
	isb();
	local_flush_tlb_all();
	start_ = BASE;
	ok_ = true;
}

test_user_pages::~test_user_pages()
{
	if (ok_) {
		write_sysreg(__pa_symbol(reserved_tables), ttbr0_el1);
		write_sysreg(saved_tcr_, tcr_el1);
		isb();
		local_flush_tlb_all();
		current->thread_info.ttbr0 = saved_ttbr0_;
	}
	for (unsigned long p : pages_)
		if (p)
			free_page(p);
	for (unsigned long t : tables_)
		if (t)
			free_page(t);
}

} // namespace zorka
