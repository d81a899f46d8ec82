// The table walk that creates kernel mappings: one routine, a step per
// level, choosing 1 GiB and 2 MiB blocks and contiguous runs where the
// addresses allow.
#include <asm/mmu.h>
#include <zorka/bug.h>
#include <zorka/compiler.h>

namespace zorka {

namespace {

constexpr u64 PUD_MASK = ~(PUD_SIZE - 1);
constexpr u64 PMD_MASK = ~(PMD_SIZE - 1);
constexpr u64 CONT_PMD_MASK = ~(CONT_PMD_SIZE - 1);
constexpr u64 CONT_PTE_MASK = ~(CONT_PTE_SIZE - 1);

struct walk {
	const pgtable_window_ops *ops;
	pgtable_alloc_t alloc;
	int flags;
};

u64 next_boundary(u64 addr, u64 end, u64 size)
{
	u64 next = (addr + size) & ~(size - 1);
	return next - 1 < end - 1 ? next : end;
}

bool is_table(u64 entry)
{
	return (entry & PMD_TYPE_MASK) == PMD_TYPE_TABLE;
}

bool is_block(u64 entry)
{
	return (entry & PMD_TYPE_MASK) == PMD_TYPE_SECT;
}

u64 block_prot(u64 prot)
{
	return (prot & ~PTE_TABLE_BIT) | PMD_TYPE_SECT;
}

void set_entry(const walk &w, u64 *p, u64 val)
{
	WRITE_ONCE(*p, val);
	if (val & PTE_VALID)
		w.ops->publish();
}

// A new next-level table: execute-never for user code always, for the
// kernel too when the mapping asks.
u64 new_table(const walk &w, int shift)
{
	BUG_ON(!w.alloc);
	phys_addr_t pa = w.alloc(shift);
	u64 desc = (pa & PTE_ADDR_MASK) | PMD_TYPE_TABLE | PMD_TABLE_UXN;
	if (w.flags & MAP_FLAG_NO_EXEC)
		desc |= PMD_TABLE_PXN;
	return desc;
}

void init_pte(const walk &w, u64 *ptep, u64 addr, u64 end, phys_addr_t phys, u64 prot)
{
	do {
		u64 *p = &ptep[pte_index(addr)];
		u64 old = READ_ONCE(*p);
		u64 val = (phys & PTE_ADDR_MASK) | prot;
		set_entry(w, p, val);
		BUG_ON(!pgattr_change_is_safe(old, READ_ONCE(*p)));
		phys += SZ_4K;
		addr += SZ_4K;
	} while (addr != end);
}

void alloc_init_cont_pte(const walk &w, u64 *pmdp, u64 addr, u64 end, phys_addr_t phys, u64 prot)
{
	u64 pmd = READ_ONCE(*pmdp);
	BUG_ON(is_block(pmd));
	if (!pmd) {
		set_entry(w, pmdp, new_table(w, 12));
		pmd = READ_ONCE(*pmdp);
	}
	BUG_ON(!is_table(pmd));
	u64 *ptep = w.ops->map(PGT_WINDOW_PTE, pmd & PTE_ADDR_MASK);
	do {
		u64 next = next_boundary(addr, end, CONT_PTE_SIZE);
		u64 p = prot;
		if (((addr | next | phys) & ~CONT_PTE_MASK) == 0 && !(w.flags & MAP_FLAG_NO_CONT))
			p |= PTE_CONT;
		init_pte(w, ptep, addr, next, phys, p);
		phys += next - addr;
		addr = next;
	} while (addr != end);
	w.ops->unmap(PGT_WINDOW_PTE);
}

void init_pmd(const walk &w, u64 *pmdp, u64 addr, u64 end, phys_addr_t phys, u64 prot)
{
	do {
		u64 next = next_boundary(addr, end, PMD_SIZE);
		u64 *p = &pmdp[pmd_index(addr)];
		u64 old = READ_ONCE(*p);
		if (((addr | next | phys) & ~PMD_MASK) == 0 && !(w.flags & MAP_FLAG_NO_BLOCKS)) {
			set_entry(w, p, (phys & PTE_ADDR_MASK) | block_prot(prot));
			BUG_ON(!pgattr_change_is_safe(old, READ_ONCE(*p)));
		} else {
			// The run's contiguous hint belongs to blocks; pages choose their own.
			alloc_init_cont_pte(w, p, addr, next, phys, prot & ~PTE_CONT);
			BUG_ON(old && old != READ_ONCE(*p));
		}
		phys += next - addr;
		addr = next;
	} while (addr != end);
}

void alloc_init_cont_pmd(const walk &w, u64 *pudp, u64 addr, u64 end, phys_addr_t phys, u64 prot)
{
	u64 pud = READ_ONCE(*pudp);
	BUG_ON(is_block(pud));
	if (!pud) {
		set_entry(w, pudp, new_table(w, PMD_SHIFT));
		pud = READ_ONCE(*pudp);
	}
	BUG_ON(!is_table(pud));
	u64 *pmdp = w.ops->map(PGT_WINDOW_PMD, pud & PTE_ADDR_MASK);
	do {
		u64 next = next_boundary(addr, end, CONT_PMD_SIZE);
		u64 p = prot;
		if (((addr | next | phys) & ~CONT_PMD_MASK) == 0 && !(w.flags & MAP_FLAG_NO_CONT))
			p |= PTE_CONT;
		init_pmd(w, pmdp, addr, next, phys, p);
		phys += next - addr;
		addr = next;
	} while (addr != end);
	w.ops->unmap(PGT_WINDOW_PMD);
}

} // namespace

bool pgattr_change_is_safe(u64 old, u64 new_)
{
	u64 mask = PTE_PXN | PTE_RDONLY | PTE_WRITE | PTE_NG;
	if (old == 0 || new_ == 0)
		return true;
	if ((old | new_) & PTE_CONT)
		return false;
	if ((old & PTE_NG) && !(new_ & PTE_NG))
		return false;
	// Normal and normal-tagged memory may swap in place.
	auto normal = [](u64 e) {
		u64 idx = (e & PTE_ATTRINDX_MASK) >> 2;
		return idx == 0 || idx == 1;
	};
	if (normal(old) && normal(new_))
		mask |= PTE_ATTRINDX_MASK;
	return ((old ^ new_) & ~mask) == 0;
}

void create_pgd_mapping_with(const pgtable_window_ops *ops, u64 *pgdir, phys_addr_t phys,
			     u64 virt, u64 size, u64 prot, pgtable_alloc_t alloc, int flags)
{
	// Physical and virtual addresses must agree within the page.
	BUG_ON((phys ^ virt) & (SZ_4K - 1));
	walk w = {ops, alloc, flags};
	phys &= ~(SZ_4K - 1);
	u64 addr = virt & ~(SZ_4K - 1);
	u64 end = (virt + size + SZ_4K - 1) & ~(SZ_4K - 1);
	if (addr == end)
		return;
	do {
		u64 next = next_boundary(addr, end, PUD_SIZE);
		u64 *p = &pgdir[pgd_index(addr)];
		u64 old = READ_ONCE(*p);
		if (((addr | next | phys) & ~PUD_MASK) == 0 && !(flags & MAP_FLAG_NO_BLOCKS)) {
			set_entry(w, p, (phys & PTE_ADDR_MASK) | block_prot(prot));
			BUG_ON(!pgattr_change_is_safe(old, READ_ONCE(*p)));
		} else {
			alloc_init_cont_pmd(w, p, addr, next, phys, prot);
			BUG_ON(old && old != READ_ONCE(*p));
		}
		phys += next - addr;
		addr = next;
	} while (addr != end);
}

} // namespace zorka
