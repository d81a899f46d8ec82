// Cases written once for both the host tests and the in-kernel suites.
//
//   KCASE(vsprintf, width_and_precision) {
//       char buf[16];
//       snprintf(buf, sizeof(buf), "%5d", -42);
//       KEXPECT_STREQ(buf, "  -42");
//   }
//
// A host test includes GoogleTest before this header and gets TEST(); the
// kernel build gets a registered ktest case. The suite name is the GoogleTest
// test-suite name, so a shared file reads the same in both reports.
#pragma once

#ifdef ZORKA_HOST
#if !defined(GOOGLETEST_INCLUDE_GTEST_GTEST_H_) && !defined(GTEST_INCLUDE_GTEST_GTEST_H_)
#error "include <gtest/gtest.h> before zorka/ktest_case.h"
#endif
#define KCASE(suite, name) TEST(suite, name)
#define KEXPECT_TRUE(c) EXPECT_TRUE(c)
#define KEXPECT_FALSE(c) EXPECT_FALSE(c)
#define KEXPECT_EQ(a, b) EXPECT_EQ(a, b)
#define KEXPECT_NE(a, b) EXPECT_NE(a, b)
#define KEXPECT_LT(a, b) EXPECT_LT(a, b)
#define KEXPECT_LE(a, b) EXPECT_LE(a, b)
#define KEXPECT_GT(a, b) EXPECT_GT(a, b)
#define KEXPECT_GE(a, b) EXPECT_GE(a, b)
#define KEXPECT_PTR_EQ(a, b) EXPECT_EQ((const void *)(a), (const void *)(b))
#define KEXPECT_STREQ(a, b) EXPECT_STREQ(a, b)
#else
#include <zorka/ktest.h>
#include <zorka/string.h>
#define KCASE(suite, name) KTEST(suite, name)
#define KEXPECT_TRUE(c) KT_EXPECT_TRUE(c)
#define KEXPECT_FALSE(c) KT_EXPECT_FALSE(c)
#define KEXPECT_EQ(a, b) KT_EXPECT_EQ(a, b)
#define KEXPECT_NE(a, b) KT_EXPECT_NE(a, b)
#define KEXPECT_LT(a, b) KT_EXPECT_LT(a, b)
#define KEXPECT_LE(a, b) KT_EXPECT_LE(a, b)
#define KEXPECT_GT(a, b) KT_EXPECT_GT(a, b)
#define KEXPECT_GE(a, b) KT_EXPECT_GE(a, b)
#define KEXPECT_PTR_EQ(a, b) KT_EXPECT_PTR_EQ(a, b)
#define KEXPECT_STREQ(a, b) KT_EXPECT_STREQ(a, b)
#endif
