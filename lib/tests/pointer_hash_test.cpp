// Pointer hashing through its one-way life: before the key is filled, after,
// and with the two boot options. The steps share the engine's state, so
// they run in order inside one test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host_test.h"

#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/random.h>
#include <zorka/siphash.h>
#include <zorka/sprintf.h>

#include "lib/pointer_hash.h"

namespace {

std::string format(const char *fmt, const void *p)
{
	char buf[64];
	zorka::snprintf(buf, sizeof(buf), fmt, p);
	return buf;
}

std::string hex16(unsigned long long v)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%016llx", v);
	return buf;
}

const char *const address_only[] = { "%p", "%pK", "%pe", "%pZ", "%pd", "%pC", "%pOF" };

TEST(pointer_hash, lifecycle)
{
	int a, b;
	unsigned long hash;

	// 1. No key yet.
	for (const char *fmt : address_only)
		EXPECT_EQ(format(fmt, &a), "(____ptrval____)") << fmt;
	// The placeholder's width is always 16.
	EXPECT_EQ(format("%20p|", &a), "(____ptrval____)|");
	EXPECT_EQ(format("%p", nullptr), "0000000000000000");
	EXPECT_EQ(format("%p", zorka::ERR_PTR(-12)), "fffffffffffffff4");
	EXPECT_EQ(zorka::ptr_to_hashval(&a, &hash), -EAGAIN);

	// 2. The weak hash works before the key.
	zorka_test::klog_clear();
	zorka::debug_boot_weak_hash_enable(nullptr);
	EXPECT_NE(zorka_test::klog().find("debug_boot_weak_hash enabled\n"), std::string::npos);
	unsigned long long weak = ((unsigned long long)(uintptr_t)&a * 0x61C8864680B583EBULL) >> 32;
	EXPECT_EQ(format("%p", &a), hex16(weak));
	ASSERT_EQ(zorka::ptr_to_hashval(&a, &hash), 0);
	EXPECT_EQ(hash, weak);
	zorka::debug_boot_weak_hash = false;

	// 3. The pool becomes ready: the callback queues the work that fills
	// the key.
	ASSERT_EQ(zorka::initialize_ptr_random(), 0);
	EXPECT_EQ(format("%p", &a), "(____ptrval____)");
	zorka::process_random_ready_list();
	ASSERT_EQ(zorka::ptr_to_hashval(&a, &hash), 0);
	unsigned long long want = (uint32_t)zorka::siphash_1u64((uintptr_t)&a, &zorka::pointer_hash_key);
	EXPECT_EQ(hash, want);
	for (const char *fmt : address_only)
		EXPECT_EQ(format(fmt, &a), hex16(want)) << fmt;
	EXPECT_EQ(format("%p", &a).substr(0, 8), "00000000");
	EXPECT_NE(format("%p", &a), format("%p", &b));
	// With a width the digits are space-padded, not zero-padded.
	char padded[16];
	snprintf(padded, sizeof(padded), "%8llx|", want);
	EXPECT_EQ(format("%8p|", &a), padded);
	EXPECT_EQ(format("%p", nullptr), "0000000000000000");

	// 4. no_hash_pointers: plain forms show the address; the banner once.
	zorka_test::klog_clear();
	EXPECT_EQ(zorka::no_hash_pointers_enable(nullptr), 0);
	EXPECT_EQ(zorka::no_hash_pointers_enable(nullptr), 0);
	const std::string &log = zorka_test::klog();
	EXPECT_EQ(log.find("** This system shows unhashed kernel memory addresses   **\n"),
		  log.rfind("** This system shows unhashed kernel memory addresses   **\n"));
	EXPECT_NE(log.find("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n"), std::string::npos);
	EXPECT_EQ(format("%p", &a), hex16((uintptr_t)&a));
	EXPECT_EQ(format("%pK", &a), hex16((uintptr_t)&a));
	zorka::kptr_restrict = 2;
	EXPECT_EQ(format("%pK", &a), "0000000000000000");
	zorka::kptr_restrict = 0;
	// ptr_to_hashval still hashes.
	ASSERT_EQ(zorka::ptr_to_hashval(&a, &hash), 0);
	EXPECT_EQ(hash, want);
	zorka::no_hash_pointers = false;
}

} // namespace
