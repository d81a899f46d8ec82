// Pseudo-random generators: the shared cases, bit balance of the per-CPU
// generator, and independent streams per CPU.
#include <gtest/gtest.h>

#include <set>

#include "host_test.h"

#include <zorka/ktest_case.h>

#include "prandom_cases.h"

using namespace zorka;

TEST(prandom_host, every_bit_is_balanced)
{
	prandom_init_early();
	const int n = 200000;
	int ones[32] = {};
	for (int i = 0; i < n; i++) {
		u32 r = prandom_u32();
		for (int b = 0; b < 32; b++)
			ones[b] += (r >> b) & 1;
	}
	for (int b = 0; b < 32; b++) {
		EXPECT_GT(ones[b], n / 2 - 2000) << "bit " << b;
		EXPECT_LT(ones[b], n / 2 + 2000) << "bit " << b;
	}
	u8 buf[4003];
	prandom_bytes(buf, sizeof(buf));
	std::set<u8> seen(buf, buf + sizeof(buf));
	EXPECT_EQ(seen.size(), 256u);
}

TEST(prandom_host, cpus_have_their_own_streams)
{
	set_cpu_possible(1, true);
	prandom_init_early();
	siprand_state before0 = prandom_cpu_state(0);
	host_cpu_id = 1;
	u32 a = prandom_u32();
	host_cpu_id = 0;
	siprand_state after0 = prandom_cpu_state(0);
	EXPECT_EQ(before0.v0, after0.v0); // CPU 1 left CPU 0's state alone
	EXPECT_EQ(before0.v3, after0.v3);
	EXPECT_NE(prandom_u32(), a);
	set_cpu_possible(1, false);
}
