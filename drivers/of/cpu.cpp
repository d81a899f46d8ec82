// CPU and cache nodes, nexus maps and ID maps.
#define pr_fmt(fmt) "OF: " fmt

#include <asm/smp_plat.h>
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/of.h>
#include <zorka/printk.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

#include "of_private.h"

namespace zorka {

namespace {

bool __of_node_is_type(const device_node *np, const char *type)
{
	int len;
	const char *t = (const char *)__of_get_property(np, "device_type", &len);
	return t && len > 0 && strnlen(t, (size_t)len) < (size_t)len && !strcmp(t, type);
}

bool arch_match_cpu_phys_id(int cpu, u64 phys_id)
{
	return phys_id == cpu_logical_map((unsigned)cpu);
}

} // namespace

device_node *of_get_next_cpu_node(device_node *prev)
{
	device_node *node = prev ? nullptr : of_find_node_by_path("/cpus");
	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	device_node *next = prev ? prev->sibling : (node ? node->child : nullptr);
	for (; next; next = next->sibling)
		if (of_node_name_eq(next, "cpu") || __of_node_is_type(next, "cpu"))
			break;
	of_node_put(prev);
	spin_unlock_irqrestore(&of_tree_lock, flags);
	of_node_put(node);
	return of_node_get(next);
}

bool arch_find_n_match_cpu_physical_id(device_node *cpun, int cpu, unsigned int *thread)
{
	if (cpu < 0 || (unsigned)cpu >= NR_CPUS)
		return false;
	int ac = of_n_addr_cells(cpun);
	int prop_len;
	const __be32 *cell = (const __be32 *)of_get_property(cpun, "reg", &prop_len);
	if (!cell && !ac && arch_match_cpu_phys_id(cpu, 0))
		return true;
	if (!cell || ac <= 0)
		return false;
	int entries = prop_len / (4 * ac);
	for (int tid = 0; tid < entries; tid++, cell += ac) {
		if (arch_match_cpu_phys_id(cpu, of_read_number(cell, ac))) {
			if (thread)
				*thread = (unsigned)tid;
			return true;
		}
	}
	return false;
}

device_node *of_get_cpu_node(int cpu, unsigned int *thread)
{
	for (device_node *cpun = of_get_next_cpu_node(nullptr); cpun;
	     cpun = of_get_next_cpu_node(cpun))
		if (arch_find_n_match_cpu_physical_id(cpun, cpu, thread))
			return cpun;
	return nullptr;
}

int of_cpu_node_to_id(device_node *np)
{
	// The registered CPU device's node takes precedence once CPU devices exist.
	for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) {
		if (cpu_logical_map(cpu) == INVALID_HWID)
			continue;
		device_node *cpu_node = of_get_cpu_node((int)cpu, nullptr);
		of_node_put(cpu_node);
		if (cpu_node == np)
			return (int)cpu;
	}
	return -ENODEV;
}

device_node *of_get_cpu_state_node(device_node *cpu_node, int index)
{
	of_phandle_args args;
	if (!of_parse_phandle_with_args(cpu_node, "power-domains", "#power-domain-cells", 0,
					&args)) {
		device_node *state_node = of_parse_phandle(args.np, "domain-idle-states", index);
		of_node_put(args.np);
		if (state_node)
			return state_node;
	}
	return of_parse_phandle(cpu_node, "cpu-idle-states", index);
}

device_node *of_find_next_cache_node(const device_node *np)
{
	device_node *cache_node = of_parse_phandle(np, "l2-cache", 0);
	if (!cache_node)
		cache_node = of_parse_phandle(np, "next-level-cache", 0);
	return cache_node;
}

int of_find_last_cache_level(unsigned int cpu)
{
	// A chain that loops back must not hang the caller: stop after as many
	// levels as the tree can nest.
	constexpr int MAX_CACHE_LEVELS = 64;
	u32 cache_level = 0;
	device_node *prev = nullptr;
	device_node *np = of_get_cpu_node((int)cpu, nullptr);
	for (int i = 0; np && i < MAX_CACHE_LEVELS; i++) {
		of_node_put(prev);
		prev = np;
		np = of_find_next_cache_node(np);
	}
	of_node_put(np);
	if (prev && of_property_read_u32(prev, "cache-level", &cache_level))
		cache_level = 0;
	of_node_put(prev);
	return (int)cache_level;
}

namespace {

// Cells of `name` that must cover `count` cells, or the default.
const __be32 *map_cells(const device_node *np, const char *name, u32 count, const __be32 *dflt,
			bool *bad)
{
	int len;
	const __be32 *p = (const __be32 *)of_get_property(np, name, &len);
	if (!p)
		return dflt;
	if (len < 0 || (u32)len / 4 < count)
		*bad = true;
	return p;
}

constexpr int MAX_NEXUS_LEVELS = 64;

} // namespace

int of_parse_phandle_with_args_map(const device_node *np, const char *list_name,
				   const char *stem_name, int index, of_phandle_args *out_args)
{
	static constexpr __be32 dummy_mask[MAX_PHANDLE_ARGS] = {
		~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
	static constexpr __be32 dummy_pass[MAX_PHANDLE_ARGS] = {};
	char cells_name[64], map_name[64], mask_name[64], pass_name[64];
	__be32 initial_match_array[MAX_PHANDLE_ARGS];
	const __be32 *match_array = initial_match_array;
	device_node *cur, *new_ = nullptr;
	u32 list_size, new_size = 0;
	int ret;

	if (index < 0)
		return -EINVAL;
	if ((size_t)snprintf(cells_name, sizeof(cells_name), "#%s-cells", stem_name) >=
		    sizeof(cells_name) ||
	    (size_t)snprintf(map_name, sizeof(map_name), "%s-map", stem_name) >= sizeof(map_name) ||
	    (size_t)snprintf(mask_name, sizeof(mask_name), "%s-map-mask", stem_name) >=
		    sizeof(mask_name) ||
	    (size_t)snprintf(pass_name, sizeof(pass_name), "%s-map-pass-thru", stem_name) >=
		    sizeof(pass_name))
		return -ENOMEM;

	ret = __of_parse_phandle_with_args(np, list_name, cells_name, -1, index, out_args);
	if (ret)
		return ret;

	cur = out_args->np;
	ret = of_property_read_u32(cur, cells_name, &list_size);
	if (ret < 0)
		return ret;
	// The key array holds at most the arguments the lookup returned.
	if (list_size > (u32)out_args->args_count)
		return -EINVAL;
	for (u32 i = 0; i < list_size; i++)
		initial_match_array[i] = cpu_to_be32(out_args->args[i]);

	ret = -EINVAL;
	for (int level = 0; cur; level++) {
		if (level >= MAX_NEXUS_LEVELS)
			return -EINVAL;
		int map_len;
		const __be32 *map = (const __be32 *)of_get_property(cur, map_name, &map_len);
		if (!map)
			return 0;
		map_len /= 4;

		bool bad = false;
		const __be32 *mask = map_cells(cur, mask_name, list_size, dummy_mask, &bad);
		const __be32 *pass = map_cells(cur, pass_name, list_size, dummy_pass, &bad);
		if (bad)
			return -EINVAL;

		bool match = false;
		while (map_len > (int)list_size + 1 && !match) {
			match = true;
			for (u32 i = 0; i < list_size; i++, map_len--)
				match &= !((match_array[i] ^ *map++) & mask[i]);

			of_node_put(new_);
			new_ = of_find_node_by_phandle(be32_to_cpup(map));
			map++;
			map_len--;
			if (!new_)
				return ret;
			if (!of_device_is_available(new_))
				match = false;
			ret = of_property_read_u32(new_, cells_name, &new_size);
			if (ret)
				return ret;
			ret = -EINVAL;
			if (WARN_ON(new_size > MAX_PHANDLE_ARGS))
				return ret;
			if ((u32)map_len < new_size)
				return ret;
			map += new_size;
			map_len -= (int)new_size;
		}
		if (!match)
			return -EINVAL;

		// The parent specifier, keeping the pass-through bits of the old one.
		match_array = map - new_size;
		for (u32 i = 0; i < new_size; i++) {
			__be32 val = *(map - new_size + i);
			if (i < list_size) {
				val &= ~pass[i];
				val |= cpu_to_be32(out_args->args[i]) & pass[i];
			}
			out_args->args[i] = be32_to_cpu(val);
		}
		out_args->args_count = (int)(list_size = new_size);
		out_args->np = new_;
		of_node_put(cur);
		cur = new_;
		new_ = nullptr;
	}
	return ret;
}

int of_map_id(device_node *np, u32 id, const char *map_name, const char *map_mask_name,
	      device_node **target, u32 *id_out)
{
	if (!np || !map_name || (!target && !id_out))
		return -EINVAL;

	int map_len;
	const __be32 *map = (const __be32 *)of_get_property(np, map_name, &map_len);
	if (!map) {
		if (target)
			return -ENODEV;
		*id_out = id;
		return 0;
	}
	if (!map_len || map_len % (4 * (int)sizeof(*map))) {
		pr_err("%s: Error: Bad %s length: %d\n", of_path(np).str(), map_name, map_len);
		return -EINVAL;
	}

	u32 map_mask = 0xffffffff;
	if (map_mask_name)
		(void)of_property_read_u32(np, map_mask_name, &map_mask);
	u32 masked_id = map_mask & id;

	for (; map_len > 0; map_len -= 4 * (int)sizeof(*map), map += 4) {
		u32 id_base = be32_to_cpup(map + 0);
		u32 phandle = be32_to_cpup(map + 1);
		u32 out_base = be32_to_cpup(map + 2);
		u32 id_len = be32_to_cpup(map + 3);

		if (id_base & ~map_mask) {
			pr_err("%s: Invalid %s translation - %s-mask (0x%x) ignores id-base (0x%x)\n",
			       of_path(np).str(), map_name, map_name, map_mask, id_base);
			return -EFAULT;
		}
		if (masked_id < id_base || masked_id - id_base >= id_len)
			continue;
		device_node *phandle_node = of_find_node_by_phandle(phandle);
		if (!phandle_node)
			return -ENODEV;
		if (target) {
			if (*target)
				of_node_put(phandle_node);
			else
				*target = phandle_node;
			if (*target != phandle_node)
				continue;
		}
		if (id_out)
			*id_out = masked_id - id_base + out_base;
		return 0;
	}

	pr_info("%s: no %s translation for id 0x%x on %s\n", of_path(np).str(), map_name, id,
		of_path(target && *target ? *target : nullptr).str());
	if (id_out)
		*id_out = id;
	return 0;
}

} // namespace zorka
