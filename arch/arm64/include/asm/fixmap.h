// Fixed virtual addresses, counted down from FIXADDR_TOP one page a slot.
#pragma once

#include <asm/memory.h>
#include <zorka/types.h>

namespace zorka {

enum fixed_addresses : unsigned {
	FIX_HOLE = 0,
	FIX_FDT_END = 1,
	FIX_FDT = 1024,
	FIX_EARLYCON_MEM_BASE = 1025,
	FIX_TEXT_POKE0 = 1026,
	FIX_ENTRY_TRAMP_TEXT3 = 1027,
	FIX_ENTRY_TRAMP_TEXT2 = 1028,
	FIX_ENTRY_TRAMP_TEXT1 = 1029,
	FIX_ENTRY_TRAMP_DATA = 1030,
	__end_of_permanent_fixed_addresses = 1031,
	FIX_BTMAP_END = 1031,
	FIX_BTMAP_BEGIN = 1478,
	FIX_PTE = 1479,
	FIX_PMD = 1480,
	FIX_PUD = 1481,
	FIX_PGD = 1482,
	__end_of_fixed_addresses = 1483,
};

// The device tree's window: FIX_FDT_END .. FIX_FDT, 4 MiB.
constexpr u64 MAX_FDT_SIZE = SZ_2M;

constexpr u64 fix_to_virt(unsigned idx) { return FIXADDR_TOP - ((u64)idx << 12); }
constexpr u64 FIXADDR_START = fix_to_virt(__end_of_fixed_addresses - 1);

static_assert((fix_to_virt(FIX_FDT) & (SZ_2M - 1)) == 0, "device-tree window is 2 MiB aligned");
static_assert(fix_to_virt(FIX_BTMAP_BEGIN) >> 21 == fix_to_virt(FIX_BTMAP_END) >> 21);
static_assert(fix_to_virt(FIX_PGD) >> 21 == fix_to_virt(FIX_EARLYCON_MEM_BASE) >> 21,
	      "one last-level table holds every page-sized slot");

void early_fixmap_init();
void __set_fixmap(unsigned idx, phys_addr_t phys, u64 prot);
// Maps `phys` at `idx` and returns the virtual address of `phys` itself.
u64 set_fixmap_offset(unsigned idx, phys_addr_t phys, u64 prot);
inline void clear_fixmap(unsigned idx) { __set_fixmap(idx, 0, 0); }
void *fixmap_remap_fdt(phys_addr_t dt_phys, int *size, u64 prot);

} // namespace zorka
