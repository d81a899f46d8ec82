// The per-CPU allocator's first chunk against a model: random allocations
// of many sizes and alignments and random frees; every area is the lowest
// aligned fit the model finds, is zeroed on every CPU, and keeps what each
// CPU wrote into it until it is freed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include <zorka/cpumask.h>
#include <zorka/percpu.h>
#include <zorka/percpu_embed.h>
#include <zorka/smp.h>

using namespace zorka;

namespace {

[[maybe_unused]] const bool per_cpu_units = (zorka_test::setup_host_per_cpu_areas(), true);

constexpr unsigned int CPUS = 4;

struct area {
	size_t off, size;
	unsigned char stamp;
};

// Unit offsets [lo, hi) of the first chunk's dynamic area, 4-byte units.
struct unit_model {
	size_t lo, hi;
	std::map<size_t, size_t> used;	// offset -> rounded size

	// The lowest aligned offset with `size` free bytes, or 0.
	size_t lowest_fit(size_t size, size_t align) const
	{
		size_t pos = lo;
		for (;;) {
			size_t cand = (pos + align - 1) / align * align;
			if (cand + size > hi)
				return 0;
			auto it = used.upper_bound(cand);
			bool clash = false;
			if (it != used.begin()) {
				auto prev = std::prev(it);
				if (prev->first + prev->second > cand) {
					pos = prev->first + prev->second;
					clash = true;
				}
			}
			if (!clash && it != used.end() && it->first < cand + size) {
				pos = it->first + it->second;
				clash = true;
			}
			if (!clash)
				return cand;
		}
	}

	// Whether some free run holds `size` bytes at any alignment up to `align`.
	bool has_run(size_t bytes) const
	{
		size_t pos = lo;
		for (auto [o, s] : used) {
			if (o > pos && o - pos >= bytes)
				return true;
			pos = std::max(pos, o + s);
		}
		return hi > pos && hi - pos >= bytes;
	}
};

class percpu_model : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (unsigned int c = 1; c < CPUS; c++) {
			set_cpu_possible(c, true);
			set_cpu_online(c, true);
		}
	}
	void TearDown() override
	{
		for (unsigned int c = 1; c < CPUS; c++) {
			set_cpu_online(c, false);
			set_cpu_possible(c, false);
		}
		host_cpu_id = 0;
	}
};

size_t unit_offset(void *ptr) { return (size_t)((char *)ptr - pcpu_static_start); }

TEST_F(percpu_model, random_areas_are_lowest_aligned_fits_and_stay_apart)
{
	uint64_t seed = zorka_test_seed(0x9c9u);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	const size_t free0 = pcpu_dyn_free_bytes();
	unit_model m;
	m.lo = pcpu_first_dyn_offset;
	m.hi = pcpu_first_dyn_offset + pcpu_first_dyn_size;
	// Areas taken by earlier users (other tests' per-CPU counters) stay.
	std::map<void *, area> live;
	int fails = 0, allocs = 0;
	for (int step = 0; step < 3000; step++) {
		if (rng() % 5 < 2 && !live.empty()) {
			auto it = live.begin();
			std::advance(it, rng() % live.size());
			for (unsigned int cpu = 0; cpu < CPUS; cpu++) {
				auto *p = (unsigned char *)per_cpu_ptr(it->first, cpu);
				for (size_t i = 0; i < it->second.size; i++)
					if (p[i] != (unsigned char)(it->second.stamp + cpu)) {
						ADD_FAILURE() << "step " << step << ": area at " << it->second.off
							      << " overwritten on cpu " << cpu;
						break;
					}
			}
			free_percpu(it->first);
			m.used.erase(it->second.off);
			live.erase(it);
			continue;
		}
		size_t size = rng() % 4 ? 1 + rng() % 64 : 1 + rng() % 3000;
		size_t align = size_t(1) << (rng() % 13);	// 1 .. 4096
		size_t rsize = (size + 3) & ~size_t(3), ralign = align < 4 ? 4 : align;
		size_t expect = m.lowest_fit(rsize, ralign);
		void *p = __alloc_percpu_gfp(size, align, GFP_NOWAIT);	// atomic: the first chunk only
		if (!p) {
			// Only when no fit exists, or the fit is not in the largest
			// run and no run is large enough for any start.
			EXPECT_FALSE(m.has_run(rsize + ralign - 4)) << "step " << step;
			fails++;
			continue;
		}
		allocs++;
		size_t off = unit_offset(p);
		EXPECT_EQ(off % ralign, 0u);
		EXPECT_EQ((unsigned long)p % ralign, 0u);
		EXPECT_EQ(off, expect) << "step " << step << " size " << size << " align " << align;
		area a = {off, rsize, (unsigned char)(rng() % 200)};
		for (unsigned int cpu = 0; cpu < CPUS; cpu++) {
			auto *q = (unsigned char *)per_cpu_ptr(p, cpu);
			for (size_t i = 0; i < size; i++)
				if (q[i]) {
					ADD_FAILURE() << "not zeroed on cpu " << cpu;
					break;
				}
			::memset(q, a.stamp + cpu, rsize);
		}
		a.size = rsize;
		live[p] = a;
		m.used[off] = rsize;
	}
	EXPECT_GT(allocs, 500);
	EXPECT_GT(fails, 0);	// the area did fill up
	for (auto &[p, a] : live)
		free_percpu(p);
	// Every byte comes back, and the freed space is reused from the start.
	EXPECT_EQ(pcpu_dyn_free_bytes(), free0);
	void *again = __alloc_percpu(8, 8);
	m.used.clear();
	EXPECT_LE(unit_offset(again), m.lo + (pcpu_first_dyn_size - free0) + 8);
	free_percpu(again);
}

TEST_F(percpu_model, reserved_area_and_double_free)
{
	char *r = (char *)__alloc_reserved_percpu(64, 64);
	ASSERT_NE(r, nullptr);
	size_t off = unit_offset(r);
	EXPECT_GE(off, pcpu_reserved_offset);
	EXPECT_LT(off, pcpu_reserved_offset + pcpu_reserved_size);
	EXPECT_EQ(off % 64, 0u);
	// Beyond the reserve: fails without touching the dynamic area.
	size_t dyn = pcpu_dyn_free_bytes();
	EXPECT_EQ(__alloc_reserved_percpu(PERCPU_MODULE_RESERVE, 4), nullptr);
	EXPECT_EQ(pcpu_dyn_free_bytes(), dyn);
	free_percpu(r);
	{
		zorka_test::expect_warnings w;
		free_percpu(r);
		EXPECT_EQ(w.count(), 1);
	}
	free_percpu(nullptr);
}

} // namespace
