// Per-CPU counters, floating proportions and per-CPU references: the
// shared cases, and the same objects used from several CPUs.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include <zorka/cpuhotplug.h>
#include <zorka/sched.h>
#include <zorka/smpboot.h>
#include <zorka/errno.h>
#include <zorka/percpu_embed.h>

#include "percpu_cases.h"

using namespace zorka;

namespace {

// Every CPU a test makes possible has its own copy of per-CPU data.
[[maybe_unused]] const bool per_cpu_units = (zorka_test::setup_host_per_cpu_areas(), true);

// CPUs 0..n-1 possible and online for the scope of a test.
class cpus_up {
public:
	explicit cpus_up(unsigned int n) : n_(n)
	{
		for (unsigned int c = 1; c < n; c++) {
			set_cpu_possible(c, true);
			set_cpu_online(c, true);
		}
	}
	~cpus_up()
	{
		for (unsigned int c = 1; c < n_; c++) {
			set_cpu_online(c, false);
			set_cpu_possible(c, false);
		}
		host_cpu_id = 0;
	}

private:
	unsigned int n_;
};

} // namespace

TEST(percpu_counter_smp, concurrent_adds_sum_exactly)
{
	uint64_t seed = zorka_test_seed(0x70637075);
	ZORKA_SEED_TRACE(seed);
	constexpr unsigned int CPUS = 8;
	cpus_up up(CPUS);
	percpu_counter c;
	ASSERT_EQ(percpu_counter_init(&c, 1000, GFP_KERNEL), 0);
	std::vector<std::thread> threads;
	std::vector<long> totals(CPUS);
	for (unsigned int cpu = 0; cpu < CPUS; cpu++)
		threads.emplace_back([&, cpu] {
			host_cpu_id = cpu;
			std::mt19937_64 rng(seed + cpu);
			long total = 0;
			for (int i = 0; i < 20000; i++) {
				s64 v = (s64)(rng() % 41) - 20;
				percpu_counter_add_batch(&c, v, 32);
				total += v;
				// Each delta stays below the batch.
				s32 d = __atomic_load_n(per_cpu_ptr(c.counters, cpu), __ATOMIC_RELAXED);
				ASSERT_LT(d < 0 ? -d : d, 32);
			}
			totals[cpu] = total;
		});
	for (auto &t : threads)
		t.join();
	long expect = 1000;
	for (long t : totals)
		expect += t;
	EXPECT_EQ(percpu_counter_sum(&c), expect);
	s64 approx = percpu_counter_read(&c);
	EXPECT_LE(approx > expect ? approx - expect : expect - approx, 32 * (s64)CPUS);
	EXPECT_EQ(__percpu_counter_compare(&c, expect, 32), 0);
	percpu_counter_destroy(&c);
}

// Fake CPUs walk the controlling CPU's hotplug steps only (up to the
// prepare range); any task will do as their idle task.
task_struct *zorka::idle_thread_get(unsigned int)
{
	static task_struct idle{};
	return &idle;
}

TEST(percpu_counter_smp, hotplug_batch_and_fold)
{
	cpus_up up(20);
	boot_cpu_hotplug_init();
	for (unsigned int cpu = 1; cpu < 20; cpu++) {
		set_cpu_present(cpu, true);
		ASSERT_EQ(cpu_up(cpu, CPUHP_BP_PREPARE_DYN_END), 0);
	}
	// A CPU leaves the online mask before its dead steps run.
	auto take_down = [](unsigned int cpu) {
		set_cpu_online(cpu, false);
		EXPECT_EQ(remove_cpu(cpu), 0);
		set_cpu_present(cpu, false);
	};
	ASSERT_EQ(percpu_counter_startup(), 0); // computes the batch at once
	EXPECT_EQ(percpu_counter_batch, 40);

	percpu_counter c;
	ASSERT_EQ(percpu_counter_init(&c, 0, GFP_KERNEL), 0);
	host_cpu_id = 5;
	percpu_counter_add(&c, 7);
	host_cpu_id = 0;
	EXPECT_EQ(percpu_counter_read(&c), 0);
	EXPECT_EQ(percpu_counter_sum(&c), 7);

	take_down(5);
	EXPECT_EQ(percpu_counter_batch, 38);
	EXPECT_EQ(percpu_counter_read(&c), 7);
	EXPECT_EQ(*per_cpu_ptr(c.counters, 5), 0);
	EXPECT_EQ(percpu_counter_sum(&c), 7);
	for (unsigned int cpu = 19; cpu > 5; cpu--)
		take_down(cpu);
	EXPECT_EQ(percpu_counter_batch, 32); // 5 online: the floor
	percpu_counter_destroy(&c);
	for (unsigned int cpu = 1; cpu < 5; cpu++)
		set_cpu_present(cpu, false);
}

// ---- floating proportions against an eagerly decayed reference ----

TEST(fprop_model, matches_eager_halving)
{
	uint64_t seed = zorka_test_seed(0x66707270);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	constexpr unsigned int CPUS = 4;
	cpus_up up(CPUS);

	fprop_global p;
	ASSERT_EQ(fprop_global_init(&p, GFP_KERNEL), 0);
	constexpr int SINGLES = 3, PERCPUS = 2;
	fprop_local_single single[SINGLES];
	fprop_local_percpu percpu[PERCPUS];
	for (auto &s : single)
		fprop_local_init_single(&s);
	for (auto &l : percpu)
		ASSERT_EQ(fprop_local_init_percpu(&l, GFP_KERNEL), 0);

	// Lazy catch-up by d halvings equals d eager halvings (floors compose).
	unsigned long long global_ref = 1;
	unsigned long long ref[SINGLES + PERCPUS] = {};
	for (int step = 0; step < 4000; step++) {
		host_cpu_id = (unsigned int)(rng() % CPUS);
		unsigned int r = (unsigned int)(rng() % 100);
		if (r < 2) {
			int periods = rng() % 8 == 0 ? 64 + (int)(rng() % 4) : 1 + (int)(rng() % 3);
			bool aged = fprop_new_period(&p, periods);
			EXPECT_EQ(aged, global_ref > 1);
			if (aged) {
				global_ref = periods < 64 ? global_ref >> periods : 0;
				for (auto &v : ref)
					v = periods < 64 ? v >> periods : 0;
			}
		} else if (r < 60) {
			int s = (int)(rng() % SINGLES);
			__fprop_inc_single(&p, &single[s]);
			ref[s]++;
			global_ref++;
		} else if (r < 90) {
			int s = (int)(rng() % PERCPUS);
			__fprop_inc_percpu(&p, &percpu[s]);
			ref[SINGLES + s]++;
			global_ref++;
		} else {
			unsigned long num, den;
			int s = (int)(rng() % (SINGLES + PERCPUS));
			if (s < SINGLES) {
				fprop_fraction_single(&p, &single[s], &num, &den);
				EXPECT_EQ(num, ref[s]);
			} else {
				fprop_fraction_percpu(&p, &percpu[s - SINGLES], &num, &den);
				// Small counts decay on their exact sum, so they stay exact.
				ASSERT_LT(ref[s], (unsigned long long)nr_cpu_ids * PROP_BATCH);
				EXPECT_EQ((unsigned long long)percpu_counter_sum(&percpu[s - SINGLES].events), ref[s]);
			}
			EXPECT_GE(den, num);
			EXPECT_GE(den, 1ul);
			// The global read is approximate by at most the deltas.
			long long slack = (long long)percpu_counter_batch * CPUS;
			long long gap = (long long)den - (long long)global_ref;
			if (den > num && num)
				EXPECT_LE(gap < 0 ? -gap : gap, slack);
		}
		ASSERT_EQ((unsigned long long)percpu_counter_sum(&p.events), global_ref);
	}
	for (auto &l : percpu)
		fprop_local_destroy_percpu(&l);
	fprop_global_destroy(&p);
}

// ---- per-CPU references across CPUs ----

using percpu_cases::probe_confirm;
using percpu_cases::probe_release;
using percpu_cases::ref_probe;

TEST(percpu_ref_smp, counts_sum_across_cpus)
{
	cpus_up up(4);
	ref_probe p = {};
	ASSERT_EQ(percpu_ref_init(&p.ref, probe_release, 0, GFP_KERNEL), 0);
	host_cpu_id = 1;
	percpu_ref_get_many(&p.ref, 5);
	host_cpu_id = 2;
	percpu_ref_put_many(&p.ref, 3); // this CPU's counter wraps below 0
	host_cpu_id = 3;
	percpu_ref_drop(&p.ref);
	host_cpu_id = 0;
	unsigned long *pc = (unsigned long *)p.ref.percpu_count_ptr;
	EXPECT_EQ(*per_cpu_ptr(pc, 1), 5ul);
	EXPECT_EQ(*per_cpu_ptr(pc, 2), (unsigned long)-3);
	EXPECT_FALSE(percpu_ref_is_zero(&p.ref)); // per-CPU mode: never zero

	percpu_ref_kill_and_confirm(&p.ref, probe_confirm);
	rcu_barrier();
	// 1 initial + 5 - 3 - 1, less the initial reference the kill dropped.
	EXPECT_EQ(atomic_long_read(&p.ref.data->count), 1);
	EXPECT_EQ(p.released, 0);
	host_cpu_id = 2;
	percpu_ref_drop(&p.ref);
	EXPECT_EQ(p.released, 1);
	EXPECT_EQ(p.confirmed, 1);
	percpu_ref_exit(&p.ref);
}

TEST(percpu_ref_warn, second_kill_warns_and_keeps_the_count)
{
	ref_probe p = {};
	ASSERT_EQ(percpu_ref_init(&p.ref, probe_release, 0, GFP_KERNEL), 0);
	percpu_ref_get(&p.ref); // the caller's own reference
	percpu_ref_kill_plain(&p.ref);
	{
		zorka_test::expect_warnings w;
		zorka_test::klog_clear();
		percpu_ref_kill_plain(&p.ref);
		EXPECT_EQ(w.count(), 1);
		EXPECT_NE(zorka_test::klog().find("percpu_ref_kill_and_confirm called more than once on "),
			  std::string::npos);
	}
	rcu_barrier();
	// The second kill took nothing: the caller's reference still holds.
	EXPECT_EQ(atomic_long_read(&p.ref.data->count), 1);
	EXPECT_EQ(p.released, 0);
	percpu_ref_drop(&p.ref);
	EXPECT_EQ(p.released, 1);
	percpu_ref_exit(&p.ref);
}

TEST(percpu_ref_warn, underflow_is_reported_after_the_fold)
{
	ref_probe p = {};
	ASSERT_EQ(percpu_ref_init(&p.ref, probe_release, 0, GFP_KERNEL), 0);
	percpu_ref_drop(&p.ref); // one put too many, unnoticed in per-CPU mode
	percpu_ref_kill_plain(&p.ref);
	zorka_test::expect_warnings w;
	zorka_test::klog_clear();
	rcu_barrier();
	EXPECT_EQ(w.count(), 1);
	EXPECT_NE(zorka_test::klog().find("<= 0 (0) after switching to atomic"), std::string::npos);
	EXPECT_NE(zorka_test::klog().find("percpu_ref_switch_to_atomic_rcu: "
					  "percpu_ref_switch_to_atomic_rcu(): percpu_ref underflow"),
		  std::string::npos);
	EXPECT_EQ(p.released, 0);
	percpu_ref_exit(&p.ref);
}

TEST(percpu_ref_alloc, init_failure_leaves_nothing)
{
	ref_probe p = {};
	size_t free_before = pcpu_dyn_free_bytes();
	zorka_test::fail_allocations fail(true);
	EXPECT_EQ(percpu_ref_init(&p.ref, probe_release, 0, GFP_KERNEL), -ENOMEM);
	// The per-CPU area is not taken from kmalloc: it must have been given back.
	EXPECT_EQ(pcpu_dyn_free_bytes(), free_before);
}

// ---- the dynamic per-CPU allocator over the first chunk ----

DEFINE_PER_CPU(long, percpu_test_static);

TEST(percpu_alloc, static_and_dynamic_copies_are_each_cpus_own)
{
	cpus_up up(4);
	long *dyn = alloc_percpu(long);
	ASSERT_NE(dyn, nullptr);
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		EXPECT_EQ(*per_cpu_ptr(dyn, cpu), 0); // zeroed on every CPU
		*per_cpu_ptr(dyn, cpu) = 100 + cpu;
		per_cpu(percpu_test_static, cpu) = 200 + cpu;
	}
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		host_cpu_id = cpu;
		EXPECT_EQ(this_cpu_read(*dyn), (long)(100 + cpu));
		EXPECT_EQ(this_cpu_read(percpu_test_static), (long)(200 + cpu));
		EXPECT_EQ(this_cpu_read(cpu_number), (int)cpu);
		// Both kinds are one offset away from their address, in the CPU's unit.
		EXPECT_EQ((unsigned long)this_cpu_ptr(dyn) - (unsigned long)dyn, per_cpu_offset(cpu));
		EXPECT_EQ((unsigned long)this_cpu_ptr(&percpu_test_static) - (unsigned long)&percpu_test_static,
			  per_cpu_offset(cpu));
		char *unit = (char *)pcpu_base_addr + pcpu_unit_offsets[cpu];
		EXPECT_GE((char *)this_cpu_ptr(dyn), unit + pcpu_first_dyn_offset);
		EXPECT_LE((char *)(this_cpu_ptr(dyn) + 1), unit + pcpu_first_dyn_offset + pcpu_first_dyn_size);
	}
	host_cpu_id = 0;
	EXPECT_NE(per_cpu_offset(1), per_cpu_offset(0));
	free_percpu(dyn);
}

TEST(percpu_alloc, alignment_first_fit_and_exhaustion)
{
	size_t free0 = pcpu_dyn_free_bytes();
	ASSERT_GT(free0, 4096ul);
	char *a = (char *)__alloc_percpu(3, 1);
	char *b = (char *)__alloc_percpu(64, 64);
	char *c = (char *)__alloc_percpu(8, 8);
	ASSERT_TRUE(a && b && c);
	EXPECT_EQ((unsigned long)b % 64, 0ul);
	EXPECT_EQ((unsigned long)per_cpu_ptr(b, 3) % 64, 0ul);
	EXPECT_EQ((unsigned long)c % 8, 0ul);
	EXPECT_LT(a, b);
	{
		// Illegal requests warn and fail; an alignment below 4 becomes 4.
		zorka_test::expect_warnings w;
		EXPECT_EQ(__alloc_percpu(8, 12), nullptr);    // not a power of two
		EXPECT_EQ(__alloc_percpu(0, 8), nullptr);
		EXPECT_EQ(__alloc_percpu(8, 8192), nullptr);  // beyond a page
		EXPECT_EQ(__alloc_percpu(32772, 4), nullptr); // beyond 32 KiB
		EXPECT_EQ(w.count(), 4);
		void *tiny = __alloc_percpu(1, 1);
		EXPECT_EQ((unsigned long)tiny % 4, 0ul);
		free_percpu(tiny);
	}
	// A freed area is found first again.
	free_percpu(a);
	char *a2 = (char *)__alloc_percpu(4, 4);
	EXPECT_EQ(a2, a);
	// Fill the area, then nothing more fits; freeing makes room.
	std::vector<void *> all;
	for (void *p; (p = __alloc_percpu(256, 8));)
		all.push_back(p);
	EXPECT_LT(pcpu_dyn_free_bytes(), 256ul);
	EXPECT_EQ(__alloc_percpu(256, 8), nullptr);
	free_percpu(all.back());
	all.pop_back();
	EXPECT_NE(all.emplace_back(__alloc_percpu(256, 8)), nullptr);
	for (void *p : all)
		free_percpu(p);
	free_percpu(a2);
	free_percpu(b);
	free_percpu(c);
	EXPECT_EQ(pcpu_dyn_free_bytes(), free0);
	{
		zorka_test::expect_warnings w;
		free_percpu(b); // already free
		EXPECT_EQ(w.count(), 1);
	}
	EXPECT_EQ(pcpu_dyn_free_bytes(), free0);
}
