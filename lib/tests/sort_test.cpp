// Heap sort, binary search and exception tables; random arrays against
// std::sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "host_test.h"

#include <zorka/ktest_case.h>

#include "sort_cases.h"
#include "test_seed.h"

namespace {

struct rec {
	uint32_t key;
	uint32_t payload[2];
};

struct contract {
	const rec *base;
	size_t num;
	int bad_calls;
};
contract *active;

bool in_array(const void *p)
{
	auto off = (const char *)p - (const char *)active->base;
	return off >= 0 && (size_t)off < active->num * sizeof(rec) && off % sizeof(rec) == 0;
}

int cmp_rec(const void *a, const void *b, const void *priv)
{
	if (priv != active || !in_array(a) || !in_array(b))
		active->bad_calls++;
	uint32_t x = ((const rec *)a)->key, y = ((const rec *)b)->key;
	return x < y ? -1 : x > y;
}

void swap_rec(void *a, void *b, int size)
{
	if (size != (int)sizeof(rec) || !in_array(a) || !in_array(b) || a == b)
		active->bad_calls++;
	std::swap(*(rec *)a, *(rec *)b);
}

} // namespace

// Keys drawn from small and large ranges (many and few duplicates); the
// sorted keys must equal std::sort's, and every record must survive whole.
TEST(sort, random_arrays_match_std_sort)
{
	const uint64_t seed = zorka_test_seed(0x5eed5047);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);

	for (int round = 0; round < 400; round++) {
		size_t n = rng() % 300;
		uint32_t range = round % 2 ? 8 : 1u << 30;
		std::vector<rec> v(n);
		for (auto &r : v) {
			r.key = (uint32_t)(rng() % range);
			r.payload[0] = r.key * 3 + 1;
			r.payload[1] = ~r.key;
		}
		std::vector<uint32_t> expect;
		for (auto &r : v)
			expect.push_back(r.key);
		std::sort(expect.begin(), expect.end());

		contract c{v.data(), n, 0};
		active = &c;
		zorka::sort_r(v.data(), n, sizeof(rec), cmp_rec, round % 3 ? swap_rec : nullptr, &c);
		active = nullptr;

		ASSERT_EQ(c.bad_calls, 0) << "round " << round;
		for (size_t i = 0; i < n; i++) {
			ASSERT_EQ(v[i].key, expect[i]) << "round " << round << " index " << i;
			ASSERT_EQ(v[i].payload[0], v[i].key * 3 + 1);
			ASSERT_EQ(v[i].payload[1], ~v[i].key);
		}
	}
}

// Unaligned bases work with the built-in word swaps.
TEST(sort, unaligned_base)
{
	alignas(8) unsigned char buf[1 + 8 * 50];
	auto *v = (uint64_t *)(buf + 1);
	std::vector<uint64_t> expect;
	std::mt19937_64 rng(7);
	for (int i = 0; i < 50; i++) {
		uint64_t x = rng();
		memcpy(buf + 1 + 8 * i, &x, 8);
		expect.push_back(x);
	}
	std::sort(expect.begin(), expect.end());
	zorka::sort(v, 50, 8, [](const void *a, const void *b) {
		uint64_t x, y;
		memcpy(&x, a, 8);
		memcpy(&y, b, 8);
		return x < y ? -1 : x > y;
	}, nullptr);
	for (int i = 0; i < 50; i++) {
		uint64_t x;
		memcpy(&x, buf + 1 + 8 * i, 8);
		EXPECT_EQ(x, expect[i]);
	}
}
