// Building the kernel's translation tables.
#pragma once

#include <asm/pgtable-hwdef.h>
#include <zorka/types.h>

namespace zorka {

constexpr int MAP_FLAG_NO_BLOCKS = 1 << 0;	// pages only
constexpr int MAP_FLAG_NO_CONT = 1 << 1;	// no contiguous hints
constexpr int MAP_FLAG_NO_EXEC = 1 << 2;	// new tables are privileged execute-never

// Returns the physical address of a zeroed table page for the level whose
// entries map 1 << shift bytes.
using pgtable_alloc_t = phys_addr_t (*)(int shift);

// How the walk reaches a next-level table by its physical address: through
// a temporary window in the kernel (so table pages need not be in the
// linear map), through plain memory in host tests.
enum pgtable_window : int { PGT_WINDOW_PMD = 0, PGT_WINDOW_PTE = 1 };
struct pgtable_window_ops {
	u64 *(*map)(pgtable_window w, phys_addr_t table);
	void (*unmap)(pgtable_window w);
	// After writing a valid entry: make it visible to the table walker.
	void (*publish)();
};

// Maps [virt, virt + size) to phys with prot into the top-level table
// `pgdir`, with blocks and contiguous hints where alignment allows.
void create_pgd_mapping_with(const pgtable_window_ops *ops, u64 *pgdir, phys_addr_t phys,
			     u64 virt, u64 size, u64 prot, pgtable_alloc_t alloc, int flags);

// Whether a live entry may change from `old` to `new_` without a
// break-before-make sequence.
bool pgattr_change_is_safe(u64 old, u64 new_);

constexpr unsigned pgd_index(u64 va) { return (va >> PGDIR_SHIFT) & (PTRS_PER_PTE - 1); }
constexpr unsigned pmd_index(u64 va) { return (va >> PMD_SHIFT) & (PTRS_PER_PTE - 1); }
constexpr unsigned pte_index(u64 va) { return (va >> 12) & (PTRS_PER_PTE - 1); }

#ifndef ZORKA_HOST
// The kernel's own walks: tables through the FIX_PMD / FIX_PTE windows.
void __create_pgd_mapping(u64 *pgdir, phys_addr_t phys, u64 virt, u64 size, u64 prot,
			  pgtable_alloc_t alloc, int flags);
phys_addr_t early_pgtable_alloc(int shift);
void cpu_replace_ttbr1(u64 *pgdp);
void flush_tlb_kernel_range(u64 start, u64 end);
void local_flush_tlb_all();
extern u64 *init_mm_pgd;
#endif

extern "C" {
extern u64 idmap_tables[];
extern u64 init_tables[];
extern u64 reserved_tables[];
extern u64 kernel_top_table[];
}

} // namespace zorka
