// Resources: ranges of memory or I/O port space a device decodes.
//
// First form: the record and its flags, and the least of the resource tree
// that region requests need (busy regions directly below a root).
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

constexpr unsigned long IORESOURCE_MEM_NONPOSTED = 1UL << 7; // a device-memory bit

struct device;

// The roots: I/O ports and memory.
extern resource ioport_resource;
extern resource iomem_resource;

// Reserves [start, start + n) as a busy region below parent; NULL when the
// range leaves parent, overlaps a region already there or memory is short.
[[nodiscard]] resource *__request_region(resource *parent, resource_size_t start, resource_size_t n,
					 const char *name, int flags);
void __release_region(resource *parent, resource_size_t start, resource_size_t n);
// Managed forms: the region is released with the device's resources.
[[nodiscard]] resource *__devm_request_region(device *dev, resource *parent, resource_size_t start,
					      resource_size_t n, const char *name);
void __devm_release_region(device *dev, resource *parent, resource_size_t start, resource_size_t n);

#define request_mem_region(start, n, name) \
	::zorka::__request_region(&::zorka::iomem_resource, (start), (n), (name), 0)
#define release_mem_region(start, n) ::zorka::__release_region(&::zorka::iomem_resource, (start), (n))
#define devm_request_mem_region(dev, start, n, name) \
	::zorka::__devm_request_region(dev, &::zorka::iomem_resource, (start), (n), (name))
#define devm_release_mem_region(dev, start, n) \
	::zorka::__devm_release_region(dev, &::zorka::iomem_resource, (start), (n))

} // namespace zorka
