// Shared between the device-tree core's files (and its tests).
#pragma once

#include <zorka/of.h>
#include <zorka/of_reserved_mem.h>

namespace zorka {

constexpr const char OF_NODE_NOT_FOUND[] = "<no-node>";

// Path of a node for log messages (what %pOF prints).
struct of_path {
	char buf[OF_PATH_MAX];
	explicit of_path(const device_node *np) { of_node_full_path(np, buf, sizeof(buf)); }
	const char *str() const { return buf; }
};

int of_property_read_u32_unlocked(const device_node *np, const char *name, u32 *out);
device_node *__of_find_node_by_phandle(phandle handle);
device_node *__of_get_next_child(const device_node *node, device_node *prev);
bool __of_device_is_available(const device_node *device);
const of_device_id *__of_match_node(const of_device_id *matches, const device_node *node);
device_node *__of_find_node_by_full_path(device_node *node, const char *path);
void of_alias_reset();
void of_phandle_cache_reset();

// Reserved-memory state.
extern reserved_mem reserved_mem_table[MAX_RESERVED_REGIONS];
extern int reserved_mem_count;
// The region-driver table in force (tests substitute their own).
extern const reserved_mem_driver *reserved_mem_drivers;
extern int reserved_mem_driver_count;
void of_reserved_mem_reset();

// Unflatten scratch: pass result helper for tests.
int unflatten_dt_nodes(const void *blob, void *mem, device_node *dad, device_node **nodepp);

} // namespace zorka

namespace zorka {

// Address translation pieces shared by the live-tree and flat-tree walks.
constexpr int OF_MAX_ADDR_CELLS = 4;
constexpr bool of_check_addr_count(int na) { return na > 0 && na <= OF_MAX_ADDR_CELLS; }
constexpr bool of_check_counts(int na, int ns) { return of_check_addr_count(na) && ns > 0; }
u64 of_bus_default_map(const __be32 *addr, const __be32 *range, int na, int ns, int pna);
int of_bus_default_translate(__be32 *addr, u64 offset, int na);

} // namespace zorka
