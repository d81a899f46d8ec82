// Duplication helpers: exact copies, terminators, and NULL or error
// pointers when memory runs out.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/slab.h>
#include <zorka/uaccess.h>

using namespace zorka;

TEST(util, string_and_buffer_copies)
{
	char *a = kstrdup("slab", GFP_KERNEL);
	EXPECT_STREQ(a, "slab");
	char *b = kstrndup("allocator", 5, GFP_KERNEL);
	EXPECT_STREQ(b, "alloc");
	char *c = kmemdup_nul("abc\0def", 7, GFP_KERNEL);
	EXPECT_EQ(std::string(c, 8), std::string("abc\0def\0", 8));
	EXPECT_EQ(kstrdup(nullptr, GFP_KERNEL), nullptr);
	EXPECT_EQ(kmemdup_nul(nullptr, 3, GFP_KERNEL), nullptr);
	kfree(a);
	kfree(b);
	kfree(c);
	{
		zorka_test::fail_allocations fail(true);
		EXPECT_EQ(kstrdup("x", GFP_KERNEL), nullptr);
		EXPECT_EQ(kmemdup("x", 1, GFP_KERNEL), nullptr);
		EXPECT_EQ(kvmalloc(100000, GFP_KERNEL), nullptr);
	}
}

TEST(util, user_copies_report_errors_as_pointers)
{
	static const char src[] = "user bytes";
	user_ptr<const void> u((unsigned long)src);
	auto *p = (char *)memdup_user(u, sizeof(src));
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_STREQ(p, src);
	kfree(p);
	char *q = memdup_user_nul(u, 4);
	ASSERT_FALSE(IS_ERR(q));
	EXPECT_STREQ(q, "user");
	kfree(q);
	void *v = vmemdup_user(u, 5);
	ASSERT_FALSE(IS_ERR(v));
	kvfree(v);
	{
		zorka_test::fail_allocations fail(true);
		EXPECT_EQ(PTR_ERR(memdup_user(u, 4)), -ENOMEM);
		EXPECT_EQ(PTR_ERR(memdup_user_nul(u, 4)), -ENOMEM);
		EXPECT_EQ(PTR_ERR(vmemdup_user(u, 4)), -ENOMEM);
	}
}
