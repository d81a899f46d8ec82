// Allocation utilities: string duplication, kvmalloc and the no-fault
// copies.
#include <zorka/errno.h>
#include <zorka/ktest.h>
#include <zorka/maccess.h>
#include <zorka/slab.h>
#include <zorka/string.h>

using namespace zorka;

// No-fault copies: widest accesses first, and a bad kernel address is an
// error value, not an oops.
KTEST(maccess, kernel_nofault_copies_survive_bad_addresses)
{
	static const char src[] = "abcdefghijklmnopq";
	char dst[32];
	memset(dst, 0, sizeof(dst));
	KT_EXPECT_EQ(copy_from_kernel_nofault(dst, src + 1, 13), 0L);
	KT_EXPECT_EQ(memcmp(dst, src + 1, 13), 0);
	KT_EXPECT_EQ(dst[13], 0);

	// The top of the linear map's half is far above any RAM here.
	const void *bad = (const void *)0xffffffbff0000000UL;
	KT_EXPECT_EQ(copy_from_kernel_nofault(dst, bad, 8), (long)-EFAULT);
	KT_EXPECT_EQ(copy_to_kernel_nofault((void *)bad, src, 3), (long)-EFAULT);
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(dst, bad, 8), (long)-EFAULT);
	KT_EXPECT_EQ(dst[0], 0);

	char buf[8];
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(copy_to_kernel_nofault(buf, src, 5), 0L);
	KT_EXPECT_EQ(memcmp(buf, "abcde", 5), 0);
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(dst, "hi", 8), 3L);
	KT_EXPECT_STREQ(dst, "hi");
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(dst, src, 4), 4L); // cut and terminated
	KT_EXPECT_STREQ(dst, "abc");
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(dst, src, 0), 0L);
}

KTEST(maccess, kstrdup_const_shares_read_only_strings)
{
	const char *lit = "a literal in read-only data";
	KT_EXPECT_PTR_EQ(kstrdup_const(lit, GFP_KERNEL), lit);
	kfree_const(lit);
	char buf[] = "on the stack";
	const char *copy = kstrdup_const(buf, GFP_KERNEL);
	KT_EXPECT_TRUE(copy != buf);
	KT_EXPECT_STREQ(copy, "on the stack");
	kfree_const(copy);
	char *n = kmemdup_nul("abcdef", 3, GFP_KERNEL);
	KT_EXPECT_STREQ(n, "abc");
	kfree(n);
	void *big = kvmalloc(100000, GFP_KERNEL);
	KT_EXPECT_TRUE(big != nullptr);
	kvfree(big);
}
