// Error sequences, bucket locks and generic radix trees: the shared cases,
// the warnings, and radix trees against a std::map.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_test.h"

#include "errseq_cases.h"

using namespace zorka;

TEST(errseq_warn, rejects_values_that_are_not_errors)
{
	errseq_t eseq = 0x2005;
	for (int bad : {0, -5000, 5, -4096}) {
		zorka_test::expect_warnings w;
		zorka_test::klog_clear();
		EXPECT_EQ(errseq_set(&eseq, bad), 0x2005u);
		EXPECT_EQ(eseq, 0x2005u);
		EXPECT_EQ(w.count(), 1);
		EXPECT_NE(zorka_test::klog().find("err = " + std::to_string(bad) + "\n"), std::string::npos);
	}
	EXPECT_EQ(errseq_set(&eseq, -4095), 0x2005u);
	EXPECT_EQ(eseq, 0x2fffu);
}

TEST(bucket_locks_smp, two_per_cpu_on_eight_cpus)
{
	for (unsigned int c = 1; c < 8; c++)
		set_cpu_possible(c, true);
	spinlock_t *locks;
	unsigned int mask;
	EXPECT_EQ(alloc_bucket_spinlocks(&locks, &mask, 1024, 2, GFP_KERNEL), 0);
	EXPECT_EQ(mask, 15u);
	spin_lock(&locks[15]); // the whole array is there
	spin_unlock(&locks[15]);
	free_bucket_spinlocks(locks);
	// At most 64 CPUs count; 32 here is under the cap.
	for (unsigned int c = 8; c < NR_CPUS; c++)
		set_cpu_possible(c, true);
	EXPECT_EQ(alloc_bucket_spinlocks(&locks, &mask, 1024, 4, GFP_KERNEL), 0);
	EXPECT_EQ(mask, 127u);
	free_bucket_spinlocks(locks);
	for (unsigned int c = 1; c < NR_CPUS; c++)
		set_cpu_possible(c, false);
}

namespace {

unsigned long test_seed()
{
	const char *s = getenv("ZORKA_TEST_SEED");
	return s ? strtoul(s, nullptr, 0) : 20240601;
}

struct odd {
	u64 a, b, c; // 24 bytes: 170 to a page, with a tail left over
};

} // namespace

TEST(genradix_random, matches_a_map)
{
	SCOPED_TRACE("ZORKA_TEST_SEED=" + std::to_string(test_seed()));
	std::mt19937_64 rng(test_seed());
	for (int round = 0; round < 20; round++) {
		GENRADIX(odd) r;
		genradix_init(&r);
		std::map<size_t, u64> ref;
		// Clustered and scattered indices, up to 2^32 objects.
		size_t span = (size_t)1 << (rng() % 33);
		for (int i = 0; i < 300; i++) {
			size_t idx = rng() % span;
			if (rng() % 2) {
				odd *p = genradix_ptr_alloc(&r, idx, GFP_KERNEL);
				ASSERT_NE(p, nullptr);
				ASSERT_EQ((unsigned long)p % 4096 + sizeof(odd) <= 4096, true);
				u64 v = rng() | 1;
				p->a = v;
				p->c = ~v;
				ref[idx] = v;
			} else {
				odd *p = genradix_ptr(&r, idx);
				if (ref.count(idx)) {
					ASSERT_NE(p, nullptr);
					EXPECT_EQ(p->a, ref[idx]);
					EXPECT_EQ(p->c, ~ref[idx]);
				} else if (p) {
					EXPECT_EQ(p->a, 0u); // an untouched object of an allocated page
				}
			}
		}
		// The walk visits every allocated page's objects in index order.
		genradix_iter iter;
		odd *p;
		size_t last = 0, visited = 0;
		bool first = true;
		genradix_for_each(&r, iter, p) {
			ASSERT_EQ(p, genradix_ptr(&r, iter.pos));
			if (!first)
				ASSERT_GT(iter.pos, last);
			first = false;
			last = iter.pos;
			auto it = ref.find(iter.pos);
			if (it != ref.end()) {
				EXPECT_EQ(p->a, it->second);
				visited++;
			} else {
				EXPECT_EQ(p->a, 0u);
			}
			if (visited == ref.size() && iter.pos > ref.rbegin()->first)
				break;
		}
		EXPECT_EQ(visited, ref.size());
		genradix_free(&r); // leaks show under ASan
	}
}

TEST(genradix_threads, racing_allocations_agree)
{
	GENRADIX(u64) r;
	genradix_init(&r);
	constexpr int THREADS = 4;
	std::vector<std::vector<u64 *>> got(THREADS);
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; t++)
		threads.emplace_back([&, t] {
			for (size_t i = 0; i < 2000; i++)
				got[t].push_back(genradix_ptr_alloc(&r, i * 4099, GFP_KERNEL));
		});
	for (auto &t : threads)
		t.join();
	for (size_t i = 0; i < 2000; i++) {
		ASSERT_NE(got[0][i], nullptr);
		for (int t = 1; t < THREADS; t++)
			ASSERT_EQ(got[t][i], got[0][i]) << i;
		EXPECT_EQ(genradix_ptr(&r, i * 4099), got[0][i]);
	}
	genradix_free(&r); // the losers' pages were freed: ASan checks
}
