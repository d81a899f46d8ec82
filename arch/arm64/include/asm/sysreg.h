// System registers and their fields used across the architecture code.
#pragma once

#define CurrentEL_EL1		(1 << 2)
#define CurrentEL_EL2		(2 << 2)

#define HCR_RW			(1UL << 31)

/* MAIR_EL1 attribute indices and encodings. */
#define MT_NORMAL		0
#define MT_NORMAL_TAGGED	1
#define MT_NORMAL_NC		2
#define MT_DEVICE_nGnRnE	3
#define MT_DEVICE_nGnRE		4
#define MAIR_ATTR_NORMAL	0xff
#define MAIR_ATTR_NORMAL_TAGGED	0xf0
#define MAIR_ATTR_NORMAL_NC	0x44
#define MAIR_ATTR_DEVICE_nGnRnE	0x00
#define MAIR_ATTR_DEVICE_nGnRE	0x04
#define MAIR_EL1_SET						\
	((MAIR_ATTR_NORMAL << (8 * MT_NORMAL)) |		\
	 (MAIR_ATTR_NORMAL_TAGGED << (8 * MT_NORMAL_TAGGED)) |	\
	 (MAIR_ATTR_NORMAL_NC << (8 * MT_NORMAL_NC)) |		\
	 (MAIR_ATTR_DEVICE_nGnRnE << (8 * MT_DEVICE_nGnRnE)) |	\
	 (MAIR_ATTR_DEVICE_nGnRE << (8 * MT_DEVICE_nGnRE)))

/* SCTLR_EL1: reserved-one bits, MMU and caches. */
#define SCTLR_EL1_RES1		((1 << 11) | (1 << 20) | (1 << 22) | (1 << 23) | (1 << 28) | (1 << 29))
#define SCTLR_ELx_M		(1 << 0)
#define SCTLR_ELx_C		(1 << 2)
#define SCTLR_ELx_SA		(1 << 3)
#define SCTLR_ELx_I		(1 << 12)

/* ESR_ELx exception class. */
#define ESR_ELx_EC_SHIFT	26
#define ESR_ELx_EC_MASK		0x3f

#ifndef __ASSEMBLY__
#include <zorka/types.h>

#define read_sysreg(r) ({						\
	::zorka::u64 __val;						\
	__asm__ __volatile__("mrs %0, " #r : "=r"(__val));		\
	__val;								\
})

#define write_sysreg(v, r) do {						\
	::zorka::u64 __val = (::zorka::u64)(v);				\
	__asm__ __volatile__("msr " #r ", %x0" : : "rZ"(__val));	\
} while (0)

#define isb() __asm__ __volatile__("isb" : : : "memory")
#define dsb(opt) __asm__ __volatile__("dsb " #opt : : : "memory")
#endif
