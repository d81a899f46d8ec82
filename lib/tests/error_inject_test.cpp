// The error-injection list: population from marked-function tables (the
// image's and modules'), range lookups, module removal and the listing.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/error-injection.h>
#include <zorka/module.h>
#include <zorka/seq_file.h>

#include <string>

using namespace zorka;

namespace {

std::string listing()
{
	static char buf[4096];
	seq_file m;
	seq_file_init(&m, buf, sizeof(buf));
	error_injection_list_show(&m);
	return std::string(buf, m.count);
}

class error_inject : public ::testing::Test {
protected:
	void SetUp() override { zorka_test::klog_clear(); }
};

TEST_F(error_inject, image_table_skips_what_is_not_known_text)
{
	zorka_test::add_text_symbol(0x10000, 0x40);
	zorka_test::add_text_symbol(0x10100, 0x20);
	const error_injection_entry table[] = {
		{ 0x10000, EI_ETYPE_ERRNO },
		{ 0x20000, EI_ETYPE_NULL }, // not text: skipped, the rest still listed
		{ 0x10100, EI_ETYPE_TRUE },
	};
	populate_error_injection_list(table, table + 3, nullptr);

	EXPECT_NE(zorka_test::klog().find("Failed to find error inject entry at "), std::string::npos);
	struct {
		unsigned long addr;
		bool within;
		int type;
	} cases[] = {
		{ 0x10000, true, EI_ETYPE_ERRNO }, { 0x1003f, true, EI_ETYPE_ERRNO },
		{ 0x10040, false, EI_ETYPE_NONE }, { 0x0ffff, false, EI_ETYPE_NONE },
		{ 0x10110, true, EI_ETYPE_TRUE },  { 0x20000, false, EI_ETYPE_NONE },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.addr);
		EXPECT_EQ(within_error_injection_list(c.addr), c.within);
		EXPECT_EQ(get_injectable_error_type(c.addr), c.type);
	}
	std::string l = listing();
	EXPECT_NE(l.find("0x10000\tERRNO\n"), std::string::npos) << l;
	EXPECT_NE(l.find("0x10100\tTRUE\n"), std::string::npos) << l;
	EXPECT_EQ(l.find("0x20000"), std::string::npos) << l;
}

TEST_F(error_inject, unloading_a_module_removes_exactly_its_entries)
{
	zorka_test::add_text_symbol(0x30000, 0x10);
	zorka_test::add_text_symbol(0x31000, 0x10);
	zorka_test::add_text_symbol(0x32000, 0x10);
	const error_injection_entry a_funcs[] = { { 0x30000, EI_ETYPE_ERRNO_NULL }, { 0x31000, 9 } };
	const error_injection_entry b_funcs[] = { { 0x32000, EI_ETYPE_NULL } };
	module a{}, b{}, none{};
	a.ei_funcs = a_funcs, a.num_ei_funcs = 2;
	b.ei_funcs = b_funcs, b.num_ei_funcs = 1;

	EXPECT_EQ(ei_module_callback(MODULE_STATE_COMING, &a), 0);
	EXPECT_EQ(ei_module_callback(MODULE_STATE_COMING, &b), 0);
	EXPECT_EQ(ei_module_callback(MODULE_STATE_COMING, &none), 0);
	std::string l = listing();
	EXPECT_NE(l.find("0x30000\tERRNO_NULL\n"), std::string::npos) << l;
	EXPECT_NE(l.find("0x31000\t(unknown)\n"), std::string::npos) << l;
	EXPECT_NE(l.find("0x32000\tNULL\n"), std::string::npos) << l;

	EXPECT_EQ(ei_module_callback(MODULE_STATE_GOING, &a), 0);
	EXPECT_FALSE(within_error_injection_list(0x30008));
	EXPECT_FALSE(within_error_injection_list(0x31008));
	EXPECT_EQ(get_injectable_error_type(0x32008), EI_ETYPE_NULL);
	l = listing();
	EXPECT_EQ(l.find("0x30000"), std::string::npos) << l;
	EXPECT_NE(l.find("0x32000\tNULL\n"), std::string::npos) << l;
	EXPECT_EQ(ei_module_callback(MODULE_STATE_GOING, &b), 0);
	EXPECT_FALSE(within_error_injection_list(0x32008));
}

} // namespace
