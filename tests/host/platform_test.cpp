// The test platform's own hooks: the captured log, expected warnings and
// bugs that end the test program.
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/printk.h>

TEST(host_platform, printk_is_captured_without_level_prefix)
{
	zorka_test::klog_clear();
	zorka::printk(KERN_INFO "hello %d\n", 42);
	EXPECT_EQ(zorka_test::klog(), "hello 42\n");
}

TEST(host_platform, expected_warnings_are_counted)
{
	zorka_test::expect_warnings w;
	bool fired = WARN_ON(1 + 1 == 2);
	EXPECT_TRUE(fired);
	EXPECT_FALSE(WARN_ON(false));
	EXPECT_EQ(w.count(), 1);
}

TEST(host_platform, kernel_errno_values_are_the_kernels)
{
	EXPECT_EQ(EINVAL, 22);
	EXPECT_EQ(ERESTARTSYS, 512);
	EXPECT_EQ(EHWPOISON, 133);
}

TEST(host_platform_death, bug_ends_the_program)
{
	EXPECT_DEATH(BUG(), "kernel BUG at .*platform_test.cpp");
}
