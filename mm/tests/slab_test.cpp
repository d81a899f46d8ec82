// Slab geometry, the kmalloc classes, the free-pointer encoding and the
// shuffled object order, against the stated layouts and independent models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host_test.h"

#include <zorka/errno.h>
#include <zorka/slab.h>

#include "../slab.h"

using namespace zorka;

namespace {

struct geometry_case {
	const char *what;
	unsigned int object_size;
	unsigned int align;
	slab_flags_t flags;
	bool ctor;
	unsigned int cpus;
	// expected
	unsigned int offset, inuse, size, order, objects;
};

void dummy_ctor(void *) {}

kmem_cache make_cache(unsigned int object_size, unsigned int align, slab_flags_t flags, bool ctor)
{
	kmem_cache s{};
	s.object_size = s.size = object_size;
	s.align = cache_alignment(flags, align, object_size);
	s.flags = flags;
	s.ctor = ctor ? dummy_ctor : nullptr;
	return s;
}

} // namespace

// Offsets, strides and slab orders; 8 CPUs want 20 objects a slab, 4 CPUs 16.
TEST(slab_geometry, layouts_and_orders_match_the_table)
{
	const geometry_case cases[] = {
		{"24 bytes", 24, 0, 0, false, 8, 8, 24, 32, 0, 128},
		{"24 bytes, constructor", 24, 0, 0, true, 8, 24, 24, 32, 0, 128},
		{"32 bytes, constructor", 32, 0, 0, true, 8, 32, 32, 48, 0, 85},
		{"kmalloc-128", 128, 128, 0, false, 8, 64, 128, 128, 0, 32},
		{"kmalloc-256", 256, 256, 0, false, 8, 128, 256, 256, 1, 32},
		{"kmalloc-1k", 1024, 1024, 0, false, 8, 512, 1024, 1024, 3, 32},
		{"kmalloc-4k", 4096, 4096, 0, false, 8, 2048, 4096, 4096, 3, 8},
		{"kmalloc-8k", 8192, 8192, 0, false, 8, 4096, 8192, 8192, 3, 4},
		{"40000-byte stride", 40000, 0, 0, false, 8, 20000, 40000, 40000, 4, 1},
		{"4 MiB stride", 4u << 20, 0, 0, false, 8, 2u << 20, 4u << 20, 4u << 20, 10, 1},
		// -smp 4: 16 objects wanted.
		{"kmalloc-128, 4 CPUs", 128, 128, 0, false, 4, 64, 128, 128, 0, 32},
		{"kmalloc-256, 4 CPUs", 256, 256, 0, false, 4, 128, 256, 256, 0, 16},
		{"kmalloc-512, 4 CPUs", 512, 512, 0, false, 4, 256, 512, 512, 1, 16},
		{"kmalloc-1k, 4 CPUs", 1024, 1024, 0, false, 4, 512, 1024, 1024, 2, 16},
		{"kmalloc-2k, 4 CPUs", 2048, 2048, 0, false, 4, 1024, 2048, 2048, 3, 16},
		{"kmalloc-4k, 4 CPUs", 4096, 4096, 0, false, 4, 2048, 4096, 4096, 3, 8},
		// Debugging: free pointer after the object, red zones both sides,
		// two tracks.
		{"40 bytes, red zone", 40, 0, SLAB_RED_ZONE, false, 8, 16, 48, 80, 0, 51},
		{"40 bytes, poison and tracks", 40, 0, SLAB_POISON | SLAB_STORE_USER, false, 8, 40, 40, 352, 1, 23},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		kmem_cache s = make_cache(c.object_size, c.align, c.flags, c.ctor);
		ASSERT_TRUE(calculate_sizes(&s, -1, c.cpus));
		EXPECT_EQ(s.offset, c.offset);
		EXPECT_EQ(s.inuse, c.inuse);
		EXPECT_EQ(s.size, c.size);
		EXPECT_EQ(oo_order(s.oo), c.order);
		EXPECT_EQ(oo_objects(s.oo), c.objects);
		EXPECT_EQ(oo_objects(s.min), (4096u << slab_get_order(s.size)) / s.size);
		EXPECT_EQ(s.allocflags & __GFP_COMP, c.order ? __GFP_COMP : 0u);
	}
}

TEST(slab_geometry, red_zone_pads_and_alignment)
{
	kmem_cache s = make_cache(24, 0, SLAB_HWCACHE_ALIGN, false);
	EXPECT_EQ(s.align, 32u); // the line halved while the object fits in half
	s = make_cache(24, 0, SLAB_RED_ZONE, false);
	ASSERT_TRUE(calculate_sizes(&s, -1, 8));
	EXPECT_EQ(s.red_left_pad, 16u); // 8 rounded up to the alignment
	EXPECT_EQ(s.inuse, 32u);	// a right red zone though 24 needs no rounding
	EXPECT_EQ(s.size % s.align, 0u);
	// Poison without a constructor poisons the object body.
	s = make_cache(64, 0, SLAB_POISON, false);
	ASSERT_TRUE(calculate_sizes(&s, -1, 8));
	EXPECT_TRUE(s.flags & SLAB_OBJECT_POISON);
	s = make_cache(64, 0, SLAB_POISON, true);
	ASSERT_TRUE(calculate_sizes(&s, -1, 8));
	EXPECT_FALSE(s.flags & SLAB_OBJECT_POISON);
}

TEST(slab_geometry, impossible_orders_and_order_settings)
{
	// A stride needing order 11 cannot be had.
	kmem_cache s = make_cache(5u << 20, 0, 0, false);
	EXPECT_FALSE(calculate_sizes(&s, -1, 8));
	EXPECT_LT(calculate_order(5u << 20, 8), 0);

	unsigned int saved = slub_min_objects;
	slub_min_objects = 4;
	EXPECT_EQ(calculate_order(4096, 8), 2); // 4 objects, no waste
	slub_min_objects = saved;
}

TEST(slab_geometry, partial_limits_follow_the_stride)
{
	struct {
		unsigned int size;
		unsigned long min_partial;
		unsigned int cpu_partial;
	} cases[] = {{128, 5, 30}, {256, 5, 13}, {1024, 5, 6}, {4096, 6, 2}, {16384, 7, 2}, {1u << 20, 10, 2}};
	for (const auto &c : cases) {
		kmem_cache s{};
		s.size = c.size;
		set_cache_tunables(&s);
		EXPECT_EQ(s.min_partial, c.min_partial) << c.size;
		EXPECT_EQ(s.cpu_partial, c.cpu_partial) << c.size;
	}
}

TEST(slab_geometry, reciprocal_divides_offsets_by_the_stride)
{
	for (unsigned int size : {32u, 48u, 80u, 192u, 352u, 4096u, 40000u}) {
		reciprocal_value_slab r = reciprocal_value_for(size);
		for (unsigned int k = 0; k < 2000; k++)
			for (unsigned int extra : {0u, 1u, size - 1})
				ASSERT_EQ(reciprocal_divide(k * size + extra, r), k) << size;
	}
}

TEST(kmalloc_classes, sizes_map_to_their_class)
{
	setup_kmalloc_cache_index_table();
	struct {
		size_t size;
		unsigned int index;
		const char *name;
	} cases[] = {{1, 7, "kmalloc-128"},  {8, 7, "kmalloc-128"},  {128, 7, "kmalloc-128"},
		     {129, 8, "kmalloc-256"}, {192, 8, "kmalloc-256"}, {193, 8, "kmalloc-256"},
		     {256, 8, "kmalloc-256"}, {257, 9, "kmalloc-512"}, {1000, 10, "kmalloc-1k"},
		     {4096, 12, "kmalloc-4k"}, {8192, 13, "kmalloc-8k"}};
	for (const auto &c : cases) {
		EXPECT_EQ(kmalloc_index(c.size), c.index) << c.size;
		EXPECT_STREQ(kmalloc_class_info[kmalloc_index(c.size)].name[KMALLOC_NORMAL], c.name);
	}
	EXPECT_STREQ(kmalloc_class_info[10].name[KMALLOC_CGROUP], "kmalloc-cg-1k");
	EXPECT_STREQ(kmalloc_class_info[13].name[KMALLOC_RECLAIM], "kmalloc-rcl-8k");
	EXPECT_EQ(kmalloc_type(GFP_KERNEL), KMALLOC_NORMAL);
	EXPECT_EQ(kmalloc_type(GFP_KERNEL | __GFP_ACCOUNT), KMALLOC_CGROUP);
	EXPECT_EQ(kmalloc_type(GFP_KERNEL | __GFP_RECLAIMABLE | __GFP_ACCOUNT), KMALLOC_RECLAIM);
}

// The stored word is next ^ key ^ byte-swapped untagged address of the word.
TEST(slab_freepointer, encoding_matches_and_round_trips)
{
	struct {
		unsigned long where, untagged;
	} addrs[] = {
		{0xffffff8000801008UL, 0xffffff8000801008UL}, // linear map, bit 55 set
		{0xf2ffff8000801008UL, 0xffffff8000801008UL}, // tagged, bit 55 set
		{0x0a00000012345678UL, 0x0000000012345678UL}, // tagged, bit 55 clear
		{0x0000000010002040UL, 0x0000000010002040UL},
	};
	kmem_cache s{};
	s.random = 0x0123456789abcdefUL;
	for (const auto &a : addrs) {
		for (unsigned long next : {0UL, 0xffffff8000802040UL, 0x10002080UL}) {
			unsigned long sw = 0;
			for (int i = 0; i < 8; i++)
				sw |= ((a.untagged >> (8 * i)) & 0xff) << (8 * (7 - i));
			unsigned long stored = (unsigned long)freelist_ptr(&s, (void *)next, a.where);
			EXPECT_EQ(stored, next ^ s.random ^ sw);
			EXPECT_EQ((unsigned long)freelist_ptr(&s, (void *)stored, a.where), next);
		}
	}
	// The end of a chain is not stored as 0.
	EXPECT_NE((unsigned long)freelist_ptr(&s, nullptr, addrs[0].where), 0UL);
}

namespace {

// The published four-component Tausworthe generator, written from its
// definition.
struct lfsr113 {
	unsigned int z1, z2, z3, z4;
	unsigned int next()
	{
		unsigned int b;
		b = ((z1 << 6) ^ z1) >> 13;
		z1 = ((z1 & 4294967294U) << 18) ^ b;
		b = ((z2 << 2) ^ z2) >> 27;
		z2 = ((z2 & 4294967288U) << 2) ^ b;
		b = ((z3 << 13) ^ z3) >> 21;
		z3 = ((z3 & 4294967280U) << 7) ^ b;
		b = ((z4 << 3) ^ z4) >> 12;
		z4 = ((z4 & 4294967168U) << 13) ^ b;
		return z1 ^ z2 ^ z3 ^ z4;
	}
};

std::vector<unsigned int> model_sequence(unsigned int count, unsigned long r)
{
	unsigned int i = (unsigned int)((r >> 32) ^ (r << 10) ^ r);
	lfsr113 g{i < 2 ? i + 2 : i, i < 8 ? i + 8 : i, i < 16 ? i + 16 : i, i < 128 ? i + 128 : i};
	std::vector<unsigned int> v(count);
	for (unsigned int k = 0; k < count; k++)
		v[k] = k;
	for (unsigned int k = count - 1; k > 0; k--)
		std::swap(v[k], v[g.next() % (k + 1)]);
	return v;
}

} // namespace

TEST(slab_freepointer, random_sequence_is_the_seeded_shuffle)
{
	for (unsigned long r : {0UL, 1UL, 0x12345678UL, 0xdeadbeefcafef00dUL, ~0UL}) {
		for (unsigned int count : {2u, 16u, 32u, 128u}) {
			std::vector<unsigned int> got(count);
			slab_freelist_shuffle_indices(got.data(), count, r);
			EXPECT_EQ(got, model_sequence(count, r)) << r << " " << count;
			std::vector<unsigned int> sorted = got;
			std::sort(sorted.begin(), sorted.end());
			for (unsigned int k = 0; k < count; k++)
				ASSERT_EQ(sorted[k], k);
		}
	}
	// Different keys give different orders.
	std::vector<unsigned int> a(32), b(32);
	slab_freelist_shuffle_indices(a.data(), 32, 1);
	slab_freelist_shuffle_indices(b.data(), 32, 2);
	EXPECT_NE(a, b);
}

TEST(slab_freepointer, sequence_creation_keeps_an_existing_one_and_reports_no_memory)
{
	kmem_cache s{};
	EXPECT_EQ(cache_random_seq_create(&s, 1, GFP_KERNEL, 7), 0);
	EXPECT_EQ(s.random_seq, nullptr); // one object: nothing to shuffle
	{
		zorka_test::fail_allocations fail(true);
		EXPECT_EQ(cache_random_seq_create(&s, 16, GFP_KERNEL, 7), -ENOMEM);
	}
	ASSERT_EQ(cache_random_seq_create(&s, 16, GFP_KERNEL, 7), 0);
	unsigned int *seq = s.random_seq;
	EXPECT_EQ(cache_random_seq_create(&s, 16, GFP_KERNEL, 8), 0);
	EXPECT_EQ(s.random_seq, seq);
	cache_random_seq_destroy(&s);
	EXPECT_EQ(s.random_seq, nullptr);
}
