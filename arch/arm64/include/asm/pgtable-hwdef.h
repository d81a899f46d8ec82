// Translation-table descriptors for the 4 KiB granule, three levels.
#pragma once

#include <asm/memory.h>

#define PAGE_SHIFT_		12
#define PMD_SHIFT		21
#define PUD_SHIFT		30
#define PGDIR_SHIFT		30
#define PTRS_PER_PTE		512
#define PMD_SIZE		(UL(1) << PMD_SHIFT)
#define PUD_SIZE		(UL(1) << PUD_SHIFT)
#define CONT_PTES		16
#define CONT_PMDS		16
#define CONT_PTE_SIZE		(CONT_PTES * SZ_4K)
#define CONT_PMD_SIZE		(CONT_PMDS * PMD_SIZE)

#define PTE_VALID		(UL(1) << 0)
#define PTE_TABLE_BIT		(UL(1) << 1)
#define PTE_TYPE_PAGE		(UL(3) << 0)
#define PMD_TYPE_TABLE		(UL(3) << 0)
#define PMD_TYPE_SECT		(UL(1) << 0)
#define PMD_TYPE_MASK		(UL(3) << 0)
#define PTE_ATTRINDX(t)		(UL(t) << 2)
#define PTE_ATTRINDX_MASK	(UL(7) << 2)
#define PTE_USER		(UL(1) << 6)
#define PTE_RDONLY		(UL(1) << 7)
#define PTE_SHARED		(UL(3) << 8)
#define PTE_AF			(UL(1) << 10)
#define PTE_NG			(UL(1) << 11)
#define PTE_GP			(UL(1) << 50)
#define PTE_DBM			(UL(1) << 51)
#define PTE_WRITE		PTE_DBM
#define PTE_CONT		(UL(1) << 52)
#define PTE_PXN			(UL(1) << 53)
#define PTE_UXN			(UL(1) << 54)
#define PTE_SWP_DIRTY		(UL(1) << 55)
#define PMD_TABLE_PXN		(UL(1) << 59)
#define PMD_TABLE_UXN		(UL(1) << 60)
#define PTE_ADDR_MASK		UL(0x0000fffffffff000)

// 2 MiB blocks of the boot tables: normal memory, inner shareable, accessed.
#define SWAPPER_BLOCK_FLAGS	0x701

#define PROT_KERNEL_RW		UL(0x0068000000000703)
#define PROT_KERNEL_RW_TAGGED	(PROT_KERNEL_RW | PTE_ATTRINDX(1))
#define PROT_KERNEL_RWX		UL(0x0048000000000703)
#define PROT_KERNEL_ROX		UL(0x0040000000000783)
#define PROT_KERNEL_RO		(PROT_KERNEL_RW | PTE_RDONLY)
#define PROT_DEVICE_nGnRE	(PTE_TYPE_PAGE | PTE_AF | PTE_SHARED | PTE_PXN | PTE_UXN | PTE_DBM | PTE_ATTRINDX(4))
#define PROT_DEVICE_nGnRnE	(PTE_TYPE_PAGE | PTE_AF | PTE_SHARED | PTE_PXN | PTE_UXN | PTE_DBM | PTE_ATTRINDX(3))
#define PROT_NORMAL_NC		(PTE_TYPE_PAGE | PTE_AF | PTE_SHARED | PTE_PXN | PTE_UXN | PTE_DBM | PTE_ATTRINDX(2))

#ifndef __ASSEMBLY__
#include <asm/sysreg.h>
static_assert(PROT_KERNEL_RW == (PTE_TYPE_PAGE | PTE_SHARED | PTE_AF | PTE_WRITE | PTE_PXN | PTE_UXN | PTE_ATTRINDX(MT_NORMAL)));
static_assert(PROT_KERNEL_RWX == (PROT_KERNEL_RW & ~PTE_PXN));
static_assert(PROT_KERNEL_ROX == (PTE_TYPE_PAGE | PTE_SHARED | PTE_AF | PTE_RDONLY | PTE_UXN));
static_assert(SWAPPER_BLOCK_FLAGS == (PMD_TYPE_SECT | PTE_SHARED | PTE_AF | PTE_ATTRINDX(MT_NORMAL)));
#endif
