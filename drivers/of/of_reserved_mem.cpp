// Reserved memory: the blob's reservation map and "/reserved-memory".
#define pr_fmt(fmt) "OF: reserved mem: " fmt

#include <zorka/errno.h>
#include <zorka/libfdt.h>
#include <zorka/memblock.h>
#include <zorka/of_fdt.h>
#include <zorka/of_reserved_mem.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/string.h>

#include "of_private.h"

#define fdt_err(fmt, ...) printk(KERN_ERR "OF: fdt: " fmt, ##__VA_ARGS__)
#define fdt_info(fmt, ...) printk(KERN_INFO "OF: fdt: " fmt, ##__VA_ARGS__)

namespace zorka {

constinit reserved_mem reserved_mem_table[MAX_RESERVED_REGIONS] = {};
constinit int reserved_mem_count = 0;

namespace {

constexpr phys_addr_t SZ_1M = 1UL << 20;
constexpr phys_addr_t CMA_MIN_ALIGNMENT_BYTES = 4UL << 20;
constexpr phys_addr_t SMP_CACHE_BYTES = 64;

// The region drivers belong to the contiguous-memory allocator, the DMA
// pools and the hypervisor; a row without an init function is one whose
// owner is not built yet.
constexpr reserved_mem_driver default_drivers[] = {
	{"zorka,pkvm-guest-firmware-memory", nullptr},
	{"shared-dma-pool", nullptr},
	{"shared-dma-pool", nullptr},
	{"restricted-dma-pool", nullptr},
};

constinit bool reserved_mem_found = false;

struct rmem_assigned_device {
	device *dev;
	reserved_mem *rmem;
	list_head list;
};

constinit list_head of_rmem_assigned_device_list = LIST_HEAD_INIT(of_rmem_assigned_device_list);
constinit DEFINE_MUTEX(of_rmem_assigned_device_mutex);

} // namespace

constinit const reserved_mem_driver *reserved_mem_drivers = default_drivers;
constinit int reserved_mem_driver_count = ARRAY_SIZE(default_drivers);

void of_reserved_mem_reset()
{
	memset(reserved_mem_table, 0, sizeof(reserved_mem_table));
	reserved_mem_count = 0;
	reserved_mem_found = false;
	reserved_mem_drivers = default_drivers;
	reserved_mem_driver_count = ARRAY_SIZE(default_drivers);
}

int early_init_dt_reserve_memory_arch(phys_addr_t base, phys_addr_t size, bool nomap)
{
	if (nomap) {
		// A no-map range must not already be handed out as reserved memory.
		if (memblock_overlaps_region(&memblock.memory, base, size) &&
		    memblock_is_region_reserved(base, size))
			return -EBUSY;
		return memblock_mark_nomap(base, size);
	}
	return memblock_reserve(base, size);
}

void fdt_reserved_mem_save_node(unsigned long node, const char *uname, phys_addr_t base,
				phys_addr_t size)
{
	if (reserved_mem_count == MAX_RESERVED_REGIONS) {
		pr_err("not enough space for all defined regions.\n");
		return;
	}
	reserved_mem *rmem = &reserved_mem_table[reserved_mem_count];
	rmem->fdt_node = node;
	rmem->name = uname;
	rmem->base = base;
	rmem->size = size;
	reserved_mem_count++;
}

namespace {

bool flat_prop_is(const void *blob, int node, const char *name, const char *value)
{
	int len;
	const char *s = (const char *)fdt_getprop(blob, node, name, &len);
	return s && len > 0 && strnlen(s, (size_t)len) < (size_t)len && !strcmp(s, value);
}

bool of_fdt_device_is_available(const void *blob, unsigned long node)
{
	if (!fdt_getprop(blob, (int)node, "status", nullptr))
		return true;
	return flat_prop_is(blob, (int)node, "status", "ok") ||
	       flat_prop_is(blob, (int)node, "status", "okay");
}

bool flat_prop_present(unsigned long node, const char *name)
{
	return of_get_flat_dt_prop(node, name, nullptr) != nullptr;
}

int entry_bytes()
{
	return (of_root_addr_cells + of_root_size_cells) * (int)sizeof(__be32);
}

int __reserved_mem_reserve_reg(unsigned long node, const char *uname)
{
	int len;
	const __be32 *prop = (const __be32 *)of_get_flat_dt_prop(node, "reg", &len);
	if (!prop)
		return -ENOENT;
	int t_len = entry_bytes();
	if (t_len <= 0 || (len && len % t_len)) {
		fdt_err("Reserved memory: invalid reg property in '%s', skipping node.\n", uname);
		return -EINVAL;
	}
	bool nomap = flat_prop_present(node, "no-map");
	bool first = true;
	while (len >= t_len) {
		phys_addr_t base = dt_mem_next_cell(of_root_addr_cells, &prop);
		phys_addr_t size = dt_mem_next_cell(of_root_size_cells, &prop);
		if (!size || early_init_dt_reserve_memory_arch(base, size, nomap))
			fdt_info("Reserved memory: failed to reserve memory for node '%s': base 0x%016llx, size %lu MiB\n",
				 uname, (unsigned long long)base, (unsigned long)(size / SZ_1M));
		len -= t_len;
		// Only the first range names the region; the others are just kept out.
		if (first) {
			fdt_reserved_mem_save_node(node, uname, base, size);
			first = false;
		}
	}
	return 0;
}

int __reserved_mem_check_root(unsigned long node)
{
	int len;
	const __be32 *prop = (const __be32 *)of_get_flat_dt_prop(node, "#size-cells", &len);
	if (!prop || len < 4 || be32_to_cpup(prop) != (u32)of_root_size_cells)
		return -EINVAL;
	prop = (const __be32 *)of_get_flat_dt_prop(node, "#address-cells", &len);
	if (!prop || len < 4 || be32_to_cpup(prop) != (u32)of_root_addr_cells)
		return -EINVAL;
	if (!flat_prop_present(node, "ranges"))
		return -EINVAL;
	return 0;
}

int __fdt_scan_reserved_mem(unsigned long node, const char *uname, int depth, void *data)
{
	if (!reserved_mem_found) {
		if (depth != 1 || strcmp(uname, "reserved-memory"))
			return 0;
		if (__reserved_mem_check_root(node)) {
			fdt_err("Reserved memory: unsupported node format, ignoring\n");
			return 1;
		}
		reserved_mem_found = true;
		return 0;
	}
	if (depth < 2)
		return 1; // past the end of /reserved-memory
	if (!of_fdt_device_is_available(of_boot_blob, node))
		return 0;
	int err = __reserved_mem_reserve_reg(node, uname);
	if (err == -ENOENT && flat_prop_present(node, "size"))
		fdt_reserved_mem_save_node(node, uname, 0, 0);
	return 0;
}

int early_init_dt_alloc_reserved_memory_arch(phys_addr_t size, phys_addr_t align,
					     phys_addr_t start, phys_addr_t end, bool nomap,
					     phys_addr_t *res_base)
{
	end = end ? end : MEMBLOCK_ALLOC_ANYWHERE;
	align = align ? align : SMP_CACHE_BYTES;
	phys_addr_t base = memblock_phys_alloc_range(size, align, start, end);
	if (!base)
		return -ENOMEM;
	*res_base = base;
	if (nomap) {
		int err = memblock_mark_nomap(base, size);
		if (err)
			memblock_free(base, size);
		return err;
	}
	return 0;
}

int __reserved_mem_alloc_size(unsigned long node, const char *uname, phys_addr_t *res_base,
			      phys_addr_t *res_size)
{
	int t_len = entry_bytes();
	phys_addr_t base = 0, align = 0, size;
	int len, ret = -ENOMEM;

	const __be32 *prop = (const __be32 *)of_get_flat_dt_prop(node, "size", &len);
	if (!prop)
		return -EINVAL;
	if (len != of_root_size_cells * (int)sizeof(__be32)) {
		pr_err("invalid size property in '%s' node.\n", uname);
		return -EINVAL;
	}
	size = dt_mem_next_cell(of_root_size_cells, &prop);

	prop = (const __be32 *)of_get_flat_dt_prop(node, "alignment", &len);
	if (prop) {
		if (len != of_root_addr_cells * (int)sizeof(__be32)) {
			pr_err("invalid alignment property in '%s' node.\n", uname);
			return -EINVAL;
		}
		align = dt_mem_next_cell(of_root_addr_cells, &prop);
	}

	bool nomap = flat_prop_present(node, "no-map");
	// The contiguous-memory allocator works in 4 MiB blocks.
	if (of_flat_dt_is_compatible(node, "shared-dma-pool") &&
	    flat_prop_present(node, "reusable") && !nomap && align < CMA_MIN_ALIGNMENT_BYTES)
		align = CMA_MIN_ALIGNMENT_BYTES;

	prop = (const __be32 *)of_get_flat_dt_prop(node, "alloc-ranges", &len);
	if (prop) {
		if (t_len <= 0 || len % t_len) {
			pr_err("invalid alloc-ranges property in '%s', skipping node.\n", uname);
			return -EINVAL;
		}
		for (; len > 0; len -= t_len) {
			phys_addr_t start = dt_mem_next_cell(of_root_addr_cells, &prop);
			phys_addr_t end = start + dt_mem_next_cell(of_root_size_cells, &prop);
			ret = early_init_dt_alloc_reserved_memory_arch(size, align, start, end, nomap,
								       &base);
			if (!ret)
				break;
		}
	} else {
		ret = early_init_dt_alloc_reserved_memory_arch(size, align, 0, 0, nomap, &base);
	}
	if (ret || !base) {
		pr_info("failed to allocate memory for node '%s'\n", uname);
		return -ENOMEM;
	}
	*res_base = base;
	*res_size = size;
	return 0;
}

int __reserved_mem_init_node(reserved_mem *rmem)
{
	int ret = -ENOENT;
	for (int i = 0; i < reserved_mem_driver_count; i++) {
		const reserved_mem_driver *d = &reserved_mem_drivers[i];
		if (!d->init || !of_flat_dt_is_compatible(rmem->fdt_node, d->compatible))
			continue;
		ret = d->init(rmem);
		if (!ret) {
			pr_info("initialized node %s, compatible id %s\n", rmem->name, d->compatible);
			break;
		}
	}
	return ret;
}

bool rmem_before(const reserved_mem &a, const reserved_mem &b)
{
	if (a.base != b.base)
		return a.base < b.base;
	return a.size < b.size;
}

void __rmem_check_for_overlap()
{
	if (reserved_mem_count < 2)
		return;
	// Insertion sort: at most 128 regions, once at boot.
	for (int i = 1; i < reserved_mem_count; i++) {
		reserved_mem r = reserved_mem_table[i];
		int j = i;
		for (; j > 0 && rmem_before(r, reserved_mem_table[j - 1]); j--)
			reserved_mem_table[j] = reserved_mem_table[j - 1];
		reserved_mem_table[j] = r;
	}
	for (int i = 0; i < reserved_mem_count - 1; i++) {
		reserved_mem *cur = &reserved_mem_table[i], *next = &reserved_mem_table[i + 1];
		phys_addr_t this_end = cur->base + cur->size;
		if (this_end > next->base)
			pr_err("OVERLAP DETECTED!\n%s (0x%016llx--0x%016llx) overlaps with %s (0x%016llx--0x%016llx)\n",
			       cur->name, (unsigned long long)cur->base, (unsigned long long)this_end,
			       next->name, (unsigned long long)next->base,
			       (unsigned long long)(next->base + next->size));
	}
}

reserved_mem *__find_rmem(device_node *node)
{
	if (!node->phandle)
		return nullptr;
	for (int i = 0; i < reserved_mem_count; i++)
		if (reserved_mem_table[i].phandle == node->phandle)
			return &reserved_mem_table[i];
	return nullptr;
}

} // namespace

void fdt_init_reserved_mem()
{
	__rmem_check_for_overlap();

	for (int i = 0; i < reserved_mem_count; i++) {
		reserved_mem *rmem = &reserved_mem_table[i];
		unsigned long node = rmem->fdt_node;
		int len, err = 0;

		bool nomap = flat_prop_present(node, "no-map");
		const __be32 *prop = (const __be32 *)of_get_flat_dt_prop(node, "phandle", &len);
		if (!prop)
			prop = (const __be32 *)of_get_flat_dt_prop(node, "zorka,phandle", &len);
		if (prop)
			rmem->phandle = of_read_number(prop, len / 4);

		if (rmem->size == 0)
			err = __reserved_mem_alloc_size(node, rmem->name, &rmem->base, &rmem->size);
		if (err)
			continue;
		err = __reserved_mem_init_node(rmem);
		if (err && err != -ENOENT) {
			pr_info("node %s compatible matching fail\n", rmem->name);
			if (nomap)
				memblock_clear_nomap(rmem->base, rmem->size);
			else
				memblock_free(rmem->base, rmem->size);
		}
	}
}

void early_init_fdt_scan_reserved_mem()
{
	void *blob = of_boot_blob;
	if (!blob)
		return;
	for (int n = 0;; n++) {
		u64 base, size;
		if (fdt_get_mem_rsv(blob, n, &base, &size) < 0 || !size)
			break;
		memblock_reserve(base, size);
	}
	reserved_mem_found = false;
	of_scan_flat_dt(__fdt_scan_reserved_mem, nullptr);
	fdt_init_reserved_mem();
}

void early_init_fdt_reserve_self()
{
	if (!of_boot_blob)
		return;
	// Runs on the identity map: the blob's address is its physical address.
	memblock_reserve((phys_addr_t)(uintptr_t)of_boot_blob, fdt_totalsize(of_boot_blob));
}

reserved_mem *of_reserved_mem_lookup(device_node *np)
{
	if (!np || !np->full_name)
		return nullptr;
	const char *name = kbasename(np->full_name);
	for (int i = 0; i < reserved_mem_count; i++)
		if (reserved_mem_table[i].name && !strcmp(reserved_mem_table[i].name, name))
			return &reserved_mem_table[i];
	return nullptr;
}

int of_reserved_mem_device_init_by_idx(device *dev, device_node *np, int idx)
{
	if (!np || !dev)
		return -EINVAL;
	device_node *target = of_parse_phandle(np, "memory-region", idx);
	if (!target)
		return -ENODEV;
	if (!of_device_is_available(target)) {
		of_node_put(target);
		return 0;
	}
	reserved_mem *rmem = __find_rmem(target);
	of_node_put(target);
	if (!rmem || !rmem->ops || !rmem->ops->device_init)
		return -EINVAL;

	auto *rd = (rmem_assigned_device *)kmalloc(sizeof(rmem_assigned_device), GFP_KERNEL);
	if (!rd)
		return -ENOMEM;
	int ret = rmem->ops->device_init(rmem, dev);
	if (!ret) {
		rd->dev = dev;
		rd->rmem = rmem;
		{
			mutex_guard g(&of_rmem_assigned_device_mutex);
			list_add(&rd->list, &of_rmem_assigned_device_list);
		}
		printk(KERN_INFO "assigned reserved memory node %s\n", rmem->name);
	} else {
		kfree(rd);
	}
	return ret;
}

int of_reserved_mem_device_init_by_name(device *dev, device_node *np, const char *name)
{
	int idx = of_property_match_string(np, "memory-region-names", name);
	return of_reserved_mem_device_init_by_idx(dev, np, idx);
}

void of_reserved_mem_device_release(device *dev)
{
	LIST_HEAD(release_list);
	rmem_assigned_device *rd, *tmp;
	{
		mutex_guard g(&of_rmem_assigned_device_mutex);
		list_for_each_entry_safe(rd, tmp, &of_rmem_assigned_device_list, list) {
			if (rd->dev == dev)
				list_move_tail(&rd->list, &release_list);
		}
	}
	list_for_each_entry_safe(rd, tmp, &release_list, list) {
		if (rd->rmem && rd->rmem->ops && rd->rmem->ops->device_release)
			rd->rmem->ops->device_release(rd->rmem, dev);
		kfree(rd);
	}
}

} // namespace zorka
