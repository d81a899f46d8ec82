// Early reading of the flattened device tree (first form).
#include <zorka/cacheinfo.h>
#include <zorka/libfdt.h>
#include <zorka/of_fdt.h>
#include <zorka/string.h>

namespace zorka {

constinit const void *initial_boot_params = nullptr;

bool early_init_dt_verify(const void *params)
{
	if (!params || fdt_check_header(params) != 0)
		return false;
	initial_boot_params = params;
	return true;
}

void early_init_dt_scan_chosen(char *cmdline, size_t size)
{
	if (!size)
		return;
	cmdline[0] = '\0';
	const void *fdt = initial_boot_params;
	if (!fdt)
		return;
	int node = fdt_path_offset(fdt, "/chosen");
	if (node < 0)
		return;
	int len;
	const char *args = (const char *)fdt_getprop(fdt, node, "bootargs", &len);
	if (args && len > 0)
		strscpy(cmdline, args, size < (size_t)len ? size : (size_t)len);
}

static u64 read_cells(const fdt32_t *cells, int n)
{
	u64 v = 0;
	for (int i = 0; i < n; i++)
		v = (v << 32) | fdt32_to_cpu(cells[i]);
	return v;
}

phys_addr_t of_early_reg_by_compatible(const char *compat)
{
	const void *fdt = initial_boot_params;
	if (!fdt)
		return 0;
	int node = fdt_node_offset_by_compatible(fdt, -1, compat);
	if (node < 0)
		return 0;
	int parent = fdt_parent_offset(fdt, node);
	int ac = parent >= 0 ? fdt_address_cells(fdt, parent) : 2;
	if (ac < 1 || ac > 2)
		return 0;
	int len;
	const fdt32_t *reg = (const fdt32_t *)fdt_getprop(fdt, node, "reg", &len);
	if (!reg || len < ac * 4)
		return 0;
	return read_cells(reg, ac);
}

const char *of_early_get_string(const char *path, const char *prop)
{
	const void *fdt = initial_boot_params;
	if (!fdt)
		return nullptr;
	int node = fdt_path_offset(fdt, path);
	if (node < 0)
		return nullptr;
	int len;
	const char *s = (const char *)fdt_getprop(fdt, node, prop, &len);
	if (!s || len <= 0 || s[len - 1] != '\0')
		return nullptr;
	return s;
}

} // namespace zorka

namespace zorka {

// Cache nodes are read once the tree is unflattened; QEMU's virt tree has
// none, so until then the CPU registers describe every level.
int of_find_last_cache_level(unsigned int cpu)
{
	(void)cpu;
	return 0;
}

} // namespace zorka
