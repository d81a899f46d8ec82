// The vmap area search against an interval-set model: random reservations
// with alignments and start limits, lazy frees and purges inside a private
// window of the vmalloc range; after every step the free tree's order,
// merging and largest-free augmentation are checked.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/vmalloc.h>

#include "../internal.h"

using namespace zorka;

namespace {

bool free_tree_ok()
{
	unsigned long largest;
	return vmap_free_tree_verify(&largest);
}

void vmalloc_ready()
{
	static bool done = (vmalloc_init(), true);
	(void)done;
}

constexpr unsigned long PAGE = 4096;

unsigned long round_up(unsigned long x, unsigned long a) { return (x + a - 1) / a * a; }

// Occupied (busy or waiting for a purge) ranges of the window; the rest of
// [base, infinity) is free, and the range below base is free and large.
struct interval_model {
	unsigned long base;
	std::map<unsigned long, unsigned long> busy, lazy;

	// The lowest start a >= vstart, aligned, with [a, a + size) in one free
	// gap of at least min_gap bytes (the first gap counts as unbounded).
	std::optional<unsigned long> lowest_fit(unsigned long size, unsigned long align, unsigned long vstart,
						unsigned long min_gap) const
	{
		std::map<unsigned long, unsigned long> occ = busy;
		occ.insert(lazy.begin(), lazy.end());
		unsigned long gs = base;
		bool first = true;
		auto try_gap = [&](unsigned long ge) -> std::optional<unsigned long> {
			unsigned long cand = round_up(std::max(gs, vstart), align);
			if ((first || ge - gs >= min_gap) && cand + size <= ge && cand >= gs)
				return cand;
			return std::nullopt;
		};
		for (auto [s, e] : occ) {
			if (s > gs)
				if (auto r = try_gap(s))
					return r;
			gs = e;
			first = false;
		}
		return try_gap(~0UL);
	}

	bool overlaps(unsigned long s, unsigned long e) const
	{
		for (const auto *m : {&busy, &lazy})
			for (auto [os, oe] : *m)
				if (s < oe && os < e)
					return true;
		return false;
	}
};

struct vmap_window : ::testing::Test {
	static constexpr unsigned long WINDOW = 16UL << 20;
	interval_model model;
	std::map<unsigned long, vmap_area *> held;

	void SetUp() override
	{
		vmalloc_ready();
		static unsigned long next_window = VMALLOC_BASE + (64UL << 30);
		model.base = next_window;
		next_window += 4 * WINDOW;
	}

	void TearDown() override
	{
		for (auto [a, va] : held)
			free_vmap_area_noflush(va);
		vm_unmap_aliases();
		EXPECT_TRUE(free_tree_ok());
	}

	void release(unsigned long start)
	{
		vmap_area *va = held.at(start);
		model.lazy[va->va_start] = va->va_end;
		model.busy.erase(va->va_start);
		held.erase(start);
		free_vmap_area_noflush(va);
		if (vmap_lazy_nr() == 0)	// the free itself purged
			model.lazy.clear();
	}
};

TEST_F(vmap_window, random_reservations_match_the_interval_model)
{
	uint64_t seed = zorka_test_seed(0x7a11);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	const unsigned long aligns[] = {1, PAGE, 4 * PAGE, 16 * PAGE, 2UL << 20};
	const unsigned long vend = model.base + WINDOW;
	int failures = 0, exact = 0;
	for (int step = 0; step < 4000; step++) {
		unsigned op = rng() % 10;
		if (op < 4 && !held.empty()) {
			auto it = held.begin();
			std::advance(it, rng() % held.size());
			release(it->first);
		} else if (op == 4 && rng() % 8 == 0) {
			vm_unmap_aliases();
			model.lazy.clear();
		} else {
			unsigned long size = (1 + rng() % 64) * PAGE;
			unsigned long align = aligns[rng() % 5];
			unsigned long vstart = model.base + (rng() % 4 ? 0 : (rng() % (WINDOW / 2)) & ~(PAGE - 1));
			vmap_area *va = alloc_vmap_area(size, align, vstart, vend, -1, GFP_KERNEL | __GFP_NOWARN);
			// Nothing fitted at first when the allocator purged.
			if (!model.lazy.empty() && vmap_lazy_nr() == 0)
				model.lazy.clear();
			auto lo = model.lowest_fit(size, align, vstart, 0);
			auto hi = model.lowest_fit(size, align, vstart, size + align - 1);
			if (IS_ERR(va)) {
				EXPECT_EQ(PTR_ERR(va), -EBUSY);
				// Nothing big enough for the search is left in the window.
				EXPECT_TRUE(!hi || *hi + size > vend) << "step " << step;
				failures++;
				continue;
			}
			unsigned long a = va->va_start;
			ASSERT_EQ(va->va_end, a + size);
			EXPECT_EQ(a % align, 0u);
			EXPECT_GE(a, vstart);
			EXPECT_LE(a + size, vend);
			EXPECT_FALSE(model.overlaps(a, a + size)) << "step " << step;
			// Lowest fit: exact without alignment; with it, never above the
			// lowest range the search is bound to find.
			ASSERT_TRUE(lo.has_value());
			EXPECT_GE(a, *lo) << "step " << step;
			if (hi)
				EXPECT_LE(a, *hi) << "step " << step;
			if (align == 1) {
				EXPECT_EQ(a, *lo) << "step " << step;
				exact++;
			}
			model.busy[a] = a + size;
			held[a] = va;
		}
		ASSERT_TRUE(free_tree_ok()) << "step " << step;
	}
	EXPECT_GT(failures, 0);	// the window did fill up at times
	EXPECT_GT(exact, 100);
}

TEST_F(vmap_window, exact_and_middle_fits_and_merging)
{
	const unsigned long b = model.base;
	// Fill [b, b + 8 pages), free pages 2..5 as two areas, purge: one range.
	vmap_area *v[4];
	const unsigned long sizes[] = {2 * PAGE, 2 * PAGE, 2 * PAGE, 2 * PAGE};
	for (int i = 0; i < 4; i++) {
		v[i] = alloc_vmap_area(sizes[i], 1, b, b + WINDOW, -1, GFP_KERNEL);
		ASSERT_FALSE(IS_ERR(v[i]));
		EXPECT_EQ(v[i]->va_start, b + i * 2 * PAGE);
		held[v[i]->va_start] = v[i];
	}
	release(b + 2 * PAGE);
	release(b + 4 * PAGE);
	vm_unmap_aliases();
	EXPECT_EQ(vmap_lazy_nr(), 0u);
	EXPECT_TRUE(free_tree_ok());	// merged, or this fails
	// A 4-page request fills the hole exactly; a 1-page one with a start
	// limit inside a hole lands at the limit.
	vmap_area *x = alloc_vmap_area(4 * PAGE, 1, b, b + WINDOW, -1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(x));
	EXPECT_EQ(x->va_start, b + 2 * PAGE);
	held[x->va_start] = x;
	vmap_area *y = alloc_vmap_area(PAGE, PAGE, b + 10 * PAGE + 1, b + WINDOW, -1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(y));
	EXPECT_EQ(y->va_start, b + 11 * PAGE);
	held[y->va_start] = y;
	// A 4 MiB alignment still finds the lowest aligned start.
	vmap_area *z = alloc_vmap_area(4UL << 20, 4UL << 20, b, b + 4 * WINDOW, -1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(z));
	EXPECT_EQ(z->va_start, round_up(b + 12 * PAGE, 4UL << 20));
	held[z->va_start] = z;
	EXPECT_TRUE(free_tree_ok());
}

TEST(vmap_lazy, limit_follows_online_cpus)
{
	// fls(online CPUs) x 32 MiB of pages.
	unsigned int cpus = num_online_cpus();
	unsigned long expect = 0;
	for (unsigned int c = cpus; c; c >>= 1)
		expect += 8192;
	EXPECT_EQ(lazy_purge_limit(), expect);
}

TEST(vmap_pcpu, congruent_areas_from_the_top)
{
	vmalloc_ready();
	const unsigned long offsets[] = {0, 3UL << 20};
	const size_t sizes[] = {1UL << 20, 1UL << 20};
	vm_struct **a = pcpu_get_vm_areas(offsets, sizes, 2, 1UL << 20);
	ASSERT_NE(a, nullptr);
	unsigned long base = (unsigned long)a[0]->addr;
	EXPECT_EQ((unsigned long)a[1]->addr, base + (3UL << 20));
	EXPECT_EQ(base % (1UL << 20), 0u);
	EXPECT_LE((unsigned long)a[1]->addr + a[1]->size, VMALLOC_LIMIT);
	EXPECT_GT(base, VMALLOC_LIMIT - (8UL << 20));	// as high as it goes
	EXPECT_EQ(a[0]->flags, VMAREA_ALLOC);
	EXPECT_EQ(find_vm_area(a[1]->addr), a[1]);
	vm_struct **b = pcpu_get_vm_areas(offsets, sizes, 2, 1UL << 20);
	ASSERT_NE(b, nullptr);
	// Congruent again, and clear of the first pair (they may interleave).
	EXPECT_EQ((unsigned long)b[1]->addr - (unsigned long)b[0]->addr, 3UL << 20);
	for (vm_struct *x : {a[0], a[1]})
		for (vm_struct *y : {b[0], b[1]})
			EXPECT_TRUE((char *)x->addr + x->size <= y->addr || (char *)y->addr + y->size <= x->addr);
	pcpu_free_vm_areas(a, 2);
	pcpu_free_vm_areas(b, 2);
	EXPECT_EQ(find_vm_area((void *)base), nullptr);
	vm_unmap_aliases();
	EXPECT_TRUE(free_tree_ok());
}

} // namespace
