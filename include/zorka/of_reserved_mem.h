// Reserved memory: the blob's memory-reservation map and the children of
// "/reserved-memory", set aside at boot and claimed later by drivers
// through their "memory-region" phandles.
#pragma once

#include <zorka/list.h>
#include <zorka/of.h>

namespace zorka {

struct device;
struct reserved_mem;

struct reserved_mem_ops {
	int (*device_init)(reserved_mem *rmem, device *dev);
	void (*device_release)(reserved_mem *rmem, device *dev);
};

struct reserved_mem {
	const char *name;
	unsigned long fdt_node;
	unsigned long phandle;
	const reserved_mem_ops *ops;
	phys_addr_t base;
	phys_addr_t size;
	void *priv;
};

using reservedmem_of_init_fn = int (*)(reserved_mem *rmem);

// A row of the region-driver table.
struct reserved_mem_driver {
	const char *compatible;
	reservedmem_of_init_fn init;
};

constexpr int MAX_RESERVED_REGIONS = 128;

void early_init_fdt_scan_reserved_mem();
void early_init_fdt_reserve_self();
int early_init_dt_reserve_memory_arch(phys_addr_t base, phys_addr_t size, bool nomap);
void fdt_reserved_mem_save_node(unsigned long node, const char *uname, phys_addr_t base,
				phys_addr_t size);
void fdt_init_reserved_mem();

reserved_mem *of_reserved_mem_lookup(device_node *np);
[[nodiscard]] int of_reserved_mem_device_init_by_idx(device *dev, device_node *np, int idx);
[[nodiscard]] int of_reserved_mem_device_init_by_name(device *dev, device_node *np,
						      const char *name);
void of_reserved_mem_device_release(device *dev);

} // namespace zorka
