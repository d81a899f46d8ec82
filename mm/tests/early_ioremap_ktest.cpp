// Early mappings of boot memory: the device tree through its physical
// address, page spans, slot exhaustion and misuse that must change nothing.
#include <asm/boot.h>
#include <asm/page-def.h>
#include <zorka/early_ioremap.h>
#include <zorka/ktest.h>
#include <zorka/string.h>

using namespace zorka;

namespace {

u32 be32(const void *p)
{
	const u8 *b = (const u8 *)p;
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

} // namespace

KTEST(early_ioremap, maps_the_device_tree_by_physical_address)
{
	auto *p = early_memremap_ro(fdt_phys_addr, 8);
	KT_EXPECT_TRUE(p != nullptr);
	if (!p)
		return;
	KT_EXPECT_EQ(be32(p), 0xd00dfeedu);
	KT_EXPECT_EQ((unsigned long)p & ~PAGE_MASK, (unsigned long)(fdt_phys_addr & ~PAGE_MASK));
	early_memunmap(p, 8);

	// The same bytes through the copying helper, across a slot's worth.
	u32 magic = 0;
	copy_from_early_mem(&magic, fdt_phys_addr, sizeof(magic));
	KT_EXPECT_EQ(be32(&magic), 0xd00dfeedu);
}

KTEST(early_ioremap, a_span_crossing_a_page_maps_both_pages)
{
	// 8 bytes from 4 before a page end: both pages are mapped and readable
	// as one run.
	phys_addr_t page = fdt_phys_addr & PAGE_MASK;
	u8 expect[8];
	copy_from_early_mem(expect, page + PAGE_SIZE - 4, 8);
	auto *p = (u8 *)early_memremap(page + PAGE_SIZE - 4, 8);
	KT_EXPECT_TRUE(p != nullptr);
	if (!p)
		return;
	KT_EXPECT_EQ((unsigned long)p & ~PAGE_MASK, PAGE_SIZE - 4);
	KT_EXPECT_EQ(memcmp(p, expect, 8), 0);
	early_memunmap(p, 8);
}

KTEST(early_ioremap, slots_run_out_and_misuse_changes_nothing)
{
	void *maps[FIX_BTMAPS_SLOTS];
	for (int i = 0; i < FIX_BTMAPS_SLOTS; i++) {
		maps[i] = early_memremap(fdt_phys_addr, 4);
		KT_EXPECT_TRUE(maps[i] != nullptr);
	}
	// No slot left, and more than 64 pages: refused with a warning.
	KT_EXPECT_TRUE(early_memremap(fdt_phys_addr, 4) == nullptr);
	early_memunmap(maps[0], 4);
	KT_EXPECT_TRUE(early_memremap(fdt_phys_addr, 65 * PAGE_SIZE) == nullptr);
	// A size that differs from the mapping's keeps the slot mapped.
	early_memunmap(maps[1], 8);
	KT_EXPECT_EQ(be32(maps[1]), 0xd00dfeedu);
	for (int i = 1; i < FIX_BTMAPS_SLOTS; i++)
		early_memunmap(maps[i], 4);
	// All slots free again.
	maps[0] = early_memremap(fdt_phys_addr, 4);
	KT_EXPECT_TRUE(maps[0] != nullptr);
	early_memunmap(maps[0], 4);
}
