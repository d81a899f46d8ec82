// The device-tree core against real blobs: QEMU's own tree (dumped at build
// time) and dtc-built edge trees, with dtc's decompiled output as the oracle
// for the unflattened tree.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_test.h"

#include <asm/smp_plat.h>
#include <zorka/initrd.h>
#include <zorka/crc32.h>
#include <zorka/errno.h>
#include <zorka/libfdt.h>
#include <zorka/memblock.h>
#include <zorka/of.h>
#include <zorka/of_address.h>
#include <zorka/of_fdt.h>
#include <zorka/of_reserved_mem.h>
#include <zorka/setup.h>
#include <zorka/slab.h>

#include "drivers/of/of_private.h"

namespace zorka {
char boot_command_line[COMMAND_LINE_SIZE];
}

using namespace zorka;

namespace {

using blob_t = std::vector<u64>; // 8-byte aligned storage

blob_t read_blob(const std::string &name)
{
	std::ifstream f(std::string(OF_FIXTURES) + "/" + name, std::ios::binary);
	std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	EXPECT_FALSE(s.empty()) << name;
	blob_t b((s.size() + 7) / 8 + 1024, 0); // room for in-place edits
	memcpy(b.data(), s.data(), s.size());
	return b;
}

// The live tree's memory: zeroed host memory, kept reachable for the whole
// program as boot memory would be.
void *host_alloc(u64 size, u64 align)
{
	static std::vector<std::unique_ptr<char[]>> blocks;
	if (align < 16)
		align = 16;
	blocks.emplace_back(new char[size + align]());
	return (void *)(((uintptr_t)blocks.back().get() + align - 1) & ~(uintptr_t)(align - 1));
}

void reset_of_state()
{
	of_root = nullptr;
	of_alias_reset();
	of_phandle_cache_reset();
	of_boot_blob = nullptr;
	of_root_addr_cells = of_root_size_cells = 1;
	of_chosen_offset = -1;
	of_reserved_mem_reset();
	memblock_host_reset();
	initrd_phys_start = initrd_phys_size = 0;
	zorka_test::klog_clear();
}

// Unflattens `b` as the live tree, as the boot does.
void make_live(blob_t &b)
{
	reset_of_state();
	ASSERT_TRUE(early_init_dt_verify(b.data()));
	ASSERT_NE(__unflatten_device_tree(b.data(), nullptr, &of_root, host_alloc, false), nullptr);
	of_alias_scan(host_alloc);
}

std::string path(const device_node *np)
{
	char buf[OF_PATH_MAX];
	return of_node_full_path(np, buf, sizeof(buf));
}

using prop_map = std::map<std::string, std::string>;
using tree_map = std::map<std::string, prop_map>;

// Parses the value list of one property in dtc's decompiled form.
std::string parse_value(const std::string &v)
{
	std::string out;
	size_t i = 0;
	while (i < v.size()) {
		char c = v[i];
		if (c == '"') {
			for (i++; v[i] != '"'; i++) {
				if (v[i] == '\\') {
					char e = v[++i];
					if (e == '0')
						out += '\0';
					else if (e == 'n')
						out += '\n';
					else if (e == 't')
						out += '\t';
					else if (e == 'x') {
						out += (char)std::stoi(v.substr(i + 1, 2), nullptr, 16);
						i += 2;
					} else
						out += e;
				} else {
					out += v[i];
				}
			}
			out += '\0';
			i++;
		} else if (c == '<') {
			size_t end = v.find('>', i);
			std::istringstream cells(v.substr(i + 1, end - i - 1));
			std::string w;
			while (cells >> w) {
				u32 x = (u32)std::stoul(w, nullptr, 0);
				for (int s = 24; s >= 0; s -= 8)
					out += (char)(x >> s);
			}
			i = end + 1;
		} else if (c == '[') {
			size_t end = v.find(']', i);
			std::istringstream bytes(v.substr(i + 1, end - i - 1));
			std::string w;
			while (bytes >> w)
				out += (char)std::stoul(w, nullptr, 16);
			i = end + 1;
		} else {
			i++; // separators
		}
	}
	return out;
}

tree_map dtc_tree(const std::string &dtb)
{
	std::string cmd = "dtc -q -I dtb -O dts " + std::string(OF_FIXTURES) + "/" + dtb;
	FILE *p = popen(cmd.c_str(), "r");
	EXPECT_NE(p, nullptr);
	std::string text;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		text.append(buf, n);
	EXPECT_EQ(pclose(p), 0);

	tree_map tree;
	std::vector<std::string> stack;
	std::istringstream in(text);
	std::string line;
	auto cur = [&] {
		std::string s;
		for (size_t k = 1; k < stack.size(); k++)
			s += "/" + stack[k];
		return s.empty() ? std::string("/") : s;
	};
	while (std::getline(in, line)) {
		size_t a = line.find_first_not_of("\t ");
		if (a == std::string::npos || line.compare(a, 2, "/d") == 0 || line.compare(a, 2, "/m") == 0)
			continue;
		line = line.substr(a);
		if (line.size() >= 2 && line.compare(line.size() - 2, 2, " {") == 0) {
			stack.push_back(line.substr(0, line.size() - 2));
			tree[cur()];
		} else if (line == "};") {
			stack.pop_back();
		} else if (line.back() == ';') {
			line.pop_back();
			size_t eq = line.find(" = ");
			if (eq == std::string::npos)
				tree[cur()][line] = "";
			else
				tree[cur()][line.substr(0, eq)] = parse_value(line.substr(eq + 3));
		}
	}
	return tree;
}

tree_map live_tree()
{
	tree_map tree;
	device_node *np;
	for_each_of_allnodes(np) {
		prop_map &props = tree[path(np)];
		for (property *pp = np->properties; pp; pp = pp->next)
			if (strcmp(pp->name, "name"))
				props[pp->name] = std::string((const char *)pp->value, (size_t)pp->length);
	}
	return tree;
}

std::string str(const char *s)
{
	return s ? s : "(none)";
}

} // namespace

// ---- QEMU's tree ----

class qemu_virt : public ::testing::Test {
protected:
	void SetUp() override
	{
		blob = read_blob("qemu-virt.dtb");
		make_live(blob);
	}
	blob_t blob;
};

TEST_F(qemu_virt, unflattened_tree_matches_dtc)
{
	tree_map expect = dtc_tree("qemu-virt.dtb");
	tree_map got = live_tree();
	EXPECT_GT(expect.size(), 20u);
	EXPECT_EQ(got.size(), expect.size());
	for (auto &[p, props] : expect) {
		ASSERT_TRUE(got.count(p)) << p;
		EXPECT_EQ(got[p], props) << p;
	}
	// Children keep blob order; names drop the unit address.
	device_node *mem = of_find_node_by_path("/memory@40000000");
	ASSERT_NE(mem, nullptr);
	EXPECT_STREQ(mem->name, "memory");
	EXPECT_STREQ(of_root->full_name, "/");
	EXPECT_STREQ(of_root->child->full_name, "psci");
}

TEST_F(qemu_virt, devices_and_phandles)
{
	device_node *psci = of_find_compatible_node(nullptr, nullptr, "arm,psci-0.2");
	ASSERT_NE(psci, nullptr);
	const char *method;
	ASSERT_EQ(of_property_read_string(psci, "method", &method), 0);
	EXPECT_STREQ(method, "hvc");

	device_node *uart = of_find_compatible_node(nullptr, nullptr, "ARM,PL011");
	ASSERT_NE(uart, nullptr);
	resource r;
	ASSERT_EQ(of_address_to_resource(uart, 0, &r), 0);
	EXPECT_EQ(r.start, 0x09000000u);
	EXPECT_EQ(resource_size(&r), 0x1000u);
	EXPECT_EQ(r.flags, IORESOURCE_MEM);
	EXPECT_EQ(of_node_full_path(uart, nullptr, 0), nullptr); // size 0 writes nothing
	EXPECT_EQ(path(of_stdout_node), path(uart));

	// The root's interrupt-parent is the GIC.
	u32 ph;
	ASSERT_EQ(of_property_read_u32(of_root, "interrupt-parent", &ph), 0);
	device_node *gic = of_find_node_by_phandle(ph);
	ASSERT_NE(gic, nullptr);
	EXPECT_TRUE(of_device_is_compatible(gic, "arm,gic-v3"));
	EXPECT_TRUE(of_property_read_bool(gic, "interrupt-controller"));
	EXPECT_EQ(of_phandle_cache[of_phandle_cache_hash(ph)], gic);
	EXPECT_EQ(of_parse_phandle(uart, "clocks", 0)->phandle,
		  of_find_node_by_name(nullptr, "apb-pclk")->phandle);

	int cpus = 0;
	for (device_node *cpu = of_get_next_cpu_node(nullptr); cpu; cpu = of_get_next_cpu_node(cpu))
		cpus++;
	EXPECT_EQ(cpus, 4);
	// The machine's compatible, as QEMU wrote it.
	const char *machine = (const char *)fdt_getprop(blob.data(), 0, "compatible", nullptr);
	ASSERT_NE(machine, nullptr);
	EXPECT_TRUE(of_machine_is_compatible(machine));
}

TEST_F(qemu_virt, early_scans)
{
	// The flat-tree view agrees with the live tree.
	int uart = fdt_node_offset_by_compatible(blob.data(), -1, "arm,pl011");
	EXPECT_EQ(of_flat_dt_translate_address((unsigned long)uart), 0x09000000u);
	EXPECT_EQ(of_flat_dt_is_compatible((unsigned long)uart, "ARM,primecell"), 2);
	const char *const list[] = {"arm,primecell", "arm,pl011", ""};
	EXPECT_EQ(of_flat_dt_match((unsigned long)uart, list), 1);
	EXPECT_STREQ(of_flat_dt_get_machine_name(),
		     (const char *)fdt_getprop(blob.data(), 0, "compatible", nullptr));

	boot_command_line[0] = '\0';
	early_init_dt_scan_nodes();
	EXPECT_EQ(of_root_addr_cells, 2);
	EXPECT_EQ(of_root_size_cells, 2);
	ASSERT_EQ(memblock.memory.cnt, 1u);
	EXPECT_EQ(memblock.memory.regions[0].base, 0x40000000u);
	EXPECT_EQ(memblock.memory.regions[0].size, 0x80000000u);
	EXPECT_STREQ(boot_command_line, CMDLINE_BUILTIN); // QEMU gives no bootargs without -append
	EXPECT_EQ(fdt_path_offset(blob.data(), "/chosen"), (int)of_chosen_offset);
}

// ---- dtc-built edge trees ----

class edge : public ::testing::Test {
protected:
	void SetUp() override
	{
		blob = read_blob("edge.dtb");
		make_live(blob);
	}
	blob_t blob;
};

TEST_F(edge, unflattened_tree_matches_dtc)
{
	tree_map expect = dtc_tree("edge.dtb");
	tree_map got = live_tree();
	EXPECT_EQ(got, expect);
}

TEST_F(edge, paths_aliases_and_options)
{
	const char *opts = nullptr;
	device_node *uart = of_find_node_by_path("/soc/uart@1000");
	ASSERT_NE(uart, nullptr);
	struct {
		const char *path;
		const device_node *node;
		const char *opts;
	} cases[] = {
		{"serial0:115200n8", uart, "115200n8"},
		{"serial0", uart, nullptr},
		{"/soc/uart@1000:opt:more", uart, "opt:more"},
		{"/soc/uart", nullptr, nullptr}, // unit address is part of the name
		{"/soc/", nullptr, nullptr},
		{"/", of_root, nullptr},
		{"i2c-7", of_find_node_by_path("/soc/i2c@3000"), nullptr},
		{"serial0/x", nullptr, nullptr},
		{"loop0", nullptr, nullptr}, // an alias naming itself
		{"nosuch", nullptr, nullptr},
	};
	for (auto &c : cases) {
		EXPECT_EQ(of_find_node_opts_by_path(c.path, &opts), c.node) << c.path;
		EXPECT_EQ(str(opts), str(c.opts)) << c.path;
	}
	EXPECT_EQ(of_stdout_node, uart);
	EXPECT_STREQ(of_stdout_opts, "115200n8");

	EXPECT_EQ(of_alias_get_id(uart, "serial"), 0);
	EXPECT_EQ(of_alias_get_id(of_find_node_by_path("/soc/i2c@3000"), "i2c-"), 7);
	EXPECT_EQ(of_alias_get_highest_id("i2c-"), 7);
	EXPECT_EQ(of_alias_get_highest_id("nodigits"), -ENODEV);
	EXPECT_EQ(of_alias_get_highest_id("big"), -ENODEV); // id does not fit an int
	EXPECT_EQ(list_count_nodes(&of_alias_list), 2u);

	static constexpr of_device_id uarts[] = {{"", "", "ns16550a", nullptr}, {}};
	unsigned long bits = ~0UL;
	EXPECT_EQ(of_alias_get_alias_list(uarts, "serial", &bits, 1), 0);
	EXPECT_EQ(bits, 1UL);
	EXPECT_EQ(of_alias_get_alias_list(uarts, "i2c-", &bits, 8), 0);
	EXPECT_EQ(bits, 0UL); // i2c@3000 has no compatible
}

TEST_F(edge, compatible_scores)
{
	device_node *np = of_find_node_by_path("/compat");
	EXPECT_EQ(of_device_is_compatible(np, "a,x"), 0x3fffffff);
	EXPECT_EQ(of_device_is_compatible(np, "A,X"), 0x3fffffff);
	EXPECT_EQ(of_device_is_compatible(np, "b,y"), 0x3fffffff - 4);
	EXPECT_EQ(of_device_is_compatible(np, "b"), 0);
	EXPECT_EQ(__of_device_is_compatible(np, "b,y", "serial", "compat"), 0x3fffffff - 4 + 3);
	EXPECT_EQ(__of_device_is_compatible(np, "b,y", "Serial", nullptr), 0); // type is case-sensitive
	EXPECT_EQ(__of_device_is_compatible(np, nullptr, nullptr, "Compat"), 0);
	EXPECT_EQ(__of_device_is_compatible(np, nullptr, nullptr, nullptr), 0);

	static const of_device_id table[] = {
		{"", "", "b,y", (void *)1},
		{"compat", "", "", (void *)2},
		{"", "", "B,Y", (void *)3}, // same score as the first: the first wins
		{"", "", "a,x", (void *)4},
		{},
	};
	EXPECT_EQ(of_match_node(table, np)->data, (void *)4);
	EXPECT_EQ(of_match_node(table + 1, np)->data, (void *)4);
	EXPECT_EQ(of_match_node(table, of_root), nullptr);
	static const of_device_id ties[] = {{"", "", "b,y", (void *)1}, {"", "", "B,Y", (void *)3}, {}};
	EXPECT_EQ(of_match_node(ties, np)->data, (void *)1);

	// The flat-tree index: 1-based, lower is better.
	int off = fdt_path_offset(blob.data(), "/compat");
	EXPECT_EQ(of_flat_dt_is_compatible((unsigned long)off, "B,Y"), 2);
	EXPECT_EQ(of_flat_dt_is_compatible((unsigned long)off, "a,x"), 1);
	const char *const both[] = {"b,y", "a,x", ""};
	EXPECT_EQ(of_flat_dt_match((unsigned long)off, both), 1);

	char alias[32];
	EXPECT_EQ(of_modalias_node(of_find_node_by_path("/soc/uart@1000"), alias, sizeof(alias)), 0);
	EXPECT_STREQ(alias, "my uart");
	EXPECT_EQ(of_modalias_node(of_root->child, alias, sizeof(alias)), -ENODEV);
	EXPECT_FALSE(of_device_is_available(of_find_node_by_path("/soc/disabled@2000")));
	EXPECT_TRUE(of_device_is_available(of_find_node_by_path("/soc/uart@1000")));
	EXPECT_EQ(of_get_compatible_child(of_find_node_by_path("/soc"), "NS16550A"),
		  of_find_node_by_path("/soc/uart@1000"));
	device_node *child;
	int n = 0;
	for_each_available_child_of_node(of_find_node_by_path("/soc"), child)
		n++;
	EXPECT_EQ(n, 3);
}

TEST_F(edge, phandle_sources_and_lists)
{
	// "phandle" before "zorka,phandle": the first wins; "ibm,phandle" overrides.
	EXPECT_EQ(of_find_node_by_path("/handles-a")->phandle, 0x100u);
	EXPECT_EQ(of_find_node_by_path("/handles-b")->phandle, 0x301u);
	EXPECT_EQ(of_find_node_by_phandle(0x200), nullptr);
	EXPECT_EQ(of_find_node_by_phandle(0), nullptr);

	device_node *c = of_find_node_by_path("/consumer");
	device_node *clk = of_find_node_by_path("/clock");
	of_phandle_args args;
	ASSERT_EQ(of_parse_phandle_with_args(c, "clocks", "#clock-cells", 0, &args), 0);
	EXPECT_EQ(args.np, clk);
	EXPECT_EQ(args.args_count, 1);
	EXPECT_EQ(args.args[0], 5u);
	EXPECT_EQ(of_parse_phandle_with_args(c, "clocks", "#clock-cells", 1, &args), -ENOENT);
	ASSERT_EQ(of_parse_phandle_with_args(c, "clocks", "#clock-cells", 2, &args), 0);
	EXPECT_EQ(args.args_count, 0);
	ASSERT_EQ(of_parse_phandle_with_args(c, "clocks", "#clock-cells", 3, &args), 0);
	EXPECT_EQ(args.args[0], 7u);
	EXPECT_EQ(of_parse_phandle_with_args(c, "clocks", "#clock-cells", 4, &args), -ENOENT);
	EXPECT_EQ(of_parse_phandle_with_args(c, "clocks", "#clock-cells", -1, &args), -EINVAL);
	EXPECT_EQ(of_count_phandle_with_args(c, "clocks", "#clock-cells"), 4);
	EXPECT_EQ(of_count_phandle_with_args(c, "clocks", nullptr), 6);
	EXPECT_EQ(of_count_phandle_with_args(c, "nosuch", "#clock-cells"), -ENOENT);

	zorka_test::klog_clear();
	EXPECT_EQ(of_parse_phandle_with_args(c, "short-list", "#clock-cells", 0, &args), -EINVAL);
	EXPECT_NE(zorka_test::klog().find("OF: /consumer: #clock-cells = 1 found 0"), std::string::npos)
		<< zorka_test::klog();
	EXPECT_EQ(of_count_phandle_with_args(c, "short-list", "#clock-cells"), -EINVAL);

	// 17 argument cells: a warning, and only 16 come back.
	{
		zorka_test::expect_warnings w;
		ASSERT_EQ(of_parse_phandle_with_args(c, "foos", "#foo-cells", 0, &args), 0);
		EXPECT_EQ(w.count(), 1);
	}
	EXPECT_EQ(args.args_count, 16);
	EXPECT_EQ(args.args[15], 16u);

	of_phandle_iterator it;
	int err, seen = 0;
	of_for_each_phandle(&it, err, c, "clocks", "#clock-cells", 0)
		seen++;
	EXPECT_EQ(err, -ENOENT);
	EXPECT_EQ(seen, 4);
	EXPECT_EQ(of_phandle_iterator_init(&it, c, "clocks", nullptr, -1), -EINVAL);
}

TEST_F(edge, typed_readers)
{
	device_node *c = of_find_node_by_path("/consumer");
	u32 v[4] = {};
	EXPECT_EQ(of_property_read_variable_u32_array(c, "cells3", v, 2, 4), 3);
	EXPECT_EQ(v[2], 3u);
	EXPECT_EQ(of_property_read_variable_u32_array(c, "cells3", v, 4, 0), -EOVERFLOW);
	EXPECT_EQ(of_property_read_variable_u32_array(c, "cells3", v, 2, 2), -EOVERFLOW);
	EXPECT_EQ(of_property_read_variable_u32_array(c, "nosuch", v, 1, 0), -EINVAL);
	EXPECT_EQ(of_property_read_variable_u32_array(c, "empty", v, 1, 0), -ENODATA);
	u32 x;
	EXPECT_EQ(of_property_read_u32_index(c, "cells2", 2, &x), -EOVERFLOW);
	EXPECT_EQ(of_property_read_u32_index(c, "cells2", 1, &x), 0);
	EXPECT_EQ(x, 2u);
	u64 w;
	ASSERT_EQ(of_property_read_u64(c, "u64", &w), 0);
	EXPECT_EQ(w, 0x1122334455667788u);
	u16 h[2];
	ASSERT_EQ(of_property_read_u16_array(c, "u16s", h, 2), 0);
	EXPECT_EQ(h[1], 0x5678);
	u8 b[5];
	EXPECT_EQ(of_property_read_variable_u8_array(c, "odd", b, 1, 8), 5);
	EXPECT_EQ(b[4], 5);
	EXPECT_EQ(of_property_count_u32_elems(c, "cells3"), 3);
	EXPECT_EQ(of_property_count_u32_elems(c, "odd"), -EINVAL);
	EXPECT_NE(zorka_test::klog().find("OF: size of odd in node /consumer is not a multiple of 4"),
		  std::string::npos);

	const char *s[4];
	EXPECT_EQ(of_property_match_string(c, "strings", "c"), 2);
	EXPECT_EQ(of_property_match_string(c, "strings", "d"), -ENODATA);
	EXPECT_EQ(of_property_match_string(c, "unterminated", "a"), 0);
	EXPECT_EQ(of_property_match_string(c, "unterminated", "x"), -EILSEQ);
	EXPECT_EQ(of_property_count_strings(c, "strings"), 3);
	EXPECT_EQ(of_property_read_string_helper(c, "strings", s, 4, 1), 2);
	EXPECT_STREQ(s[1], "c");
	EXPECT_EQ(of_property_read_string_helper(c, "strings", s, 1, 5), -ENODATA);
	EXPECT_EQ(of_property_read_string_index(c, "strings", 1, s), 0);
	EXPECT_STREQ(s[0], "b");
	EXPECT_EQ(of_property_read_string(c, "unterminated", s), 0); // "a" ends in the value
	EXPECT_EQ(of_property_read_string(c, "odd", s), -EILSEQ);

	property *prop;
	const __be32 *p;
	u32 sum = 0;
	of_property_for_each_u32(c, "cells3", prop, p, x)
		sum += x;
	EXPECT_EQ(sum, 6u);
	const char *str_it;
	std::string all;
	of_property_for_each_string(c, "strings", prop, str_it)
		all += str_it;
	EXPECT_EQ(all, "abc");
}

TEST_F(edge, property_changes)
{
	device_node *np = of_find_node_by_path("/compat");
	static char name[] = "compatible", val[] = "new";
	static property dup = {name, 4, val, nullptr};
	EXPECT_EQ(of_add_property(np, &dup), -EEXIST);
	EXPECT_EQ(of_device_is_compatible(np, "new"), 0);

	static char n2[] = "extra";
	static property extra = {n2, 4, val, nullptr};
	EXPECT_EQ(of_add_property(np, &extra), 0);
	EXPECT_EQ(of_find_property(np, "extra", nullptr), &extra);
	EXPECT_EQ(of_update_property(np, &dup), 0);
	EXPECT_EQ(of_device_is_compatible(np, "new"), 0x3fffffff);
	EXPECT_EQ(np->deadprops->next, nullptr);
	EXPECT_EQ(of_remove_property(np, &extra), 0);
	EXPECT_EQ(of_remove_property(np, &extra), -ENODEV);
	EXPECT_EQ(np->deadprops, &extra);
}

TEST_F(edge, address_translation)
{
	struct {
		const char *path;
		u64 addr;
	} cases[] = {
		{"/soc/uart@1000", 0x40001000},
		{"/soc/edge@100000", OF_BAD_ADDR},	// exactly C + S
		{"/wide/dev@1,100", 0x80000100},	// 2 child cells
		{"/wide/inner/child@1000", 0x90001000}, // empty ranges, then widened
		{"/noranges/dev@10", OF_BAD_ADDR},
		{"/dma-bus/dmadev", 0x100}, // empty "ranges" at each level
	};
	for (auto &c : cases) {
		device_node *np = of_find_node_by_path(c.path);
		ASSERT_NE(np, nullptr) << c.path;
		const __be32 *reg = of_get_address(np, 0, nullptr, nullptr);
		ASSERT_NE(reg, nullptr) << c.path;
		EXPECT_EQ(of_translate_address(np, reg), c.addr) << c.path;
		int off = fdt_path_offset(blob.data(), c.path);
		EXPECT_EQ(fdt_translate_address(blob.data(), off), c.addr) << c.path;
	}

	resource r;
	ASSERT_EQ(of_address_to_resource(of_find_node_by_path("/soc/uart@1000"), 0, &r), 0);
	EXPECT_STREQ(r.name, "regs");
	EXPECT_EQ(r.end, 0x400010ffu);
	ASSERT_EQ(of_address_to_resource(of_find_node_by_path("/soc/i2c@3000"), 0, &r), 0);
	EXPECT_STREQ(r.name, "i2c@3000");
	EXPECT_EQ(of_address_to_resource(of_find_node_by_path("/soc/i2c@3000"), 1, &r), -EINVAL);

	// Ranges: the short trailing entry of /wide is ignored.
	of_pci_range_parser parser;
	of_pci_range range;
	ASSERT_EQ(of_pci_range_parser_init(&parser, of_find_node_by_path("/wide")), 0);
	std::vector<std::pair<u64, u64>> got;
	for_each_of_range(&parser, &range)
		got.push_back({range.bus_addr, range.cpu_addr});
	EXPECT_EQ(got, (std::vector<std::pair<u64, u64>>{{0, 0x90000000}, {0x100000000, 0x80000000}}));

	// Contiguous dma-ranges entries merge into one map entry.
	device_node *dmadev = of_find_node_by_path("/dma-bus/dmadev");
	const bus_dma_region *map;
	ASSERT_EQ(of_dma_get_range(dmadev, &map), 0);
	EXPECT_EQ(map[0].cpu_start, 0x80000000u);
	EXPECT_EQ(map[0].dma_start, 0u);
	EXPECT_EQ(map[0].size, 0x2000u);
	EXPECT_EQ(map[0].offset, 0x80000000u);
	EXPECT_EQ(map[1].size, 0u);
	kfree(map);
	EXPECT_EQ(of_dma_get_range(of_find_node_by_path("/soc/uart@1000"), &map), -ENODEV);
	EXPECT_TRUE(of_dma_is_coherent(dmadev));
	EXPECT_FALSE(of_dma_is_coherent(of_find_node_by_path("/soc/uart@1000")));
	EXPECT_EQ(of_translate_dma_address(dmadev, of_get_address(dmadev, 0, nullptr, nullptr)),
		  0x80000100u);
	EXPECT_EQ(of_dma_get_max_cpu_address(nullptr), 0x80001fffu);
}

TEST_F(edge, cpus_caches_and_idle_states)
{
	set_cpu_logical_map(0, 0x0);
	set_cpu_logical_map(1, 0x101);
	unsigned int thread = 9;
	device_node *cpu1 = of_get_cpu_node(1, &thread);
	EXPECT_EQ(cpu1, of_find_node_by_path("/cpus/cpu@1"));
	EXPECT_EQ(thread, 1u);
	EXPECT_EQ(of_cpu_node_to_id(cpu1), 1);
	EXPECT_EQ(of_cpu_node_to_id(of_root), -ENODEV);
	EXPECT_EQ(of_find_last_cache_level(0), 3);
	EXPECT_EQ(of_find_last_cache_level(1), 0);

	device_node *cpu0 = of_get_cpu_node(0, nullptr);
	EXPECT_EQ(of_get_cpu_state_node(cpu0, 0), of_find_node_by_path("/idle-states/s0"));
	EXPECT_EQ(of_get_cpu_state_node(cpu1, 0), of_find_node_by_path("/idle-states/s1"));
	// The domain's list is too short for index 1: the CPU's own list serves.
	EXPECT_EQ(of_get_cpu_state_node(cpu1, 1), of_find_node_by_path("/idle-states/s1"));
	set_cpu_logical_map(0, INVALID_HWID);
	set_cpu_logical_map(1, INVALID_HWID);
}

TEST_F(edge, nexus_and_id_maps)
{
	device_node *user = of_find_node_by_path("/gpio-user");
	of_phandle_args args;
	// The disabled first entry is passed over; bit 0 of cell 1 passes through.
	ASSERT_EQ(of_parse_phandle_with_args_map(user, "foo-gpios", "gpio", 0, &args), 0);
	EXPECT_EQ(args.np, of_find_node_by_path("/gpio-controller0"));
	EXPECT_EQ(args.args_count, 2);
	EXPECT_EQ(args.args[0], 3u);
	EXPECT_EQ(args.args[1], 1u);
	ASSERT_EQ(of_parse_phandle_with_args_map(user, "foo-gpios", "gpio", 1, &args), 0);
	EXPECT_EQ(args.np, of_find_node_by_path("/gpio-controller1"));
	EXPECT_EQ(args.args[0], 7u);
	EXPECT_EQ(of_parse_phandle_with_args_map(user, "foo-gpios", "gpio", 2, &args), -EINVAL);
	EXPECT_EQ(of_parse_phandle_with_args_map(user, "foo-gpios", "gpio", 3, &args), -ENOENT);

	device_node *bridge = of_find_node_by_path("/bridge");
	device_node *msi = of_find_node_by_path("/msi-controller");
	u32 out;
	device_node *target = nullptr;
	ASSERT_EQ(of_map_id(bridge, 0x0155, "msi-map", "msi-map-mask", &target, &out), 0);
	EXPECT_EQ(out, 0x10u);
	EXPECT_EQ(target, msi);
	zorka_test::klog_clear();
	ASSERT_EQ(of_map_id(bridge, 0x1234, "msi-map", "msi-map-mask", nullptr, &out), 0);
	EXPECT_EQ(out, 0x1234u);
	EXPECT_NE(zorka_test::klog().find("no msi-map translation for id 0x1234"), std::string::npos);
	EXPECT_EQ(of_map_id(of_find_node_by_path("/bad-bridge"), 1, "msi-map", nullptr, nullptr, &out),
		  -EINVAL);
	EXPECT_NE(zorka_test::klog().find("Bad msi-map length: 20"), std::string::npos);
	EXPECT_EQ(of_map_id(of_root, 5, "msi-map", nullptr, nullptr, &out), 0);
	EXPECT_EQ(out, 5u);
	EXPECT_EQ(of_map_id(of_root, 5, "msi-map", nullptr, &target, &out), -ENODEV);
}

TEST_F(edge, port_graph)
{
	device_node *display = of_find_node_by_path("/display");
	device_node *ep;
	std::vector<std::string> eps;
	for_each_endpoint_of_node(display, ep)
		eps.push_back(path(ep));
	EXPECT_EQ(eps, (std::vector<std::string>{"/display/ports/port@0/endpoint",
						 "/display/ports/port@1/endpoint@0",
						 "/display/ports/port@1/endpoint@1"}));
	EXPECT_EQ(of_graph_get_endpoint_count(display), 3);
	EXPECT_TRUE(of_graph_is_present(display));
	EXPECT_FALSE(of_graph_is_present(of_root));

	device_node *e11 = of_graph_get_endpoint_by_regs(display, 1, 1);
	EXPECT_EQ(path(e11), "/display/ports/port@1/endpoint@1");
	of_endpoint info;
	of_graph_parse_endpoint(e11, &info);
	EXPECT_EQ(info.port, 1u);
	EXPECT_EQ(info.id, 1u);
	EXPECT_EQ(of_graph_get_port_parent(e11), display);
	EXPECT_EQ(path(of_graph_get_port_by_id(display, 1)), "/display/ports/port@1");

	device_node *panel = of_find_node_by_path("/panel");
	EXPECT_EQ(of_graph_get_remote_node(display, 0, 0), panel);
	EXPECT_EQ(of_graph_get_remote_port_parent(of_graph_get_endpoint_by_regs(panel, -1, -1)),
		  display);
}

TEST(of_fdt, deep_tree_skips_beyond_the_parent_slots)
{
	blob_t b = read_blob("deep.dtb");
	reset_of_state();
	{
		zorka_test::expect_warnings w;
		ASSERT_NE(__unflatten_device_tree(b.data(), nullptr, &of_root, host_alloc, false),
			  nullptr);
		EXPECT_LE(w.count(), 1); // once per run
	}
	int deepest = 0;
	device_node *np;
	for_each_of_allnodes(np) {
		u32 level;
		if (!of_property_read_u32(np, "level", &level))
			deepest = std::max(deepest, (int)level);
	}
	EXPECT_EQ(deepest, 62);
}

TEST(of_fdt, corrupt_blobs_give_no_tree)
{
	blob_t b = read_blob("edge.dtb");
	reset_of_state();
	// A bad magic, then a structure block that runs past the blob.
	u32 magic = ((u32 *)b.data())[0];
	((u32 *)b.data())[0] = 0;
	EXPECT_EQ(__unflatten_device_tree(b.data(), nullptr, &of_root, host_alloc, false), nullptr);
	EXPECT_NE(zorka_test::klog().find("OF: fdt: Invalid device tree blob header"), std::string::npos);
	((u32 *)b.data())[0] = magic;
	fdt_set_size_dt_struct(b.data(), 64);
	EXPECT_EQ(__unflatten_device_tree(b.data(), nullptr, &of_root, host_alloc, false), nullptr);
	EXPECT_FALSE(early_init_dt_verify(nullptr));
}

TEST(of_fdt, unflatten_under_a_parent_is_detached)
{
	blob_t base = read_blob("edge.dtb");
	make_live(base);
	blob_t extra = read_blob("deep.dtb");
	device_node *dad = of_find_node_by_path("/soc");
	device_node *first = nullptr;
	zorka_test::expect_warnings w;
	void *mem = of_fdt_unflatten_tree((const unsigned long *)extra.data(), dad, &first);
	ASSERT_NE(mem, nullptr);
	EXPECT_TRUE(of_node_check_flag(first, OF_DETACHED));
	EXPECT_EQ(first->parent, dad);
	// The blob's nameless root hangs under the parent, its nodes below it.
	EXPECT_STREQ(first->full_name, "");
	EXPECT_STREQ(first->child->full_name, "n1");
	// ... after the children the parent already had, which keep their order.
	std::vector<std::string> names;
	for (device_node *c = dad->child; c; c = c->sibling)
		names.push_back(c->full_name);
	EXPECT_EQ(names, (std::vector<std::string>{"uart@1000", "edge@100000", "disabled@2000",
						   "i2c@3000", ""}));
	kfree(mem);
}

// ---- the chosen scan ----

class chosen : public ::testing::Test {
protected:
	void SetUp() override
	{
		reset_of_state();
		b.assign(512, 0);
		ASSERT_EQ(fdt_create_empty_tree(b.data(), 4096), 0);
		chosen_off = fdt_add_subnode(b.data(), 0, "chosen");
		ASSERT_GE(chosen_off, 0);
	}
	void scan(const char *in)
	{
		ASSERT_TRUE(early_init_dt_verify(b.data()));
		strcpy(boot_command_line, in);
		early_init_dt_scan_nodes();
	}
	blob_t b;
	int chosen_off;
};

TEST_F(chosen, command_line_extends_the_builtin)
{
	fdt_setprop_string(b.data(), chosen_off, "bootargs", "quiet");
	scan("");
	EXPECT_EQ(std::string(boot_command_line), std::string(CMDLINE_BUILTIN) + " quiet");
	scan("keep");
	EXPECT_STREQ(boot_command_line, "keep quiet");

	fdt_setprop(b.data(), chosen_off, "bootargs", "", 0);
	scan("keep");
	EXPECT_STREQ(boot_command_line, "keep");

	std::string longer(3000, 'x');
	fdt_setprop_string(b.data(), chosen_off, "bootargs", longer.c_str());
	scan("keep");
	EXPECT_EQ(strlen(boot_command_line), COMMAND_LINE_SIZE - 1);
	EXPECT_EQ(std::string(boot_command_line, 6), "keep x");
}

TEST_F(chosen, seed_is_removed_and_checksum_follows)
{
	fdt_setprop_string(b.data(), chosen_off, "rng-seed", "0123456789abcdef");
	fdt_setprop_u32(b.data(), chosen_off, "zorka,initrd-start", 0x48000000);
	fdt_setprop_u64(b.data(), chosen_off, "zorka,initrd-end", 0x48100000);
	scan("");
	EXPECT_EQ(fdt_getprop(b.data(), fdt_path_offset(b.data(), "/chosen"), "rng-seed", nullptr),
		  nullptr);
	EXPECT_EQ(of_boot_blob_crc, crc32_be(~0u, (const zorka::u8 *)b.data(), fdt_totalsize(b.data())));
	EXPECT_EQ(initrd_phys_start, 0x48000000u);
	EXPECT_EQ(initrd_phys_size, 0x100000u);
	// CRC-32/MPEG-2 check value.
	EXPECT_EQ(crc32_be(~0u, (const zorka::u8 *)"123456789", 9), 0x0376e6e7u);
}

TEST_F(chosen, chosen_at_0_and_missing)
{
	fdt_set_name(b.data(), chosen_off, "chosen@0");
	fdt_setprop_string(b.data(), chosen_off, "bootargs", "x");
	scan("a");
	EXPECT_STREQ(boot_command_line, "a x");
	fdt_set_name(b.data(), chosen_off, "choosen");
	scan("a");
	EXPECT_STREQ(boot_command_line, "a");
	EXPECT_NE(zorka_test::klog().find("OF: fdt: No chosen node found, continuing without"),
		  std::string::npos);
}

TEST_F(chosen, memory_ranges_are_page_trimmed)
{
	int mem = fdt_add_subnode(b.data(), 0, "memory");
	fdt_setprop_string(b.data(), mem, "device_type", "memory");
	const u32 reg[] = {cpu_to_be32(0x10000800), cpu_to_be32(0x7ff),
			   cpu_to_be32(0x20000800), cpu_to_be32(0x1000),
			   cpu_to_be32(0x30000800), cpu_to_be32(0x3000),
			   cpu_to_be32(0x40000000), cpu_to_be32(0)};
	fdt_setprop(b.data(), mem, "reg", reg, sizeof(reg));
	fdt_setprop_empty(b.data(), mem, "hotpluggable");
	scan("");
	ASSERT_EQ(memblock.memory.cnt, 1u);
	EXPECT_EQ(memblock.memory.regions[0].base, 0x30001000u);
	EXPECT_EQ(memblock.memory.regions[0].size, 0x2000u);
	EXPECT_EQ(memblock.memory.regions[0].flags, (unsigned)MEMBLOCK_HOTPLUG);
	EXPECT_NE(zorka_test::klog().find("Ignoring memory block 0x10000800 - 0x10000fff"),
		  std::string::npos);
	EXPECT_EQ(zorka_test::klog().find("Ignoring memory block 0x20000800"), std::string::npos);

	// The usable-memory property wins over "reg"; the cap drops what is outside.
	const u32 usable[] = {cpu_to_be32(0x50000000), cpu_to_be32(0x100000)};
	fdt_setprop(b.data(), mem, "zorka,usable-memory", usable, sizeof(usable));
	const u32 cap[] = {cpu_to_be32(0x50080000), cpu_to_be32(0x1000)};
	fdt_setprop(b.data(), fdt_path_offset(b.data(), "/chosen"), "zorka,usable-memory-range", cap,
		    sizeof(cap));
	memblock.memory.cnt = 0;
	scan("");
	ASSERT_EQ(memblock.memory.cnt, 1u);
	EXPECT_EQ(memblock.memory.regions[0].base, 0x50080000u);
	EXPECT_EQ(memblock.memory.regions[0].size, 0x1000u);
}

TEST_F(chosen, limit_memory_cuts_reg)
{
	int mem = fdt_add_subnode(b.data(), 0, "memory@0");
	const u32 reg[] = {cpu_to_be32(0), cpu_to_be32(0x1000), cpu_to_be32(0x2000),
			   cpu_to_be32(0x1000)};
	fdt_setprop(b.data(), mem, "reg", reg, sizeof(reg));
	scan("");
	of_fdt_limit_memory(1);
	int len;
	const void *p = fdt_getprop(b.data(), fdt_path_offset(b.data(), "/memory"), "reg", &len);
	EXPECT_EQ(len, 8);
	EXPECT_EQ(memcmp(p, reg, 8), 0);
}

// ---- reserved memory ----

namespace {

int pool_init(reserved_mem *rmem)
{
	static const reserved_mem_ops ops = {
		[](reserved_mem *, device *) { return 0; },
		nullptr,
	};
	rmem->ops = &ops;
	return 0;
}

int failing_init(reserved_mem *)
{
	return -EBUSY;
}

bool reserved(phys_addr_t base, phys_addr_t size)
{
	for (unsigned long i = 0; i < memblock.reserved.cnt; i++)
		if (memblock.reserved.regions[i].base == base && memblock.reserved.regions[i].size == size)
			return true;
	return false;
}

} // namespace

class reserved_memory : public ::testing::Test {
protected:
	void SetUp() override
	{
		b = read_blob("reserved.dtb");
		reset_of_state();
		ASSERT_TRUE(early_init_dt_verify(b.data()));
		early_init_dt_scan_nodes();
	}
	blob_t b;
};

TEST_F(reserved_memory, static_and_dynamic_regions)
{
	static const reserved_mem_driver drivers[] = {{"shared-dma-pool", pool_init}};
	reserved_mem_drivers = drivers;
	reserved_mem_driver_count = 1;
	early_init_fdt_scan_reserved_mem();

	EXPECT_TRUE(reserved(0x48000000, 0x1000)); // the reservation map
	// Both ranges of a static region are kept out, one region is recorded.
	EXPECT_TRUE(reserved(0x51000000, 0x1000) == false); // no-map: marked, not reserved
	bool nomap = false;
	for (unsigned long i = 0; i < memblock.memory.cnt; i++)
		if (memblock.memory.regions[i].base == 0x51000000)
			nomap = memblock.memory.regions[i].flags & MEMBLOCK_NOMAP;
	EXPECT_TRUE(nomap);

	std::map<std::string, reserved_mem *> by_name;
	for (int i = 0; i < reserved_mem_count; i++)
		by_name[reserved_mem_table[i].name] = &reserved_mem_table[i];
	EXPECT_EQ(reserved_mem_count, 5); // static, overlap, cma, ranged, badsize
	EXPECT_EQ(by_name.count("disabled@52000000"), 0u);
	EXPECT_EQ(by_name.count("off"), 0u);
	EXPECT_EQ(by_name["static@50000000"]->size, 0x100000u);

	reserved_mem *cma = by_name["cma"];
	EXPECT_EQ(cma->size, 0x100000u);
	EXPECT_EQ(cma->base % 0x400000, 0u); // reusable pools align to 4 MiB
	EXPECT_TRUE(reserved(cma->base, cma->size));
	EXPECT_NE(cma->ops, nullptr);
	reserved_mem *ranged = by_name["ranged"];
	EXPECT_GE(ranged->base, 0x5f000000u);
	EXPECT_LE(ranged->base + ranged->size, 0x5f010000u);
	EXPECT_EQ(by_name["badsize"]->size, 0u);

	const std::string &log = zorka_test::klog();
	EXPECT_NE(log.find("OF: reserved mem: OVERLAP DETECTED!\nstatic@50000000 "
			   "(0x0000000050000000--0x0000000050100000) overlaps with overlap@500fffff"),
		  std::string::npos)
		<< log;
	EXPECT_NE(log.find("OF: reserved mem: invalid size property in 'badsize' node."),
		  std::string::npos);
	EXPECT_NE(log.find("OF: reserved mem: initialized node cma, compatible id shared-dma-pool"),
		  std::string::npos);

	// Device claims go by phandle; a region without ops is refused.
	blob_t copy = b;
	__unflatten_device_tree(b.data(), nullptr, &of_root, host_alloc, false);
	device_node *dev = of_find_node_by_path("/dev");
	auto *fake = (device *)dev;
	EXPECT_EQ(of_reserved_mem_device_init_by_name(fake, dev, "pool"), 0);
	EXPECT_EQ(of_reserved_mem_device_init_by_name(fake, dev, "static"), -EINVAL);
	EXPECT_EQ(of_reserved_mem_device_init_by_name(fake, dev, "none"), -ENODEV);
	EXPECT_EQ(of_reserved_mem_lookup(of_find_node_by_path("/reserved-memory/cma")), cma);
	of_reserved_mem_device_release(fake);
}

TEST_F(reserved_memory, failed_init_gives_the_memory_back)
{
	static const reserved_mem_driver drivers[] = {{"shared-dma-pool", failing_init}};
	reserved_mem_drivers = drivers;
	reserved_mem_driver_count = 1;
	early_init_fdt_scan_reserved_mem();
	for (int i = 0; i < reserved_mem_count; i++) {
		if (!strcmp(reserved_mem_table[i].name, "cma"))
			EXPECT_FALSE(reserved(reserved_mem_table[i].base, reserved_mem_table[i].size));
	}
	EXPECT_NE(zorka_test::klog().find("node cma compatible matching fail"), std::string::npos);
}

TEST_F(reserved_memory, root_cell_mismatch_ignores_the_node)
{
	int rm = fdt_path_offset(b.data(), "/reserved-memory");
	fdt_setprop_u32(b.data(), rm, "#address-cells", 1);
	early_init_fdt_scan_reserved_mem();
	EXPECT_EQ(reserved_mem_count, 0);
	EXPECT_NE(zorka_test::klog().find("OF: fdt: Reserved memory: unsupported node format, ignoring"),
		  std::string::npos);
}

TEST_F(reserved_memory, table_holds_128_regions)
{
	for (int i = 0; i < MAX_RESERVED_REGIONS + 1; i++)
		fdt_reserved_mem_save_node(0, "r", 0x1000 * i, 0x1000);
	EXPECT_EQ(reserved_mem_count, MAX_RESERVED_REGIONS);
	EXPECT_NE(zorka_test::klog().find("not enough space for all defined regions."),
		  std::string::npos);
}
