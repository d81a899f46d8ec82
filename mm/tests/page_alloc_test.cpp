// The buddy allocator against a shadow model: random allocations of every
// order (some zeroed) and frees of held blocks, with the zone's free lists,
// free counts and merging checked after every step; then a few fixed cases
// of splitting and merging.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include <zorka/gfp.h>
#include <zorka/list.h>
#include <zorka/mm.h>
#include <zorka/mmzone.h>
#include <zorka/percpu-defs.h>
#include <zorka/vmstat.h>

#include "../internal.h"
#include "../../lib/tests/free_page_count.h"

using namespace zorka;

namespace {

// What a page is, for the whole-zone walk.
enum class owner : unsigned char { other, free_block, held };

struct held_block {
	unsigned order;
	bool zeroed;
};

// Every page of the populated zones, by pfn.
struct zone_span {
	unsigned long start = ~0UL, end = 0;
};

zone_span populated_span()
{
	zone_span s;
	for (unsigned i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &NODE_DATA(0)->node_zones[i];
		if (!populated_zone(z))
			continue;
		s.start = std::min(s.start, z->zone_start_pfn);
		s.end = std::max(s.end, zone_end_pfn(z));
	}
	return s;
}

// The free blocks on the zones' lists, by head pfn, with their order.
struct free_walk {
	std::map<unsigned long, unsigned> blocks;
	unsigned long pages = 0;
	unsigned long per_order[MAX_ORDER] = {};
};

class buddy_model {
public:
	void start()
	{
		span_ = populated_span();
		ASSERT_LT(span_.start, span_.end);
		ASSERT_TRUE(held_.empty());
		base_free_ = free_page_count();
		ASSERT_GT(base_free_, 2 * pageblock_nr_pages);
		// Pages that are neither free nor ours belong to boot: they must
		// stay so.
		free_walk w;
		walk_free(w);
		ASSERT_EQ(w.pages, base_free_);
		others_.assign(span_.end - span_.start, true);
		for (auto [pfn, order] : w.blocks)
			for (unsigned long i = 0; i < (1UL << order); i++)
				others_[pfn + i - span_.start] = false;
		base_max_order_blocks_ = w.per_order[MAX_ORDER - 1];
	}

	unsigned long base_free() const { return base_free_; }
	unsigned long base_max_order_blocks() const { return base_max_order_blocks_; }
	size_t held_count() const { return held_.size(); }

	// Allocates a block of this order; false when the allocator had none.
	bool alloc(unsigned order, gfp_t gfp)
	{
		page *p = alloc_pages(gfp | __GFP_NOWARN, order);
		if (!p)
			return false;
		unsigned long pfn = page_to_pfn(p);
		EXPECT_EQ(pfn & ((1UL << order) - 1), 0UL) << "order " << order << " block at pfn " << pfn;
		EXPECT_GE(pfn, span_.start);
		EXPECT_LE(pfn + (1UL << order), span_.end);
		for (auto &[hpfn, b] : held_) {
			bool apart = pfn + (1UL << order) <= hpfn || hpfn + (1UL << b.order) <= pfn;
			EXPECT_TRUE(apart) << "pfn " << pfn << " order " << order << " overlaps held pfn " << hpfn
					   << " order " << b.order;
		}
		EXPECT_EQ(atomic_read(&p->_refcount), 1);
		EXPECT_FALSE(PageBuddy(p));
		bool zeroed = gfp & __GFP_ZERO;
		if (zeroed)
			expect_zero(p, order);
		// Scribble: a later zeroed allocation of these pages must clear
		// them, and the allocator must not write into held memory.
		for (unsigned long i = 0; i < (1UL << order); i++) {
			auto *w = (unsigned long *)page_address(p + i);
			std::memset(w, 0xa5, 4096);
			w[0] = tag(pfn + i);
			w[511] = tag(pfn + i);
		}
		held_[pfn] = {order, zeroed};
		return true;
	}

	void free_nth(size_t n)
	{
		auto it = held_.begin();
		std::advance(it, (long)n);
		unsigned long pfn = it->first;
		unsigned order = it->second.order;
		for (unsigned long i = 0; i < (1UL << order); i++) {
			auto *w = (unsigned long *)page_address(pfn_to_page(pfn + i));
			EXPECT_EQ(w[0], tag(pfn + i)) << "held page " << pfn + i << " was written";
			EXPECT_EQ(w[511], tag(pfn + i)) << "held page " << pfn + i << " was written";
		}
		held_.erase(it);
		__free_pages(pfn_to_page(pfn), order);
	}

	void free_all()
	{
		while (!held_.empty())
			free_nth(0);
	}

	// The whole state, once this CPU's lists are drained.
	void check(const char *when)
	{
		SCOPED_TRACE(when);
		drain_local_pages(nullptr);
		refresh_cpu_vm_stats(true);
		unsigned long free = nr_free_pages();
		unsigned long held_pages = 0;
		for (auto &[pfn, b] : held_)
			held_pages += 1UL << b.order;
		EXPECT_EQ(free + held_pages, base_free_) << "free " << free << " held " << held_pages;

		free_walk w;
		walk_free(w);
		EXPECT_EQ(w.pages, free) << "free lists against the free counter";

		// Each page is exactly one of: boot's, on a free list, held.
		std::vector<owner> pages(span_.end - span_.start, owner::other);
		for (auto [pfn, order] : w.blocks) {
			for (unsigned long i = 0; i < (1UL << order); i++) {
				unsigned long idx = pfn + i - span_.start;
				if (pages[idx] != owner::other) {
					ADD_FAILURE() << "free block pfn " << pfn << " order " << order
						      << " overlaps another at pfn " << pfn + i;
					return;
				}
				pages[idx] = owner::free_block;
			}
			// Fully merged: the buddy is not a free block of this order.
			if (order < MAX_ORDER - 1) {
				unsigned long buddy = pfn ^ (1UL << order);
				auto b = w.blocks.find(buddy);
				EXPECT_FALSE(b != w.blocks.end() && b->second == order)
					<< "free buddies pfn " << pfn << " and " << buddy << " order " << order
					<< " are not merged";
			}
		}
		for (auto &[pfn, b] : held_) {
			for (unsigned long i = 0; i < (1UL << b.order); i++) {
				unsigned long idx = pfn + i - span_.start;
				if (pages[idx] != owner::other) {
					ADD_FAILURE() << "held block pfn " << pfn << " order " << b.order
						      << " is also free at pfn " << pfn + i;
					return;
				}
				pages[idx] = owner::held;
			}
		}
		unsigned long lost = 0, gained = 0;
		for (unsigned long i = 0; i < pages.size(); i++) {
			if (pages[i] == owner::other && !others_[i])
				lost++;
			if (pages[i] != owner::other && others_[i])
				gained++;
		}
		EXPECT_EQ(lost, 0UL) << "pages neither free nor held";
		EXPECT_EQ(gained, 0UL) << "boot's pages handed out";
	}

	// Walks every zone's free lists, checking each block head and the
	// per-order counts as it goes.
	void walk_free(free_walk &w)
	{
		for (unsigned zi = 0; zi < MAX_NR_ZONES; zi++) {
			zone *z = &NODE_DATA(0)->node_zones[zi];
			if (!populated_zone(z))
				continue;
			for (unsigned o = 0; o < MAX_ORDER; o++) {
				free_area *area = &z->free_area[o];
				unsigned long n = 0;
				for (int mt = 0; mt < MIGRATE_TYPES; mt++) {
					unsigned long guard = 0;
					page *p;
					list_for_each_entry(p, &area->free_list[mt], lru) {
						unsigned long pfn = page_to_pfn(p);
						if (++guard > (1UL << 20)) {
							ADD_FAILURE() << "free list order " << o << " type " << mt << " loops";
							return;
						}
						EXPECT_TRUE(PageBuddy(p)) << "pfn " << pfn;
						EXPECT_EQ(buddy_order(p), o) << "pfn " << pfn;
						EXPECT_EQ(pfn & ((1UL << o) - 1), 0UL) << "pfn " << pfn << " order " << o;
						EXPECT_GE(pfn, z->zone_start_pfn);
						EXPECT_LE(pfn + (1UL << o), zone_end_pfn(z));
						EXPECT_EQ((int)page_zonenum(p), (int)zi);
						EXPECT_EQ(atomic_read(&p->_refcount), 0) << "pfn " << pfn;
						EXPECT_FALSE(w.blocks.count(pfn)) << "pfn " << pfn << " listed twice";
						w.blocks[pfn] = o;
						w.pages += 1UL << o;
						n++;
					}
				}
				EXPECT_EQ(area->nr_free, n) << "order " << o << " nr_free against its lists";
				w.per_order[o] += n;
			}
		}
	}

private:
	static unsigned long tag(unsigned long pfn) { return 0x5eed000000000000UL ^ pfn; }

	static void expect_zero(page *p, unsigned order)
	{
		for (unsigned long i = 0; i < (1UL << order); i++) {
			auto *w = (const unsigned char *)page_address(p + i);
			for (unsigned j = 0; j < 4096; j++)
				if (w[j]) {
					ADD_FAILURE() << "zeroed block page " << page_to_pfn(p + i) << " byte " << j
						      << " reads " << (int)w[j];
					return;
				}
		}
	}

	zone_span span_;
	std::map<unsigned long, held_block> held_;
	std::vector<bool> others_;
	unsigned long base_free_ = 0, base_max_order_blocks_ = 0;
};

class page_alloc : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// Real per-CPU units first, so each CPU's page lists are its own.
		zorka_test::setup_host_per_cpu_areas();
		zorka_test::setup_host_pages();
		// Only __GFP_ZERO clears memory: the zero checks then mean something.
		init_on_alloc = false;
		init_on_free = false;
	}

	void random_steps(uint64_t seed, int steps)
	{
		ZORKA_SEED_TRACE(seed);
		std::mt19937_64 rng(seed);
		buddy_model m;
		m.start();
		if (HasFatalFailure())
			return;
		m.check("start");
		static constexpr gfp_t types[] = {GFP_NOWAIT, GFP_NOWAIT | __GFP_MOVABLE,
						  GFP_NOWAIT | __GFP_RECLAIMABLE, GFP_ATOMIC};
		int allocs = 0, fails = 0;
		unsigned long orders_seen = 0;
		for (int step = 0; step < steps && !HasFailure(); step++) {
			// Lean towards allocating while little is held, towards
			// freeing while much is.
			bool do_alloc = m.held_count() == 0 || rng() % 100 < (m.held_count() < 40 ? 65 : 40);
			std::string what;
			if (do_alloc) {
				// Small orders more often, every order some of the time.
				unsigned order = rng() % 3 ? (unsigned)(rng() % 4) : (unsigned)(rng() % MAX_ORDER);
				gfp_t gfp = types[rng() % 4];
				if (rng() % 3 == 0)
					gfp |= __GFP_ZERO;
				what = "step " + std::to_string(step) + " alloc order " + std::to_string(order) +
				       " gfp " + std::to_string(gfp);
				SCOPED_TRACE(what);
				if (m.alloc(order, gfp)) {
					allocs++;
					orders_seen |= 1UL << order;
				} else {
					fails++;
				}
				m.check("after alloc");
			} else {
				size_t n = rng() % m.held_count();
				what = "step " + std::to_string(step) + " free #" + std::to_string(n);
				SCOPED_TRACE(what);
				m.free_nth(n);
				m.check("after free");
			}
		}
		m.free_all();
		m.check("all freed");
		EXPECT_EQ(free_page_count(), m.base_free());
		free_walk w;
		m.walk_free(w);
		EXPECT_EQ(w.per_order[MAX_ORDER - 1], m.base_max_order_blocks())
			<< "highest-order blocks after everything is freed";
		EXPECT_GT(m.base_max_order_blocks(), 0UL);
		// The run must have exercised the allocator.
		EXPECT_GT(allocs, steps / 4);
		EXPECT_EQ(orders_seen, (1UL << MAX_ORDER) - 1) << "orders allocated";
		// A highest-order block is available again.
		page *p = alloc_pages(GFP_NOWAIT | __GFP_NOWARN, MAX_ORDER - 1);
		ASSERT_NE(p, nullptr);
		__free_pages(p, MAX_ORDER - 1);
		EXPECT_EQ(free_page_count(), m.base_free());
		RecordProperty("failed_allocations", fails);
	}
};

// The boot page lists: every free goes straight to the zone.
TEST_F(page_alloc, random_orders_against_shadow_boot_lists)
{
	random_steps(zorka_test_seed(0x9e3779b97f4a7c15ULL), 3000);
}

// Each CPU's own page lists, sized from the watermarks: frees gather there
// and go back in batches.
TEST_F(page_alloc, random_orders_against_shadow_cpu_lists)
{
	drain_local_pages(nullptr);
	setup_per_cpu_pageset();
	zone *z = &NODE_DATA(0)->node_zones[ZONE_DMA32];
	ASSERT_TRUE(populated_zone(z));
	ASSERT_GT(this_cpu_ptr(z->per_cpu_pageset)->high, 0);
	random_steps(zorka_test_seed(0x2545f4914f6cdd1dULL) + 1, 3000);
}

// One free highest-order block serves an order-0 request: the halves it
// sheds are free blocks of orders 9 down to 0, each at the head of its list.
TEST_F(page_alloc, split_of_the_only_top_block_leaves_one_block_per_order)
{
	buddy_model m;
	m.start();
	zone *z = &NODE_DATA(0)->node_zones[ZONE_DMA32];
	ASSERT_TRUE(populated_zone(z));
	// Whatever is held goes back, however the test ends.
	struct holder {
		std::vector<std::pair<page *, unsigned>> blocks;
		~holder()
		{
			for (auto [q, o] : blocks)
				__free_pages(q, o);
		}
	} held;
	// Past the watermarks, and of the type of the block taken, so that
	// no request steals from a larger block of another type.
	auto gfp_for = [](int mt) {
		gfp_t g = GFP_ATOMIC | __GFP_MEMALLOC | __GFP_NOWARN;
		return mt == MIGRATE_MOVABLE ? g | __GFP_MOVABLE : mt == MIGRATE_RECLAIMABLE ? g | __GFP_RECLAIMABLE : g;
	};
	auto first_type = [&](unsigned o) {
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
			if (mt != MIGRATE_CMA && !list_empty(&z->free_area[o].free_list[mt]))
				return mt;
		return -1;
	};
	// Hold everything but one highest-order block.
	drain_local_pages(nullptr);
	for (unsigned o = 0; o < MAX_ORDER; o++) {
		while (z->free_area[o].nr_free > (o == MAX_ORDER - 1 ? 1UL : 0UL)) {
			int mt = first_type(o);
			ASSERT_GE(mt, 0) << "order " << o << " has blocks of no allocatable type";
			page *p = alloc_pages(gfp_for(mt), o);
			ASSERT_NE(p, nullptr) << "order " << o;
			held.blocks.push_back({p, o});
			drain_local_pages(nullptr);
		}
	}
	for (unsigned o = 0; o < MAX_ORDER - 1; o++)
		ASSERT_EQ(z->free_area[o].nr_free, 0UL) << "order " << o;
	ASSERT_EQ(z->free_area[MAX_ORDER - 1].nr_free, 1UL);
	int top_mt = first_type(MAX_ORDER - 1);
	ASSERT_GE(top_mt, 0);
	page *top = list_first_entry(&z->free_area[MAX_ORDER - 1].free_list[top_mt], page, lru);
	unsigned long top_pfn = page_to_pfn(top);

	page *p = alloc_pages(gfp_for(top_mt), 0);
	ASSERT_NE(p, nullptr);
	held.blocks.push_back({p, 0});
	drain_local_pages(nullptr);
	EXPECT_EQ(page_to_pfn(p), top_pfn);
	EXPECT_EQ(z->free_area[MAX_ORDER - 1].nr_free, 0UL);
	for (unsigned o = 0; o < MAX_ORDER - 1; o++) {
		SCOPED_TRACE("order " + std::to_string(o));
		EXPECT_EQ(z->free_area[o].nr_free, 1UL);
		page *h = list_first_entry_or_null(&z->free_area[o].free_list[top_mt], page, lru);
		ASSERT_NE(h, nullptr);
		EXPECT_EQ(page_to_pfn(h), top_pfn + (1UL << o));
		EXPECT_EQ(buddy_order(h), o);
	}
	// Freeing the page merges all the halves back into the top block.
	held.blocks.pop_back();
	__free_pages(p, 0);
	drain_local_pages(nullptr);
	EXPECT_EQ(z->free_area[MAX_ORDER - 1].nr_free, 1UL);
	for (unsigned o = 0; o < MAX_ORDER - 1; o++)
		EXPECT_EQ(z->free_area[o].nr_free, 0UL) << "order " << o;
	for (auto [q, o] : held.blocks)
		__free_pages(q, o);
	held.blocks.clear();
	m.check("all back");
	free_walk w;
	m.walk_free(w);
	EXPECT_EQ(w.per_order[MAX_ORDER - 1], m.base_max_order_blocks());
}

// Two order-9 buddies freed in either order make one order-10 block, and
// order-10 blocks never merge further.
TEST_F(page_alloc, order9_buddies_merge_in_either_order_and_stop_at_the_top)
{
	for (int first = 0; first < 2; first++) {
		SCOPED_TRACE(first ? "upper half first" : "lower half first");
		buddy_model m;
		m.start();
		zone *z = &NODE_DATA(0)->node_zones[ZONE_DMA32];
		// Two neighbouring top blocks: a pair that would merge if anything
		// past the top order did.
		page *a = alloc_pages(GFP_ATOMIC | __GFP_NOWARN, MAX_ORDER - 1);
		ASSERT_NE(a, nullptr);
		unsigned long pfn = page_to_pfn(a);
		// Hand it back as two order-9 halves.
		atomic_set(&a[1UL << (MAX_ORDER - 2)]._refcount, 1);
		page *halves[2] = {a, a + (1UL << (MAX_ORDER - 2))};
		unsigned long top_before = z->free_area[MAX_ORDER - 1].nr_free;
		__free_pages(halves[first], MAX_ORDER - 2);
		drain_local_pages(nullptr);
		EXPECT_EQ(z->free_area[MAX_ORDER - 1].nr_free, top_before);
		__free_pages(halves[!first], MAX_ORDER - 2);
		drain_local_pages(nullptr);
		EXPECT_EQ(z->free_area[MAX_ORDER - 1].nr_free, top_before + 1);
		EXPECT_TRUE(PageBuddy(pfn_to_page(pfn)));
		EXPECT_EQ(buddy_order(pfn_to_page(pfn)), MAX_ORDER - 1);
		m.check("merged");
		EXPECT_EQ(free_page_count(), m.base_free());
	}
	// No free block anywhere is larger than the top order.
	zone *z = &NODE_DATA(0)->node_zones[ZONE_DMA32];
	for (int mt = 0; mt < MIGRATE_TYPES; mt++) {
		page *p;
		list_for_each_entry(p, &z->free_area[MAX_ORDER - 1].free_list[mt], lru)
			EXPECT_EQ(buddy_order(p), MAX_ORDER - 1);
	}
}

// Orders past the top fail, and warn once unless asked not to.
TEST_F(page_alloc, order_past_the_top_fails_and_warns_once)
{
	unsigned long before = free_page_count();
	{
		zorka_test::expect_warnings w;
		EXPECT_EQ(alloc_pages(GFP_NOWAIT | __GFP_NOWARN, MAX_ORDER), nullptr);
		EXPECT_EQ(w.count(), 0);
		EXPECT_EQ(alloc_pages(GFP_NOWAIT, MAX_ORDER), nullptr);
		EXPECT_EQ(alloc_pages(GFP_NOWAIT, MAX_ORDER), nullptr);
		EXPECT_EQ(w.count(), 1);
	}
	EXPECT_EQ(free_page_count(), before);
}

} // namespace
