// User-memory copies against a real user mapping: copies that run into the
// unmapped page after it at every offset end through exception-table
// fix-ups with a count that describes exactly the prefix transferred.
#include <asm/cpufeature.h>
#include <zorka/errno.h>
#include <zorka/ktest.h>
#include <zorka/sched.h>
#include <zorka/string.h>
#include <zorka/test_user_pages.h>
#include <zorka/uaccess.h>

using namespace zorka;

namespace {

constexpr unsigned long SIZES[] = { 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 48, 63, 64, 65, 100, 127,
				    128, 129, 191, 200, 255, 256, 300, 1000, 4096, 5000 };

u8 pattern(unsigned long i) { return (u8)(i * 7 + 3) | 1; }

alignas(16) u8 kbuf[8192];
alignas(16) u8 kernel_data[64];

// The pages are separate allocations: fill them one by one.
void fill(const test_user_pages &u, int c)
{
	for (unsigned long p = u.start(); p < u.end(); p += 4096)
		memset(u.kernel(p), c, 4096);
}

} // namespace

// The source starts `off` bytes before the unmapped page.
KTEST(uaccess, copy_from_user_at_the_boundary)
{
	test_user_pages u(2);
	KT_EXPECT_TRUE(u.ok());
	if (!u.ok())
		return;
	for (unsigned long i = u.start(); i < u.end(); i++)
		*u.kernel(i) = (char)pattern(i);
	for (unsigned long n : SIZES) {
		for (unsigned long off = 0; off <= 64; off++) {
			unsigned long src = u.end() - off;
			memset(kbuf, 0xaa, sizeof(kbuf));
			unsigned long r = _copy_from_user(kbuf, u.at<const void>(src), n);
			unsigned long done = n - r;
			KT_EXPECT_LE(r, n);
			if (n <= off)
				KT_EXPECT_EQ(r, 0UL);
			else
				KT_EXPECT_LE(done, off);
			// Progress: at most the two 64-byte units in flight are lost.
			KT_EXPECT_LT((n < off ? n : off) - done, 128UL);
			unsigned long bad = 0;
			for (unsigned long i = 0; i < done; i++)
				bad += kbuf[i] != pattern(src + i);
			for (unsigned long i = done; i < n; i++)
				bad += kbuf[i] != 0;
			bad += kbuf[n] != 0xaa;
			KT_EXPECT_EQ(bad, 0UL);
			if (bad)
				return;
		}
	}
	// Cases with fixed answers.
	KT_EXPECT_EQ(__arch_copy_from_user(kbuf, (const void *)u.end(), 64), 64UL);
	KT_EXPECT_EQ(__arch_copy_from_user(kbuf, (const void *)(u.end() - 1), 4096), 4095UL);
	KT_EXPECT_EQ(kbuf[0], pattern(u.end() - 1));
	unsigned long r = __arch_copy_from_user(kbuf, (const void *)(u.end() - 90), 100);
	KT_EXPECT_GE(r, 10UL);
	KT_EXPECT_LE(r, 100UL);
	KT_EXPECT_EQ(memcmp(kbuf, u.kernel(u.end() - 90), 100 - r), 0);
	// Every byte of a mapped range, at every source alignment.
	for (unsigned long a = 0; a < 16; a++) {
		KT_EXPECT_EQ(_copy_from_user(kbuf, u.at<const void>(u.start() + a), 4000), 0UL);
		KT_EXPECT_EQ(memcmp(kbuf, u.kernel(u.start() + a), 4000), 0);
		KT_EXPECT_EQ(_copy_from_user(kbuf, u.at<const void>(u.start() + 4000 + a), 1000), 0UL);
		KT_EXPECT_EQ(memcmp(kbuf, u.kernel(u.start() + 4000 + a), 96 - a), 0);
		KT_EXPECT_EQ(memcmp(kbuf + 96 - a, u.kernel(u.start() + 4096), 904 + a), 0);
	}
}

// The destination starts `off` bytes before the unmapped page.
KTEST(uaccess, copy_to_user_at_the_boundary)
{
	test_user_pages u(2);
	KT_EXPECT_TRUE(u.ok());
	if (!u.ok())
		return;
	for (unsigned long i = 0; i < sizeof(kbuf); i++)
		kbuf[i] = pattern(i);
	for (unsigned long n : SIZES) {
		for (unsigned long off = 0; off <= 64; off++) {
			unsigned long dst = u.end() - off;
			fill(u, 0);
			unsigned long r = _copy_to_user(u.at<void>(dst), kbuf, n);
			unsigned long done = n - r;
			KT_EXPECT_LE(r, n);
			if (n <= off)
				KT_EXPECT_EQ(r, 0UL);
			else
				KT_EXPECT_LE(done, off);
			KT_EXPECT_LT((n < off ? n : off) - done, 128UL);
			unsigned long bad = 0;
			for (unsigned long i = 0; i < done; i++)
				bad += (u8)*u.kernel(dst + i) != kbuf[i];
			// Nothing before the destination is touched.
			for (unsigned long i = u.start(); i < dst; i++)
				bad += *u.kernel(i) != 0;
			KT_EXPECT_EQ(bad, 0UL);
			if (bad)
				return;
		}
	}
	KT_EXPECT_EQ(__arch_copy_to_user((void *)u.end(), kbuf, 64), 64UL);
	KT_EXPECT_EQ(__arch_copy_to_user((void *)(u.end() - 1), kbuf, 4096), 4095UL);
	KT_EXPECT_EQ((u8)*u.kernel(u.end() - 1), kbuf[0]);
	for (unsigned long a = 0; a < 16; a++) {
		KT_EXPECT_EQ(_copy_to_user(u.at<void>(u.start() + a), kbuf + 3, 4000), 0UL);
		KT_EXPECT_EQ(memcmp(u.kernel(u.start() + a), kbuf + 3, 4000), 0);
	}
}

KTEST(uaccess, clear_user_at_the_boundary)
{
	test_user_pages u(2);
	KT_EXPECT_TRUE(u.ok());
	if (!u.ok())
		return;
	for (unsigned long n : SIZES) {
		for (unsigned long off = 0; off <= 64; off++) {
			unsigned long dst = u.end() - off;
			fill(u, 0x5a);
			unsigned long r = __arch_clear_user((void *)dst, n);
			unsigned long done = n - r;
			KT_EXPECT_LE(r, n);
			if (n <= off)
				KT_EXPECT_EQ(r, 0UL);
			else
				KT_EXPECT_LE(done, off);
			// Single stores of at most 8 bytes: fewer than 8 are lost.
			KT_EXPECT_LT((n < off ? n : off) - done, 8UL);
			unsigned long bad = 0;
			for (unsigned long i = 0; i < done; i++)
				bad += *u.kernel(dst + i) != 0;
			for (unsigned long i = u.start(); i < dst; i++)
				bad += *u.kernel(i) != 0x5a;
			KT_EXPECT_EQ(bad, 0UL);
			if (bad)
				return;
		}
	}
	KT_EXPECT_EQ(__arch_clear_user((void *)(u.end() - 2), 3), 1UL);
	KT_EXPECT_EQ(__arch_clear_user((void *)u.end(), 3), 3UL);
	KT_EXPECT_EQ(__arch_clear_user((void *)(u.end() - 4), 6), 2UL);
	KT_EXPECT_EQ(__arch_clear_user((void *)u.start(), 0), 0UL);
}

// Unprivileged accesses fault on kernel memory, so a kernel address passed
// as a user pointer fails through the fix-ups instead of reaching it.
KTEST(uaccess, kernel_address_as_user_pointer_fails)
{
	test_user_pages u(1);
	KT_EXPECT_TRUE(u.ok());
	for (auto &b : kernel_data)
		b = 0x11;
	const auto k = (unsigned long)kernel_data;
	memset(kbuf, 0xaa, 64);
	KT_EXPECT_EQ(__arch_copy_from_user(kbuf, (const void *)k, 64), 64UL);
	KT_EXPECT_EQ(__arch_copy_to_user((void *)k, kbuf, 64), 64UL);
	KT_EXPECT_EQ(__arch_clear_user((void *)k, 64), 64UL);
	KT_EXPECT_EQ(kernel_data[0], 0x11);
	KT_EXPECT_EQ(kernel_data[63], 0x11);
	KT_EXPECT_EQ(_copy_from_user(kbuf, user_ptr<const void>(k), 64), 64UL);
	KT_EXPECT_EQ(kbuf[0], 0);
	KT_EXPECT_EQ(kbuf[63], 0);
	KT_EXPECT_EQ(_copy_to_user(user_ptr<void>(k), kbuf, 64), 64UL);
	KT_EXPECT_EQ(kernel_data[0], 0x11);
	char s[8];
	KT_EXPECT_EQ(strncpy_from_user(s, user_ptr<const char>(k), 8), (long)-EFAULT);
	KT_EXPECT_EQ(strnlen_user(user_ptr<const char>(k), 8), 0L);
}

KTEST(uaccess, range_check_and_tags)
{
	constexpr unsigned long TOP = TASK_SIZE_MAX;
	struct {
		unsigned long addr, size;
		bool ok;
	} cases[] = {
		{ TOP - 16, 16, true },	 { TOP - 15, 16, false }, { TOP, 0, true },
		{ TOP, 1, false },	 { 0, TOP, true },	  { 1, TOP, false },
		{ ~0UL - 3, 8, false },	 { 0x1000, ~0UL, false }, { 0xffff000000000000UL, 8, false },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(user_range_ok(c.addr, c.size), c.ok);

	// A range ending one byte past the user space copies nothing and
	// leaves zeroes, not stale memory.
	memset(kbuf, 0xaa, 64);
	KT_EXPECT_EQ(_copy_from_user(kbuf, user_ptr<const void>(TOP - 63), 64), 64UL);
	unsigned long nonzero = 0;
	for (int i = 0; i < 64; i++)
		nonzero += kbuf[i] != 0;
	KT_EXPECT_EQ(nonzero, 0UL);
	KT_EXPECT_EQ(_copy_to_user(user_ptr<void>(TOP - 63), kbuf, 64), 64UL);

	test_user_pages u(1);
	KT_EXPECT_TRUE(u.ok());
	if (!u.ok())
		return;
	const unsigned long tagged = u.start() | (0x5aUL << 56);
	task_struct *t = current;
	const unsigned int flags = t->flags;
	const unsigned long tiflags = t->thread_info.flags;
	// The boot task is a kernel thread.
	KT_EXPECT_TRUE(flags & PF_KTHREAD);
	*u.kernel(u.start()) = 'z';
	KT_EXPECT_TRUE(user_range_ok(tagged, 8));
	KT_EXPECT_EQ(_copy_from_user(kbuf, user_ptr<const void>(tagged), 8), 0UL);
	KT_EXPECT_EQ(kbuf[0], 'z');
	t->flags &= ~PF_KTHREAD;
	KT_EXPECT_FALSE(user_range_ok(tagged, 8));
	KT_EXPECT_EQ(_copy_from_user(kbuf, user_ptr<const void>(tagged), 8), 8UL);
	t->thread_info.flags |= 1UL << THREAD_FLAG_TAGGED_ADDR;
	KT_EXPECT_TRUE(user_range_ok(tagged, 8));
	t->thread_info.flags = tiflags;
	t->flags = flags;
}

KTEST(uaccess, user_strings)
{
	test_user_pages u(2);
	KT_EXPECT_TRUE(u.ok());
	if (!u.ok())
		return;
	char d[80];
	const unsigned long s = u.start() + 5;
	memcpy(u.kernel(s), "abcdef", 7);

	memset(d, 0x7f, sizeof(d));
	memcpy(u.kernel(s + 16), "abc\0xyzw", 8);
	KT_EXPECT_EQ(strncpy_from_user(d, u.at<const char>(s + 16), 8), 3L);
	KT_EXPECT_EQ(memcmp(d, "abc\0\0\0\0\0", 8), 0);
	memset(d, 0x7f, sizeof(d));
	KT_EXPECT_EQ(strncpy_from_user(d, u.at<const char>(s), 3), 3L);
	KT_EXPECT_EQ(memcmp(d, "abc\x7f", 4), 0);
	KT_EXPECT_EQ(strncpy_from_user(d, u.at<const char>(s), 0), 0L);
	KT_EXPECT_EQ(strncpy_from_user(d, u.at<const char>(s), 80), 6L);
	KT_EXPECT_STREQ(d, "abcdef");
	KT_EXPECT_EQ(strncpy_from_user(d, u.at<const char>(TASK_SIZE_MAX), 8), (long)-EFAULT);

	memcpy(u.kernel(s + 32), "abc", 4);
	KT_EXPECT_EQ(strnlen_user(u.at<const char>(s + 32), 80), 4L);
	KT_EXPECT_EQ(strnlen_user(u.at<const char>(s + 32), 2), 3L);
	KT_EXPECT_EQ(strnlen_user(u.at<const char>(s + 32), 3), 4L);
	KT_EXPECT_EQ(strnlen_user(u.at<const char>(s + 32), 4), 4L);
	KT_EXPECT_EQ(strnlen_user(u.at<const char>(s), 0), 0L);
	KT_EXPECT_EQ(strnlen_user(u.at<const char>(TASK_SIZE_MAX), 8), 0L);

	// `len` non-zero bytes run up to the unmapped page.
	for (unsigned long len = 1; len <= 40; len++) {
		const unsigned long str = u.end() - len;
		memset(u.kernel(u.end() - 64), 'q', 64);
		memset(d, 0, sizeof(d));
		KT_EXPECT_EQ(strncpy_from_user(d, u.at<const char>(str), 64), (long)-EFAULT);
		unsigned long copied = 0;
		while (copied < sizeof(d) && d[copied] == 'q')
			copied++;
		KT_EXPECT_EQ(copied, len); // byte by byte up to the first unreadable one
		KT_EXPECT_EQ(strnlen_user(u.at<const char>(str), 64), 0L);
		// Within the caller's limit the fault is never reached.
		KT_EXPECT_EQ(strncpy_from_user(d, u.at<const char>(str), (long)len), (long)len);
		// Terminated in the last mapped byte.
		*u.kernel(u.end() - 1) = 0;
		KT_EXPECT_EQ(strncpy_from_user(d, u.at<const char>(str), 64), (long)len - 1);
		KT_EXPECT_EQ(strnlen_user(u.at<const char>(str), 64), (long)len);
	}
}
