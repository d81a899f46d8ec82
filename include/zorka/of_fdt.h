// The flattened device tree handed over at boot.
//
// First form until the device-tree issue: the tree is read in place through
// libfdt.
#pragma once

#include <zorka/types.h>

namespace zorka {

extern const void *initial_boot_params;

// Checks the tree at `params` and makes it the boot tree; false if invalid.
bool early_init_dt_verify(const void *params);

// Copies /chosen/bootargs into `cmdline` (at most `size` bytes with the NUL).
void early_init_dt_scan_chosen(char *cmdline, size_t size);

// The first "reg" address of the first node compatible with `compat`, or 0.
phys_addr_t of_early_reg_by_compatible(const char *compat);

// A string property of the node at `path`, or nullptr.
const char *of_early_get_string(const char *path, const char *prop);

} // namespace zorka
