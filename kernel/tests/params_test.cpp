// parse_args and the standard parameter types against tables of command
// lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/moduleparam.h>

using namespace zorka;

namespace {

struct fixture_values {
	bool flag = false;
	int number = 0;
	unsigned char byte = 0;
	char *text = nullptr;
	bool inv = false;
	bool once = false;
	int arr[3] = {};
	unsigned arr_num = 0;
	char str_buf[8] = {};
};

struct unknown_seen {
	std::vector<std::pair<std::string, std::string>> args;
};

int record_unknown(char *param, char *val, const char *doing, void *arg)
{
	auto *u = (unknown_seen *)arg;
	u->args.emplace_back(param, val ? val : "(none)");
	return 0;
}

struct parsed {
	fixture_values v;
	unknown_seen unknown;
	char *result;
	std::string after;
	std::string log;
};

parsed parse(const char *cmdline, bool with_unknown = true, s16 level = -1)
{
	static fixture_values *cur;
	static parsed p;
	p = parsed{};
	cur = &p.v;
	static const kparam_array arr = {3, sizeof(int), &p.v.arr_num, &param_ops_int, p.v.arr};
	static const kparam_string str = {sizeof(p.v.str_buf), p.v.str_buf};
	const kernel_param params[] = {
		{"flag", nullptr, &param_ops_bool, 0, -1, 0, {&cur->flag}},
		{"a_b", nullptr, &param_ops_int, 0, -1, 0, {&cur->number}},
		{"byte", nullptr, &param_ops_byte, 0, -1, 0, {&cur->byte}},
		{"text", nullptr, &param_ops_charp, 0, -1, 0, {&cur->text}},
		{"inv", nullptr, &param_ops_invbool, 0, -1, 0, {&cur->inv}},
		{"once", nullptr, &param_ops_bool_enable_only, 0, -1, 0, {&cur->once}},
		{"arr", nullptr, &param_array_ops, 0, -1, 0, {(void *)&arr}},
		{"str", nullptr, &param_ops_string, 0, -1, 0, {(void *)&str}},
		{"late", nullptr, &param_ops_int, 0, 3, 0, {&cur->number}},
	};
	static char buf[4096];
	strcpy(buf, cmdline);
	zorka_test::klog_clear();
	p.result = parse_args("test", buf, params, sizeof(params) / sizeof(params[0]), level, level,
			      &p.unknown, with_unknown ? record_unknown : nullptr);
	if (p.result && !IS_ERR(p.result))
		p.after = p.result;
	p.log = zorka_test::klog();
	param_free_charp(&p.v.text);
	return p;
}

TEST(params, names_treat_dash_and_underscore_alike)
{
	EXPECT_TRUE(parameq("a-b", "a_b"));
	EXPECT_TRUE(parameq("a_b", "a-b"));
	EXPECT_FALSE(parameq("a_b", "a_bc"));
	EXPECT_TRUE(parameqn("rootwait", "ro", 2));
	EXPECT_EQ(parse("a-b=1").v.number, 1);
}

TEST(params, values_quotes_and_the_double_dash)
{
	parsed p = parse("flag text=\"with spaces\" \"a_b=5\"   byte=0x10");
	EXPECT_EQ(p.result, nullptr);
	EXPECT_TRUE(p.v.flag);
	EXPECT_EQ(p.v.number, 5);
	EXPECT_EQ(p.v.byte, 16);
	EXPECT_TRUE(p.unknown.args.empty());

	p = parse("a_b=1 -- single a_b=2");
	EXPECT_EQ(p.v.number, 1);
	EXPECT_EQ(p.after, "single a_b=2");

	p = parse("zzz=1 yyy \"=x\"");
	ASSERT_EQ(p.unknown.args.size(), 3u);
	EXPECT_EQ(p.unknown.args[0], std::make_pair(std::string("zzz"), std::string("1")));
	EXPECT_EQ(p.unknown.args[1], std::make_pair(std::string("yyy"), std::string("(none)")));
	EXPECT_EQ(p.unknown.args[2], std::make_pair(std::string("=x"), std::string("(none)")));
}

TEST(params, errors_are_reported_and_the_pass_goes_on)
{
	struct {
		const char *cmdline;
		long err;
		const char *message;
	} cases[] = {
		{"a_b", -EINVAL, "test: `' invalid for parameter `a_b'"},
		{"byte=0x100", -ERANGE, "test: `0x100' invalid for parameter `byte'"},
		{"byte=256", -ERANGE, "invalid for parameter `byte'"},
		{"nosuch=1", -ENOENT, "test: Unknown parameter `nosuch'"},
		{"inv", -EINVAL, "invalid for parameter `inv'"},
		{"arr=1,2,3,4", -EINVAL, "arr: can only take 3 arguments"},
		{"str=12345678", -ENOSPC, "str: string doesn't fit in 7 chars."},
		{"flag=maybe", -EINVAL, "invalid for parameter `flag'"},
	};
	for (auto &c : cases) {
		parsed p = parse((std::string(c.cmdline) + " a_b=9").c_str(), false);
		ASSERT_TRUE(IS_ERR(p.result)) << c.cmdline;
		EXPECT_EQ(PTR_ERR(p.result), c.err) << c.cmdline;
		EXPECT_NE(p.log.find(c.message), std::string::npos) << c.cmdline << ": " << p.log;
		EXPECT_EQ(p.v.number, 9) << c.cmdline;
	}
	parsed p = parse("arr=1,2,3,4", false);
	EXPECT_EQ(p.v.arr[0], 1);
	EXPECT_EQ(p.v.arr[2], 3);
}

TEST(params, levels_outside_the_pass_are_consumed_silently)
{
	parsed p = parse("late=4");
	EXPECT_EQ(p.result, nullptr);
	EXPECT_EQ(p.v.number, 0);
	p = parse("late=4", true, 3);
	EXPECT_EQ(p.v.number, 4);
}

TEST(params, standard_types_round_trip)
{
	char buf[4096];
	int i = -5;
	kernel_param kp{"i", nullptr, &param_ops_int, 0, -1, 0, {&i}};
	EXPECT_EQ(param_ops_int.get(buf, &kp), 3);
	EXPECT_STREQ(buf, "-5\n");

	bool b = false;
	kernel_param inv{"inv", nullptr, &param_ops_invbool, 0, -1, 0, {&b}};
	param_ops_invbool.get(buf, &inv);
	EXPECT_STREQ(buf, "Y\n");

	bool once = true;
	kernel_param eo{"once", nullptr, &param_ops_bool_enable_only, 0, -1, 0, {&once}};
	EXPECT_EQ(param_ops_bool_enable_only.set("0", &eo), -EROFS);
	once = false;
	EXPECT_EQ(param_ops_bool_enable_only.set("1", &eo), 0);
	EXPECT_TRUE(once);

	unsigned hex = 0x1f;
	kernel_param h{"h", nullptr, &param_ops_hexint, 0, -1, 0, {&hex}};
	param_ops_hexint.get(buf, &h);
	EXPECT_STREQ(buf, "0x00001f\n");
	EXPECT_EQ(param_ops_byte.set("010", &h), 0); // octal 8 into the low byte

	int arr[3];
	unsigned num = 0;
	kparam_array a = {3, sizeof(int), &num, &param_ops_int, arr};
	kernel_param ak{"arr", nullptr, &param_array_ops, 0, -1, 0, {&a}};
	char val[] = "7,8";
	EXPECT_EQ(param_array_ops.set(val, &ak), 0);
	EXPECT_EQ(num, 2u);
	param_array_ops.get(buf, &ak);
	EXPECT_STREQ(buf, "7,8\n");

	char *s = nullptr;
	kernel_param ck{"c", nullptr, &param_ops_charp, 0, -1, 0, {&s}};
	std::string long1024(1024, 'q');
	EXPECT_EQ(param_ops_charp.set(long1024.c_str(), &ck), 0);
	EXPECT_EQ(std::string(s), long1024);
	EXPECT_EQ(param_ops_charp.set((long1024 + "q").c_str(), &ck), -ENOSPC);
	param_free_charp(&s);
}

} // namespace
