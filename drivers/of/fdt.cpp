// The flattened device tree: early scans of the boot blob and the
// unflattener that builds the live tree from it.
#define pr_fmt(fmt) "OF: fdt: " fmt

#include <asm/page-def.h>
#include <zorka/bug.h>
#include <zorka/crc32.h>
#include <zorka/errno.h>
#include <zorka/initrd.h>
#include <zorka/libfdt.h>
#include <zorka/memblock.h>
#include <zorka/of_fdt.h>
#include <zorka/printk.h>
#include <zorka/random.h>
#include <zorka/setup.h>
#include <zorka/slab.h>
#include <zorka/string.h>
#include <zorka/utility.h>

#include "of_private.h"

namespace zorka {

constinit void *of_boot_blob = nullptr;
constinit u32 of_boot_blob_crc = 0;
constinit int of_root_addr_cells = OF_ROOT_NODE_ADDR_CELLS_DEFAULT;
constinit int of_root_size_cells = OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
constinit long of_chosen_offset = -1;

namespace {

// A property of the boot blob that holds one NUL-terminated string.
const char *flat_string_prop(const void *blob, int node, const char *name)
{
	int len;
	const char *s = (const char *)fdt_getprop(blob, node, name, &len);
	if (!s || len <= 0 || strnlen(s, (size_t)len) == (size_t)len)
		return nullptr;
	return s;
}

bool flat_read_u32(const void *blob, int node, const char *name, u32 *out)
{
	int len;
	const __be32 *p = (const __be32 *)fdt_getprop(blob, node, name, &len);
	if (!p || len < 4)
		return false;
	*out = be32_to_cpup(p);
	return true;
}

} // namespace

// ---- flat-tree helpers ----

int of_scan_flat_dt(of_scan_fn it, void *data)
{
	const void *blob = of_boot_blob;
	int rc = 0, depth = -1;
	if (!blob)
		return 0;
	for (int offset = fdt_next_node(blob, -1, &depth); offset >= 0 && depth >= 0 && !rc;
	     offset = fdt_next_node(blob, offset, &depth)) {
		const char *pathp = fdt_get_name(blob, offset, nullptr);
		rc = it((unsigned long)offset, pathp ? pathp : "", depth, data);
	}
	return rc;
}

int of_scan_flat_dt_subnodes(unsigned long parent,
			     int (*it)(unsigned long node, const char *uname, void *data),
			     void *data)
{
	const void *blob = of_boot_blob;
	int node;
	fdt_for_each_subnode(node, blob, (int)parent) {
		const char *pathp = fdt_get_name(blob, node, nullptr);
		int rc = it((unsigned long)node, pathp ? pathp : "", data);
		if (rc)
			return rc;
	}
	return 0;
}

int of_get_flat_dt_subnode_by_name(unsigned long node, const char *uname)
{
	return fdt_subnode_offset(of_boot_blob, (int)node, uname);
}

unsigned long of_get_flat_dt_root()
{
	return 0;
}

const void *of_get_flat_dt_prop(unsigned long node, const char *name, int *size)
{
	return fdt_getprop(of_boot_blob, (int)node, name, size);
}

u32 of_get_flat_dt_phandle(unsigned long node)
{
	return fdt_get_phandle(of_boot_blob, (int)node);
}

int of_fdt_is_compatible(const void *blob, unsigned long node, const char *compat)
{
	int cplen;
	const char *cp = (const char *)fdt_getprop(blob, (int)node, "compatible", &cplen);
	if (!cp)
		return 0;
	size_t clen = strlen(compat);
	int score = 0;
	while (cplen > 0) {
		score++;
		size_t l = strnlen(cp, (size_t)cplen);
		if (l == (size_t)cplen)
			return 0; // unterminated
		if (l == clen && !strncasecmp(cp, compat, l))
			return score;
		cp += l + 1;
		cplen -= (int)l + 1;
	}
	return 0;
}

int of_flat_dt_is_compatible(unsigned long node, const char *compat)
{
	return of_fdt_is_compatible(of_boot_blob, node, compat);
}

int of_flat_dt_match(unsigned long node, const char *const *compat)
{
	unsigned int best = ~0u;
	if (!compat)
		return 0;
	for (; *compat && **compat; compat++) {
		unsigned int score = (unsigned)of_flat_dt_is_compatible(node, *compat);
		if (score > 0 && score < best)
			best = score;
	}
	return best == ~0u ? 0 : (int)best;
}

const char *of_flat_dt_get_machine_name()
{
	unsigned long root = of_get_flat_dt_root();
	const char *name = flat_string_prop(of_boot_blob, (int)root, "model");
	if (!name)
		name = flat_string_prop(of_boot_blob, (int)root, "compatible");
	return name;
}

const void *of_flat_dt_match_machine(const void *default_match,
				     const void *(*get_next_compat)(const char *const **))
{
	const void *data, *best_data = default_match;
	const char *const *compat;
	unsigned long dt_root = of_get_flat_dt_root();
	unsigned int best_score = ~1u;

	while ((data = get_next_compat(&compat))) {
		unsigned int score = (unsigned)of_flat_dt_match(dt_root, compat);
		if (score > 0 && score < best_score) {
			best_data = data;
			best_score = score;
		}
	}
	if (!best_data) {
		pr_err("\n unrecognized device tree list:\n[ ");
		int size;
		const char *prop = (const char *)fdt_getprop(of_boot_blob, (int)dt_root, "compatible",
							     &size);
		while (prop && size > 0) {
			size_t l = strnlen(prop, (size_t)size);
			printk(KERN_CONT "'%.*s' ", (int)l, prop);
			size -= (int)l + 1;
			prop += l + 1;
		}
		printk(KERN_CONT "]\n\n");
		return nullptr;
	}
	pr_info("Machine model: %s\n", of_flat_dt_get_machine_name());
	return best_data;
}

u64 dt_mem_next_cell(int s, const __be32 **cellp)
{
	const __be32 *p = *cellp;
	*cellp = p + s;
	return of_read_number(p, s);
}

void of_fdt_limit_memory(int limit)
{
	void *blob = of_boot_blob;
	int memory = fdt_path_offset(blob, "/memory");
	if (memory <= 0)
		return;
	u32 ac = OF_ROOT_NODE_ADDR_CELLS_DEFAULT, sc = OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
	flat_read_u32(blob, 0, "#address-cells", &ac);
	flat_read_u32(blob, 0, "#size-cells", &sc);
	long cell_size = (long)sizeof(u32) * ((long)ac + sc);
	int len;
	const void *val = fdt_getprop(blob, memory, "reg", &len);
	if (!val || len <= limit * cell_size)
		return;
	// Shrinking keeps the leading entries where they are.
	void *prop;
	fdt_setprop_placeholder(blob, memory, "reg", (int)(limit * cell_size), &prop);
}

// ---- early scans ----

bool early_init_dt_verify(void *params)
{
	if (!params || fdt_check_header(params))
		return false;
	of_boot_blob = params;
	of_boot_blob_crc = crc32_be(~0u, (const u8 *)params, fdt_totalsize(params));
	return true;
}

int early_init_dt_scan_root(unsigned long node, const char *uname, int depth, void *data)
{
	if (depth != 0)
		return 0;
	of_root_size_cells = OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
	of_root_addr_cells = OF_ROOT_NODE_ADDR_CELLS_DEFAULT;
	u32 v;
	if (flat_read_u32(of_boot_blob, (int)node, "#size-cells", &v))
		of_root_size_cells = (int)v;
	if (flat_read_u32(of_boot_blob, (int)node, "#address-cells", &v))
		of_root_addr_cells = (int)v;
	return 1;
}

namespace {

void early_init_dt_check_for_initrd(int node)
{
	int len;
	const __be32 *prop = (const __be32 *)fdt_getprop(of_boot_blob, node, "zorka,initrd-start",
							 &len);
	if (!prop)
		return;
	u64 start = of_read_number(prop, len / 4);
	prop = (const __be32 *)fdt_getprop(of_boot_blob, node, "zorka,initrd-end", &len);
	if (!prop)
		return;
	u64 end = of_read_number(prop, len / 4);
	// An end before the start would publish a wrapped, huge size.
	if (end < start)
		return;
	initrd_phys_start = start;
	initrd_phys_size = end - start;
}

} // namespace

int early_init_dt_scan_chosen(unsigned long node, const char *uname, int depth, void *data)
{
	if (depth != 1 || !data || (strcmp(uname, "chosen") && strcmp(uname, "chosen@0")))
		return 0;

	void *blob = of_boot_blob;
	of_chosen_offset = (long)node;
	early_init_dt_check_for_initrd((int)node);

	// The built-in arguments come first; the tree's extend them.
	auto *cmdline = (char *)data;
	constexpr size_t max_len = COMMAND_LINE_SIZE - 1;
	if (!cmdline[0])
		strscpy(cmdline, CMDLINE_BUILTIN, COMMAND_LINE_SIZE);
	int l;
	const char *p = (const char *)fdt_getprop(blob, (int)node, "bootargs", &l);
	if (p && l > 0) {
		size_t len = strnlen(cmdline, max_len);
		if (len < max_len)
			cmdline[len++] = ' ';
		size_t copy = min((size_t)l, max_len - len);
		memcpy(cmdline + len, p, copy);
		cmdline[len + copy] = '\0';
	}

	const void *rng_seed = fdt_getprop(blob, (int)node, "rng-seed", &l);
	if (rng_seed && l > 0) {
		add_device_randomness(rng_seed, (size_t)l);
		// The seed must not stay readable in the blob (nor in its sysfs copy).
		fdt_nop_property(blob, (int)node, "rng-seed");
		of_boot_blob_crc = crc32_be(~0u, (const u8 *)blob, fdt_totalsize(blob));
	}
	return 1;
}

void early_init_dt_add_memory_arch(u64 base, u64 size)
{
	if (size < PAGE_SIZE - (base & ~PAGE_MASK)) {
		pr_warn("Ignoring memory block 0x%llx - 0x%llx\n", (unsigned long long)base,
			(unsigned long long)(base + size));
		return;
	}
	if (base & ~PAGE_MASK) {
		size -= PAGE_SIZE - (base & ~PAGE_MASK);
		base = (base + PAGE_SIZE - 1) & PAGE_MASK;
	}
	size &= PAGE_MASK;
	if (!size)
		return;
	if (memblock_add(base, size))
		pr_warn("Failed to add memory 0x%llx - 0x%llx\n", (unsigned long long)base,
			(unsigned long long)(base + size));
}

int early_init_dt_scan_memory(unsigned long node, const char *uname, int depth, void *data)
{
	const void *blob = of_boot_blob;
	const char *type = flat_string_prop(blob, (int)node, "device_type");
	if (!type || strcmp(type, "memory"))
		return 0;

	int l;
	const __be32 *reg = (const __be32 *)fdt_getprop(blob, (int)node, "zorka,usable-memory", &l);
	if (!reg)
		reg = (const __be32 *)fdt_getprop(blob, (int)node, "reg", &l);
	if (!reg)
		return 0;
	// Root cells of 0 would never advance through the entries.
	int entry = of_root_addr_cells + of_root_size_cells;
	if (entry <= 0 || of_root_addr_cells < 0 || of_root_size_cells < 0)
		return 0;

	const __be32 *endp = reg + l / 4;
	bool hotpluggable = fdt_getprop(blob, (int)node, "hotpluggable", nullptr) != nullptr;
	while (endp - reg >= entry) {
		u64 base = dt_mem_next_cell(of_root_addr_cells, &reg);
		u64 size = dt_mem_next_cell(of_root_size_cells, &reg);
		if (!size)
			continue;
		early_init_dt_add_memory_arch(base, size);
		if (!hotpluggable)
			continue;
		if (memblock_mark_hotplug(base, size))
			pr_warn("failed to mark hotplug range 0x%llx - 0x%llx\n",
				(unsigned long long)base, (unsigned long long)(base + size));
	}
	return 0;
}

void early_init_dt_check_for_usable_mem_range()
{
	if (of_chosen_offset < 0)
		return;
	int len;
	const __be32 *prop = (const __be32 *)fdt_getprop(of_boot_blob, (int)of_chosen_offset,
							 "zorka,usable-memory-range", &len);
	int entry = of_root_addr_cells + of_root_size_cells;
	if (!prop || entry <= 0 || len < entry * (int)sizeof(u32))
		return;
	u64 base = dt_mem_next_cell(of_root_addr_cells, &prop);
	u64 size = dt_mem_next_cell(of_root_size_cells, &prop);
	memblock_cap_memory_range(base, size);
}

void early_init_dt_scan_nodes()
{
	of_scan_flat_dt(early_init_dt_scan_root, nullptr);
	if (!of_scan_flat_dt(early_init_dt_scan_chosen, boot_command_line))
		pr_warn("No chosen node found, continuing without\n");
	of_scan_flat_dt(early_init_dt_scan_memory, nullptr);
	early_init_dt_check_for_usable_mem_range();
}

bool early_init_dt_scan(void *params)
{
	if (!early_init_dt_verify(params))
		return false;
	early_init_dt_scan_nodes();
	return true;
}

void *early_init_dt_alloc_memory_arch(u64 size, u64 align)
{
	void *ptr = memblock_alloc(size, align);
	if (!ptr) {
		pr_emerg("%s: Failed to allocate %llu bytes align=0x%llx\n",
			 "early_init_dt_alloc_memory_arch", (unsigned long long)size,
			 (unsigned long long)align);
		BUG();
	}
	return ptr;
}

// ---- unflattening ----

namespace {

constexpr int FDT_MAX_DEPTH = 64;
constexpr u32 OF_TREE_END_MARKER = 0xdeadbeef;

// Bump allocation from the tree's block; without a block (the sizing pass)
// only the offsets are counted.
void *unflatten_dt_alloc(uintptr_t *mem, size_t size, size_t align)
{
	*mem = (*mem + align - 1) & ~(uintptr_t)(align - 1);
	void *res = (void *)*mem;
	*mem += size;
	return res;
}

void populate_properties(const void *blob, int offset, uintptr_t *mem, device_node *np,
			 const char *nodename, bool dryrun)
{
	bool has_name = false;
	property **pprev = dryrun ? nullptr : &np->properties;

	for (int cur = fdt_first_property_offset(blob, offset); cur >= 0;
	     cur = fdt_next_property_offset(blob, cur)) {
		const char *pname;
		int sz;
		const __be32 *val = (const __be32 *)fdt_getprop_by_offset(blob, cur, &pname, &sz);
		if (!val) {
			pr_warn("Cannot locate property at 0x%x\n", cur);
			continue;
		}
		if (!pname) {
			pr_warn("Cannot find property name at 0x%x\n", cur);
			continue;
		}
		if (!strcmp(pname, "name"))
			has_name = true;

		auto *pp = (property *)unflatten_dt_alloc(mem, sizeof(property), alignof(property));
		if (dryrun)
			continue;

		// A handle shorter than one cell is ignored rather than read past.
		if (sz >= 4) {
			if (!strcmp(pname, "phandle") || !strcmp(pname, "zorka,phandle")) {
				if (!np->phandle)
					np->phandle = be32_to_cpup(val);
			}
			if (!strcmp(pname, "ibm,phandle"))
				np->phandle = be32_to_cpup(val);
		}
		pp->name = const_cast<char *>(pname);
		pp->length = sz;
		pp->value = const_cast<__be32 *>(val);
		*pprev = pp;
		pprev = &pp->next;
	}

	if (has_name)
		return;
	// Name from the unit name: after the last '/', before the last '@'.
	const char *p1 = nodename, *pa = nullptr, *p = nodename;
	for (; *p; p++) {
		if (*p == '@')
			pa = p;
		else if (*p == '/')
			p1 = p + 1;
	}
	if (!pa || pa < p1)
		pa = p;
	size_t len = (size_t)(pa - p1) + 1;
	auto *pp = (property *)unflatten_dt_alloc(mem, sizeof(property) + len, alignof(property));
	if (dryrun)
		return;
	pp->name = const_cast<char *>("name");
	pp->length = (int)len;
	pp->value = pp + 1;
	*pprev = pp;
	memcpy(pp->value, p1, len - 1);
	((char *)pp->value)[len - 1] = '\0';
}

int populate_node(const void *blob, int offset, uintptr_t *mem, device_node *dad,
		  device_node **pnp, bool dryrun)
{
	int len;
	const char *pathp = fdt_get_name(blob, offset, &len);
	if (!pathp) {
		*pnp = nullptr;
		return len;
	}
	// The root's own component is empty; its full name is "/".
	const char *full = (!dad && !len) ? "/" : pathp;
	size_t allocl = strlen(full) + 1;

	auto *np = (device_node *)unflatten_dt_alloc(mem, sizeof(device_node) + allocl,
						     alignof(device_node));
	if (!dryrun) {
		char *fn = (char *)(np + 1);
		memcpy(fn, full, allocl);
		np->full_name = fn;
		of_node_init(np);
		if (dad) {
			np->parent = dad;
			np->sibling = dad->child;
			dad->child = np;
		}
	}
	populate_properties(blob, offset, mem, np, pathp, dryrun);
	if (!dryrun) {
		np->name = (const char *)__of_get_property(np, "name", nullptr);
		if (!np->name)
			np->name = "<NULL>";
	}
	*pnp = np;
	return 0;
}

// Children were linked at the head: put every list back in blob order.
void reverse_nodes(device_node *parent)
{
	for (device_node *child = parent->child; child; child = child->sibling)
		reverse_nodes(child);
	device_node *child = parent->child;
	parent->child = nullptr;
	while (child) {
		device_node *next = child->sibling;
		child->sibling = parent->child;
		parent->child = child;
		child = next;
	}
}

} // namespace

int unflatten_dt_nodes(const void *blob, void *mem, device_node *dad, device_node **nodepp)
{
	device_node *nps[FDT_MAX_DEPTH];
	device_node *root = dad;
	uintptr_t base = (uintptr_t)mem, cur = base;
	bool dryrun = !mem;
	int initial_depth = dad ? 1 : 0, depth = initial_depth;
	int offset;

	if (nodepp)
		*nodepp = nullptr;
	device_node *old_head = (!dryrun && dad) ? dad->child : nullptr;
	nps[depth] = dad;
	for (offset = 0; offset >= 0 && depth >= initial_depth;
	     offset = fdt_next_node(blob, offset, &depth)) {
		if (WARN_ON_ONCE(depth >= FDT_MAX_DEPTH - 1))
			continue;
		int rc = populate_node(blob, offset, &cur, nps[depth], &nps[depth + 1], dryrun);
		if (rc)
			return rc;
		if (!dryrun && nodepp && !*nodepp)
			*nodepp = nps[depth + 1];
		if (!dryrun && !root)
			root = nps[depth + 1];
	}
	if (offset < 0 && offset != -FDT_ERR_NOTFOUND) {
		pr_err("Error %d processing FDT\n", offset);
		return -EINVAL;
	}
	if (!dryrun && dad) {
		// Only the new nodes were linked at the head of the parent's list:
		// put them in blob order after the children it already had.
		device_node *added = nullptr;
		for (device_node *c = dad->child, *next; c != old_head; c = next) {
			next = c->sibling;
			reverse_nodes(c);
			c->sibling = added;
			added = c;
		}
		dad->child = old_head;
		device_node **tail = &dad->child;
		while (*tail)
			tail = &(*tail)->sibling;
		*tail = added;
	} else if (!dryrun && root) {
		reverse_nodes(root);
	}
	return (int)(cur - base);
}

void *__unflatten_device_tree(const void *blob, device_node *dad, device_node **mynodes,
			      void *(*dt_alloc)(u64 size, u64 align), bool detached)
{
	if (!blob)
		return nullptr;
	if (fdt_check_header(blob)) {
		pr_err("Invalid device tree blob header\n");
		return nullptr;
	}

	int size = unflatten_dt_nodes(blob, nullptr, dad, nullptr);
	if (size <= 0)
		return nullptr;
	size = (size + 3) & ~3;
	void *mem = dt_alloc((u64)size + 4, 8);
	if (!mem)
		return nullptr;
	memset(mem, 0, (size_t)size);
	auto *marker = (__be32 *)((char *)mem + size);
	*marker = cpu_to_be32(OF_TREE_END_MARKER);

	device_node *first = nullptr;
	int ret = unflatten_dt_nodes(blob, mem, dad, &first);
	if (be32_to_cpup(marker) != OF_TREE_END_MARKER)
		pr_warn("End of tree marker overwritten: %08x\n", be32_to_cpup(marker));
	if (ret <= 0)
		return nullptr;
	if (mynodes)
		*mynodes = first;
	if (detached && first)
		of_node_set_flag(first, OF_DETACHED);
	return mem;
}

namespace {

void *kernel_tree_alloc(u64 size, u64 align)
{
	return kzalloc(size, GFP_KERNEL);
}

constinit DEFINE_MUTEX(of_fdt_unflatten_mutex);

} // namespace

void *of_fdt_unflatten_tree(const unsigned long *blob, device_node *dad, device_node **mynodes)
{
	mutex_guard g(&of_fdt_unflatten_mutex);
	return __unflatten_device_tree(blob, dad, mynodes, kernel_tree_alloc, true);
}

void unflatten_device_tree()
{
	__unflatten_device_tree(of_boot_blob, nullptr, &of_root, early_init_dt_alloc_memory_arch,
				false);
	of_alias_scan(early_init_dt_alloc_memory_arch);
}

void unflatten_and_copy_device_tree()
{
	if (!of_boot_blob) {
		pr_warn("No valid device tree found, continuing without\n");
		return;
	}
	u32 size = fdt_totalsize(of_boot_blob);
	void *dt = early_init_dt_alloc_memory_arch(size, 64);
	memcpy(dt, of_boot_blob, size);
	of_boot_blob = dt;
	unflatten_device_tree();
}

} // namespace zorka

