// The default copier on a synthetic site: a record, a site and a
// replacement laid out in host memory the way the linker lays them out.
#include <gtest/gtest.h>

#include <cstring>

#include "death_log.h"
#include "host_test.h"

#include <asm/alternative.h>
#include <asm/insn.h>

using namespace zorka;

namespace {

struct layout {
	alignas(4096) u32 site[1024]; // a page of "text", the site at its start
	alignas(4096) u32 repl[2048]; // the replacement, some pages further
	alt_instr alt;

	void record(int site_at, int repl_at, int n)
	{
		alt.orig_offset = (s32)((char *)&site[site_at] - (char *)&alt.orig_offset);
		alt.alt_offset = (s32)((char *)&repl[repl_at] - (char *)&alt.alt_offset);
		alt.cpufeature = 11;
		alt.orig_len = alt.alt_len = (u8)(4 * n);
	}
};

} // namespace

TEST(alternative_copy, reaims_what_leaves_the_replacement)
{
	static layout l;
	l.record(8, 1100, 4);
	unsigned long site = (unsigned long)&l.site[8], repl = (unsigned long)&l.repl[1100];
	unsigned long outside = (unsigned long)&l.site[40];

	l.repl[1100] = aarch64_insn_gen_branch_imm(repl, outside, AARCH64_INSN_BRANCH_LINK);
	// Into the replacement, and to its end: both stay as they are.
	l.repl[1101] = aarch64_insn_gen_cond_branch_imm(repl + 4, repl + 12, AARCH64_INSN_COND_NE);
	l.repl[1102] = aarch64_insn_gen_comp_branch_imm(repl + 8, repl + 16, AARCH64_INSN_REG_3,
						       AARCH64_INSN_VARIANT_64BIT,
						       AARCH64_INSN_BRANCH_COMP_ZERO);
	l.repl[1103] = aarch64_insn_gen_adr(repl + 12, (unsigned long)&l.site[0], AARCH64_INSN_REG_1,
					    AARCH64_INSN_ADR_TYPE_ADRP);
	u32 out[4];
	patch_alternative(&l.alt, &l.site[8], out, 4);

	EXPECT_EQ(site + aarch64_get_branch_offset(out[0]), outside);
	EXPECT_EQ(out[1], l.repl[1101]);
	EXPECT_EQ(out[2], l.repl[1102]);
	EXPECT_EQ(((site + 12) & ~0xFFFUL) + aarch64_insn_adrp_get_offset(out[3]),
		  (unsigned long)&l.site[0]);
	EXPECT_NE(out[3], l.repl[1103]); // the pages differ, so the offset did
}

TEST(alternative_copy, literal_load_is_fatal)
{
	static layout l;
	l.record(0, 0, 1);
	l.repl[0] = 0x58000041; // ldr x1, #8
	u32 out[1];
	EXPECT_DEATH(run_with_log_on_abort([&] { patch_alternative(&l.alt, &l.site[0], out, 1); }),
		     "kernel BUG at");
}
