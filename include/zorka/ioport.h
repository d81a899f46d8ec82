// Resources: ranges of memory or I/O port space a device decodes.
//
// First form: the record and its flags; the resource tree comes with the
// kernel-services work.
#pragma once

#include <zorka/types.h>

namespace zorka {

using resource_size_t = phys_addr_t;

struct resource {
	resource_size_t start;
	resource_size_t end;
	const char *name;
	unsigned long flags;
	unsigned long desc;
	resource *parent, *sibling, *child;
};

constexpr unsigned long IORESOURCE_BITS = 0x000000ff;
constexpr unsigned long IORESOURCE_TYPE_BITS = 0x00001f00;
constexpr unsigned long IORESOURCE_IO = 0x00000100;
constexpr unsigned long IORESOURCE_MEM = 0x00000200;
constexpr unsigned long IORESOURCE_REG = 0x00000300;
constexpr unsigned long IORESOURCE_IRQ = 0x00000400;
constexpr unsigned long IORESOURCE_DMA = 0x00000800;
constexpr unsigned long IORESOURCE_BUS = 0x00001000;
constexpr unsigned long IORESOURCE_PREFETCH = 0x00002000;
constexpr unsigned long IORESOURCE_SIZEALIGN = 0x00040000;
constexpr unsigned long IORESOURCE_STARTALIGN = 0x00080000;
constexpr unsigned long IORESOURCE_MEM_64 = 0x00100000;
constexpr unsigned long IORESOURCE_WINDOW = 0x00200000;
constexpr unsigned long IORESOURCE_MUXED = 0x00400000;
constexpr unsigned long IORESOURCE_SYSRAM = 0x01000000;
constexpr unsigned long IORESOURCE_EXCLUSIVE = 0x08000000;
constexpr unsigned long IORESOURCE_DISABLED = 0x10000000;
constexpr unsigned long IORESOURCE_UNSET = 0x20000000;
constexpr unsigned long IORESOURCE_BUSY = 0x80000000;

inline resource_size_t resource_size(const resource *res)
{
	return res->end - res->start + 1;
}

inline unsigned long resource_type(const resource *res)
{
	return res->flags & IORESOURCE_TYPE_BITS;
}

} // namespace zorka
