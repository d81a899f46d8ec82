// The start-up side of the boot configuration: the block at the end of the
// initial RAM disk, the "bootconfig" word, and the rendered command lines.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/bootconfig.h>
#include <zorka/errno.h>
#include <zorka/initrd.h>
#include <zorka/setup.h>

namespace zorka {
// Owned by the start-up code, which the host build does not have.
char boot_command_line[COMMAND_LINE_SIZE];
} // namespace zorka

using namespace zorka;

namespace {

uint32_t byte_sum(const std::string &s)
{
	uint32_t sum = 0;
	for (unsigned char c : s)
		sum += c;
	return sum;
}

void put_le32(std::vector<char> &out, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		out.push_back((char)(v >> (8 * i)));
}

struct block_options {
	uint32_t size_delta = 0;     // added to the size field
	uint32_t checksum_delta = 0; // added to the checksum field
	size_t padding = 0;          // bytes after the magic
};

// An archive stand-in followed by a block carrying `text`.
std::vector<char> initrd_with_block(const std::string &archive, const std::string &text,
				    block_options o = {})
{
	std::vector<char> out(archive.begin(), archive.end());
	out.insert(out.end(), text.begin(), text.end());
	put_le32(out, (uint32_t)text.size() + o.size_delta);
	put_le32(out, byte_sum(text) + o.checksum_delta);
	out.insert(out.end(), BOOTCONFIG_MAGIC, BOOTCONFIG_MAGIC + BOOTCONFIG_MAGIC_LEN);
	out.insert(out.end(), o.padding, '\xa5');
	return out;
}

class BootconfigStartup : public ::testing::Test {
protected:
	void SetUp() override { reset(); }
	void TearDown() override { reset(); }

	static void reset()
	{
		xbc_destroy_all();
		bootconfig_requested = false;
		init_args_offset = 0;
		bootconfig_kernel_args = nullptr;
		bootconfig_init_args = nullptr;
		initrd_virt_start = initrd_virt_end = 0;
		boot_command_line[0] = '\0';
		zorka_test::klog_clear();
	}

	// The RAM disk is the vector's storage, exactly sized, so a read
	// outside it is caught.
	void load(std::vector<char> &initrd)
	{
		initrd_virt_start = (unsigned long)initrd.data();
		initrd_virt_end = initrd_virt_start + initrd.size();
	}

	size_t initrd_len() const { return initrd_virt_end - initrd_virt_start; }

	// The text copy and the command lines live for the whole run.
	static void boot(const char *cmdline)
	{
		strcpy(boot_command_line, cmdline);
		__lsan_disable();
		setup_boot_config();
		__lsan_enable();
	}
};

TEST_F(BootconfigStartup, block_is_found_behind_up_to_three_padding_bytes)
{
	const std::string archive(100, 'A'), text = "kernel.quiet\n";
	for (size_t pad = 0; pad <= 3; pad++) {
		SCOPED_TRACE(pad);
		auto initrd = initrd_with_block(archive, text, {.padding = pad});
		load(initrd);
		size_t size = 0;
		u32 csum = 0;
		char *data = get_boot_config_from_initrd(&size, &csum);
		ASSERT_EQ(data, initrd.data() + archive.size());
		EXPECT_EQ(size, text.size());
		EXPECT_EQ(csum, byte_sum(text));
		// The block no longer belongs to the RAM disk.
		EXPECT_EQ(initrd_len(), archive.size());
	}
}

TEST_F(BootconfigStartup, rejected_blocks_leave_the_ram_disk_alone)
{
	const std::string text = "a = 1\n";
	struct {
		const char *what;
		std::vector<char> initrd;
		const char *log;
	} cases[] = {
		{"four padding bytes", initrd_with_block("cpio", text, {.padding = 4}), ""},
		{"no magic", std::vector<char>(64, '#'), ""},
		{"size beyond the start", initrd_with_block("cpio", text, {.size_delta = 5}),
		 "bootconfig size 11 is greater than initrd size 30\n"},
		{"size wraps", initrd_with_block("", text, {.size_delta = 0xfffffff0u}),
		 "bootconfig size -10 is greater than initrd size 26\n"},
		{"magic only", std::vector<char>(BOOTCONFIG_MAGIC, BOOTCONFIG_MAGIC + 12), ""},
		{"magic and half a header",
		 [] {
			 std::vector<char> v(4, 0);
			 v.insert(v.end(), BOOTCONFIG_MAGIC, BOOTCONFIG_MAGIC + 12);
			 return v;
		 }(),
		 ""},
		{"shorter than the magic", std::vector<char>(BOOTCONFIG_MAGIC + 1, BOOTCONFIG_MAGIC + 12),
		 ""},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		zorka_test::klog_clear();
		load(c.initrd);
		size_t size = 0;
		u32 csum = 0;
		EXPECT_EQ(get_boot_config_from_initrd(&size, &csum), nullptr);
		EXPECT_EQ(initrd_len(), c.initrd.size());
		EXPECT_EQ(zorka_test::klog(), c.log);
	}
	initrd_virt_start = initrd_virt_end = 0;
	size_t size;
	u32 csum;
	EXPECT_EQ(get_boot_config_from_initrd(&size, &csum), nullptr);
}

struct boot_case {
	const char *cmdline;
	std::string text;
	block_options block;
	const char *log;         // the whole log of the pass
	const char *kernel_args; // nullptr: none
	const char *init_args;
	size_t init_args_offset;
	bool tree;
};

TEST_F(BootconfigStartup, setup_boot_config)
{
	const std::string good = "kernel {\n  foo = 1\n  bar.baz = \"x y\", z\n  quiet\n}\n"
				 "init.splash = 'on'\n";
	const char *loaded = "Load bootconfig: 69 bytes 11 nodes\n";
	const boot_case cases[] = {
		{"console=ttyAMA0 bootconfig", good, {}, loaded,
		 "foo=\"1\" bar.baz=\"x y\" bar.baz=\"z\" quiet ", "splash=\"on\" ", 0, true},
		{"bootconfig -- rdshell", good, {}, loaded,
		 "foo=\"1\" bar.baz=\"x y\" bar.baz=\"z\" quiet ", "splash=\"on\" ", 14, true},
		{"bootconfig=1 --", good, {}, loaded,
		 "foo=\"1\" bar.baz=\"x y\" bar.baz=\"z\" quiet ", "splash=\"on\" ", 15, true},
		// The word must stand on its own, before "--".
		{"console=ttyAMA0", good, {}, "", nullptr, nullptr, 0, false},
		{"-- bootconfig", good, {}, "", nullptr, nullptr, 0, false},
		{"foo=\"a bootconfig\" bootconfigx", good, {}, "", nullptr, nullptr, 0, false},
		{"\"bootconfig\"", good, {}, loaded,
		 "foo=\"1\" bar.baz=\"x y\" bar.baz=\"z\" quiet ", "splash=\"on\" ", 0, true},
		{"bootconfig", std::string(XBC_DATA_MAX, ' '), {},
		 "bootconfig size 32767 greater than max size 32767\n", nullptr, nullptr, 0, false},
		{"bootconfig", good, {.checksum_delta = 1}, "bootconfig checksum failed\n",
		 nullptr, nullptr, 0, false},
		{"bootconfig", "# nothing\n", {}, "Failed to parse bootconfig: Empty config at 0.\n",
		 nullptr, nullptr, 0, false},
		{"bootconfig", "a = 1\na = 2\n", {},
		 "Failed to parse bootconfig: Value is redefined at 10.\n", nullptr, nullptr, 0, false},
		{"bootconfig", "", {}, "Failed to init bootconfig: Config data is empty.\n",
		 nullptr, nullptr, 0, false},
		// A NUL ends the text; the checksum still covers every byte.
		{"bootconfig", std::string("kernel.a = 1\n\0\x01garbage", 22), {},
		 "Load bootconfig: 22 bytes 3 nodes\n", "a=\"1\" ", nullptr, 0, true},
		// Keys only outside "kernel" and "init" give no command line.
		{"bootconfig", "other = 1\n", {}, "Load bootconfig: 10 bytes 2 nodes\n",
		 nullptr, nullptr, 0, true},
	};
	const std::string archive(4096, 'C');
	for (const auto &c : cases) {
		SCOPED_TRACE(c.cmdline + (" / " + c.text.substr(0, 40)));
		reset();
		auto initrd = initrd_with_block(archive, c.text, c.block);
		load(initrd);
		boot(c.cmdline);
		EXPECT_EQ(zorka_test::klog(), c.log);
		EXPECT_STREQ(bootconfig_kernel_args, c.kernel_args);
		EXPECT_STREQ(bootconfig_init_args, c.init_args);
		EXPECT_EQ(init_args_offset, c.init_args_offset);
		EXPECT_EQ(xbc_root_node() != nullptr, c.tree);
		// Requested or not, the block is cut off the RAM disk.
		EXPECT_EQ(initrd_len(), archive.size());
	}
}

TEST_F(BootconfigStartup, requested_without_a_block)
{
	std::vector<char> initrd(512, 'C');
	load(initrd);
	boot("bootconfig");
	EXPECT_EQ(zorka_test::klog(), "'bootconfig' found on command line, but no bootconfig found\n");
	EXPECT_EQ(xbc_root_node(), nullptr);
	EXPECT_EQ(initrd_len(), initrd.size());

	reset();
	boot("bootconfig");
	EXPECT_EQ(zorka_test::klog(), "'bootconfig' found on command line, but no bootconfig found\n");
}

class BootconfigRender : public ::testing::Test {
protected:
	void TearDown() override { xbc_destroy_all(); }

	void parse(const std::string &text)
	{
		buf_.assign(text.begin(), text.end());
		buf_.push_back('\0');
		ASSERT_GT(xbc_init(buf_.data(), nullptr, nullptr), 0);
	}

	static std::string make(const char *key)
	{
		char *s = xbc_make_cmdline(key);
		std::string out = s ? s : "(null)";
		xbc_free_mem(s, 0);
		return out;
	}

	std::vector<char> buf_;
};

TEST_F(BootconfigRender, subtrees_render_as_command_lines)
{
	struct {
		std::string text;
		const char *key;
		const char *line;
	} cases[] = {
		{"kernel { foo = 1; bar.baz = \"x y\", z; quiet }", "kernel",
		 "foo=\"1\" bar.baz=\"x y\" bar.baz=\"z\" quiet "},
		{"a.b = 1\na.c = 2, 3\n", "a", "b=\"1\" c=\"2\" c=\"3\" "},
		{"kernel.a = 1\nkernel.a += 2\nkernel.a.b\n", "kernel", "a=\"1\" a=\"2\" a.b "},
		{"kernel.x = ''\n", "kernel", "x=\"\" "},
		{"kernel.w0." + std::string("w1.w2.w3.w4.w5.w6.w7.w8.w9.w10.w11.w12.w13.w14 = 1"),
		 "kernel", "w0.w1.w2.w3.w4.w5.w6.w7.w8.w9.w10.w11.w12.w13.w14=\"1\" "},
		// The root's own value has no key below the root: its subkeys still render.
		{"kernel = x\nkernel.foo = 1\n", "kernel", "foo=\"1\" "},
		{"kernel = x\n", "kernel", "(null)"},
		{"kernel\n", "kernel", "(null)"},
		{"init.a = 1\n", "kernel", "(null)"},
		{"kernel { }\nkernel.a\n", "kernel", "a "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		parse(c.text);
		EXPECT_EQ(make(c.key), c.line);
		xbc_destroy_all();
	}
}

TEST_F(BootconfigRender, measuring_and_truncating)
{
	parse("kernel { foo = 1; bar = \"x y\", z; quiet }");
	xbc_node *root = xbc_node_find_subkey(nullptr, "kernel");
	const std::string full = "foo=\"1\" bar=\"x y\" bar=\"z\" quiet ";
	EXPECT_EQ(xbc_snprint_cmdline(nullptr, 0, root), (int)full.size());
	for (size_t size : {size_t(1), size_t(9), full.size(), full.size() + 1}) {
		std::vector<char> buf(size, '\x7f');
		EXPECT_EQ(xbc_snprint_cmdline(buf.data(), size, root), (int)full.size()) << size;
		EXPECT_EQ(std::string(buf.data()), full.substr(0, size - 1)) << size;
	}
}

TEST_F(BootconfigRender, a_key_too_deep_from_the_top_fails_to_compose)
{
	// Sixteen words: fine below "kernel", too many for a listing from the top.
	std::string key = "kernel";
	for (int i = 0; i < 15; i++)
		key += ".k" + std::to_string(i);
	parse(key + " = 1\n");
	xbc_node *leaf = xbc_node_find_next_leaf(nullptr, nullptr);
	char buf[XBC_KEYLEN_MAX];
	EXPECT_EQ(xbc_node_compose_key_after(nullptr, leaf, buf, sizeof(buf)), -ERANGE);
	EXPECT_EQ(xbc_snprint_cmdline(nullptr, 0, nullptr), -ERANGE);
	EXPECT_EQ(make("kernel"), key.substr(7) + "=\"1\" ");
}

} // namespace
