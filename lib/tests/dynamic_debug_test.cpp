// Dynamic debug: the shared query cases, and what the queries log.
#include <gtest/gtest.h>

#include <string>

#include "host_test.h"

#include <zorka/dynamic_debug.h>
#include <zorka/errno.h>
#include <zorka/printk.h>
#include <zorka/ktest_case.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/test_user_pages.h>

#include "dynamic_debug_cases.h"

// Start-up's copy of the command line (init/main.cpp in the kernel).
namespace zorka {
char *saved_command_line;
}

namespace {

bool logged(const std::string &text)
{
	return zorka_test::klog().find(text) != std::string::npos;
}

TEST(dynamic_debug, errors_are_logged)
{
	static const struct {
		const char *query;
		const char *message;
	} cases[] = {
		{ "line 10-5 +p", "last-line:5 < 1st-line:10\n" },
		{ "line 1- line 3 +p", "match-spec: line used 2x\n" },
		{ "line 1x +p", "bad line-number: 1x\n" },
		{ "a b c d e f g h i +p", "too many words, legal max <=9\n" },
		{ "module +p", "expecting pairs of match-spec <value>\n" },
		{ "modul foo +p", "unknown keyword \"modul\"\n" },
		{ "module a module b +p", "match-spec:module val:a overridden by b\n" },
		{ "module foo p", "bad flag-op p, at start of p\n" },
		{ "module foo +q", "unknown flag 'q'\n" },
		{ "module \"foo +p", "unclosed quote: foo +p\n" },
	};
	ddebug_cases::fixture f;

	for (const auto &c : cases) {
		zorka_test::klog_clear();
		EXPECT_EQ(f.exec(c.query), -EINVAL) << c.query;
		EXPECT_TRUE(logged(c.message)) << c.query << "\n" << zorka_test::klog();
	}
	zorka_test::klog_clear();
	f.exec("module foo +x");
	EXPECT_TRUE(logged("flags parse failed\n"));
	zorka_test::klog_clear();
	f.exec("modul foo +p");
	EXPECT_TRUE(logged("query parse failed\n"));
	zorka_test::klog_clear();
	f.exec("'unclosed");
	EXPECT_TRUE(logged("tokenize failed\n"));
}

TEST(dynamic_debug, verbose_logs)
{
	ddebug_cases::fixture f;
	char q[] = "module nope +p";
	zorka::loff_t off = 0;

	zorka::verbose = 1;
	zorka_test::klog_clear();
	EXPECT_EQ(zorka::ddebug_proc_write(zorka::user_ptr<const char>((unsigned long)q), 14, &off), 14);
	const std::string &log = zorka_test::klog();
	EXPECT_TRUE(logged("read 14 bytes from userspace\n")) << log;
	EXPECT_TRUE(logged("query 0: \"module nope +p\"\n")) << log;
	EXPECT_TRUE(logged("split into words: \"module\" \"nope\" \"+p\"\n")) << log;
	EXPECT_TRUE(logged("op='+'\n")) << log;
	EXPECT_TRUE(logged("flags=0x1\n")) << log;
	EXPECT_TRUE(logged("*flagsp=0x1 *maskp=0xffffffff\n")) << log;
	EXPECT_TRUE(logged("parsed: func=\"\" file=\"\" module=\"nope\" format=\"\" lineno=0-0\n")) << log;
	EXPECT_TRUE(logged("no matches for query\n")) << log;
	EXPECT_TRUE(logged("no-match: func=\"\" file=\"\" module=\"nope\" format=\"\" lineno=0-0\n")) << log;
	EXPECT_TRUE(logged("processed 1 queries, with 0 matches, 0 errs\n")) << log;

	zorka::verbose = 2;
	zorka_test::klog_clear();
	char q2[] = "file core.c:42 format done\\n +p";
	f.exec(q2);
	EXPECT_TRUE(logged("parsed line 42-42\n")) << log;
	EXPECT_TRUE(logged("changed drivers/foo/core.c:42 [foo]probe_fn =p\n")) << log;
	EXPECT_TRUE(logged("applied: func=\"\" file=\"core.c\" module=\"\" format=\"done\" lineno=42-42\n")) << log;
	zorka::verbose = 0;
}

TEST(dynamic_debug, prefixes)
{
	ddebug_cases::fixture f;
	int saved = console_loglevel;

	// Debug messages reach the console only at the highest level.
	console_loglevel = zorka::CONSOLE_LOGLEVEL_MOTORMOUTH;
	f.clear();
	zorka_test::klog_clear();
	zorka::__dynamic_pr_debug(f.at(0), "plain %d\n", 1);
	EXPECT_EQ(zorka_test::klog(), "plain 1\n");
	f.exec("file core.c:10 +pmfl");
	zorka_test::klog_clear();
	zorka::__dynamic_pr_debug(f.at(0), "x=%s\n", "y");
	EXPECT_EQ(zorka_test::klog(), "foo:probe_fn:10: x=y\n");
	f.exec("file core.c:10 =pt");
	zorka_test::klog_clear();
	zorka::__dynamic_pr_debug(f.at(0), "t\n");
	EXPECT_EQ(zorka_test::klog(), "[0] t\n");
	console_loglevel = saved;
}

TEST(dynamic_debug, empty_core_section)
{
	zorka_test::klog_clear();
	EXPECT_EQ(zorka::dynamic_debug_init(), 0);
	EXPECT_TRUE(logged("Ignore empty _ddebug table in a CONFIG_DYNAMIC_DEBUG_CORE build\n"));
}

} // namespace
