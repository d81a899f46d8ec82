// Device-tree addresses: translation of "reg" through "ranges" up to CPU
// physical addresses, resources, range lists and the DMA offset map.
#pragma once

#include <zorka/ioport.h>
#include <zorka/of.h>

namespace zorka {

constexpr u64 OF_BAD_ADDR = ~(u64)0;

struct of_bus;

struct of_pci_range_parser {
	device_node *node;
	const of_bus *bus;
	const __be32 *range;
	const __be32 *end;
	int na;
	int ns;
	int pna;
	bool dma;
};

struct of_pci_range {
	union {
		u64 pci_addr;
		u64 bus_addr;
	};
	u64 cpu_addr;
	u64 size;
	u32 flags;
};

struct bus_dma_region {
	phys_addr_t cpu_start;
	u64 dma_start;
	u64 size;
	u64 offset;
};

u64 of_translate_address(device_node *np, const __be32 *addr);
u64 of_translate_dma_address(device_node *dev, const __be32 *in_addr);
const __be32 *__of_get_address(device_node *dev, int index, int bar_no, u64 *size,
			       unsigned int *flags);
inline const __be32 *of_get_address(device_node *dev, int index, u64 *size, unsigned int *flags)
{
	return __of_get_address(dev, index, -1, size, flags);
}
[[nodiscard]] int of_address_to_resource(device_node *dev, int index, resource *r);
// Maps the index-th register window uncached for device access (NULL on
// failure; kernel only).
void *of_iomap(device_node *np, int index);
[[nodiscard]] int of_pci_address_to_resource(device_node *dev, int bar, resource *r);
bool of_dma_is_coherent(device_node *np);

[[nodiscard]] int of_pci_range_parser_init(of_pci_range_parser *parser, device_node *node);
[[nodiscard]] int of_pci_dma_range_parser_init(of_pci_range_parser *parser, device_node *node);
of_pci_range *of_pci_range_parser_one(of_pci_range_parser *parser, of_pci_range *range);
[[nodiscard]] int of_pci_range_to_resource(of_pci_range *range, device_node *np, resource *res);

#define for_each_of_range(parser, range) \
	for (; ::zorka::of_pci_range_parser_one(parser, range);)
#define for_each_of_pci_range for_each_of_range

[[nodiscard]] int of_dma_get_range(device_node *np, const bus_dma_region **map);
phys_addr_t of_dma_get_max_cpu_address(device_node *np);

} // namespace zorka
