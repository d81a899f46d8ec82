// The kernel's virtual address layout: 4 KiB pages, 39-bit addresses,
// three levels of tables. Shared by C++ and assembly.
#pragma once

#ifdef __ASSEMBLY__
#define _AC(x, y)	x
#else
#define _AC(x, y)	x##y
#endif
#define UL(x)		_AC(x, UL)

#define VA_BITS			39
#define SZ_4K			UL(0x1000)
#define SZ_64K			UL(0x10000)
#define SZ_2M			UL(0x200000)
#define SZ_32M			UL(0x2000000)
#define SZ_128M			UL(0x8000000)
#define SZ_1G			UL(0x40000000)

// Linear map: the lower half of the kernel's address space.
#define PAGE_OFFSET		UL(0xffffff8000000000)
#define LINEAR_REGION_SIZE	(UL(1) << (VA_BITS - 1))
// Modules, then the image at its link address, at the start of the upper half.
#define MODULES_VADDR		UL(0xffffffc000000000)
#define MODULES_VSIZE		SZ_128M
#define KIMAGE_VADDR		(MODULES_VADDR + MODULES_VSIZE)
#define FIXADDR_TOP		UL(0xfffffffdfe000000)
#define VMEMMAP_START		UL(0xfffffffe00000000)
#define VMEMMAP_END		UL(0xffffffff00000000)
// The 16 MiB window that port I/O goes through, with 8 MiB gaps on each side.
#define PCI_IO_SIZE		UL(0x1000000)
#define PCI_IO_END		(VMEMMAP_START - UL(0x800000))
#define PCI_IO_START		(PCI_IO_END - PCI_IO_SIZE)
#define PCI_IOBASE		PCI_IO_START

// The image is placed at a 2 MiB boundary; offsets below that are the loader's.
#define MIN_KIMG_ALIGN		SZ_2M
#define SEGMENT_ALIGN		SZ_64K
#define MEMSTART_ALIGN		SZ_1G
#define PHYS_MASK_SHIFT		48

#ifndef __ASSEMBLY__
#include <zorka/types.h>

namespace zorka {

static_assert(KIMAGE_VADDR == 0xffffffc008000000UL);
static_assert(FIXADDR_TOP == PCI_IO_START - 0x800000UL);

// Virtual minus physical address of the image, and the physical address
// that the start of the linear map stands for.
extern "C" u64 kimage_voffset;
extern "C" u64 kimage_vaddr;
extern s64 memstart_addr;

inline bool __is_lm_address(u64 va)
{
	return va - PAGE_OFFSET < LINEAR_REGION_SIZE;
}

inline phys_addr_t __pa_symbol_addr(u64 va) { return va - kimage_voffset; }
inline phys_addr_t __pa(u64 va)
{
	return __is_lm_address(va) ? (va - PAGE_OFFSET) + (u64)memstart_addr
				   : va - kimage_voffset;
}
inline void *__va(phys_addr_t pa)
{
	return (void *)((pa - (u64)memstart_addr) | PAGE_OFFSET);
}

} // namespace zorka

#define __pa_symbol(x) ::zorka::__pa_symbol_addr((::zorka::u64)(x))
#endif
