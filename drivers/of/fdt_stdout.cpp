// The boot console named by "/chosen" "stdout-path", set up from the early
// console table before the live tree exists.
#define pr_fmt(fmt) "OF: fdt: " fmt

#include <zorka/errno.h>
#include <zorka/libfdt.h>
#include <zorka/of_fdt.h>
#include <zorka/printk.h>
#include <zorka/serial_core.h>
#include <zorka/string.h>

namespace zorka {

int early_init_dt_scan_chosen_stdout()
{
	const void *blob = of_boot_blob;
	if (!blob)
		return -ENOENT;
	int offset = fdt_path_offset(blob, "/chosen");
	if (offset < 0)
		offset = fdt_path_offset(blob, "/chosen@0");
	if (offset < 0)
		return -ENOENT;

	int l;
	const char *p = (const char *)fdt_getprop(blob, offset, "stdout-path", &l);
	if (!p)
		p = (const char *)fdt_getprop(blob, offset, "zorka,stdout-path", &l);
	// An unterminated path is treated as missing rather than read past.
	if (!p || l <= 0 || !p[0] || strnlen(p, (size_t)l) == (size_t)l)
		return -ENOENT;

	const char *q = strchrnul(p, ':');
	const char *options = *q ? q + 1 : nullptr;
	l = (int)(q - p);

	offset = fdt_path_offset_namelen(blob, p, l);
	if (offset < 0) {
		pr_warn("earlycon: stdout-path %.*s not found\n", l, p);
		return 0;
	}
	for (const earlycon_id *match = __earlycon_table; match < __earlycon_table_end; match++) {
		if (!match->compatible[0])
			continue;
		if (fdt_node_check_compatible(blob, offset, match->compatible))
			continue;
		if (!of_setup_earlycon(match, (unsigned long)offset, options))
			return 0;
	}
	return -ENODEV;
}

} // namespace zorka
