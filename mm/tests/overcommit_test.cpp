// Committed-memory accounting under each overcommit policy, and the page
// mapping queries on hand-built compound pages.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/errno.h>
#include <zorka/gfp.h>
#include <zorka/mm.h>
#include <zorka/mman.h>
#include <zorka/page_mapping.h>
#include <zorka/slab.h>

using namespace zorka;

namespace {

[[maybe_unused]] const bool per_cpu_units = (zorka_test::setup_host_per_cpu_areas(), true);

struct overcommit : ::testing::Test {
	unsigned long saved_ram;
	void SetUp() override
	{
		static bool init = percpu_counter_init(&vm_committed_as, 0, GFP_KERNEL) == 0;
		ASSERT_TRUE(init);
		saved_ram = totalram_pages_;
		totalram_pages_ = 1UL << 20;	// 4 GiB
		percpu_counter_set(&vm_committed_as, 0);
		overcommit_ratio_set(50);
		sysctl_admin_reserve_kbytes = 8192;
		sysctl_user_reserve_kbytes = 131072;
	}
	void TearDown() override
	{
		ASSERT_EQ(overcommit_policy_set(OVERCOMMIT_GUESS), 0);
		totalram_pages_ = saved_ram;
	}
};

TEST_F(overcommit, limit_from_ratio_or_kbytes_last_written_wins)
{
	EXPECT_EQ(vm_commit_limit(), (1UL << 20) / 2);
	overcommit_kbytes_set(1048576);
	EXPECT_EQ(vm_commit_limit(), 262144u);
	EXPECT_EQ(sysctl_overcommit_ratio, 0);
	overcommit_ratio_set(25);
	EXPECT_EQ(sysctl_overcommit_kbytes, 0u);
	EXPECT_EQ(vm_commit_limit(), (1UL << 20) / 4);
}

TEST_F(overcommit, heuristic_refuses_only_single_charges_beyond_ram)
{
	EXPECT_EQ(__vm_enough_memory(nullptr, (1L << 20) + 1, false), -ENOMEM);
	EXPECT_EQ(vm_memory_committed(), 0u);	// a refusal takes its charge back
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(__vm_enough_memory(nullptr, 1L << 19, false), 0);
	EXPECT_EQ(vm_memory_committed(), 2UL << 20);
	vm_unacct_memory(2L << 20);
	EXPECT_EQ(vm_memory_committed(), 0u);
}

TEST_F(overcommit, strict_keeps_the_reserves)
{
	ASSERT_EQ(overcommit_policy_set(OVERCOMMIT_NEVER), 0);
	// RAM/CPUs/256, at least 32.
	EXPECT_GE(vm_committed_as_batch, 32);
	long limit = (long)vm_commit_limit();
	// Charges this large pass the batch and reach the shared count at
	// once, which is what the strict check reads. A user keeps 2048 pages
	// (8192 KiB) off the limit; the administrator does not.
	EXPECT_EQ(__vm_enough_memory(nullptr, limit - 2048, false), -ENOMEM);
	EXPECT_EQ(vm_memory_committed(), 0u);
	EXPECT_EQ(__vm_enough_memory(nullptr, limit - 2048, true), 0);
	vm_unacct_memory(limit - 2048);
	EXPECT_EQ(__vm_enough_memory(nullptr, limit - 2049, false), 0);
	vm_unacct_memory(limit - 2049);
	// An address space of 3,200,000 pages keeps at most 32768 more off.
	long user = limit - 2048 - 32768;
	EXPECT_EQ(__vm_enough_memory((mm_struct *)1, user, false, 3200000), -ENOMEM);
	EXPECT_EQ(__vm_enough_memory((mm_struct *)1, user - 1, false, 3200000), 0);
	vm_unacct_memory(user - 1);
	EXPECT_EQ(vm_memory_committed(), 0u);
	EXPECT_EQ(overcommit_policy_set(3), -EINVAL);
	EXPECT_EQ(sysctl_overcommit_memory, OVERCOMMIT_NEVER);
}

TEST(page_mapping, mapcounts_of_compound_pages)
{
	alignas(64) static page pages[4];
	memset(pages, 0, sizeof(pages));
	for (auto &p : pages)
		atomic_set(&p._mapcount, -1);
	// A single page.
	EXPECT_FALSE(page_mapped(&pages[3]));
	// An order-1 anonymous block: not mapped as a whole, one subpage mapped.
	pages[0].flags = 1UL << PG_head;
	pages[1].compound_head = (unsigned long)&pages[0] + 1;
	pages[1].compound_order = 1;
	atomic_set(&pages[1].compound_mapcount, -1);
	pages[0].mapping = (void *)(0x1000UL | PAGE_MAPPING_ANON);
	EXPECT_FALSE(page_mapped(&pages[1]));
	atomic_set(&pages[1]._mapcount, 0);
	EXPECT_TRUE(page_mapped(&pages[0]));
	EXPECT_EQ(page_anon_vma(&pages[1]), (anon_vma *)0x1000UL);
	EXPECT_EQ(page_rmapping(&pages[1]), (void *)0x1000UL);
	// Mapped as a whole once and by one entry: 1 + 1, less one when the
	// double-map flag says the whole mapping was counted in both.
	atomic_set(&pages[1].compound_mapcount, 0);
	EXPECT_EQ(__page_mapcount(&pages[1]), 2);
	pages[1].flags |= 1UL << PG_double_map;
	EXPECT_EQ(__page_mapcount(&pages[1]), 1);
	pages[0].mapping = (void *)0x2000UL;	// a file page
	EXPECT_EQ(page_anon_vma(&pages[0]), nullptr);
	EXPECT_EQ(__page_mapcount(&pages[1]), 1);
}

TEST(page_mapping, zones_and_buffers)
{
	pglist_data *pgdat = first_online_pgdat();
	EXPECT_EQ(next_online_pgdat(pgdat), nullptr);
	EXPECT_EQ(next_zone(&pgdat->node_zones[0]), &pgdat->node_zones[1]);
	EXPECT_EQ(next_zone(&pgdat->node_zones[MAX_NR_ZONES - 1]), nullptr);
	kvfree_sensitive(nullptr, 10);
	kvfree_sensitive((void *)16, 10);	// the zero-size value: untouched
	char *b = (char *)kvmalloc(8, GFP_KERNEL);
	memcpy(b, "abcdefgh", 8);
	EXPECT_EQ(kvrealloc(b, 8, 8, GFP_KERNEL), b);
	char *c = (char *)kvrealloc(b, 8, 64, GFP_KERNEL);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(memcmp(c, "abcdefgh", 8), 0);
	kvfree_sensitive(c, 64);
}

} // namespace
