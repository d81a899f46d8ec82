// The flattened device tree handed over at boot: early scans on the blob
// before any allocator exists, and the unflattener that builds the live tree
// (of.h) from it. The blob stays in memory for the whole run: the live
// tree's names and values point into it.
#pragma once

#include <zorka/of.h>
#include <zorka/setup.h>
#include <zorka/types.h>

namespace zorka {

extern void *of_boot_blob;
extern u32 of_boot_blob_crc;
extern int of_root_addr_cells;
extern int of_root_size_cells;
extern long of_chosen_offset;

constexpr int OF_ROOT_NODE_ADDR_CELLS_DEFAULT = 1;
constexpr int OF_ROOT_NODE_SIZE_CELLS_DEFAULT = 1;


// ---- flat-tree helpers (on the boot blob; `node` is a blob offset) ----

using of_scan_fn = int (*)(unsigned long node, const char *uname, int depth, void *data);

int of_scan_flat_dt(of_scan_fn it, void *data);
int of_scan_flat_dt_subnodes(unsigned long parent,
			     int (*it)(unsigned long node, const char *uname, void *data),
			     void *data);
int of_get_flat_dt_subnode_by_name(unsigned long node, const char *uname);
const void *of_get_flat_dt_prop(unsigned long node, const char *name, int *size);
int of_flat_dt_is_compatible(unsigned long node, const char *compat);
int of_fdt_is_compatible(const void *blob, unsigned long node, const char *compat);
int of_flat_dt_match(unsigned long node, const char *const *matches);
unsigned long of_get_flat_dt_root();
u32 of_get_flat_dt_phandle(unsigned long node);
const char *of_flat_dt_get_machine_name();
const void *of_flat_dt_match_machine(const void *default_match,
				     const void *(*get_next_compat)(const char *const **));
u64 dt_mem_next_cell(int s, const __be32 **cellp);
void of_fdt_limit_memory(int limit);

// Address translation on the flat tree (boot code before the live tree).
u64 fdt_translate_address(const void *blob, int node_offset);
u64 of_flat_dt_translate_address(unsigned long node);

// ---- early boot, in this order ----

bool early_init_dt_verify(void *params);
int early_init_dt_scan_root(unsigned long node, const char *uname, int depth, void *data);
int early_init_dt_scan_chosen(unsigned long node, const char *uname, int depth, void *data);
int early_init_dt_scan_memory(unsigned long node, const char *uname, int depth, void *data);
void early_init_dt_check_for_usable_mem_range();
void early_init_dt_scan_nodes();
bool early_init_dt_scan(void *params);
void early_init_dt_add_memory_arch(u64 base, u64 size);
void *early_init_dt_alloc_memory_arch(u64 size, u64 align);
int early_init_dt_scan_chosen_stdout();

void unflatten_device_tree();
void unflatten_and_copy_device_tree();

// Unflattens `blob` under `dad` (or as a tree of its own) into memory from
// `dt_alloc`; the result is marked detached when asked. Returns the
// allocation, or none.
void *__unflatten_device_tree(const void *blob, device_node *dad, device_node **mynodes,
			      void *(*dt_alloc)(u64 size, u64 align), bool detached);
// Later blobs, from the general allocator.
void *of_fdt_unflatten_tree(const unsigned long *blob, device_node *dad, device_node **mynodes);

} // namespace zorka
