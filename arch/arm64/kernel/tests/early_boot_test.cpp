// Early start-up arithmetic and parsing: the randomised offset and module
// area, the linear-map placement, and the ID-register override parser.
#include <gtest/gtest.h>

#include <random>

#include "host_test.h"

#include <asm/cpufeature.h>
#include <zorka/setup.h>
#include <asm/kaslr.h>
#include <asm/memlayout.h>

namespace zorka {
extern bool host_kernel_in_hyp_mode;
}

using namespace zorka;

namespace {

TEST(Kaslr, offset_is_2m_aligned_in_the_middle_half)
{
	std::mt19937_64 rng(1);
	u64 lo = ~0UL, hi = 0;
	for (int i = 0; i < 100000; i++) {
		u64 off = kaslr_offset_from_seed(rng());
		ASSERT_EQ(off % SZ_2M, 0u);
		ASSERT_GE(off, 1UL << 36);
		ASSERT_LE(off, (3UL << 36) - SZ_2M);
		lo = std::min(lo, off);
		hi = std::max(hi, off);
	}
	EXPECT_EQ(kaslr_offset_from_seed(0), 1UL << 36);
	EXPECT_EQ(kaslr_offset_from_seed(~0UL), (3UL << 36) - SZ_2M);
	// The image stays below the fixed map and the memory map.
	EXPECT_LT(KIMAGE_VADDR + kaslr_offset_from_seed(~0UL) + (1UL << 30), FIXADDR_TOP - (8UL << 20));
}

TEST(Kaslr, module_area_covers_the_moved_text)
{
	const u64 stext = KIMAGE_VADDR + 0x10000;
	std::mt19937_64 rng(2);
	for (u64 text_size : {0x10000UL, 0x1000000UL, 0x7ff0000UL}) {
		u64 etext = stext + text_size;
		for (int i = 0; i < 1000; i++) {
			u64 seed = rng();
			u64 off = kaslr_offset_from_seed(seed);
			u64 base = kaslr_module_base(etext, text_size, off, seed);
			EXPECT_EQ(base % SZ_4K, 0u);
			EXPECT_LE(base, stext + off);
			EXPECT_GE(base + MODULES_VSIZE, etext + off - SZ_4K);
		}
	}
	// Seed bits 0-20 at zero: exactly 128 MiB below the moved end of text.
	EXPECT_EQ(kaslr_module_base(stext + 0x100000, 0x100000, 1UL << 36, 0),
		  stext + 0x100000 + (1UL << 36) - MODULES_VSIZE);
}

TEST(Layout, linear_map_randomisation)
{
	const u64 lin = LINEAR_REGION_SIZE;
	// 48-bit physical range: range = 2^38 - 2^48 < 0, nothing moves.
	EXPECT_EQ(memstart_randomise(0x40000000, lin, 5, 0xffff), 0x40000000);
	// 36-bit: 2^38 - 2^36 = 192 GiB of room, in 1 GiB steps.
	EXPECT_EQ(memstart_randomise(0x40000000, lin, 1, 0), 0x40000000);
	EXPECT_EQ(memstart_randomise(0x40000000, lin, 1, 0x8000), 0x40000000 - 96 * (s64)SZ_1G);
	EXPECT_EQ(memstart_randomise(0x40000000, lin, 1, 0xffff), 0x40000000 - 191 * (s64)SZ_1G);
	// 32-bit: the whole space shifts by up to 252 GiB.
	EXPECT_EQ(memstart_randomise(0, lin, 0, 1), 0);
	EXPECT_EQ(id_aa64mmfr0_parange_to_phys_shift(6), 52u);
	EXPECT_EQ(id_aa64mmfr0_parange_to_phys_shift(7), 48u);
}

TEST(Layout, dma32_limit)
{
	EXPECT_EQ(max_zone_phys_dma32(0x80000000, 0x180000000), 0x100000000u);
	EXPECT_EQ(max_zone_phys_dma32(0x40000000, 0x60000000), 0x60000000u);
	EXPECT_EQ(max_zone_phys_dma32(0x200000000, 0x300000000), 0x300000000u);
}

class Override : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_kernel_in_hyp_mode = false;
		for (arm64_ftr_override *o : all)
			*o = {};
	}
	arm64_ftr_override *all[4] = {&id_aa64mmfr1_override, &id_aa64pfr1_override,
				      &id_aa64isar1_override, &kaslr_feature_override};
};

TEST_F(Override, builtin_line_turns_host_extensions_off)
{
	parse_cmdline(zorka::CMDLINE_BUILTIN, nullptr);
	EXPECT_EQ(id_aa64mmfr1_override.mask, 0xf00u);
	EXPECT_EQ(id_aa64mmfr1_override.val, 0u);
	EXPECT_EQ(kaslr_feature_override.mask, 0u);
}

TEST_F(Override, options_and_aliases)
{
	struct {
		const char *line;
		arm64_ftr_override *o;
		u64 val, mask;
	} cases[] = {
		{"nokaslr", &kaslr_feature_override, 1, 0xf},
		{"kaslr.disabled=1", &kaslr_feature_override, 1, 0xf},
		{"kaslr-disabled=0x1", &kaslr_feature_override, 0, 0},	// '.' is not '-'
		{"kaslr.disabled=+0x3", &kaslr_feature_override, 3, 0xf},
		{"kaslr.disabled=17", &kaslr_feature_override, 1, 0xf},	// field-masked
		{"kaslr.disabled=x", &kaslr_feature_override, 0, 0},	// malformed: ignored
		{"arm64.nopauth", &id_aa64isar1_override, 0, 0xff000ff0},
		{"arm64.nomte arm64.nobti", &id_aa64pfr1_override, 0, 0xf0f},
		{"id_aa64pfr1.mte=2", &id_aa64pfr1_override, 0x200, 0xf00},
		{"kvm_arm.mode=nvhe", &id_aa64mmfr1_override, 0, 0xf00},	// '-' == '_'
		{"-- nokaslr", &kaslr_feature_override, 0, 0},
		{"quiet  nokaslr  ", &kaslr_feature_override, 1, 0xf},
		{"nokaslrx", &kaslr_feature_override, 0, 0},
		{"kaslr.disabled=1 kaslr.disabled=0", &kaslr_feature_override, 0, 0xf},
	};
	for (const auto &c : cases) {
		SetUp();
		parse_cmdline(nullptr, c.line);
		EXPECT_EQ(c.o->val, c.val) << c.line;
		EXPECT_EQ(c.o->mask, c.mask) << c.line;
	}
}

TEST_F(Override, boot_loader_line_wins)
{
	parse_cmdline(zorka::CMDLINE_BUILTIN, "id_aa64mmfr1.vh=1");
	EXPECT_EQ(id_aa64mmfr1_override.val, 0x100u);
	EXPECT_EQ(id_aa64mmfr1_override.mask, 0xf00u);
}

TEST_F(Override, vh_off_refused_at_el2)
{
	host_kernel_in_hyp_mode = true;
	parse_cmdline(nullptr, "id_aa64mmfr1.vh=0");
	EXPECT_EQ(id_aa64mmfr1_override.val, 0xf00u);
	EXPECT_EQ(id_aa64mmfr1_override.mask, 0u);
}

TEST_F(Override, long_options_are_cut_not_overrun)
{
	std::string line = "kaslr.disabled=" + std::string(400, '0') + "1";
	parse_cmdline(nullptr, line.c_str());
	// Cut at 255 characters: only zeros remain.
	EXPECT_EQ(kaslr_feature_override.val, 0u);
	EXPECT_EQ(kaslr_feature_override.mask, 0xfu);
}

} // namespace
