// The kernel's own slab allocator on host pages, under the sanitizers:
// fresh slabs hand out objects in the cache's shuffled order with hardened
// free pointers, and churn keeps objects apart and counters exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "host_test.h"

#include <zorka/mm.h>
#include <zorka/percpu-defs.h>
#include <zorka/slab.h>

#include "../slab.h"

using namespace zorka;

namespace {

void boot_slab()
{
	static bool done;
	if (done)
		return;
	done = true;
	zorka_test::setup_host_per_cpu_areas();
	zorka_test::setup_host_pages();
	kmem_cache_init();
}

long active_objects(kmem_cache *s)
{
	slab_census c;
	slab_take_census(s, &c);
	return (long)c.total_objects - (long)c.free_in_partial - (long)c.cpu_free;
}

page *slab_of(const void *p)
{
	return compound_head(virt_to_page(p));
}

} // namespace

TEST(slub, fresh_slab_follows_the_shuffled_sequence)
{
	boot_slab();
	kmem_cache *s = kmem_cache_create("host_seq", 64, 0, 0, nullptr);
	ASSERT_NE(s, nullptr);
	ASSERT_NE(s->random_seq, nullptr);
	unsigned int n = oo_objects(s->oo);
	ASSERT_GE(n, 2u);

	// Every object of the first slab, in the order handed out.
	std::vector<u8 *> objs;
	for (unsigned int i = 0; i < n; i++)
		objs.push_back((u8 *)kmem_cache_alloc(s, GFP_KERNEL));
	u8 *base = (u8 *)page_address(slab_of(objs[0]));
	for (u8 *o : objs)
		ASSERT_EQ(slab_of(o), slab_of(objs[0]));

	// The offsets are the sequence, read from some start, wrapping.
	unsigned int start = 0;
	while (start < n && s->random_seq[start] != (unsigned int)(objs[0] - base))
		start++;
	ASSERT_LT(start, n);
	for (unsigned int k = 0; k < n; k++)
		EXPECT_EQ((unsigned int)(objs[k] - base), s->random_seq[(start + k) % n]) << k;

	for (u8 *o : objs)
		kmem_cache_free(s, o);
	kmem_cache_destroy(s);
}

TEST(slub, free_objects_store_hardened_pointers)
{
	boot_slab();
	kmem_cache *s = kmem_cache_create("host_fp", 96, 0, 0, nullptr);
	ASSERT_NE(s, nullptr);
	u8 *a = (u8 *)kmem_cache_alloc(s, GFP_KERNEL);
	u8 *b = (u8 *)kmem_cache_alloc(s, GFP_KERNEL);
	u8 *c = (u8 *)kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, c);
	kmem_cache_free(s, b); // b's free pointer names c
	unsigned long where = (unsigned long)b + s->offset;
	unsigned long stored = *(unsigned long *)where;
	EXPECT_EQ(stored, (unsigned long)c ^ s->random ^ __builtin_bswap64(where));
	EXPECT_NE(stored, (unsigned long)c);
	// Last in, first out.
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), (void *)b);
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), (void *)c);
	kmem_cache_free(s, a);
	kmem_cache_free(s, b);
	kmem_cache_free(s, c);
	kmem_cache_destroy(s);
}

// Random sizes and frees against a model of what is live: objects never
// overlap, contents survive, every class's count comes back.
TEST(slub, kmalloc_churn_against_a_model)
{
	boot_slab();
	static const size_t sizes[] = {1, 16, 100, 128, 129, 256, 300, 600, 1024, 2000, 4096, 6000, 8192, 9000};
	std::map<kmem_cache *, long> before;
	for (unsigned int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++)
		before[kmalloc_caches[KMALLOC_NORMAL][i]] = active_objects(kmalloc_caches[KMALLOC_NORMAL][i]);

	std::mt19937 rng(12345);
	std::map<u8 *, std::pair<size_t, u8>> live; // start -> (size, fill byte)
	for (int round = 0; round < 20000; round++) {
		bool alloc = live.empty() || (live.size() < 400 && rng() % 3 != 0);
		if (alloc) {
			size_t size = sizes[rng() % (sizeof(sizes) / sizeof(sizes[0]))];
			auto *p = (u8 *)kmalloc(size, GFP_KERNEL);
			ASSERT_NE(p, nullptr);
			EXPECT_EQ((unsigned long)p % 128, 0u);
			for (size_t i = 0; i < size; i++)
				ASSERT_EQ(p[i], 0) << "not zeroed";
			auto next = live.lower_bound(p);
			if (next != live.end())
				ASSERT_LE(p + size, next->first) << "overlaps a live object";
			if (next != live.begin()) {
				auto prev = std::prev(next);
				ASSERT_LE(prev->first + prev->second.first, p) << "overlaps a live object";
			}
			u8 fill = (u8)(rng() | 1);
			memset(p, fill, size);
			live[p] = {size, fill};
		} else {
			auto it = live.begin();
			std::advance(it, rng() % live.size());
			for (size_t i = 0; i < it->second.first; i++)
				ASSERT_EQ(it->first[i], it->second.second) << "overwritten";
			kfree(it->first);
			live.erase(it);
		}
	}
	for (auto &[p, v] : live)
		kfree(p);
	for (auto &[s, n] : before)
		EXPECT_EQ(active_objects(s), n) << s->name;
}
