// The tables behind exception handling: syndrome names, bug-site lookup and
// reports, and exception-table sorting, searching, trimming and fix-ups.
#include <gtest/gtest.h>

#include "host_test.h"

#include <asm/esr.h>
#include <zorka/bug.h>
#include <zorka/extable.h>
#include <zorka/module.h>

#include <string>

using namespace zorka;

namespace {

// Stand-in text: instruction and fix-up addresses point into it. The tables
// are static too, so that every offset fits in 32 bits.
alignas(16) char text[4096];
exception_table_entry tables[128];

unsigned long at(unsigned off) { return (unsigned long)&text[off]; }

void set_entry(exception_table_entry *e, unsigned long insn, unsigned long fixup)
{
	e->insn = (s32)(insn - (unsigned long)&e->insn);
	e->fixup = (s32)(fixup - (unsigned long)&e->fixup);
}

} // namespace

TEST(esr, class_and_fault_status_names)
{
	struct {
		u64 esr;
		const char *cls, *fsc;
	} cases[] = {
		{ 0x96000045, "DABT (current EL)", "level 1 translation fault" },
		{ 0x92000047, "DABT (lower EL)", "level 3 translation fault" },
		{ 0x8600000f, "IABT (current EL)", "level 3 permission fault" },
		{ 0xf2000800, "BRK (AArch64)", "ttbr address size fault" },
		{ 0x56000000, "SVC (AArch64)", "ttbr address size fault" },
		{ 0x96000021, "DABT (current EL)", "alignment fault" },
		{ 0x96000030, "DABT (current EL)", "TLB conflict abort" },
		{ 0x96000010, "DABT (current EL)", "synchronous external abort" },
		{ 0x9600003f, "DABT (current EL)", "unknown 63" },
		{ 0x08000000, "UNRECOGNIZED EC", "ttbr address size fault" },
		{ 0xfc000000, "UNRECOGNIZED EC", "ttbr address size fault" },
		{ 0x00000000, "Unknown/Uncategorized", "ttbr address size fault" },
		// Bits above the 32-bit syndrome do not change the class.
		{ 0x10096000045UL, "DABT (current EL)", "level 1 translation fault" },
	};
	for (auto &c : cases) {
		EXPECT_STREQ(esr_get_class_string(c.esr), c.cls) << std::hex << c.esr;
		EXPECT_STREQ(esr_fault_status_name(c.esr), c.fsc) << std::hex << c.esr;
	}
	EXPECT_EQ(esr_class(0x96000045), ESR_ELx_EC_DABT_CUR);
}

TEST(esr, every_code_has_a_name)
{
	int recognized = 0;
	for (u64 ec = 0; ec < 64; ec++) {
		const char *s = esr_get_class_string(ec << 26);
		ASSERT_NE(s, nullptr);
		recognized += std::string(s) != "UNRECOGNIZED EC";
	}
	EXPECT_EQ(recognized, 41);
	for (u64 fsc = 0; fsc < 64; fsc++) {
		const char *s = esr_fault_status_name(fsc);
		ASSERT_NE(s, nullptr);
		EXPECT_NE(std::string(s), "");
		// Unassigned codes are named by number.
		if (std::string(s).rfind("unknown ", 0) == 0)
			EXPECT_EQ(std::string(s), "unknown " + std::to_string(fsc));
	}
}

namespace {

alignas(4) bug_entry bugs[4];
const char bug_file[] = "lib/thing.cpp";

void set_bug(bug_entry *b, unsigned long addr, const char *file, u16 line, u16 flags)
{
	b->bug_addr_disp = (s32)(addr - (unsigned long)&b->bug_addr_disp);
	b->file_disp = file ? (s32)((unsigned long)file - (unsigned long)&b->file_disp) : 0;
	b->line = line;
	b->flags = flags;
}

} // namespace

TEST(bug_table, lookup_and_reports)
{
	set_bug(&bugs[0], at(0x100), bug_file, 10, BUGFLAG_WARNING);
	set_bug(&bugs[1], at(0x200), bug_file, 20, 0);
	set_bug(&bugs[2], at(0x300), bug_file, 30, BUGFLAG_WARNING | BUGFLAG_ONCE);
	set_bug(&bugs[3], at(0x400), nullptr, 0, 0);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(find_bug_in(bugs, bugs + 4, at(0x100 * (i + 1))), &bugs[i]);
		EXPECT_EQ(find_bug_in(bugs, bugs + 4, at(0x100 * (i + 1)) + 4), nullptr);
	}
	EXPECT_EQ(find_bug_in(bugs, bugs, at(0x100)), nullptr);
	EXPECT_EQ(find_bug_in(bugs, bugs + 3, at(0x400)), nullptr);

	const char *file;
	unsigned line;
	bug_get_file_line(&bugs[1], &file, &line);
	EXPECT_STREQ(file, bug_file);
	EXPECT_EQ(line, 20u);

	EXPECT_EQ(report_bug_in(nullptr, at(0x500), nullptr), BUG_TRAP_TYPE_NONE);
	zorka_test::klog_clear();
	EXPECT_EQ(report_bug_in(&bugs[1], at(0x200), nullptr), BUG_TRAP_TYPE_BUG);
	EXPECT_NE(zorka_test::klog().find("------------[ cut here ]------------\n"), std::string::npos);
	EXPECT_NE(zorka_test::klog().find("kernel BUG at lib/thing.cpp:20!\n"), std::string::npos);
	zorka_test::klog_clear();
	EXPECT_EQ(report_bug_in(&bugs[3], at(0x400), nullptr), BUG_TRAP_TYPE_BUG);
	EXPECT_NE(zorka_test::klog().find("[verbose debug info unavailable]"), std::string::npos);

	zorka_test::expect_warnings w;
	zorka_test::klog_clear();
	EXPECT_EQ(report_bug_in(&bugs[0], at(0x100), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_NE(zorka_test::klog().find("lib/thing.cpp:10"), std::string::npos);
	// A once-only warning reports the first time and is quiet afterwards.
	zorka_test::klog_clear();
	EXPECT_EQ(report_bug_in(&bugs[2], at(0x300), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_NE(zorka_test::klog().find("lib/thing.cpp:30"), std::string::npos);
	EXPECT_TRUE(bugs[2].flags & BUGFLAG_DONE);
	zorka_test::klog_clear();
	EXPECT_EQ(report_bug_in(&bugs[2], at(0x300), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(zorka_test::klog(), "");
}

TEST(extable, offsets_are_self_relative)
{
	exception_table_entry *e = tables;
	set_entry(&e[0], at(0x40), at(0x800));
	EXPECT_EQ(ex_to_insn(&e[0]), at(0x40));
	EXPECT_EQ(ex_to_fixup(&e[0]), at(0x800));
	// A plain copy to another slot points elsewhere; swap_ex re-bases.
	e[1] = e[0];
	EXPECT_EQ(ex_to_insn(&e[1]), at(0x40) + sizeof(exception_table_entry));
	set_entry(&e[1], at(0x10), at(0x900));
	swap_ex(&e[0], &e[1], sizeof(exception_table_entry));
	EXPECT_EQ(ex_to_insn(&e[0]), at(0x10));
	EXPECT_EQ(ex_to_fixup(&e[0]), at(0x900));
	EXPECT_EQ(ex_to_insn(&e[1]), at(0x40));
	EXPECT_EQ(ex_to_fixup(&e[1]), at(0x800));
}

TEST(extable, sort_then_search)
{
	constexpr unsigned N = 97;
	std::vector<unsigned> offs;
	for (unsigned i = 0; i < N; i++)
		offs.push_back(4 * ((i * 37) % N)); // shuffled, distinct
	exception_table_entry *t = tables;
	for (unsigned i = 0; i < N; i++)
		set_entry(&t[i], at(offs[i]), at(2048 + offs[i]));
	sort_extable(t, t + N);
	for (unsigned i = 0; i < N; i++) {
		ASSERT_EQ(ex_to_insn(&t[i]), at(4 * i));
		// Each fix-up still belongs to its instruction.
		ASSERT_EQ(ex_to_fixup(&t[i]), at(2048 + 4 * i));
	}
	for (unsigned i = 0; i < N; i++) {
		const exception_table_entry *e = search_extable(t, N, at(4 * i));
		ASSERT_EQ(e, &t[i]);
		EXPECT_EQ(ex_to_fixup(e), at(2048 + 4 * i));
		EXPECT_EQ(search_extable(t, N, at(4 * i) + 2), nullptr);
	}
	EXPECT_EQ(search_extable(t, N, at(4 * N)), nullptr);
	EXPECT_EQ(search_extable(t, N, at(0) - 4), nullptr);
	EXPECT_EQ(search_extable(t, 0, at(0)), nullptr);
	EXPECT_EQ(search_extable(t, 1, at(0)), &t[0]);
}

TEST(extable, trim_init_entries_at_both_ends)
{
	// Init text is [0x100, 0x200): entries 0-1 and 5-6 lie in it, and 3
	// too but between kept ones (the ends of a sorted table are trimmed).
	exception_table_entry *t = tables;
	unsigned order[] = { 0x100, 0x104, 0x300, 0x180, 0x400, 0x1f0, 0x1fc };
	for (int i = 0; i < 7; i++)
		set_entry(&t[i], at(order[i]), at(0x800 + i));
	module m{};
	m.init_layout.base = &text[0x100];
	m.init_layout.size = 0x100;
	m.extable = t;
	m.num_exentries = 7;
	trim_init_extable(&m);
	EXPECT_EQ(m.extable, &t[2]);
	EXPECT_EQ(m.num_exentries, 3u);
	EXPECT_EQ(ex_to_insn(&m.extable[0]), at(0x300));
	EXPECT_EQ(ex_to_insn(&m.extable[1]), at(0x180));
	EXPECT_EQ(ex_to_insn(&m.extable[2]), at(0x400));

	// All of it init: nothing is left.
	m.extable = t;
	m.num_exentries = 2;
	trim_init_extable(&m);
	EXPECT_EQ(m.num_exentries, 0u);
}
