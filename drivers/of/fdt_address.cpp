// Address translation on the flattened tree, for boot code that runs before
// the live tree exists. Only the default bus rules apply.
#define pr_fmt(fmt) "OF: fdt: " fmt

#include <zorka/libfdt.h>
#include <zorka/of_address.h>
#include <zorka/of_fdt.h>
#include <zorka/printk.h>
#include <zorka/string.h>

#include "of_private.h"

namespace zorka {

namespace {

void fdt_bus_default_count_cells(const void *blob, int parentoffset, int *addrc, int *sizec)
{
	int len;
	const __be32 *prop = (const __be32 *)fdt_getprop(blob, parentoffset, "#address-cells", &len);
	*addrc = prop && len >= 4 ? (int)be32_to_cpup(prop) : of_root_addr_cells;
	prop = (const __be32 *)fdt_getprop(blob, parentoffset, "#size-cells", &len);
	*sizec = prop && len >= 4 ? (int)be32_to_cpup(prop) : of_root_size_cells;
}

const char *fdt_name(const void *blob, int offset)
{
	const char *name = fdt_get_name(blob, offset, nullptr);
	return name ? name : "";
}

int fdt_translate_one(const void *blob, int parent, __be32 *addr, int na, int ns, int pna)
{
	int rlen;
	u64 offset = OF_BAD_ADDR;
	const __be32 *ranges = (const __be32 *)fdt_getprop(blob, parent, "ranges", &rlen);
	if (!ranges)
		return 1;
	if (rlen == 0) {
		offset = of_read_number(addr, na);
		memset(addr, 0, (size_t)pna * 4);
		return of_bus_default_translate(addr, offset, pna);
	}
	int rone = na + pna + ns;
	for (rlen /= 4; rlen >= rone; rlen -= rone, ranges += rone) {
		offset = of_bus_default_map(addr, ranges, na, ns, pna);
		if (offset != OF_BAD_ADDR)
			break;
	}
	if (offset == OF_BAD_ADDR)
		return 1;
	memcpy(addr, ranges + na, 4 * (size_t)pna);
	return of_bus_default_translate(addr, offset, pna);
}

} // namespace

u64 fdt_translate_address(const void *blob, int node_offset)
{
	__be32 addr[OF_MAX_ADDR_CELLS];
	int na, ns, pna, pns;
	u64 result = OF_BAD_ADDR;

	int parent = fdt_parent_offset(blob, node_offset);
	if (parent < 0)
		return OF_BAD_ADDR;
	fdt_bus_default_count_cells(blob, parent, &na, &ns);
	if (!of_check_counts(na, ns)) {
		pr_err("Bad cell count for %s\n", fdt_name(blob, node_offset));
		return OF_BAD_ADDR;
	}
	int len;
	const __be32 *reg = (const __be32 *)fdt_getprop(blob, node_offset, "reg", &len);
	if (!reg || len < na * 4) {
		pr_err("warning: device tree node '%s' has no address.\n", fdt_name(blob, node_offset));
		return OF_BAD_ADDR;
	}
	memcpy(addr, reg, (size_t)na * 4);

	for (;;) {
		node_offset = parent;
		parent = fdt_parent_offset(blob, node_offset);
		if (parent < 0) {
			result = of_read_number(addr, na);
			break;
		}
		fdt_bus_default_count_cells(blob, parent, &pna, &pns);
		if (!of_check_counts(pna, pns)) {
			pr_err("Bad cell count for %s\n", fdt_name(blob, node_offset));
			break;
		}
		if (fdt_translate_one(blob, node_offset, addr, na, ns, pna))
			break;
		na = pna;
		ns = pns;
	}
	return result;
}

u64 of_flat_dt_translate_address(unsigned long node)
{
	return fdt_translate_address(of_boot_blob, (int)node);
}

} // namespace zorka
