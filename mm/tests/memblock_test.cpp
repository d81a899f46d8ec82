// Boot memory blocks against a model: a flag per 4 KiB unit of a small
// physical window. After every operation the arrays must be exactly the
// model's runs: sorted, merged, with exact totals.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "host_test.h"

#include <zorka/errno.h>
#include <zorka/memblock.h>

using namespace zorka;

namespace {

constexpr phys_addr_t U = 0x1000;
constexpr int UNITS = 512;

// Host memory for the allocator's own arrays once they grow.
constexpr phys_addr_t RAM_BASE = 0x40000000;
constexpr size_t RAM_SIZE = 1 << 20;
u8 *ram;

struct model {
	std::array<int, UNITS> mem;	// -1: absent, else region flags
	std::array<bool, UNITS> res;
	model() { mem.fill(-1), res.fill(false); }
};

struct run {
	phys_addr_t base, size;
	u32 flags;
	bool operator==(const run &o) const = default;
};

std::vector<run> runs_of(const model &m, bool reserved)
{
	std::vector<run> out;
	for (int i = 0; i < UNITS; i++) {
		int f = reserved ? (m.res[i] ? 0 : -1) : m.mem[i];
		if (f < 0)
			continue;
		if (!out.empty() && out.back().base + out.back().size == i * U && (int)out.back().flags == f)
			out.back().size += U;
		else
			out.push_back({i * U, U, (u32)f});
	}
	return out;
}

std::vector<run> runs_of(const memblock_type &t)
{
	std::vector<run> out;
	for (unsigned long i = 0; i < t.cnt; i++)
		if (t.regions[i].size)
			out.push_back({t.regions[i].base, t.regions[i].size, t.regions[i].flags});
	return out;
}

void check(const model &m)
{
	for (bool r : {false, true}) {
		const memblock_type &t = r ? memblock.reserved : memblock.memory;
		auto want = runs_of(m, r);
		auto got = runs_of(t);
		ASSERT_EQ(got, want) << t.name;
		phys_addr_t total = 0;
		for (const run &x : want)
			total += x.size;
		ASSERT_EQ(t.total_size, total) << t.name;
		ASSERT_EQ(t.cnt, want.empty() ? 1u : want.size()) << t.name;
		ASSERT_LE(t.cnt, t.max);
	}
}

class Memblock : public ::testing::Test {
protected:
	void SetUp() override
	{
		memblock_host_reset();
		if (!ram)
			ram = (u8 *)std::aligned_alloc(4096, RAM_SIZE);
		memblock_test_phys_to_virt = [](phys_addr_t pa) -> void * {
			EXPECT_GE(pa, RAM_BASE);
			EXPECT_LT(pa, RAM_BASE + RAM_SIZE);
			return ram + (pa - RAM_BASE);
		};
	}
};

TEST_F(Memblock, random_operations_match_the_model)
{
	std::mt19937 rng(7);
	for (int round = 0; round < 20; round++) {
		memblock_host_reset();
		model m;
		for (int step = 0; step < 400; step++) {
			int a = rng() % UNITS, n = 1 + rng() % 24;
			int b = std::min(UNITS, a + n);
			phys_addr_t base = a * U, size = (b - a) * U;
			switch (rng() % 7) {
			case 0:
			case 1:
				// Adding over existing ranges keeps their flags (a gap next to
				// a no-map region draws a warning).
				{
					zorka_test::expect_warnings w;
					ASSERT_EQ(memblock_add(base, size), 0);
				}
				for (int i = a; i < b; i++)
					if (m.mem[i] < 0)
						m.mem[i] = 0;
				break;
			case 2:
				ASSERT_EQ(memblock_remove(base, size), 0);
				for (int i = a; i < b; i++)
					m.mem[i] = -1;
				break;
			case 3:
				ASSERT_EQ(memblock_reserve(base, size), 0);
				for (int i = a; i < b; i++)
					m.res[i] = true;
				break;
			case 4:
				ASSERT_EQ(memblock_free(base, size), 0);
				for (int i = a; i < b; i++)
					m.res[i] = false;
				break;
			case 5:
				ASSERT_EQ(memblock_mark_nomap(base, size), 0);
				for (int i = a; i < b; i++)
					if (m.mem[i] >= 0)
						m.mem[i] |= MEMBLOCK_NOMAP;
				break;
			case 6:
				ASSERT_EQ(memblock_clear_nomap(base, size), 0);
				for (int i = a; i < b; i++)
					if (m.mem[i] >= 0)
						m.mem[i] &= ~MEMBLOCK_NOMAP;
				break;
			}
			ASSERT_NO_FATAL_FAILURE(check(m)) << "round " << round << " step " << step;

			// The top-down allocator's answer: the highest free, mapped,
			// aligned run, never page 0.
			int want = -1;
			int units = 1 + rng() % 4, align = 1 << (rng() % 3);
			for (int s = UNITS - units; s >= 1 && want < 0; s--) {
				if (s % align)
					continue;
				bool ok = true;
				for (int i = s; i < s + units && ok; i++)
					ok = m.mem[i] == 0 && !m.res[i];
				if (ok)
					want = s;
			}
			phys_addr_t got = memblock_phys_alloc_range(units * U, align * U, 0, UNITS * U);
			ASSERT_EQ(got, want < 0 ? 0 : want * U);
			if (want >= 0)
				for (int i = want; i < want + units; i++)
					m.res[i] = true;
			ASSERT_NO_FATAL_FAILURE(check(m));
		}
	}
}

TEST_F(Memblock, overlapping_and_spanning_adds_merge)
{
	ASSERT_EQ(memblock_add(0x1000, 0x2000), 0);
	ASSERT_EQ(memblock_add(0x2000, 0x3000), 0);
	EXPECT_EQ(runs_of(memblock.memory), (std::vector<run>{{0x1000, 0x4000, 0}}));

	ASSERT_EQ(memblock_add(0x8000, 0x1000), 0);
	ASSERT_EQ(memblock_add(0xa000, 0x1000), 0);
	ASSERT_EQ(memblock_add(0x0, 0x10000), 0);
	EXPECT_EQ(runs_of(memblock.memory), (std::vector<run>{{0x0, 0x10000, 0}}));
	EXPECT_EQ(memblock.memory.total_size, 0x10000u);
	// An add that wraps the address space is cut at its top.
	ASSERT_EQ(memblock_add(~0UL - 0xfff, 0x3000), 0);
	EXPECT_EQ(memblock_end_of_DRAM(), ~0UL);
}

TEST_F(Memblock, array_grows_only_once_allowed)
{
	ASSERT_EQ(memblock_add(RAM_BASE, RAM_SIZE), 0);
	for (unsigned i = 1; i < INIT_MEMBLOCK_REGIONS; i++)
		ASSERT_EQ(memblock_add(0x100000000UL + i * 2 * U, U), 0);
	EXPECT_EQ(memblock.memory.cnt, INIT_MEMBLOCK_REGIONS);
	EXPECT_EQ(memblock_add(0x200000000UL, U), -ENOMEM);
	EXPECT_EQ(memblock.memory.cnt, INIT_MEMBLOCK_REGIONS);

	memblock_allow_resize();
	ASSERT_EQ(memblock_add(0x200000000UL, U), 0);
	EXPECT_EQ(memblock.memory.max, 256u);
	EXPECT_EQ(memblock.memory.cnt, INIT_MEMBLOCK_REGIONS + 1);
	// The new array is reserved where it lies, inside the only RAM it could use.
	EXPECT_EQ(memblock.reserved.cnt, 1u);
	EXPECT_EQ(memblock.reserved.regions[0].size, 2 * U);	// 6144 bytes, in whole pages
	EXPECT_EQ((u8 *)memblock.memory.regions, ram + (memblock.reserved.regions[0].base - RAM_BASE));
	EXPECT_EQ(memblock.memory.regions[INIT_MEMBLOCK_REGIONS].base, 0x200000000UL);

	// With no room left for a bigger array, the add fails and says so.
	ASSERT_EQ(memblock_reserve(RAM_BASE, RAM_SIZE), 0);
	for (unsigned i = memblock.memory.cnt; i < 256; i++)
		ASSERT_EQ(memblock_add(0x300000000UL + i * 2 * U, U), 0);
	zorka_test::klog_clear();
	EXPECT_EQ(memblock_add(0x400000000UL, U), -ENOMEM);
	EXPECT_NE(zorka_test::klog().find("memblock: Failed to double memory array from 256 to 512 entries !"),
		  std::string::npos);
}

TEST_F(Memblock, allocation_limits)
{
	ASSERT_EQ(memblock_add(0, 0x200000000UL), 0);
	// Highest free page below 4 GiB.
	EXPECT_EQ(memblock_phys_alloc_range(U, U, 0, 0x100000000UL), 0x100000000UL - U);
	// Page 0 is never returned, even when it is the only free page.
	memblock_host_reset();
	ASSERT_EQ(memblock_add(0, 2 * U), 0);
	ASSERT_EQ(memblock_reserve(U, U), 0);
	EXPECT_EQ(memblock_phys_alloc(U, U), 0u);

	// A floor above all free memory falls back to below it.
	memblock_host_reset();
	ASSERT_EQ(memblock_add(RAM_BASE, RAM_SIZE), 0);
	void *p = memblock_alloc_try_nid(U, U, RAM_BASE + RAM_SIZE, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
	EXPECT_EQ(p, ram + RAM_SIZE - U);
	// Bottom-up takes the lowest.
	memblock.bottom_up = true;
	EXPECT_EQ(memblock_phys_alloc_range(U, U, 0, MEMBLOCK_ALLOC_ACCESSIBLE), RAM_BASE);
}

TEST_F(Memblock, limits_and_trims)
{
	ASSERT_EQ(memblock_add(0x40000000, 0x20000000), 0);
	ASSERT_EQ(memblock_add(0x80000000, 0x20000000), 0);
	ASSERT_EQ(memblock_mark_nomap(0x90000000, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0x9ffff000, 0x1000), 0);
	// 768 MiB of memory: the limit lands inside the second block.
	memblock_mem_limit_remove_map(0x30000000);
	EXPECT_EQ(runs_of(memblock.memory), (std::vector<run>{{0x40000000, 0x20000000, 0},
							       {0x80000000, 0x10000000, 0},
							       {0x90000000, 0x1000, MEMBLOCK_NOMAP}}));
	EXPECT_EQ(memblock.reserved.total_size, 0u);

	memblock_host_reset();
	ASSERT_EQ(memblock_add(0x40000000, 0x20000000), 0);
	memblock_enforce_memory_limit(0x10000000);
	EXPECT_EQ(memblock_end_of_DRAM(), 0x50000000u);
	memblock_enforce_memory_limit(0x80000000);	// more than there is: nothing
	EXPECT_EQ(memblock_end_of_DRAM(), 0x50000000u);

	memblock_host_reset();
	ASSERT_EQ(memblock_add(0x1800, 0x4000), 0);
	ASSERT_EQ(memblock_add(0x10800, 0x400), 0);
	memblock_trim_memory(U);
	EXPECT_EQ(runs_of(memblock.memory), (std::vector<run>{{0x2000, 0x3000, 0}}));
	EXPECT_EQ(memblock.memory.total_size, 0x3000u);
}

TEST_F(Memblock, queries)
{
	ASSERT_EQ(memblock_add(0x40000000, 0x10000000), 0);
	ASSERT_EQ(memblock_add(0x60000000, 0x10000000), 0);
	ASSERT_EQ(memblock_mark_nomap(0x60000000, 0x1000), 0);
	ASSERT_EQ(memblock_reserve(0x40001000, 0x1000), 0);
	EXPECT_TRUE(memblock_is_memory(0x4fffffff));
	EXPECT_FALSE(memblock_is_memory(0x50000000));
	EXPECT_FALSE(memblock_is_map_memory(0x60000fff));
	EXPECT_TRUE(memblock_is_map_memory(0x60001000));
	EXPECT_TRUE(memblock_is_region_memory(0x40000000, 0x10000000));
	EXPECT_FALSE(memblock_is_region_memory(0x4ffff000, 0x2000));
	EXPECT_TRUE(memblock_is_region_reserved(0x40000000, 0x1001));
	EXPECT_FALSE(memblock_is_region_reserved(0x40000000, 0x1000));
	EXPECT_EQ(memblock_phys_mem_size(), 0x20000000u);

	// Free ranges: memory minus reserved, no-map left out.
	std::vector<run> free_runs;
	phys_addr_t s, e;
	u64 i;
	for_each_free_mem_range(i, MEMBLOCK_NONE, &s, &e)
		free_runs.push_back({s, e - s, 0});
	EXPECT_EQ(free_runs, (std::vector<run>{{0x40000000, 0x1000, 0},
					       {0x40002000, 0x0fffe000, 0},
					       {0x60001000, 0x0ffff000, 0}}));
	int idx, nid;
	unsigned long sp, ep;
	std::vector<std::pair<unsigned long, unsigned long>> pfns;
	for_each_mem_pfn_range(idx, NUMA_NO_NODE, &sp, &ep, &nid)
		pfns.push_back({sp, ep});
	EXPECT_EQ(pfns.size(), 3u);
	EXPECT_EQ(pfns[0], std::make_pair(0x40000UL, 0x50000UL));
}

} // namespace
