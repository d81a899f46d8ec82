// Short-lived boot-time mappings of physical memory and device registers,
// from a fixed window of the fixed-address map: 7 slots of up to 64 pages.
// A mapping is released with the same address and size it was made with.
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr int FIX_BTMAPS_SLOTS = 7;
constexpr int NR_FIX_BTMAPS = 64;

void early_ioremap_setup();
void *early_ioremap(phys_addr_t phys_addr, unsigned long size);
void *early_memremap(phys_addr_t phys_addr, unsigned long size);
void *early_memremap_ro(phys_addr_t phys_addr, unsigned long size);
void *early_memremap_prot(phys_addr_t phys_addr, unsigned long size, unsigned long prot_val);
void early_iounmap(void *addr, unsigned long size);
void early_memunmap(void *addr, unsigned long size);
void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size);

} // namespace zorka
