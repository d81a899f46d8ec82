// VM statistics on the machine: after a churn of page allocations the
// folded free counters equal the buddy lists exactly, the allocation and
// free events count every page, and an overstep leaves the differential
// half a threshold beyond zero.
#include <asm/irqflags.h>
#include <zorka/cpumask.h>
#include <zorka/gfp.h>
#include <zorka/ktest.h>
#include <zorka/mmzone.h>
#include <zorka/percpu-defs.h>
#include <zorka/spinlock.h>
#include <zorka/vmstat.h>

using namespace zorka;

namespace {

unsigned long free_list_pages(zone *z)
{
	unsigned long flags, pages = 0;
	spin_lock_irqsave(&z->lock, flags);
	for (unsigned o = 0; o < MAX_ORDER; o++)
		pages += z->free_area[o].nr_free << o;
	spin_unlock_irqrestore(&z->lock, flags);
	return pages;
}

unsigned long pgalloc_events(const unsigned long *ev)
{
	return ev[PGALLOC_DMA32] + ev[PGALLOC_NORMAL] + ev[PGALLOC_MOVABLE];
}

} // namespace

KTEST(vmstat, counters_match_the_free_lists_after_a_churn)
{
	static unsigned long before[NR_VM_EVENT_ITEMS], after[NR_VM_EVENT_ITEMS];
	page *held[64] = {};
	unsigned held_order[64] = {};
	unsigned long allocated = 0, freed = 0;
	u32 state = 77;
	all_vm_events(before);
	for (int step = 0; step < 2000; step++) {
		state = state * 1103515245u + 12345u;
		int slot = (int)((state >> 8) % 64);
		if (held[slot]) {
			__free_pages(held[slot], held_order[slot]);
			freed += 1UL << held_order[slot];
			held[slot] = nullptr;
			continue;
		}
		unsigned order = (state >> 20) % 4 ? 0 : (state >> 16) % 6;
		held[slot] = alloc_pages(GFP_KERNEL, order);
		if (held[slot]) {
			held_order[slot] = order;
			allocated += 1UL << order;
		}
	}
	// Unfolded, the cheap total strays from the exact one by at most each
	// online CPU's threshold.
	for (unsigned i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &NODE_DATA(0)->node_zones[i];
		if (!populated_zone(z))
			continue;
		long cheap = zone_page_state(z, NR_FREE_PAGES);
		long exact = (long)zone_page_state_snapshot(z, NR_FREE_PAGES);
		long bound = (long)num_online_cpus() * calculate_normal_threshold(z);
		KT_EXPECT_LE(cheap - exact, bound);
		KT_EXPECT_LE(exact - cheap, bound);
	}
	for (int slot = 0; slot < 64; slot++)
		if (held[slot]) {
			__free_pages(held[slot], held_order[slot]);
			freed += 1UL << held_order[slot];
		}
	all_vm_events(after);
	// Every page of the churn was counted; other CPUs' threads (workers,
	// RCU) may have allocated a few more meanwhile.
	constexpr unsigned long others = 256;
	KT_EXPECT_GE(pgalloc_events(after) - pgalloc_events(before), allocated);
	KT_EXPECT_LE(pgalloc_events(after) - pgalloc_events(before), allocated + others);
	KT_EXPECT_GE(after[PGFREE] - before[PGFREE], freed);
	KT_EXPECT_LE(after[PGFREE] - before[PGFREE], freed + others);

	drain_all_pages(nullptr);
	vmstat_refresh();
	unsigned long sum = 0;
	for (unsigned i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &NODE_DATA(0)->node_zones[i];
		if (!populated_zone(z))
			continue;
		KT_EXPECT_EQ((unsigned long)zone_page_state(z, NR_FREE_PAGES), free_list_pages(z));
		KT_EXPECT_EQ(zone_page_state_snapshot(z, NR_FREE_PAGES), free_list_pages(z));
		sum += (unsigned long)zone_page_state(z, NR_FREE_PAGES);
	}
	KT_EXPECT_EQ(global_zone_page_state(NR_FREE_PAGES), sum);
	KT_EXPECT_EQ(nr_free_pages(), sum);
}

KTEST(vmstat, overstep_leaves_half_a_threshold)
{
	zone *z = nullptr;
	for (unsigned i = 0; i < MAX_NR_ZONES && !z; i++)
		if (populated_zone(&NODE_DATA(0)->node_zones[i]))
			z = &NODE_DATA(0)->node_zones[i];
	KT_EXPECT_TRUE(z != nullptr);
	if (!z)
		return;
	unsigned long flags;
	local_irq_save(flags);
	per_cpu_zonestat *pcp = this_cpu_ptr(z->per_cpu_zonestats);
	s8 saved_threshold = pcp->stat_threshold, saved_diff = pcp->vm_stat_diff[NR_BOUNCE];
	long total = atomic_long_read(&z->vm_stat[NR_BOUNCE]);
	pcp->stat_threshold = 40;
	pcp->vm_stat_diff[NR_BOUNCE] = 40;
	__inc_zone_state(z, NR_BOUNCE);
	s8 diff = pcp->vm_stat_diff[NR_BOUNCE];
	long risen = atomic_long_read(&z->vm_stat[NR_BOUNCE]) - total;
	// And back down the other way: -40 - 1 folds to +20.
	pcp->vm_stat_diff[NR_BOUNCE] = -40;
	__dec_zone_state(z, NR_BOUNCE);
	s8 diff2 = pcp->vm_stat_diff[NR_BOUNCE];
	long fell = atomic_long_read(&z->vm_stat[NR_BOUNCE]) - total - risen;
	// Undo the test's effect on the counter.
	atomic_long_sub(risen + fell, &z->vm_stat[NR_BOUNCE]);
	atomic_long_sub(risen + fell, &zone_stat_totals[NR_BOUNCE]);
	pcp->vm_stat_diff[NR_BOUNCE] = saved_diff;
	pcp->stat_threshold = saved_threshold;
	local_irq_restore(flags);
	KT_EXPECT_EQ(diff, -20);
	KT_EXPECT_EQ(risen, 41 + 20);
	KT_EXPECT_EQ(diff2, 20);
	KT_EXPECT_EQ(fell, -41 - 20);
}
