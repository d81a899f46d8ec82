// Device-tree addresses: "reg" through "ranges" up to the CPU, resources,
// range lists and the DMA offset map.
#define pr_fmt(fmt) "OF: " fmt

#include <zorka/errno.h>
#include <zorka/of_address.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/string.h>

#include "of_private.h"

namespace zorka {

struct of_bus {
	const char *name;
	const char *addresses;
	bool (*match)(device_node *parent);
	void (*count_cells)(device_node *child, int *addrc, int *sizec);
	u64 (*map)(const __be32 *addr, const __be32 *range, int na, int ns, int pna);
	int (*translate)(__be32 *addr, u64 offset, int na);
	bool has_flags;
	unsigned int (*get_flags)(const __be32 *addr);
};

// ---- default bus ----

u64 of_bus_default_map(const __be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	u64 cp = of_read_number(range, na);
	u64 s = of_read_number(range + na + pna, ns);
	u64 da = of_read_number(addr, na);
	// Compared as a distance so that a range ending at the top does not wrap.
	if (da < cp || da - cp >= s)
		return OF_BAD_ADDR;
	return da - cp;
}

int of_bus_default_translate(__be32 *addr, u64 offset, int na)
{
	u64 a = of_read_number(addr, na);
	memset(addr, 0, (size_t)na * 4);
	a += offset;
	if (na > 1)
		addr[na - 2] = cpu_to_be32((u32)(a >> 32));
	addr[na - 1] = cpu_to_be32((u32)a);
	return 0;
}

namespace {

void of_bus_default_count_cells(device_node *dev, int *addrc, int *sizec)
{
	if (addrc)
		*addrc = of_n_addr_cells(dev);
	if (sizec)
		*sizec = of_n_size_cells(dev);
}

unsigned int of_bus_default_get_flags(const __be32 *)
{
	return IORESOURCE_MEM;
}

// ---- PCI ----

bool of_bus_pci_match(device_node *np)
{
	const char *type = (const char *)of_get_property(np, "device_type", nullptr);
	int len;
	if (type && of_get_property(np, "device_type", &len) && len > 0 &&
	    strnlen(type, (size_t)len) < (size_t)len &&
	    (!strcmp(type, "pci") || !strcmp(type, "pciex") || !strcmp(type, "vci") ||
	     !strcmp(type, "ht")))
		return true;
	if (of_node_name_eq(np, "pcie")) {
		static bool warned;
		if (!warned) {
			warned = true;
			pr_warn("%s: Missing device_type\n", of_path(np).str());
		}
		return true;
	}
	return false;
}

void of_bus_pci_count_cells(device_node *, int *addrc, int *sizec)
{
	if (addrc)
		*addrc = 3;
	if (sizec)
		*sizec = 2;
}

unsigned int of_bus_pci_get_flags(const __be32 *addr)
{
	unsigned int flags = 0;
	u32 w = be32_to_cpup(addr);
	switch ((w >> 24) & 0x03) {
	case 0x01:
		flags |= IORESOURCE_IO;
		break;
	case 0x02:
		flags |= IORESOURCE_MEM;
		break;
	case 0x03:
		flags |= IORESOURCE_MEM | IORESOURCE_MEM_64;
		break;
	}
	if (w & 0x40000000)
		flags |= IORESOURCE_PREFETCH;
	return flags;
}

u64 of_bus_pci_map(const __be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	unsigned int af = of_bus_pci_get_flags(addr);
	unsigned int rf = of_bus_pci_get_flags(range);
	if ((af ^ rf) & (IORESOURCE_MEM | IORESOURCE_IO))
		return OF_BAD_ADDR;
	u64 cp = of_read_number(range + 1, na - 1);
	u64 s = of_read_number(range + na + pna, ns);
	u64 da = of_read_number(addr + 1, na - 1);
	if (da < cp || da - cp >= s)
		return OF_BAD_ADDR;
	return da - cp;
}

int of_bus_pci_translate(__be32 *addr, u64 offset, int na)
{
	return of_bus_default_translate(addr + 1, offset, na - 1);
}

// ---- ISA ----

bool of_bus_isa_match(device_node *np)
{
	return of_node_name_eq(np, "isa");
}

void of_bus_isa_count_cells(device_node *, int *addrc, int *sizec)
{
	if (addrc)
		*addrc = 2;
	if (sizec)
		*sizec = 1;
}

u64 of_bus_isa_map(const __be32 *addr, const __be32 *range, int na, int ns, int pna)
{
	if ((addr[0] ^ range[0]) & cpu_to_be32(1))
		return OF_BAD_ADDR;
	u64 cp = of_read_number(range + 1, na - 1);
	u64 s = of_read_number(range + na + pna, ns);
	u64 da = of_read_number(addr + 1, na - 1);
	if (da < cp || da - cp >= s)
		return OF_BAD_ADDR;
	return da - cp;
}

int of_bus_isa_translate(__be32 *addr, u64 offset, int na)
{
	return of_bus_default_translate(addr + 1, offset, na - 1);
}

unsigned int of_bus_isa_get_flags(const __be32 *addr)
{
	return (be32_to_cpup(addr) & 1) ? IORESOURCE_IO : IORESOURCE_MEM;
}

constexpr of_bus of_busses[] = {
	{"pci", "assigned-addresses", of_bus_pci_match, of_bus_pci_count_cells, of_bus_pci_map,
	 of_bus_pci_translate, true, of_bus_pci_get_flags},
	{"isa", "reg", of_bus_isa_match, of_bus_isa_count_cells, of_bus_isa_map,
	 of_bus_isa_translate, true, of_bus_isa_get_flags},
	{"default", "reg", nullptr, of_bus_default_count_cells, of_bus_default_map,
	 of_bus_default_translate, false, of_bus_default_get_flags},
};

const of_bus *of_match_bus(device_node *np)
{
	for (const of_bus &bus : of_busses)
		if (!bus.match || bus.match(np))
			return &bus;
	return &of_busses[ARRAY_SIZE(of_busses) - 1];
}

int of_translate_one(device_node *parent, const of_bus *bus, const of_bus *pbus, __be32 *addr,
		     int na, int ns, int pna, const char *rprop)
{
	int rlen;
	u64 offset = OF_BAD_ADDR;
	const __be32 *ranges = (const __be32 *)of_get_property(parent, rprop, &rlen);

	if ((!ranges && !strcmp(rprop, "dma-ranges")) || (ranges && rlen == 0)) {
		// No translation at this level: one to one.
		offset = of_read_number(addr, na);
		memset(addr, 0, (size_t)pna * 4);
		return pbus->translate(addr, offset, pna);
	}
	if (!ranges)
		return 1;

	int rone = na + pna + ns;
	for (rlen /= 4; rlen >= rone; rlen -= rone, ranges += rone) {
		offset = bus->map(addr, ranges, na, ns, pna);
		if (offset != OF_BAD_ADDR)
			break;
	}
	if (offset == OF_BAD_ADDR)
		return 1;
	memcpy(addr, ranges + na, 4 * (size_t)pna);
	return pbus->translate(addr, offset, pna);
}

u64 __of_translate_address(device_node *dev, device_node *(*get_parent)(const device_node *),
			   const __be32 *in_addr, const char *rprop, device_node **host)
{
	__be32 addr[OF_MAX_ADDR_CELLS];
	int na, ns, pna, pns;
	u64 result = OF_BAD_ADDR;

	*host = nullptr;
	device_node *parent = get_parent(dev);
	if (!parent)
		return OF_BAD_ADDR;
	const of_bus *bus = of_match_bus(parent);
	bus->count_cells(dev, &na, &ns);
	if (!of_check_counts(na, ns))
		return OF_BAD_ADDR;
	memcpy(addr, in_addr, (size_t)na * 4);

	for (;;) {
		dev = parent;
		parent = get_parent(dev);
		if (!parent) {
			result = of_read_number(addr, na);
			break;
		}
		// An indirect I/O host (a registered logical I/O range that is not
		// CPU memory-mapped) ends the walk here once that registry exists.
		const of_bus *pbus = of_match_bus(parent);
		pbus->count_cells(dev, &pna, &pns);
		if (!of_check_counts(pna, pns)) {
			pr_err("Bad cell count for %s\n", of_path(dev).str());
			break;
		}
		if (of_translate_one(dev, bus, pbus, addr, na, ns, pna, rprop))
			break;
		na = pna;
		ns = pns;
		bus = pbus;
	}
	return result;
}

device_node *of_get_parent_fn(const device_node *np)
{
	return of_get_parent(np);
}

device_node *__of_get_dma_parent(const device_node *np)
{
	int index = of_property_match_string(np, "interconnect-names", "dma-mem");
	if (index < 0)
		return of_get_parent(np);
	of_phandle_args args;
	if (of_parse_phandle_with_args(np, "interconnects", "#interconnect-cells", index, &args) < 0)
		return of_get_parent(np);
	return args.np;
}

u64 of_translate_ioport(device_node *dev, const __be32 *in_addr, u64 size)
{
	device_node *host;
	u64 taddr = __of_translate_address(dev, of_get_parent_fn, in_addr, "ranges", &host);
	// Port numbers come from the logical I/O space (an indirect host's range
	// or the PCI I/O window), which is not set up yet: no port.
	(void)taddr;
	(void)size;
	return OF_BAD_ADDR;
}

int parser_init(of_pci_range_parser *parser, device_node *node, const char *name)
{
	int rlen;
	parser->node = node;
	parser->pna = of_n_addr_cells(node);
	parser->na = of_bus_n_addr_cells(node);
	parser->ns = of_bus_n_size_cells(node);
	parser->dma = !strcmp(name, "dma-ranges");
	parser->bus = of_match_bus(node);
	parser->range = (const __be32 *)of_get_property(node, name, &rlen);
	if (!parser->range)
		return -ENOENT;
	parser->end = parser->range + rlen / 4;
	return 0;
}

} // namespace

u64 of_translate_address(device_node *dev, const __be32 *in_addr)
{
	device_node *host;
	u64 ret = __of_translate_address(dev, of_get_parent_fn, in_addr, "ranges", &host);
	if (host)
		return OF_BAD_ADDR;
	return ret;
}

u64 of_translate_dma_address(device_node *dev, const __be32 *in_addr)
{
	device_node *host;
	return __of_translate_address(dev, __of_get_dma_parent, in_addr, "dma-ranges", &host);
}

const __be32 *__of_get_address(device_node *dev, int index, int bar_no, u64 *size,
			       unsigned int *flags)
{
	device_node *parent = of_get_parent(dev);
	if (!parent)
		return nullptr;
	const of_bus *bus = of_match_bus(parent);
	if (strcmp(bus->name, "pci") && bar_no >= 0)
		return nullptr;
	int na, ns;
	bus->count_cells(dev, &na, &ns);
	if (!of_check_addr_count(na) || ns < 0)
		return nullptr;

	int psize;
	const __be32 *prop = (const __be32 *)of_get_property(dev, bus->addresses, &psize);
	if (!prop)
		return nullptr;
	int onesize = na + ns;
	psize /= 4;
	for (int i = 0; psize >= onesize; psize -= onesize, prop += onesize, i++) {
		u32 val = be32_to_cpup(prop);
		if (bar_no < 0 ? i == index : (int)(val & 0xff) == bar_no * 4 + 0x10) {
			if (size)
				*size = of_read_number(prop + na, ns);
			if (flags)
				*flags = bus->get_flags(prop);
			return prop;
		}
	}
	return nullptr;
}

namespace {

int __of_address_to_resource(device_node *dev, int index, int bar_no, resource *r)
{
	u64 size, taddr;
	unsigned int flags;
	const __be32 *addrp = __of_get_address(dev, index, bar_no, &size, &flags);
	if (!addrp)
		return -EINVAL;
	if (!(flags & (IORESOURCE_IO | IORESOURCE_MEM)))
		return -EINVAL;
	if (flags & IORESOURCE_MEM)
		taddr = of_translate_address(dev, addrp);
	else
		taddr = of_translate_ioport(dev, addrp, size);
	if (taddr == OF_BAD_ADDR)
		return -EINVAL;

	memset(r, 0, sizeof(*r));
	r->start = taddr;
	r->end = taddr + size - 1;
	r->flags = flags;
	const char *name;
	if (index >= 0 && !of_property_read_string_index(dev, "reg-names", index, &name))
		r->name = name;
	else
		r->name = dev->full_name;
	return 0;
}

} // namespace

int of_address_to_resource(device_node *dev, int index, resource *r)
{
	return __of_address_to_resource(dev, index, -1, r);
}

int of_pci_address_to_resource(device_node *dev, int bar, resource *r)
{
	return __of_address_to_resource(dev, -1, bar, r);
}

bool of_dma_is_coherent(device_node *np)
{
	for (device_node *node = np; node; node = __of_get_dma_parent(node))
		if (of_property_read_bool(node, "dma-coherent"))
			return true;
	return false;
}

int of_pci_range_parser_init(of_pci_range_parser *parser, device_node *node)
{
	return parser_init(parser, node, "ranges");
}

int of_pci_dma_range_parser_init(of_pci_range_parser *parser, device_node *node)
{
	return parser_init(parser, node, "dma-ranges");
}

of_pci_range *of_pci_range_parser_one(of_pci_range_parser *parser, of_pci_range *range)
{
	int na = parser->na, ns = parser->ns;
	int np = parser->pna + na + ns;
	int busflag_na = parser->bus->has_flags ? 1 : 0;

	if (!range || !parser->range || parser->end - parser->range < np)
		return nullptr;

	auto read = [&](const __be32 *e, unsigned int *flags, u64 *bus_addr, u64 *cpu_addr,
			u64 *size) {
		*flags = parser->bus->get_flags(e);
		*bus_addr = of_read_number(e + busflag_na, na - busflag_na);
		*cpu_addr = parser->dma ? of_translate_dma_address(parser->node, e + na)
					: of_translate_address(parser->node, e + na);
		*size = of_read_number(e + parser->pna + na, ns);
	};
	unsigned int flags;
	read(parser->range, &flags, &range->bus_addr, &range->cpu_addr, &range->size);
	range->flags = flags;
	parser->range += np;

	// Merge the following entries while they continue this one.
	while (parser->end - parser->range >= np) {
		u64 bus_addr, cpu_addr, size;
		read(parser->range, &flags, &bus_addr, &cpu_addr, &size);
		if (flags != range->flags || bus_addr != range->bus_addr + range->size ||
		    cpu_addr != range->cpu_addr + range->size)
			break;
		range->size += size;
		parser->range += np;
	}
	return range;
}

int of_pci_range_to_resource(of_pci_range *range, device_node *np, resource *res)
{
	int err;
	res->flags = range->flags;
	res->parent = res->child = res->sibling = nullptr;
	res->name = np->full_name;

	if (res->flags & IORESOURCE_IO) {
		// Needs the logical I/O space (registering the range and turning
		// its CPU address into a port), which is not set up yet.
		err = -EINVAL;
		goto invalid;
	}
	res->start = range->cpu_addr;
	res->end = range->cpu_addr + range->size - 1;
	return 0;

invalid:
	res->start = (resource_size_t)OF_BAD_ADDR;
	res->end = (resource_size_t)OF_BAD_ADDR;
	return err;
}

int of_dma_get_range(device_node *np, const bus_dma_region **map)
{
	device_node *node = np;
	const __be32 *ranges = nullptr;
	int len = 0;

	for (bool first = true; node; first = false) {
		ranges = (const __be32 *)of_get_property(node, "dma-ranges", &len);
		if (ranges && len > 0)
			break;
		// Above the device itself, DMA needs at least an empty "dma-ranges".
		if (!ranges && !first)
			break;
		node = __of_get_dma_parent(node);
	}
	if (!node || !ranges || len <= 0)
		return -ENODEV;

	of_pci_range_parser parser;
	of_pci_range range;
	int num_ranges = 0;
	if (of_pci_dma_range_parser_init(&parser, node))
		return -ENODEV;
	for_each_of_range(&parser, &range)
		num_ranges++;

	auto *r = (bus_dma_region *)kcalloc((size_t)num_ranges + 1, sizeof(bus_dma_region), GFP_KERNEL);
	if (!r)
		return -ENOMEM;
	*map = r;
	if (of_pci_dma_range_parser_init(&parser, node))
		return -ENODEV;
	for_each_of_range(&parser, &range) {
		if (range.cpu_addr == OF_BAD_ADDR) {
			pr_err("translation of DMA address(%llx) to CPU address failed node(%s)\n",
			       (unsigned long long)range.bus_addr, of_path(node).str());
			continue;
		}
		r->cpu_start = range.cpu_addr;
		r->dma_start = range.bus_addr;
		r->size = range.size;
		r->offset = range.cpu_addr - range.bus_addr;
		r++;
	}
	return 0;
}

phys_addr_t of_dma_get_max_cpu_address(device_node *np)
{
	phys_addr_t max_cpu_addr = ~(phys_addr_t)0;
	if (!np)
		np = of_root;
	if (!np)
		return max_cpu_addr;

	int len;
	const void *ranges = of_get_property(np, "dma-ranges", &len);
	if (ranges && len > 0) {
		of_pci_range_parser parser;
		of_pci_range range;
		u64 cpu_end = 0;
		if (!of_pci_dma_range_parser_init(&parser, np))
			for_each_of_range(&parser, &range)
				if (range.cpu_addr + range.size > cpu_end)
					cpu_end = range.cpu_addr + range.size - 1;
		if (max_cpu_addr > cpu_end)
			max_cpu_addr = cpu_end;
	}
	device_node *child;
	for_each_available_child_of_node(np, child) {
		phys_addr_t sub = of_dma_get_max_cpu_address(child);
		if (max_cpu_addr > sub)
			max_cpu_addr = sub;
	}
	return max_cpu_addr;
}

} // namespace zorka
