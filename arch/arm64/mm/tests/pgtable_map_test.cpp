// The kernel-mapping walk against fake table memory: which levels get
// blocks, where the contiguous hint goes, and what the walk refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "host_test.h"

#include <asm/mmu.h>

using namespace zorka;

namespace {

// Table pages live in host memory, addressed by made-up physical
// addresses; the windows must be closed after every use, as the fixmap's.
struct fake_tables {
	static constexpr phys_addr_t BASE = 0x8000000000;
	std::vector<u64 *> pages;
	int open_windows[2] = {};
	int allocs_by_shift[64] = {};

	u64 *page(phys_addr_t pa)
	{
		size_t i = (pa - BASE) >> 12;
		EXPECT_LT(i, pages.size());
		return pages[i];
	}
	phys_addr_t alloc()
	{
		auto *p = (u64 *)std::aligned_alloc(4096, 4096);
		std::memset(p, 0, 4096);
		pages.push_back(p);
		return BASE + ((pages.size() - 1) << 12);
	}
	~fake_tables()
	{
		for (u64 *p : pages)
			std::free(p);
	}
};

fake_tables *cur;

const pgtable_window_ops ops = {
	[](pgtable_window w, phys_addr_t pa) {
		EXPECT_EQ(cur->open_windows[w], 0) << "window reopened";
		cur->open_windows[w]++;
		return cur->page(pa);
	},
	[](pgtable_window w) { cur->open_windows[w]--; },
	[] {},
};

phys_addr_t alloc_table(int shift)
{
	cur->allocs_by_shift[shift]++;
	return cur->alloc();
}

class PgtableMap : public ::testing::Test {
protected:
	fake_tables t;
	u64 pgd[512] = {};
	void SetUp() override { cur = &t; }

	void map(phys_addr_t phys, u64 virt, u64 size, u64 prot, int flags)
	{
		create_pgd_mapping_with(&ops, pgd, phys, virt, size, prot, alloc_table, flags);
		EXPECT_EQ(t.open_windows[0], 0);
		EXPECT_EQ(t.open_windows[1], 0);
	}
	u64 *pmd_of(u64 va) { return t.page(pgd[pgd_index(va)] & PTE_ADDR_MASK); }
	u64 *pte_of(u64 va) { return t.page(pmd_of(va)[pmd_index(va)] & PTE_ADDR_MASK); }

	// The descriptor that translates va, and the size it covers.
	u64 lookup(u64 va, u64 *size)
	{
		u64 e = pgd[pgd_index(va)];
		if ((e & 3) == 1) {
			*size = PUD_SIZE;
			return e;
		}
		e = pmd_of(va)[pmd_index(va)];
		if ((e & 3) == 1) {
			*size = PMD_SIZE;
			return e;
		}
		*size = SZ_4K;
		return pte_of(va)[pte_index(va)];
	}
};

constexpr u64 VA = 0xffffff8000000000UL;

TEST_F(PgtableMap, block_and_contiguous_choices)
{
	struct tcase {
		const char *what;
		phys_addr_t phys;
		u64 virt, size;
		int flags;
		u64 want_size;	// leaf size at the start
		bool want_cont;
	} cases[] = {
		{"1 GiB aligned", 0x40000000, VA + (1UL << 30), 1UL << 30, 0, PUD_SIZE, false},
		{"32 MiB aligned", 0x42000000, VA + 0x2000000, 0x2000000, 0, PMD_SIZE, true},
		{"32 MiB aligned, no cont", 0x42000000, VA + 0x2000000, 0x2000000, MAP_FLAG_NO_CONT, PMD_SIZE, false},
		{"2 MiB aligned only", 0x40200000, VA + 0x200000, 0x400000, 0, PMD_SIZE, false},
		{"64 KiB aligned", 0x40010000, VA + 0x10000, 0x10000, 0, SZ_4K, true},
		{"64 KiB aligned, no cont", 0x40010000, VA + 0x10000, 0x10000, MAP_FLAG_NO_CONT, SZ_4K, false},
		{"pages only", 0x40000000, VA, 1UL << 30, MAP_FLAG_NO_BLOCKS | MAP_FLAG_NO_CONT, SZ_4K, false},
		{"4 KiB aligned", 0x40001000, VA + 0x1000, 0x3000, 0, SZ_4K, false},
	};
	for (const tcase &c : cases) {
		SCOPED_TRACE(c.what);
		std::memset(pgd, 0, sizeof(pgd));
		map(c.phys, c.virt, c.size, PROT_KERNEL_RW, c.flags);
		// Every page of the range translates to its physical page.
		for (u64 off = 0; off < c.size; off += c.size > (64UL << 20) ? (1UL << 20) : SZ_4K) {
			u64 leaf_size;
			u64 e = lookup(c.virt + off, &leaf_size);
			ASSERT_TRUE(e & PTE_VALID) << std::hex << off;
			u64 pa = (e & PTE_ADDR_MASK & ~(leaf_size - 1)) + ((c.virt + off) & (leaf_size - 1));
			ASSERT_EQ(pa, c.phys + off) << std::hex << off;
			ASSERT_EQ(e & (PTE_PXN | PTE_UXN | PTE_WRITE | PTE_AF), PROT_KERNEL_RW & (PTE_PXN | PTE_UXN | PTE_WRITE | PTE_AF));
		}
		u64 leaf_size;
		u64 e = lookup(c.virt, &leaf_size);
		EXPECT_EQ(leaf_size, c.want_size);
		EXPECT_EQ(!!(e & PTE_CONT), c.want_cont);
		// Nothing outside the range.
		u64 after = c.virt + c.size;
		if (pgd[pgd_index(after)] && (pgd[pgd_index(after)] & 3) == 3 && pmd_of(after)[pmd_index(after)] &&
		    (pmd_of(after)[pmd_index(after)] & 3) == 3)
			EXPECT_EQ(pte_of(after)[pte_index(after)], 0u);
	}
}

TEST_F(PgtableMap, new_tables_are_execute_never_as_asked)
{
	map(0x40001000, VA + 0x1000, 0x1000, PROT_KERNEL_RW, MAP_FLAG_NO_EXEC);
	u64 top = pgd[pgd_index(VA)];
	EXPECT_EQ(top & (PMD_TABLE_PXN | PMD_TABLE_UXN), PMD_TABLE_PXN | PMD_TABLE_UXN);
	std::memset(pgd, 0, sizeof(pgd));
	map(0x40001000, VA + 0x1000, 0x1000, PROT_KERNEL_RW, 0);
	top = pgd[pgd_index(VA)];
	EXPECT_EQ(top & (PMD_TABLE_PXN | PMD_TABLE_UXN), PMD_TABLE_UXN);
	EXPECT_EQ(t.allocs_by_shift[PMD_SHIFT], 2);
	EXPECT_EQ(t.allocs_by_shift[12], 2);
}

TEST_F(PgtableMap, remap_keeps_tables_and_allows_safe_changes)
{
	map(0x40000000, VA, 0x200000, PROT_KERNEL_RW, MAP_FLAG_NO_BLOCKS | MAP_FLAG_NO_CONT);
	size_t pages = t.pages.size();
	// Read-only, then normal -> tagged in place: no new tables, entries changed.
	map(0x40000000, VA, 0x200000, PROT_KERNEL_RO, MAP_FLAG_NO_BLOCKS | MAP_FLAG_NO_CONT);
	map(0x40000000, VA, 0x200000, PROT_KERNEL_RW_TAGGED, MAP_FLAG_NO_BLOCKS | MAP_FLAG_NO_CONT);
	EXPECT_EQ(t.pages.size(), pages);
	EXPECT_EQ(pte_of(VA)[0] & PTE_ATTRINDX_MASK, PTE_ATTRINDX(1));
}

TEST(PgattrChange, safety_rule)
{
	const u64 rw = PROT_KERNEL_RW | 0x40000000;
	struct {
		const char *what;
		u64 old_, new_;
		bool safe;
	} cases[] = {
		{"from empty", 0, rw, true},
		{"to empty", rw, 0, true},
		{"same", rw, rw, true},
		{"read-only", rw, rw | PTE_RDONLY, true},
		{"not executable", rw & ~PTE_PXN, rw, true},
		{"global to not-global", rw, rw | PTE_NG, true},
		{"not-global to global", rw | PTE_NG, rw, false},
		{"contiguous old", rw | PTE_CONT, rw, false},
		{"contiguous new", rw, rw | PTE_CONT, false},
		{"normal to tagged", rw, rw | PTE_ATTRINDX(1), true},
		{"normal to device", rw, (rw & ~PTE_ATTRINDX_MASK) | PTE_ATTRINDX(4), false},
		{"other frame", rw, rw + 0x1000, false},
		{"user", rw, rw | PTE_USER, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(pgattr_change_is_safe(c.old_, c.new_), c.safe) << c.what;
}

using PgtableMapDeath = PgtableMap;

TEST_F(PgtableMapDeath, refuses_inconsistent_requests)
{
	EXPECT_DEATH(map(0x40000800, VA, 0x1000, PROT_KERNEL_RW, 0), "kernel BUG");
	// Not-global to global in place.
	EXPECT_DEATH(
		{
			map(0x40000000, VA, 0x1000, PROT_KERNEL_RW | PTE_NG, 0);
			map(0x40000000, VA, 0x1000, PROT_KERNEL_RW, 0);
		},
		"kernel BUG");
	// A table wanted where a block sits.
	EXPECT_DEATH(
		{
			map(0x40000000, VA, 0x200000, PROT_KERNEL_RW, MAP_FLAG_NO_CONT);
			map(0x40000000, VA, 0x1000, PROT_KERNEL_RW, MAP_FLAG_NO_BLOCKS);
		},
		"kernel BUG");
	// No allocator, no new tables.
	EXPECT_DEATH(create_pgd_mapping_with(&ops, pgd, 0x40000000, VA, 0x1000, PROT_KERNEL_RW,
					     nullptr, 0),
		     "kernel BUG");
}

} // namespace
