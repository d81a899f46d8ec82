// The boot configuration parser and the tree operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/bootconfig.h>
#include <zorka/errno.h>

using namespace zorka;

namespace {

// Owns the text the tree points into; the tree goes with the fixture.
class Bootconfig : public ::testing::Test {
protected:
	void TearDown() override { xbc_destroy_all(); }

	int parse(const std::string &text)
	{
		buf_.assign(text.begin(), text.end());
		buf_.push_back('\0');
		msg_ = nullptr;
		pos_ = -2;
		return xbc_init(buf_.data(), &msg_, &pos_);
	}

	void parse_ok(const std::string &text)
	{
		int n = parse(text);
		ASSERT_GT(n, 0) << (msg_ ? msg_ : "") << " at " << pos_;
	}

	// Every leaf as key=value (each array element) or a bare key, in walk order.
	static std::vector<std::string> leaves(xbc_node *root)
	{
		std::vector<std::string> out;
		char key[XBC_KEYLEN_MAX];
		xbc_node *leaf = nullptr;
		while (xbc_node_find_next_key_value(root, &leaf)) {
			EXPECT_GE(xbc_node_compose_key_after(root, leaf, key, sizeof(key)), 0);
			xbc_node *v = xbc_node_get_child(leaf);
			if (!v)
				out.push_back(key);
			for (; v; v = xbc_node_get_child(v))
				out.push_back(std::string(key) + "=" + xbc_node_get_data(v));
		}
		return out;
	}

	std::vector<char> buf_;
	const char *msg_;
	int pos_;
};

using strings = std::vector<std::string>;

struct error_case {
	std::string text;
	const char *msg;
	int pos;
	int err;
};

std::string repeat(const std::string &s, int n)
{
	std::string out;
	for (int i = 0; i < n; i++)
		out += s;
	return out;
}

// A key of `words` words "w0.w1...".
std::string dotted(int words)
{
	std::string k;
	for (int i = 0; i < words; i++)
		k += (i ? ".w" : "w") + std::to_string(i);
	return k;
}

TEST_F(Bootconfig, parse_errors_report_message_position_and_error)
{
	const std::string many_keys = [] {
		std::string t;
		for (int i = 0; i <= XBC_NODE_MAX; i++)
			t += "k" + std::to_string(i) + ";";
		return t;
	}();
	const error_case cases[] = {
		{"a = 1\na = 2\n", "Value is redefined", 10, -EINVAL},
		{"a { b = 1\n", "Brace is not closed", 0, -EINVAL},
		{"x {\n y {\n  z = 1\n", "Brace is not closed", 5, -EINVAL},
		{"}", "Unexpected closing brace", 0, -EINVAL},
		{"a {\n}\n}\n", "Unexpected closing brace", 6, -EINVAL},
		{"a = 1 }", "Unexpected closing brace", 6, -EINVAL},
		{"a b = 1", "Invalid keyword", 0, -EINVAL},
		{"a.b..c = 1", "Invalid keyword", 4, -EINVAL},
		{"a = 1\nb$ = 2", "Invalid keyword", 6, -EINVAL},
		{"= 1", "Invalid keyword", 0, -EINVAL},
		{"a : 1", "Wrong ':' operator", 2, -EINVAL},
		{"a + 1", "Wrong '+' operator", 2, -EINVAL},
		{"a = \"abc", "No closing quotes", 8, -EINVAL},
		{"a = 'abc\"\n", "No closing quotes", 10, -EINVAL},
		{"a = \"x\" y\n", "No value delimiter", 8, -EINVAL},
		{"a = 1\x01\n", "Non printable value", 5, -EINVAL},
		{"a = \"\x7f\"", "Non printable value", 5, -EINVAL},
		{"a = 1\nb", "No delimiter", 6, -EINVAL},
		{"# only\n\n   # comments\n", "Empty config", 0, -ENOENT},
		{"\n;\n", "Empty config", 0, -ENOENT},
		{repeat("k {", XBC_DEPTH_MAX), "Exceed max depth of braces", 3 * 15 + 2, -EINVAL},
		{many_keys, "Too many nodes", (int)many_keys.rfind("k1024"), -ENOMEM},
		{std::string(256, 'a') + " = 1", "Too long key length", 0, -EINVAL},
		{"a." + std::string(254, 'b') + " = 1", "Too long key length", 2, -EINVAL},
		{dotted(XBC_DEPTH_MAX + 1) + " = 1", "Too many key words",
		 (int)dotted(XBC_DEPTH_MAX).size() + 1, -EINVAL},
		// Subkeys that follow a value are limited like any other key.
		{"a = 1\na." + std::string(254, 'b') + " = 2", "Too long key length", 8, -EINVAL},
		{"w0 = 1\n" + dotted(XBC_DEPTH_MAX + 1) + " = 2", "Too many key words",
		 7 + (int)dotted(XBC_DEPTH_MAX).size() + 1, -EINVAL},
		{"", "Config data is empty", -1, -ERANGE},
		{"a = " + std::string(XBC_DATA_MAX - 4, 'x'), "Config data is too big", -1, -ERANGE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text.substr(0, 60));
		EXPECT_EQ(parse(c.text), c.err);
		EXPECT_STREQ(msg_, c.msg);
		EXPECT_EQ(pos_, c.pos);
		// A failed parse leaves no tree behind.
		EXPECT_EQ(xbc_root_node(), nullptr);
	}
}

TEST_F(Bootconfig, limits_are_inclusive)
{
	const std::string accepted[] = {
		repeat("k {", XBC_DEPTH_MAX - 1) + repeat("}", XBC_DEPTH_MAX - 1),
		std::string(255, 'a') + " = 1",
		dotted(XBC_DEPTH_MAX) + " = 1",
		"a = " + std::string(XBC_DATA_MAX - 5, 'x'),
		[] {
			std::string t;
			for (int i = 0; i < XBC_NODE_MAX; i++)
				t += "k" + std::to_string(i) + "\n";
			return t;
		}(),
	};
	for (const auto &text : accepted) {
		SCOPED_TRACE(text.substr(0, 60));
		EXPECT_GT(parse(text), 0) << (msg_ ? msg_ : "") << " at " << pos_;
		xbc_destroy_all();
	}
}

TEST_F(Bootconfig, nodes_are_laid_out_in_parse_order)
{
	ASSERT_EQ(parse("a.b = 1\na.c = 2, 3\n"), 6);
	xbc_node *root = xbc_root_node();
	ASSERT_NE(root, nullptr);
	const char *words[] = {"a", "b", "1", "c", "2", "3"};
	for (int i = 0; i < 6; i++)
		EXPECT_STREQ(xbc_node_get_data(root + i), words[i]) << i;
	// a: top level; b and c its children; 1 under b; 2 under c, 3 under 2.
	EXPECT_EQ(root[0].parent, XBC_NODE_MAX);
	EXPECT_EQ(root[0].child, 1);
	EXPECT_EQ(root[1].next, 3);
	EXPECT_EQ(root[1].child, 2);
	EXPECT_EQ(root[3].child, 4);
	EXPECT_EQ(root[4].child, 5);
	EXPECT_EQ(root[5].child, 0);
	EXPECT_TRUE(xbc_node_is_value(&root[2]));
	EXPECT_TRUE(xbc_node_is_key(&root[3]));
	EXPECT_EQ(leaves(nullptr), (strings{"a.b=1", "a.c=2", "a.c=3"}));
}

TEST_F(Bootconfig, statements_build_the_expected_tree)
{
	struct {
		const char *text;
		strings leaves;
	} cases[] = {
		{"a = 1\na += 2", {"a=1", "a=2"}},
		{"a = 1, 2\na += 3, 4", {"a=1", "a=2", "a=3", "a=4"}},
		{"a = 1, 2\na := 3", {"a=3"}},
		{"a = 1\na.b = 2\na := 3, 4", {"a=3", "a=4", "a.b=2"}},
		{"a.b = 1\na = 2", {"a=2", "a.b=1"}},
		{"a += 1", {"a=1"}},
		{"a := 1", {"a=1"}},
		{"a { b = 1; c { d } }\ne\n", {"a.b=1", "a.c.d", "e"}},
		{"a.b = 1\na { c = 2 }\na.b.d = 3", {"a.b=1", "a.b.d=3", "a.c=2"}},
		{"a;b\nc # d\ne;", {"a", "b", "c", "e"}},
		{"k = \"x y\" , 'z' # note\nl = \"it's\"", {"k=x y", "k=z", "l=it's"}},
		{"k = \"a#b;c}\"", {"k=a#b;c}"}},
		{"k =   b c   ;", {"k=b c"}},
		{"k = b  ", {"k=b  "}},
		{"k = ;", {"k="}},
		{"k = # first\n# second\n 1", {"k=1"}},
		{"k = 1 # c\nl = 2", {"k=1", "l=2"}},
		{"k { v = 1 }", {"k.v=1"}},
		{"k { v = \"1\" }", {"k.v=1"}},
		{"caf\xe9.na\xefve_-1 = 1", {"caf\xe9.na\xefve_-1=1"}},
		{"  a . b = 1", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		if (c.leaves.empty()) {
			EXPECT_LT(parse(c.text), 0);
			continue;
		}
		ASSERT_GT(parse(c.text), 0) << (msg_ ? msg_ : "") << " at " << pos_;
		EXPECT_EQ(leaves(nullptr), c.leaves);
		xbc_destroy_all();
	}
}

TEST_F(Bootconfig, second_init_is_refused_and_keeps_the_tree)
{
	parse_ok("a = 1");
	char other[] = "b = 2";
	const char *msg = nullptr;
	int pos = 0;
	EXPECT_EQ(xbc_init(other, &msg, &pos), -EBUSY);
	EXPECT_STREQ(msg, "Bootconfig is already initialized");
	EXPECT_EQ(pos, -1);
	EXPECT_STREQ(xbc_node_find_value(nullptr, "a", nullptr), "1");

	// After a release the next text parses, and the outputs may be NULL.
	xbc_destroy_all();
	EXPECT_EQ(xbc_root_node(), nullptr);
	EXPECT_EQ(xbc_init(other, nullptr, nullptr), 2);
	EXPECT_STREQ(xbc_node_find_value(nullptr, "b", nullptr), "2");
}

TEST_F(Bootconfig, lookups)
{
	parse_ok("a = 1\na.b = 2\nc.d { e; f = x, y }\ng\n");
	xbc_node *v = nullptr;

	EXPECT_STREQ(xbc_node_find_value(nullptr, "a", &v), "1");
	ASSERT_NE(v, nullptr);
	EXPECT_TRUE(xbc_node_is_value(v));
	EXPECT_STREQ(xbc_node_find_value(nullptr, "a.b", nullptr), "2");
	EXPECT_STREQ(xbc_node_find_value(nullptr, "c.d.f", &v), "x");
	EXPECT_STREQ(xbc_node_get_data(xbc_node_get_child(v)), "y");
	// A bare key: empty value and no value node.
	v = (xbc_node *)1;
	EXPECT_STREQ(xbc_node_find_value(nullptr, "g", &v), "");
	EXPECT_EQ(v, nullptr);
	EXPECT_STREQ(xbc_node_find_value(nullptr, "c.d.e", nullptr), "");
	// A key with subkeys only has no value; missing keys and partial words.
	EXPECT_EQ(xbc_node_find_value(nullptr, "c", nullptr), nullptr);
	EXPECT_EQ(xbc_node_find_value(nullptr, "c.d", nullptr), nullptr);
	EXPECT_EQ(xbc_node_find_value(nullptr, "a.c", nullptr), nullptr);
	EXPECT_EQ(xbc_node_find_value(nullptr, "c.", nullptr), nullptr);
	EXPECT_EQ(xbc_node_find_subkey(nullptr, "gg"), nullptr);
	EXPECT_EQ(xbc_node_find_subkey(nullptr, "c.dd"), nullptr);

	xbc_node *cd = xbc_node_find_subkey(nullptr, "c.d");
	ASSERT_NE(cd, nullptr);
	EXPECT_STREQ(xbc_node_get_data(cd), "d");
	EXPECT_STREQ(xbc_node_get_data(xbc_node_get_parent(cd)), "c");
	EXPECT_EQ(xbc_node_find_subkey(cd, "f"), xbc_node_find_subkey(nullptr, "c.d.f"));
	EXPECT_STREQ(xbc_node_find_value(cd, "f", nullptr), "x");
	// Below a key with a value, the value is skipped.
	EXPECT_STREQ(xbc_node_find_value(xbc_node_find_subkey(nullptr, "a"), "b", nullptr), "2");
}

TEST_F(Bootconfig, match_prefix_takes_whole_words)
{
	parse_ok("foo = 1");
	xbc_node *foo = xbc_root_node();
	struct {
		const char *prefix;
		bool match;
		const char *rest;
	} cases[] = {
		{"foo", true, ""},
		{"foo.bar", true, "bar"},
		{"foobar", false, "foobar"},
		{"fo", false, "fo"},
		{"bar.foo", false, "bar.foo"},
	};
	for (const auto &c : cases) {
		const char *p = c.prefix;
		EXPECT_EQ(xbc_node_match_prefix(foo, &p), c.match) << c.prefix;
		EXPECT_STREQ(p, c.rest) << c.prefix;
	}
}

TEST_F(Bootconfig, compose_key_after)
{
	parse_ok("kernel." + dotted(15) + " = 1\na.b = x, y\n");
	char buf[XBC_KEYLEN_MAX];
	xbc_node *kernel = xbc_node_find_subkey(nullptr, "kernel");
	xbc_node *deep = xbc_node_find_subkey(kernel, dotted(15).c_str());
	ASSERT_NE(deep, nullptr);

	// Sixteen words from the top: too many; fifteen below "kernel" compose.
	EXPECT_EQ(xbc_node_compose_key_after(nullptr, deep, buf, sizeof(buf)), -ERANGE);
	int n = xbc_node_compose_key_after(kernel, deep, buf, sizeof(buf));
	EXPECT_EQ(n, (int)dotted(15).size());
	EXPECT_EQ(std::string(buf), dotted(15));

	xbc_node *b = xbc_node_find_subkey(nullptr, "a.b");
	xbc_node *x = xbc_node_get_child(b);
	xbc_node *y = xbc_node_get_child(x);
	EXPECT_EQ(xbc_node_compose_key_after(nullptr, nullptr, buf, sizeof(buf)), -EINVAL);
	EXPECT_EQ(xbc_node_compose_key_after(b, b, buf, sizeof(buf)), -EINVAL);
	EXPECT_EQ(xbc_node_compose_key_after(kernel, b, buf, sizeof(buf)), -EINVAL);
	// Every element of an array has its key's name.
	for (xbc_node *v : {x, y}) {
		EXPECT_EQ(xbc_node_compose_key_after(nullptr, v, buf, sizeof(buf)), 3);
		EXPECT_STREQ(buf, "a.b");
	}
	// A value right under the root has no key relative to it.
	strcpy(buf, "untouched");
	EXPECT_EQ(xbc_node_compose_key_after(b, x, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "untouched");
	// A short buffer truncates and still gives the full length.
	char small[3];
	EXPECT_EQ(xbc_node_compose_key_after(nullptr, b, small, sizeof(small)), 3);
	EXPECT_STREQ(small, "a.");
}

TEST_F(Bootconfig, leaf_walk_is_depth_first_and_bounded_by_its_root)
{
	parse_ok("a = 1\na.b = 2\na.b.c\nd { e = 3; f { g } }\nh\n");
	EXPECT_EQ(leaves(nullptr), (strings{"a=1", "a.b=2", "a.b.c", "d.e=3", "d.f.g", "h"}));

	xbc_node *a = xbc_node_find_subkey(nullptr, "a");
	xbc_node *d = xbc_node_find_subkey(nullptr, "d");
	EXPECT_EQ(leaves(d), (strings{"e=3", "f.g"}));
	// A root that is itself a leaf comes first, then its subkeys.
	xbc_node *leaf = nullptr;
	EXPECT_STREQ(xbc_node_find_next_key_value(a, &leaf), "1");
	EXPECT_EQ(leaf, a);
	EXPECT_STREQ(xbc_node_find_next_key_value(a, &leaf), "2");
	EXPECT_STREQ(xbc_node_find_next_key_value(a, &leaf), "");
	EXPECT_EQ(xbc_node_find_next_key_value(a, &leaf), nullptr);
	EXPECT_EQ(leaf, nullptr);
	// A bare root is its only leaf.
	xbc_node *h = xbc_node_find_subkey(nullptr, "h");
	EXPECT_EQ(xbc_node_find_next_leaf(h, nullptr), h);
	EXPECT_EQ(xbc_node_find_next_leaf(h, h), nullptr);
}

TEST_F(Bootconfig, walk_misuse_warns_and_stops)
{
	parse_ok("a.b = 1\nc.d = 2\n");
	xbc_node *a = xbc_node_find_subkey(nullptr, "a");
	xbc_node *d = xbc_node_find_subkey(nullptr, "c.d");
	zorka_test::expect_warnings w;
	// A node outside the root runs off the top.
	EXPECT_EQ(xbc_node_find_next_leaf(a, d), nullptr);
	EXPECT_EQ(xbc_node_find_next_key_value(a, nullptr), nullptr);
	// A corrupted offset is caught rather than read.
	u16 saved = d->data;
	d->data = 0x7fff;
	EXPECT_EQ(xbc_node_get_data(d), nullptr);
	d->data = saved;
	EXPECT_EQ(w.count(), 3);
}

TEST_F(Bootconfig, no_tree_means_no_nodes)
{
	EXPECT_EQ(xbc_root_node(), nullptr);
	EXPECT_EQ(xbc_node_find_subkey(nullptr, "a"), nullptr);
	EXPECT_EQ(xbc_node_find_value(nullptr, "a", nullptr), nullptr);
	EXPECT_EQ(xbc_node_find_next_leaf(nullptr, nullptr), nullptr);
}

} // namespace
