// Stack depot: the shared cases, the hash against an independent lookup3,
// de-duplication against a std::map, handle limits, capacity, failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "host_test.h"

#include <zorka/errno.h>

#include "stackdepot_cases.h"

using namespace zorka;

namespace {

uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// lookup3's hashword, written out from its published definition.
uint32_t ref_hashword(const uint32_t *k, size_t length, uint32_t initval)
{
	uint32_t a, b, c;
	a = b = c = 0xdeadbeef + ((uint32_t)length << 2) + initval;
	while (length > 3) {
		a += k[0]; b += k[1]; c += k[2];
		a -= c; a ^= rot(c, 4);  c += b;
		b -= a; b ^= rot(a, 6);  a += c;
		c -= b; c ^= rot(b, 8);  b += a;
		a -= c; a ^= rot(c, 16); c += b;
		b -= a; b ^= rot(a, 19); a += c;
		c -= b; c ^= rot(b, 4);  b += a;
		length -= 3;
		k += 3;
	}
	switch (length) {
	case 3: c += k[2]; [[fallthrough]];
	case 2: b += k[1]; [[fallthrough]];
	case 1:
		a += k[0];
		c ^= b; c -= rot(b, 14);
		a ^= c; a -= rot(c, 11);
		b ^= a; b -= rot(a, 25);
		c ^= b; c -= rot(b, 16);
		a ^= c; a -= rot(c, 4);
		b ^= a; b -= rot(a, 14);
		c ^= b; c -= rot(b, 24);
		break;
	case 0:
		break;
	}
	return c;
}

// The depot's hash: initial value 0x75F5717B plus the byte length.
uint32_t ref_depot_hash(const std::vector<unsigned long> &t)
{
	std::vector<uint32_t> w;
	for (unsigned long e : t) {
		w.push_back((uint32_t)e);	// little-endian word order
		w.push_back((uint32_t)(e >> 32));
	}
	return ref_hashword(w.data(), w.size(), 0x75F5717Bu - 0xdeadbeefu);
}

struct fresh_depot {
	fresh_depot()
	{
		stack_depot_set_irqentry(0, 0, false);
		stack_depot_set_irqentry(0, 0, true);
		EXPECT_EQ(stack_depot_test_enable(true), 0);
		stack_depot_test_reset();
	}
	~fresh_depot()
	{
		stack_depot_test_reset();
		stack_depot_set_irqentry(0, 0, false);
		stack_depot_set_irqentry(0, 0, true);
	}
};

} // namespace

TEST(stackdepot_hash, matches_lookup3_definition)
{
	// Known value: the constant plus length, through one final round.
	EXPECT_EQ(ref_hashword(nullptr, 0, 0), 0xdeadbeefu);
	struct {
		std::vector<unsigned long> t;
	} cases[] = {
		{{0}},
		{{1}},
		{{0xffff800010001234UL}},
		{{1, 2}},
		{{1, 2, 3}},
		{{0xffffffffffffffffUL, 0, 0xffffffffffffffffUL, 7}},
		{{0xffff800010000000UL, 0xffff800010000004UL, 0xffff800010000008UL, 0xffff80001000000cUL,
		  0xffff800010000010UL}},
	};
	for (auto &c : cases)
		EXPECT_EQ(stack_depot_hash(c.t.data(), (unsigned)c.t.size()), ref_depot_hash(c.t));
	std::mt19937_64 rng(114);
	for (int i = 0; i < 2000; i++) {
		std::vector<unsigned long> t(1 + rng() % 64);
		for (auto &e : t)
			e = rng();
		ASSERT_EQ(stack_depot_hash(t.data(), (unsigned)t.size()), ref_depot_hash(t)) << i;
	}
	// One changed bit changes the hash (for these inputs).
	unsigned long a[3] = {10, 20, 30}, b[3] = {10, 20, 31};
	EXPECT_NE(stack_depot_hash(a, 3), stack_depot_hash(b, 3));
}

TEST(stackdepot_handle, encoding_limits)
{
	struct {
		u32 slab, offset;
		u32 handle;
	} cases[] = {
		{0, 0, 0x80000000u},
		{1, 0, 0x80000001u},
		{0, 272, 0x80000000u | (17u << 21)},
		{8190, 16368, 0x80000000u | (1023u << 21) | 8190u},
		{(1u << 21) - 1, 16368, 0xffffffffu},
	};
	for (auto &c : cases) {
		depot_stack_handle_t h = depot_make_handle(c.slab, c.offset);
		EXPECT_EQ(h, c.handle);
		EXPECT_EQ(depot_handle_slab(h), c.slab);
		EXPECT_EQ(depot_handle_offset(h), c.offset);
	}
	struct {
		unsigned n;
		size_t bytes;
	} sizes[] = {{1, 32}, {2, 48}, {3, 48}, {30, 272}, {2045, 16384}};
	for (auto &s : sizes)
		EXPECT_EQ(depot_record_size(s.n), s.bytes) << s.n;
	EXPECT_EQ(DEPOT_MAX_ENTRIES, 2045u);
}

TEST(stackdepot_save, layout_of_records)
{
	fresh_depot d;
	unsigned long t[30];
	std::vector<depot_stack_handle_t> hs;
	for (int i = 0; i < 62; i++) {
		stackdepot_cases::make_trace(t, 30, 1000 + i);
		hs.push_back(stack_depot_save(t, 30, GFP_KERNEL));
	}
	// 60 records of 272 bytes fill a slab (16320 of 16384); the next starts slab 1.
	for (int i = 0; i < 60; i++) {
		EXPECT_EQ(depot_handle_slab(hs[i]), 0u);
		EXPECT_EQ(depot_handle_offset(hs[i]), 272u * i);
		EXPECT_TRUE(hs[i] & DEPOT_VALID_BIT);
	}
	EXPECT_EQ(depot_handle_slab(hs[60]), 1u);
	EXPECT_EQ(depot_handle_offset(hs[60]), 0u);
	EXPECT_EQ(depot_handle_offset(hs[61]), 272u);
	// The current slab and at most one spare.
	EXPECT_EQ(stack_depot_test_slabs(), 3u);
}

TEST(stackdepot_save, dedup_against_map_model)
{
	fresh_depot d;
	std::mt19937_64 rng(1140);
	std::map<std::vector<unsigned long>, depot_stack_handle_t> model;
	std::map<depot_stack_handle_t, std::vector<unsigned long>> by_handle;
	std::vector<std::vector<unsigned long>> pool;
	for (int i = 0; i < 20000; i++) {
		std::vector<unsigned long> t;
		if (!pool.empty() && rng() % 3 == 0) {
			t = pool[rng() % pool.size()];
		} else {
			t.resize(1 + rng() % 40);
			// Few distinct values, so near-identical traces are common.
			for (auto &e : t)
				e = 0xffff800010000000UL + (rng() % 4) * 4;
			pool.push_back(t);
		}
		depot_stack_handle_t h = stack_depot_save(t.data(), (unsigned)t.size(),
							  rng() % 2 ? GFP_KERNEL : GFP_ATOMIC);
		ASSERT_NE(h, 0u);
		auto it = model.find(t);
		if (it != model.end()) {
			ASSERT_EQ(h, it->second) << i;
		} else {
			ASSERT_EQ(by_handle.count(h), 0u) << "handle reused for a different trace " << i;
			model[t] = h;
			by_handle[h] = t;
		}
	}
	for (auto &[h, t] : by_handle) {
		unsigned long *e;
		ASSERT_EQ(stack_depot_fetch(h, &e), t.size());
		ASSERT_TRUE(std::equal(t.begin(), t.end(), e));
	}
}

TEST(stackdepot_save, concurrent_savers_agree)
{
	fresh_depot d;
	constexpr int N = 300;
	std::vector<depot_stack_handle_t> got[4];
	std::vector<std::thread> th;
	for (int k = 0; k < 4; k++)
		th.emplace_back([k, &got] {
			unsigned long t[8];
			for (int i = 0; i < N; i++) {
				stackdepot_cases::make_trace(t, 8, (unsigned long)((i * 7 + k) % N));
				got[k].push_back(stack_depot_save(t, 8, GFP_ATOMIC));
			}
		});
	for (auto &t : th)
		t.join();
	std::map<int, depot_stack_handle_t> seen;
	for (int k = 0; k < 4; k++)
		for (int i = 0; i < N; i++) {
			int id = (i * 7 + k) % N;
			ASSERT_NE(got[k][i], 0u);
			auto [it, fresh] = seen.emplace(id, got[k][i]);
			ASSERT_EQ(it->second, got[k][i]) << id;
		}
	std::map<depot_stack_handle_t, int> distinct;
	for (auto &[id, h] : seen)
		distinct[h] = id;
	EXPECT_EQ(distinct.size(), (size_t)N);
}

TEST(stackdepot_save, cut_after_interrupt_entry)
{
	fresh_depot d;
	struct {
		bool softirq;
		int hit;	// index of the entry inside entry code, -1 none
		unsigned stored;
	} cases[] = {{false, 2, 3}, {true, 2, 3}, {false, 0, 1}, {true, 5, 6}, {false, -1, 6}};
	unsigned long base = 0xffff800012340000UL;
	for (auto &c : cases) {
		stack_depot_set_irqentry(0, 0, false);
		stack_depot_set_irqentry(0, 0, true);
		stack_depot_set_irqentry(base, base + 0x100, c.softirq);
		unsigned long t[6];
		for (int i = 0; i < 6; i++)
			t[i] = 0xffff800010000000UL + i * 0x40 + (c.softirq ? 8 : 0) + (c.hit < 0 ? 4 : 0);
		if (c.hit >= 0)
			t[c.hit] = base + 0x80;
		EXPECT_EQ(filter_irq_stacks(t, 6), c.stored);
		depot_stack_handle_t h = stack_depot_save(t, 6, GFP_KERNEL);
		unsigned long *e;
		EXPECT_EQ(stack_depot_fetch(h, &e), c.stored);
		EXPECT_EQ(e[c.stored - 1], t[c.stored - 1]);
	}
	// The range end is exclusive.
	unsigned long t[2] = {base + 0x100, base + 0xff};
	EXPECT_EQ(filter_irq_stacks(t, 2), 2u);
	EXPECT_EQ(filter_irq_stacks(t + 1, 1), 1u);
}

TEST(stackdepot_disable, parameter_and_saving)
{
	fresh_depot d;
	unsigned long t[3] = {7, 8, 9};
	depot_stack_handle_t h = stack_depot_save(t, 3, GFP_KERNEL);
	ASSERT_NE(h, 0u);

	struct {
		const char *value;
		int ret;
		bool disabled;
		bool message;
	} cases[] = {
		{"on", 0, true, true}, {"off", 0, false, false}, {"1", 0, true, true},
		{"n", 0, false, false}, {"maybe", -EINVAL, false, false}, {nullptr, -EINVAL, false, false},
	};
	for (auto &c : cases) {
		EXPECT_EQ(stack_depot_test_enable(true), 0);
		zorka_test::klog_clear();
		char buf[16] = {};
		if (c.value)
			strcpy(buf, c.value);
		EXPECT_EQ(disable_stack_depot(c.value ? buf : nullptr), c.ret) << (c.value ? c.value : "null");
		EXPECT_EQ(stack_depot_disable, c.disabled);
		EXPECT_EQ(zorka_test::klog().find("Stack Depot is disabled\n") != std::string::npos, c.message);
		unsigned long u[3] = {7, 8, 10};
		if (c.disabled) {
			EXPECT_EQ(stack_depot_save(u, 3, GFP_KERNEL), 0u);
			EXPECT_EQ(stack_depot_save(t, 3, GFP_KERNEL), 0u);
		} else {
			EXPECT_NE(stack_depot_save(u, 3, GFP_KERNEL), 0u);
			EXPECT_EQ(stack_depot_save(t, 3, GFP_KERNEL), h);
		}
		unsigned long *e;
		EXPECT_EQ(stack_depot_fetch(0, &e), 0u);
	}
	// Disabled by the parameter, boot allocates no table and the depot stays off.
	char on[] = "on";
	EXPECT_EQ(disable_stack_depot(on), 0);
	EXPECT_EQ(stack_depot_init(), 0);
	EXPECT_EQ(stack_depot_save(t, 3, GFP_KERNEL), 0u);
	EXPECT_EQ(stack_depot_test_enable(true), 0);
}

TEST(stackdepot_alloc, failures_return_zero)
{
	fresh_depot d;
	unsigned long t[4] = {1, 2, 3, 4};
	{
		zorka_test::fail_allocations all(true);
		EXPECT_EQ(stack_depot_save(t, 4, GFP_KERNEL), 0u);
		EXPECT_EQ(stack_depot_save(t, 4, GFP_ATOMIC), 0u);
	}
	EXPECT_EQ(stack_depot_test_slabs(), 0u);
	{
		zorka_test::fail_allocations atomic_only;
		EXPECT_EQ(stack_depot_save(t, 4, GFP_ATOMIC), 0u);
		EXPECT_NE(stack_depot_save(t, 4, GFP_KERNEL), 0u);
	}
	// Without allocation, only the memory already there is used.
	stack_depot_test_reset();
	EXPECT_EQ(__stack_depot_save(t, 4, GFP_KERNEL, false), 0u);
	depot_stack_handle_t h = stack_depot_save(t, 4, GFP_KERNEL);
	EXPECT_NE(h, 0u);
	unsigned long u[4] = {1, 2, 3, 5};
	depot_stack_handle_t hu = __stack_depot_save(u, 4, GFP_KERNEL, false);
	EXPECT_NE(hu, 0u);
	EXPECT_EQ(__stack_depot_save(t, 4, GFP_KERNEL, false), h);
	// A failed allocation after a spare exists does not matter.
	{
		zorka_test::fail_allocations all(true);
		unsigned long v[4] = {9, 9, 9, 9};
		EXPECT_NE(stack_depot_save(v, 4, GFP_KERNEL), 0u);
	}
}

TEST(stackdepot_fetch, bad_handles)
{
	fresh_depot d;
	unsigned long t[4] = {1, 2, 3, 4};
	depot_stack_handle_t h = stack_depot_save(t, 4, GFP_KERNEL);
	ASSERT_EQ(h, 0x80000000u);
	unsigned long *e;
	{
		zorka_test::expect_warnings w;
		zorka_test::klog_clear();
		EXPECT_EQ(stack_depot_fetch(0x80000005u, &e), 0u);
		EXPECT_EQ(w.count(), 1);
		EXPECT_NE(zorka_test::klog().find("slab index 5 out of bounds (0) for stack id 80000005\n"),
			  std::string::npos);
	}
	struct {
		depot_stack_handle_t h;
	} forged[] = {
		{0x00000000u | (1u << 21)},		// no valid bit
		{0x80000000u | (2u << 21)},		// not a record start
		{0x80000000u | (1023u << 21)},		// header past the slab end
		{0x00000000u},
	};
	for (auto &f : forged) {
		e = (unsigned long *)&t;
		EXPECT_EQ(stack_depot_fetch(f.h, &e), 0u) << std::hex << f.h;
		EXPECT_EQ(e, nullptr);
	}
	EXPECT_EQ(stack_depot_fetch(h, &e), 4u);
}

TEST(stackdepot_capacity, limit_warns_once)
{
	fresh_depot d;
	// Whole-slab records: one slab per trace.
	std::vector<unsigned long> t(DEPOT_MAX_ENTRIES);
	auto fill = [&](unsigned long seed) {
		for (unsigned i = 0; i < t.size(); i++)
			t[i] = seed * 0x100000 + i;
	};
	depot_stack_handle_t last = 0;
	for (unsigned s = 0; s < 8191; s++) {
		fill(s + 1);
		last = stack_depot_save(t.data(), (unsigned)t.size(), GFP_KERNEL);
		ASSERT_NE(last, 0u) << s;
		ASSERT_EQ(depot_handle_slab(last), s);
	}
	EXPECT_EQ(depot_handle_slab(last), 8190u);
	zorka_test::expect_warnings w;
	zorka_test::klog_clear();
	for (unsigned s = 0; s < 3; s++) {
		fill(100000 + s);
		EXPECT_EQ(stack_depot_save(t.data(), (unsigned)t.size(), GFP_KERNEL), 0u);
	}
	// A small trace does not fit either: the last slab is full.
	unsigned long small[2] = {5, 6};
	EXPECT_EQ(stack_depot_save(small, 2, GFP_KERNEL), 0u);
	EXPECT_EQ(w.count(), 1);
	EXPECT_NE(zorka_test::klog().find("Stack depot reached limit capacity"), std::string::npos);
	// Stored traces are still found and fetched.
	fill(1);
	EXPECT_EQ(stack_depot_save(t.data(), (unsigned)t.size(), GFP_KERNEL), 0x80000000u);
	unsigned long *e;
	EXPECT_EQ(stack_depot_fetch(last, &e), DEPOT_MAX_ENTRIES);
	EXPECT_LE(stack_depot_test_slabs(), 8192u);
}
