// CPU reverse maps on an 8-CPU machine of two clusters of two-thread
// cores, and their interrupt glue, including a registration that fails.
// The address and leak sanitizers check that freeing the map touches no
// released glue and frees everything.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/cpu_rmap.h>
#include <zorka/errno.h>
#include <zorka/irqdesc.h>
#include <zorka/radix-tree.h>
#include <zorka/topology.h>

using namespace zorka;

namespace {

struct machine : ::testing::Test {
	unsigned int saved_ids;

	// Lines 40-42 have descriptors (allocated once for the whole run);
	// 1000 has none.
	static constexpr int unallocated_irq = 1000;

	void SetUp() override
	{
		static bool lines_allocated;
		if (!lines_allocated) {
			zorka_test::setup_host_per_cpu_areas();
			radix_tree_init();
			ASSERT_EQ(irq_alloc_descs(40, 40, 3, 0), 40);
			lines_allocated = true;
		}
		saved_ids = nr_cpu_ids;
		nr_cpu_ids = 8;
		for (unsigned int c = 0; c < 8; c++) {
			set_cpu_possible(c, true);
			set_cpu_online(c, true);
			auto &t = cpu_topology[c];
			cpumask_clear(&t.thread_sibling);
			cpumask_clear(&t.core_sibling);
			for (unsigned int s = 0; s < 8; s++) {
				if (s / 2 == c / 2)
					cpumask_set_cpu(s, &t.thread_sibling);
				if (s / 4 == c / 4)
					cpumask_set_cpu(s, &t.core_sibling);
			}
		}
	}
	void TearDown() override
	{
		for (unsigned int c = 1; c < NR_CPUS; c++) {
			set_cpu_online(c, false);
			set_cpu_possible(c, false);
		}
		for (auto &t : cpu_topology) {
			cpumask_clear(&t.thread_sibling);
			cpumask_clear(&t.core_sibling);
		}
		nr_cpu_ids = saved_ids;
	}

	static cpumask mask_of(std::initializer_list<unsigned int> cpus)
	{
		cpumask m = {};
		for (unsigned int c : cpus)
			cpumask_set_cpu(c, &m);
		return m;
	}
};

} // namespace

TEST_F(machine, alloc_spreads_objects_over_cpus)
{
	EXPECT_EQ(alloc_cpu_rmap(65536, GFP_KERNEL), nullptr);
	cpu_rmap *rmap = alloc_cpu_rmap(3, GFP_KERNEL);
	ASSERT_NE(rmap, nullptr);
	const u16 want[] = {0, 1, 2, 0, 1, 2, 0, 1};
	for (unsigned int c = 0; c < 8; c++) {
		EXPECT_EQ(rmap->near[c].index, want[c]);
		EXPECT_EQ(rmap->near[c].dist, CPU_RMAP_DIST_INF);
	}
	int a = 1, b = 2;
	EXPECT_EQ(cpu_rmap_add(rmap, &a), 0);
	EXPECT_EQ(cpu_rmap_add(rmap, &b), 1);
	EXPECT_EQ(rmap->obj[1], &b);
	EXPECT_EQ(cpu_rmap_put(rmap), 1);
}

// Each CPU gets the nearest object: its own, a thread sibling's (1), a
// core sibling's (2), or any on the node (3).
TEST_F(machine, update_assigns_nearest_by_distance)
{
	cpu_rmap *rmap = alloc_cpu_rmap(2, GFP_KERNEL);
	ASSERT_NE(rmap, nullptr);
	cpumask m2 = mask_of({2});
	ASSERT_EQ(cpu_rmap_update(rmap, 0, &m2), 0);
	const u16 d0[] = {2, 2, 0, 1, 3, 3, 3, 3};
	for (unsigned int c = 0; c < 8; c++) {
		EXPECT_EQ(rmap->near[c].index, 0) << "cpu " << c;
		EXPECT_EQ(rmap->near[c].dist, d0[c]) << "cpu " << c;
	}

	// A second object on CPUs 5 and 6 takes over the other cluster.
	cpumask m56 = mask_of({5, 6});
	ASSERT_EQ(cpu_rmap_update(rmap, 1, &m56), 0);
	const u16 i1[] = {0, 0, 0, 0, 1, 1, 1, 1}, d1[] = {2, 2, 0, 1, 1, 0, 0, 1};
	for (unsigned int c = 0; c < 8; c++) {
		EXPECT_EQ(rmap->near[c].index, i1[c]) << "cpu " << c;
		EXPECT_EQ(rmap->near[c].dist, d1[c]) << "cpu " << c;
	}

	// Object 1 moves to CPU 0: the CPUs it was nearest to look again,
	// and on the node the lowest-numbered near CPU (0) wins.
	cpumask m0 = mask_of({0});
	ASSERT_EQ(cpu_rmap_update(rmap, 1, &m0), 0);
	const u16 i2[] = {1, 1, 0, 0, 1, 1, 1, 1}, d2[] = {0, 1, 0, 1, 3, 3, 3, 3};
	for (unsigned int c = 0; c < 8; c++) {
		EXPECT_EQ(rmap->near[c].index, i2[c]) << "cpu " << c;
		EXPECT_EQ(rmap->near[c].dist, d2[c]) << "cpu " << c;
	}
	EXPECT_EQ(cpu_rmap_put(rmap), 1);
}

TEST_F(machine, irq_glue_notifies_and_frees)
{
	cpu_rmap *rmap = alloc_cpu_rmap(2, GFP_KERNEL);
	ASSERT_NE(rmap, nullptr);
	ASSERT_EQ(irq_cpu_rmap_add(rmap, 40), 0);
	ASSERT_EQ(irq_cpu_rmap_add(rmap, 41), 0);
	EXPECT_EQ(kref_read(&rmap->refcount), 3u); // the caller's and one per glue

	// The interrupt core calls the notifier when an affinity changes.
	auto *glue = (irq_glue *)rmap->obj[1];
	cpumask m7 = mask_of({7});
	glue->notify.notify(&glue->notify, &m7);
	EXPECT_EQ(rmap->near[7].index, 1);
	EXPECT_EQ(rmap->near[7].dist, 0);
	EXPECT_EQ(rmap->near[6].dist, 1);

	free_irq_cpu_rmap(rmap); // releases both glues, then the map
	free_irq_cpu_rmap(nullptr);
}

// A line without a descriptor refuses the notifier: the glue is freed and
// its slot given back, so freeing the map later never sees it.
TEST_F(machine, failed_registration_leaves_no_freed_glue)
{
	cpu_rmap *rmap = alloc_cpu_rmap(3, GFP_KERNEL);
	ASSERT_NE(rmap, nullptr);
	ASSERT_EQ(irq_cpu_rmap_add(rmap, 40), 0);
	EXPECT_EQ(irq_cpu_rmap_add(rmap, unallocated_irq), -EINVAL);
	EXPECT_EQ(rmap->used, 1);
	EXPECT_EQ(kref_read(&rmap->refcount), 2u);
	ASSERT_EQ(irq_cpu_rmap_add(rmap, 42), 0);
	EXPECT_EQ(rmap->used, 2);
	free_irq_cpu_rmap(rmap);
}
