// Arithmetic of the boot-time physical layout: where the linear map starts
// and how it is randomised.
#pragma once

#include <asm/memory.h>
#include <zorka/types.h>

namespace zorka {

// Physical address width for ID_AA64MMFR0_EL1.PARange.
constexpr unsigned id_aa64mmfr0_parange_to_phys_shift(unsigned parange)
{
	constexpr unsigned bits[] = {32, 36, 40, 42, 44, 48, 52};
	return parange < 7 ? bits[parange] : 48;
}

// Moves memstart down by a seed-chosen number of 1 GiB steps, leaving the
// physical address space inside the linear region.
constexpr s64 memstart_randomise(s64 memstart, u64 linear_region_size, unsigned parange,
				 u16 seed)
{
	s64 range = (s64)linear_region_size - (s64)(1UL << id_aa64mmfr0_parange_to_phys_shift(parange));
	if (seed && range >= (s64)MEMSTART_ALIGN)
		memstart -= (s64)MEMSTART_ALIGN * (((range / (s64)MEMSTART_ALIGN) * seed) >> 16);
	return memstart;
}

// Top of the DMA32 zone: all of memory when it starts above 4 GiB.
constexpr phys_addr_t max_zone_phys_dma32(phys_addr_t dram_start, phys_addr_t dram_end)
{
	constexpr phys_addr_t four_g = 1UL << 32;
	if (dram_start >= four_g)
		return dram_end;
	return dram_end < four_g ? dram_end : four_g;
}

} // namespace zorka
