// The live device tree: nodes, properties, phandles and the lookups every
// driver uses.
//
// The tree is built once at boot by the unflattener (of_fdt.h) and then only
// read; property names and values point into the boot blob. Nodes are never
// freed, so of_node_get/of_node_put have no effect, but callers pair them.
#pragma once

#include <zorka/byteorder.h>
#include <zorka/compiler.h>
#include <zorka/fwnode.h>
#include <zorka/list.h>
#include <zorka/mutex.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

using phandle = u32;

struct property {
	char *name;
	int length;
	void *value;
	property *next;
	// The sysfs binary attribute showing the property belongs to the
	// devicetree-in-sysfs code and is added with it.
};

struct device_node {
	const char *name;
	phandle phandle;
	const char *full_name;
	// The firmware-node handle naming the node to other subsystems; the
	// sysfs kobject comes with the device model.
	fwnode_handle fwnode;
	property *properties;
	property *deadprops; // removed or replaced, kept, never freed
	device_node *parent;
	device_node *child;
	device_node *sibling;
	unsigned long _flags;
	void *data;
};

// Node flag bit numbers.
constexpr int OF_DYNAMIC = 1;
constexpr int OF_DETACHED = 2;
constexpr int OF_POPULATED = 3;
constexpr int OF_POPULATED_BUS = 4;

constexpr int MAX_PHANDLE_ARGS = 16;

struct of_phandle_args {
	device_node *np;
	int args_count;
	u32 args[MAX_PHANDLE_ARGS];
};

struct of_phandle_iterator {
	const char *cells_name;
	int cell_count;
	const device_node *parent;
	const __be32 *list_end;
	const __be32 *phandle_end;
	const __be32 *cur;
	u32 cur_count;
	phandle phandle;
	device_node *node;
};

struct alias_prop {
	list_head link;
	const char *alias;
	device_node *np;
	int id;
	char stem[];
};

struct of_device_id {
	char name[32];
	char type[32];
	char compatible[128];
	const void *data;
};
static_assert(sizeof(of_device_id) == 200);

extern device_node *of_root;
extern device_node *of_chosen_node;
extern device_node *of_aliases_node;
extern device_node *of_stdout_node;
extern const char *of_stdout_opts;
extern list_head of_alias_list;
extern raw_spinlock_t of_tree_lock;
extern mutex of_tree_mutex;

constexpr int OF_PHANDLE_CACHE_SZ = 128;
extern device_node *of_phandle_cache[OF_PHANDLE_CACHE_SZ];

constexpr u32 of_phandle_cache_hash(phandle handle)
{
	return (u32)(handle * 0x61c88647u) >> 25;
}

// ---- references and flags ----

inline device_node *of_node_get(device_node *node) { return node; }
inline void of_node_put(device_node *) {}

inline bool of_node_check_flag(const device_node *n, int flag)
{
	return __atomic_load_n(&n->_flags, __ATOMIC_RELAXED) & (1UL << flag);
}
inline bool of_node_test_and_set_flag(device_node *n, int flag)
{
	return __atomic_fetch_or(&n->_flags, 1UL << flag, __ATOMIC_SEQ_CST) & (1UL << flag);
}
inline void of_node_set_flag(device_node *n, int flag)
{
	__atomic_fetch_or(&n->_flags, 1UL << flag, __ATOMIC_SEQ_CST);
}
inline void of_node_clear_flag(device_node *n, int flag)
{
	__atomic_fetch_and(&n->_flags, ~(1UL << flag), __ATOMIC_SEQ_CST);
}

inline bool is_of_node(const device_node *np) { return np != nullptr; }

// The firmware-node view of device-tree nodes.
extern const fwnode_operations of_fwnode_ops;
inline void of_node_init(device_node *np) { fwnode_init(&np->fwnode, &of_fwnode_ops); }
inline bool is_of_node(const fwnode_handle *fwnode) { return fwnode && fwnode->ops == &of_fwnode_ops; }
inline device_node *to_of_node(const fwnode_handle *fwnode)
{
	return is_of_node(fwnode) ? (device_node *)((char *)fwnode - __builtin_offsetof(device_node, fwnode)) : nullptr;
}
inline fwnode_handle *of_fwnode_handle(device_node *np) { return np ? &np->fwnode : nullptr; }
inline fwnode_handle *of_node_to_fwnode(device_node *np) { return of_fwnode_handle(np); }

// Writes the node's full path ("/a/b@1") into `buf`; "<no-node>" for none.
// Returns `buf`.
const char *of_node_full_path(const device_node *np, char *buf, size_t size);
constexpr size_t OF_PATH_MAX = 256;

// The node's name without its unit address ("serial" for serial@1000).
inline const char *kbasename(const char *path)
{
	const char *tail = path;
	for (const char *p = path; *p; p++)
		if (*p == '/')
			tail = p + 1;
	return tail;
}

// ---- properties ----

property *__of_find_property(const device_node *np, const char *name, int *lenp);
property *of_find_property(const device_node *np, const char *name, int *lenp);
const void *__of_get_property(const device_node *np, const char *name, int *lenp);
const void *of_get_property(const device_node *np, const char *name, int *lenp);
[[nodiscard]] int of_add_property(device_node *np, property *prop);
[[nodiscard]] int of_remove_property(device_node *np, property *prop);
[[nodiscard]] int of_update_property(device_node *np, property *newprop);

inline bool of_property_present(const device_node *np, const char *name)
{
	return of_find_property(np, name, nullptr) != nullptr;
}
inline bool of_property_read_bool(const device_node *np, const char *name)
{
	return of_property_present(np, name);
}

// ---- navigation ----

device_node *of_get_parent(const device_node *node);
device_node *of_get_next_parent(device_node *node);
device_node *of_get_next_child(const device_node *node, device_node *prev);
device_node *of_get_next_available_child(const device_node *node, device_node *prev);
device_node *of_get_child_by_name(const device_node *node, const char *name);
device_node *of_get_compatible_child(const device_node *parent, const char *compatible);
device_node *__of_find_all_nodes(device_node *prev);
device_node *of_find_all_nodes(device_node *prev);
device_node *of_find_node_by_name(device_node *from, const char *name);
device_node *of_find_node_by_type(device_node *from, const char *type);
device_node *of_find_compatible_node(device_node *from, const char *type, const char *compat);
device_node *of_find_node_with_property(device_node *from, const char *prop_name);
device_node *of_find_matching_node_and_match(device_node *from, const of_device_id *matches,
					     const of_device_id **match);
device_node *of_find_node_opts_by_path(const char *path, const char **opts);

inline device_node *of_find_node_by_path(const char *path)
{
	return of_find_node_opts_by_path(path, nullptr);
}
inline device_node *of_find_matching_node(device_node *from, const of_device_id *matches)
{
	return of_find_matching_node_and_match(from, matches, nullptr);
}

bool of_node_name_eq(const device_node *np, const char *name);
bool of_node_name_prefix(const device_node *np, const char *prefix);

#define for_each_of_allnodes_from(from, dn) \
	for (dn = ::zorka::__of_find_all_nodes(from); dn; dn = ::zorka::__of_find_all_nodes(dn))
#define for_each_of_allnodes(dn) for_each_of_allnodes_from(nullptr, dn)
#define for_each_child_of_node(parent, child) \
	for (child = ::zorka::of_get_next_child(parent, nullptr); child != nullptr; \
	     child = ::zorka::of_get_next_child(parent, child))
#define for_each_available_child_of_node(parent, child) \
	for (child = ::zorka::of_get_next_available_child(parent, nullptr); child != nullptr; \
	     child = ::zorka::of_get_next_available_child(parent, child))
#define for_each_node_by_name(dn, name) \
	for (dn = ::zorka::of_find_node_by_name(nullptr, name); dn; \
	     dn = ::zorka::of_find_node_by_name(dn, name))
#define for_each_compatible_node(dn, type, compatible) \
	for (dn = ::zorka::of_find_compatible_node(nullptr, type, compatible); dn; \
	     dn = ::zorka::of_find_compatible_node(dn, type, compatible))

// ---- matching ----

int __of_device_is_compatible(const device_node *device, const char *compat, const char *type,
			      const char *name);
int of_device_is_compatible(const device_node *device, const char *compat);
int of_machine_is_compatible(const char *compat);
int of_device_compatible_match(const device_node *device, const char *const *compat);
const of_device_id *of_match_node(const of_device_id *matches, const device_node *node);
bool of_device_is_available(const device_node *device);
bool of_device_is_big_endian(const device_node *device);
[[nodiscard]] int of_modalias_node(device_node *node, char *modalias, int len);

// ---- cells ----

int of_n_addr_cells(device_node *np);
int of_n_size_cells(device_node *np);
int of_bus_n_addr_cells(device_node *np);
int of_bus_n_size_cells(device_node *np);

inline u64 of_read_number(const __be32 *cell, int size)
{
	u64 r = 0;
	for (; size--; cell++)
		r = (r << 32) | __builtin_bswap32(*cell);
	return r;
}

// ---- phandles ----

device_node *of_find_node_by_phandle(phandle handle);
void __of_phandle_cache_inv_entry(phandle handle);

int of_phandle_iterator_init(of_phandle_iterator *it, const device_node *np,
					   const char *list_name, const char *cells_name,
					   int cell_count);
[[nodiscard]] int of_phandle_iterator_next(of_phandle_iterator *it);
int of_phandle_iterator_args(of_phandle_iterator *it, u32 *args, int size);

#define of_for_each_phandle(it, err, np, ln, cn, cc)				\
	for (::zorka::of_phandle_iterator_init((it), (np), (ln), (cn), (cc)),	\
	     err = ::zorka::of_phandle_iterator_next(it);			\
	     err == 0;								\
	     err = ::zorka::of_phandle_iterator_next(it))

[[nodiscard]] int __of_parse_phandle_with_args(const device_node *np, const char *list_name,
					       const char *cells_name, int cell_count, int index,
					       of_phandle_args *out_args);
device_node *of_parse_phandle(const device_node *np, const char *phandle_name, int index);
[[nodiscard]] int of_parse_phandle_with_args(const device_node *np, const char *list_name,
					     const char *cells_name, int index,
					     of_phandle_args *out_args);
[[nodiscard]] int of_parse_phandle_with_fixed_args(const device_node *np, const char *list_name,
						   int cell_count, int index,
						   of_phandle_args *out_args);
int of_count_phandle_with_args(const device_node *np, const char *list_name,
			       const char *cells_name);
void of_print_phandle_args(const char *msg, const of_phandle_args *args);

// ---- aliases ----

void of_alias_scan(void *(*dt_alloc)(u64 size, u64 align));
int of_alias_get_id(device_node *np, const char *stem);
int of_alias_get_highest_id(const char *stem);
int of_alias_get_alias_list(const of_device_id *matches, const char *stem, unsigned long *bitmap,
			    unsigned int nbits);

// ---- typed property readers ----

int of_property_count_elems_of_size(const device_node *np, const char *propname, int elem_size);
[[nodiscard]] int of_property_read_u32_index(const device_node *np, const char *propname,
					     u32 index, u32 *out_value);
[[nodiscard]] int of_property_read_u64_index(const device_node *np, const char *propname,
					     u32 index, u64 *out_value);
int of_property_read_variable_u8_array(const device_node *np, const char *propname,
				       u8 *out_values, size_t sz_min, size_t sz_max);
int of_property_read_variable_u16_array(const device_node *np, const char *propname,
					u16 *out_values, size_t sz_min, size_t sz_max);
int of_property_read_variable_u32_array(const device_node *np, const char *propname,
					u32 *out_values, size_t sz_min, size_t sz_max);
int of_property_read_variable_u64_array(const device_node *np, const char *propname,
					u64 *out_values, size_t sz_min, size_t sz_max);
[[nodiscard]] int of_property_read_u64(const device_node *np, const char *propname,
				       u64 *out_value);
[[nodiscard]] int of_property_read_string(const device_node *np, const char *propname,
					  const char **out_string);
int of_property_match_string(const device_node *np, const char *propname, const char *string);
int of_property_read_string_helper(const device_node *np, const char *propname,
				   const char **out_strs, size_t sz, int skip);
const __be32 *of_prop_next_u32(property *prop, const __be32 *cur, u32 *pu);
const char *of_prop_next_string(property *prop, const char *cur);

// Fixed-count readers: 0 on success.
inline int of_property_read_u8_array(const device_node *np, const char *propname, u8 *out,
				     size_t sz)
{
	int ret = of_property_read_variable_u8_array(np, propname, out, sz, 0);
	return ret >= 0 ? 0 : ret;
}
inline int of_property_read_u16_array(const device_node *np, const char *propname, u16 *out,
				      size_t sz)
{
	int ret = of_property_read_variable_u16_array(np, propname, out, sz, 0);
	return ret >= 0 ? 0 : ret;
}
inline int of_property_read_u32_array(const device_node *np, const char *propname, u32 *out,
				      size_t sz)
{
	int ret = of_property_read_variable_u32_array(np, propname, out, sz, 0);
	return ret >= 0 ? 0 : ret;
}
inline int of_property_read_u64_array(const device_node *np, const char *propname, u64 *out,
				      size_t sz)
{
	int ret = of_property_read_variable_u64_array(np, propname, out, sz, 0);
	return ret >= 0 ? 0 : ret;
}
[[nodiscard]] inline int of_property_read_u32(const device_node *np, const char *propname,
					      u32 *out)
{
	return of_property_read_u32_array(np, propname, out, 1);
}
[[nodiscard]] inline int of_property_read_s32(const device_node *np, const char *propname,
					      s32 *out)
{
	return of_property_read_u32(np, propname, (u32 *)out);
}
inline int of_property_count_u32_elems(const device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u32));
}
inline int of_property_count_u64_elems(const device_node *np, const char *propname)
{
	return of_property_count_elems_of_size(np, propname, sizeof(u64));
}
inline int of_property_read_string_array(const device_node *np, const char *propname,
					 const char **out_strs, size_t sz)
{
	return of_property_read_string_helper(np, propname, out_strs, sz, 0);
}
inline int of_property_count_strings(const device_node *np, const char *propname)
{
	return of_property_read_string_helper(np, propname, nullptr, 0, 0);
}
inline int of_property_read_string_index(const device_node *np, const char *propname, int index,
					 const char **output)
{
	int rc = of_property_read_string_helper(np, propname, output, 1, index);
	return rc < 0 ? rc : 0;
}

#define of_property_for_each_u32(np, propname, prop, p, u)			\
	for (prop = ::zorka::of_find_property(np, propname, nullptr),		\
	     p = ::zorka::of_prop_next_u32(prop, nullptr, &u);			\
	     p; p = ::zorka::of_prop_next_u32(prop, p, &u))
#define of_property_for_each_string(np, propname, prop, s)			\
	for (prop = ::zorka::of_find_property(np, propname, nullptr),		\
	     s = ::zorka::of_prop_next_string(prop, nullptr);			\
	     s; s = ::zorka::of_prop_next_string(prop, s))

// ---- the port graph ----

struct of_endpoint {
	unsigned int port;
	unsigned int id;
	const device_node *local_node;
};

bool of_graph_is_present(const device_node *node);
int of_graph_parse_endpoint(const device_node *node, of_endpoint *endpoint);
device_node *of_graph_get_next_endpoint(const device_node *parent, device_node *prev);
int of_graph_get_endpoint_count(const device_node *np);
device_node *of_graph_get_endpoint_by_regs(const device_node *parent, int port_reg, int reg);
device_node *of_graph_get_port_by_id(device_node *parent, u32 id);
device_node *of_graph_get_remote_endpoint(const device_node *node);
device_node *of_graph_get_remote_port(const device_node *node);
device_node *of_graph_get_port_parent(device_node *node);
device_node *of_graph_get_remote_port_parent(const device_node *node);
device_node *of_graph_get_remote_node(const device_node *node, u32 port, u32 endpoint);

#define for_each_endpoint_of_node(parent, child) \
	for (child = ::zorka::of_graph_get_next_endpoint(parent, nullptr); child != nullptr; \
	     child = ::zorka::of_graph_get_next_endpoint(parent, child))

// ---- CPUs, caches and maps ----

device_node *of_get_next_cpu_node(device_node *prev);
bool arch_find_n_match_cpu_physical_id(device_node *cpun, int cpu, unsigned int *thread);
device_node *of_get_cpu_node(int cpu, unsigned int *thread);
int of_cpu_node_to_id(device_node *np);
device_node *of_get_cpu_state_node(device_node *cpu_node, int index);
device_node *of_find_next_cache_node(const device_node *np);
int of_find_last_cache_level(unsigned int cpu);

[[nodiscard]] int of_parse_phandle_with_args_map(const device_node *np, const char *list_name,
						 const char *stem_name, int index,
						 of_phandle_args *out_args);
[[nodiscard]] int of_map_id(device_node *np, u32 id, const char *map_name,
			    const char *map_mask_name, device_node **target, u32 *id_out);

} // namespace zorka
