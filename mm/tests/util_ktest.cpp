// Allocation utilities: string duplication, kvmalloc and the no-fault
// copies.
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/ktest.h>
#include <zorka/maccess.h>
#include <zorka/mm.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/vmalloc.h>
#include <zorka/string.h>
#include <zorka/test_user_pages.h>

#include "../../kernel/printk/internal.h"
#include "../../kernel/printk/printk_ringbuffer.h"

using namespace zorka;

namespace {

bool log_since_contains(u64 from, const char *text)
{
	static char buf[1024];
	printk_info info;
	printk_record r;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf) - 1);
	u64 s;
	prb_for_each_record(from, log_ring, s, &r) {
		buf[info.text_len < sizeof(buf) - 1 ? info.text_len : sizeof(buf) - 1] = '\0';
		if (strstr(buf, text))
			return true;
	}
	return false;
}

} // namespace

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

KTEST(maccess, mem_dump_obj_names_what_a_pointer_is)
{
	struct {
		void *p;
		const char *text;
	} cases[] = {
		{nullptr, " NULL pointer"},
		{ZERO_SIZE_PTR, " zero-size pointer"},
		{(void *)0xffffffbff0000000UL, " non-paged memory"},
	};
	void *obj = kmalloc(200, GFP_KERNEL);
	void *pg = (void *)__get_free_page(GFP_KERNEL);
	for (const auto &c : cases) {
		u64 seq = prb_next_seq(log_ring);
		printk(KERN_INFO "ktest object:");
		mem_dump_obj(c.p);
		KT_EXPECT_TRUE(log_since_contains(seq, c.text));
	}
	u64 seq = prb_next_seq(log_ring);
	printk(KERN_INFO "ktest object:");
	mem_dump_obj(obj);
	KT_EXPECT_TRUE(log_since_contains(seq, " slab kmalloc-256 start "));
	seq = prb_next_seq(log_ring);
	printk(KERN_INFO "ktest object:");
	mem_dump_obj(pg);
	KT_EXPECT_TRUE(log_since_contains(seq, " non-slab/vmalloc memory"));
	kfree(obj);
	free_page((unsigned long)pg);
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
	// Beyond the largest block the page allocator has: vmalloc serves it,
	// and kvfree gives it back there.
	auto *huge = (u8 *)kvmalloc(16 << 20, GFP_KERNEL);
	KT_EXPECT_TRUE(huge != nullptr);
	if (huge) {
		KT_EXPECT_TRUE(is_vmalloc_allocation(huge));
		huge[0] = 1;
		huge[(16 << 20) - 1] = 2;
		kvfree(huge);
	}
	// The image lies inside the vmalloc range, yet its data is not vmalloc's.
	static int in_image;
	KT_EXPECT_FALSE(is_vmalloc_allocation(&in_image));
}

// User strings and buffers: length limits, terminators, faults past the
// mapped pages.
KTEST(maccess, user_duplicates_and_nofault_user_copies)
{
	test_user_pages up(1);
	KT_EXPECT_TRUE(up.ok());
	if (!up.ok())
		return;
	unsigned long five = up.start(), four = up.start() + 64;
	strcpy(up.kernel(five), "abcde");
	strcpy(up.kernel(four), "abcd");

	// n = 5 does not hold 5 characters and the terminator.
	KT_EXPECT_EQ(PTR_ERR(strndup_user(up.at<const char>(five), 5)), (long)-EINVAL);
	char *s = strndup_user(up.at<const char>(four), 5);
	KT_EXPECT_FALSE(IS_ERR(s));
	if (!IS_ERR(s)) {
		KT_EXPECT_STREQ(s, "abcd");
		KT_EXPECT_GE(ksize(s), 5UL);
		kfree(s);
	}
	// A copy running into the unmapped page after the buffer.
	unsigned long tail = up.end() - 4;
	KT_EXPECT_EQ(PTR_ERR(memdup_user(up.at<const void>(tail), 8)), (long)-EFAULT);
	char *n = memdup_user_nul(up.at<const void>(five), 3);
	KT_EXPECT_STREQ(n, "abc");
	kfree(n);

	// strncpy_from_user_nofault: count 4 on a longer string copies 3 and
	// a terminator and says 4.
	char buf[8];
	KT_EXPECT_EQ(strncpy_from_user_nofault(buf, (const void *)five, 4), 4L);
	KT_EXPECT_STREQ(buf, "abc");
	KT_EXPECT_EQ(strncpy_from_user_nofault(buf, (const void *)four, 8), 5L);
	KT_EXPECT_EQ(strnlen_user_nofault((const void *)four, 8), 5L);
	KT_EXPECT_EQ(copy_from_user_nofault(buf, (const void *)tail, 8), (long)-EFAULT);
	KT_EXPECT_EQ(copy_from_user_nofault(buf, (const void *)0xffffff8000000000UL, 8), (long)-EFAULT);
	KT_EXPECT_EQ(copy_to_user_nofault((void *)five, "xy", 2), 0L);
	KT_EXPECT_EQ(up.kernel(five)[1], 'y');
}
