// Scheduling domains built over every possible CPU of the machine (the
// virt machine is one cluster), checked level by level, then torn down
// again to the active CPUs.
#include <zorka/ktest.h>
#include <zorka/slab.h>
#include <zorka/topology.h>

#include "../fair_balance.h"
#include "../sched.h"
#include "../topology.h"

using namespace zorka;

namespace {

void partition_possible()
{
	cpumask *doms = alloc_sched_domains(1);
	BUG_ON(!doms);
	cpumask_copy(&doms[0], cpu_possible_mask);
	partition_sched_domains(1, doms, nullptr);
}

// Back to the boot partition of the active CPUs.
void partition_active()
{
	partition_sched_domains(1, nullptr, nullptr);
}

int count_groups(sched_domain *sd)
{
	int n = 0;
	sched_group *sg = sd->groups;
	do {
		n++;
		sg = sg->next;
	} while (sg != sd->groups && n < 64);
	return n;
}

// One cluster: the MC span is already the whole map, so no DIE level is
// built; single-CPU groups, each CPU's own first.
void check_one_cluster(ktest *kt)
{
	unsigned int n = num_possible_cpus();
	KT_EXPECT_GE(n, 2u);
	partition_possible();

	root_domain *rd = cpu_rq(0)->rd;
	KT_EXPECT_TRUE(rd != &default_root_domain);
	KT_EXPECT_TRUE(cpumask_equal(&rd->span, cpu_possible_mask));
	KT_EXPECT_EQ(rd->max_cpu_capacity, 1024ul);

	int cpu;
	for_each_cpu(cpu, cpu_possible_mask) {
		rq *rq = cpu_rq(cpu);
		sched_domain *sd = rq->sd;
		KT_EXPECT_TRUE(sd != nullptr);
		if (!sd)
			continue;
		KT_EXPECT_PTR_EQ(rq->rd, rd);
		KT_EXPECT_STREQ(sd->name, "MC");
		KT_EXPECT_EQ(sd->flags, 0x0917);
		KT_EXPECT_EQ(sd->level, 0);
		KT_EXPECT_TRUE(sd->parent == nullptr && sd->child == nullptr);
		KT_EXPECT_EQ(sd->imbalance_pct, 117u);
		KT_EXPECT_EQ(sd->cache_nice_tries, 1u);
		KT_EXPECT_EQ(sd->min_interval, (unsigned long)n);
		KT_EXPECT_EQ(sd->max_interval, 2ul * n);
		KT_EXPECT_EQ(sd->busy_factor, 16u);
		KT_EXPECT_EQ(sd->span_weight, n);
		KT_EXPECT_TRUE(cpumask_equal(sched_domain_span(sd), cpu_possible_mask));
		KT_EXPECT_EQ(count_groups(sd), (int)n);
		KT_EXPECT_EQ(cpumask_weight(sched_group_span(sd->groups)), 1u);
		KT_EXPECT_TRUE(cpumask_test_cpu((unsigned int)cpu, sched_group_span(sd->groups)));
		KT_EXPECT_EQ(sd->groups->group_weight, 1u);
		KT_EXPECT_EQ(sd->groups->sgc->capacity, 1024ul);
		KT_EXPECT_EQ(sched_domain_debug(sd, cpu, true), 0);

		KT_EXPECT_PTR_EQ(cpu_llc_domain(cpu), sd);
		KT_EXPECT_EQ(cpu_llc_size(cpu), (int)n);
		KT_EXPECT_EQ(cpu_llc_id(cpu), 0);
		KT_EXPECT_TRUE(cpu_llc_shared(cpu) != nullptr);
		KT_EXPECT_PTR_EQ(cpu_llc_shared(cpu), cpu_llc_shared(0));
		KT_EXPECT_TRUE(cpu_asym_capacity_domain(cpu) == nullptr);
	}
	// Every CPU's group of a CPU is the same object.
	KT_EXPECT_PTR_EQ(cpu_rq(0)->sd->groups->next, cpu_rq(1)->sd->groups);

	partition_active();
	for_each_cpu(cpu, cpu_possible_mask) {
		rq *rq = cpu_rq(cpu);
		if (cpu_active((unsigned int)cpu))
			continue;
		KT_EXPECT_TRUE(rq->sd == nullptr);
		KT_EXPECT_PTR_EQ(rq->rd, &default_root_domain);
		KT_EXPECT_EQ(cpu_llc_size(cpu), 1);
		KT_EXPECT_EQ(cpu_llc_id(cpu), cpu);
	}
	KT_EXPECT_FALSE(cpumask_test_cpu(0, &default_root_domain.span));
}

KTEST(sched_domains_smp4, one_cluster_is_one_mc_level)
{
	check_one_cluster(kt);
}

KTEST(sched_domains_smp4, an_identical_partition_is_kept)
{
	partition_possible();
	sched_domain *before = cpu_rq(1)->sd;
	root_domain *rd = cpu_rq(1)->rd;
	partition_possible();
	KT_EXPECT_PTR_EQ(cpu_rq(1)->sd, before);
	KT_EXPECT_PTR_EQ(cpu_rq(1)->rd, rd);

	// A different relax level is a different partition.
	cpumask *doms = alloc_sched_domains(1);
	BUG_ON(!doms);
	cpumask_copy(&doms[0], cpu_possible_mask);
	auto *attr = (sched_domain_attr *)kzalloc(sizeof(sched_domain_attr), GFP_KERNEL);
	BUG_ON(!attr);
	attr->relax_domain_level = 0;
	partition_sched_domains(1, doms, attr);
	KT_EXPECT_TRUE(cpu_rq(1)->rd != rd);
	// Level 0 is not above the request: it keeps its flags.
	KT_EXPECT_EQ(cpu_rq(1)->sd->flags, 0x0917);
	partition_active();
}

KTEST(sched_domains_smp4, mixed_capacities_are_asymmetric)
{
	// Two little and two big CPUs in the one cluster.
	for (unsigned int c = 0; c < 2; c++)
		topology_set_cpu_scale(c, 512);
	partition_possible();

	sched_domain *sd = cpu_rq(2)->sd;
	KT_EXPECT_TRUE(sd != nullptr);
	if (sd) {
		KT_EXPECT_EQ(sd->flags, 0x0917 | SD_ASYM_CPUCAPACITY | SD_ASYM_CPUCAPACITY_FULL);
		KT_EXPECT_PTR_EQ(cpu_asym_capacity_domain(2), sd);
		KT_EXPECT_EQ(sched_domain_debug(sd, 2, true), 0);
	}
	KT_EXPECT_EQ(cpu_rq(0)->cpu_capacity_orig, 512ul);
	KT_EXPECT_EQ(cpu_rq(0)->sd->groups->sgc->capacity, 512ul);
	KT_EXPECT_EQ(cpu_rq(0)->rd->max_cpu_capacity, 1024ul);

	for (unsigned int c = 0; c < 2; c++)
		topology_set_cpu_scale(c, 1024);
	partition_possible();
	KT_EXPECT_EQ(cpu_rq(2)->sd->flags, 0x0917);
	KT_EXPECT_TRUE(cpu_asym_capacity_domain(2) == nullptr);
	partition_active();
	// Built (then dropped as degenerate) over the boot CPU alone, its
	// domain still refreshed the capacity.
	KT_EXPECT_EQ(cpu_rq(0)->cpu_capacity_orig, 1024ul);
}

KTEST(sched_domains_smp8, one_cluster_is_one_mc_level)
{
	check_one_cluster(kt);
}

} // namespace
