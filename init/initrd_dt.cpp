// First form of finding the initial RAM disk: /chosen is read here and the
// range is used through the identity map, until the device-tree scan and the
// boot-time memory map take this over.
#include <zorka/initrd.h>
#include <zorka/libfdt.h>
#include <zorka/of_fdt.h>

namespace zorka {

namespace {

bool chosen_u64(const void *fdt, int node, const char *name, u64 *val)
{
	int len;
	const fdt32_t *cells = (const fdt32_t *)fdt_getprop(fdt, node, name, &len);
	if (!cells || len <= 0 || len % 4 || len > 8)
		return false;
	u64 v = 0;
	for (int i = 0; i < len / 4; i++)
		v = (v << 32) | fdt32_to_cpu(cells[i]);
	*val = v;
	return true;
}

// The only place that turns the RAM disk's physical address into a pointer.
unsigned long initrd_phys_to_virt(phys_addr_t pa)
{
	return (unsigned long)pa;
}

} // namespace

void reserve_initrd_mem()
{
	const void *fdt = initial_boot_params;
	if (!fdt)
		return;
	int node = fdt_path_offset(fdt, "/chosen");
	u64 start, end;
	if (node < 0 || !chosen_u64(fdt, node, "zorka,initrd-start", &start) ||
	    !chosen_u64(fdt, node, "zorka,initrd-end", &end) || end <= start)
		return;
	initrd_phys_start = start;
	initrd_phys_size = end - start;
	initrd_virt_start = initrd_phys_to_virt(start);
	initrd_virt_end = initrd_virt_start + initrd_phys_size;
}

} // namespace zorka
