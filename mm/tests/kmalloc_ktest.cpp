// The boot-arena kmalloc: natural alignment, zeroing, reuse of freed blocks.
#include <zorka/ktest.h>
#include <zorka/slab.h>
#include <zorka/string.h>

using namespace zorka;

KTEST(kmalloc, power_of_two_sizes_are_naturally_aligned)
{
	for (size_t size = 16; size <= 65536; size <<= 1) {
		void *p = kmalloc(size, GFP_KERNEL);
		KT_EXPECT_TRUE(p != nullptr);
		KT_EXPECT_EQ((unsigned long)p & (size - 1), 0UL);
		kfree(p);
	}
}

KTEST(kmalloc, zeroes_and_reuses_freed_blocks)
{
	auto *a = (u8 *)kmalloc(100, GFP_KERNEL);
	memset(a, 0xa5, 100);
	kfree(a);
	auto *b = (u8 *)kzalloc(100, GFP_KERNEL);
	KT_EXPECT_PTR_EQ(a, b);
	for (int i = 0; i < 100; i++)
		if (b[i])
			KT_FAIL("byte %d not zeroed", i);
	kfree(b);
}

KTEST(kmalloc, caches_honour_alignment_and_constructor)
{
	static int constructed;
	kmem_cache *c = kmem_cache_create("ktest_cache", 40, 64, 0, [](void *p) {
		constructed++;
		*(u32 *)p = 0xfeedf00d;
	});
	KT_EXPECT_TRUE(c != nullptr);
	auto *o = (u32 *)kmem_cache_alloc(c, GFP_KERNEL);
	KT_EXPECT_EQ((unsigned long)o & 63, 0UL);
	KT_EXPECT_EQ(*o, 0xfeedf00du);
	KT_EXPECT_EQ(constructed, 1);
	kmem_cache_free(c, o);
	kmem_cache_destroy(c);
}
