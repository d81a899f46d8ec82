// Scheduling domains, groups, root domains and perf domains: the CPU
// hierarchy the load balancer walks, built from the topology levels.
#pragma once

#include <zorka/atomic.h>
#include <zorka/cpumask.h>
#include <zorka/rcupdate.h>
#include <zorka/types.h>

namespace zorka {

struct rq;

// Domain flags.
constexpr int SD_BALANCE_NEWIDLE = 0x0001;
constexpr int SD_BALANCE_EXEC = 0x0002;
constexpr int SD_BALANCE_FORK = 0x0004;
constexpr int SD_BALANCE_WAKE = 0x0008;
constexpr int SD_WAKE_AFFINE = 0x0010;
constexpr int SD_ASYM_CPUCAPACITY = 0x0020;
constexpr int SD_ASYM_CPUCAPACITY_FULL = 0x0040;
constexpr int SD_SHARE_CPUCAPACITY = 0x0080;
constexpr int SD_SHARE_PKG_RESOURCES = 0x0100;
constexpr int SD_SERIALIZE = 0x0200;
constexpr int SD_ASYM_PACKING = 0x0400;
constexpr int SD_PREFER_SIBLING = 0x0800;
constexpr int SD_OVERLAP = 0x1000;
constexpr int SD_NUMA = 0x2000;
constexpr int SD_NR_FLAGS = 14;

// What each flag means for the hierarchy checks and degeneration.
constexpr unsigned int FLAG_SHARED_WITH_CHILD = 0x1;
constexpr unsigned int FLAG_SHARED_WITH_PARENT = 0x2;
constexpr unsigned int FLAG_NEEDS_GROUPS = 0x4;

struct sd_flag_debug {
	unsigned int meta_flags;
	const char *name;
};
constexpr int SD_DEGENERATE_GROUPS_MASK = 0x3FEF;

inline constexpr sd_flag_debug sd_flag_table[SD_NR_FLAGS] = {
	{FLAG_SHARED_WITH_CHILD | FLAG_NEEDS_GROUPS, "SD_BALANCE_NEWIDLE"},
	{FLAG_SHARED_WITH_CHILD | FLAG_NEEDS_GROUPS, "SD_BALANCE_EXEC"},
	{FLAG_SHARED_WITH_CHILD | FLAG_NEEDS_GROUPS, "SD_BALANCE_FORK"},
	{FLAG_SHARED_WITH_CHILD | FLAG_NEEDS_GROUPS, "SD_BALANCE_WAKE"},
	{FLAG_SHARED_WITH_CHILD, "SD_WAKE_AFFINE"},
	{FLAG_SHARED_WITH_PARENT | FLAG_NEEDS_GROUPS, "SD_ASYM_CPUCAPACITY"},
	{FLAG_SHARED_WITH_PARENT | FLAG_NEEDS_GROUPS, "SD_ASYM_CPUCAPACITY_FULL"},
	{FLAG_SHARED_WITH_CHILD | FLAG_NEEDS_GROUPS, "SD_SHARE_CPUCAPACITY"},
	{FLAG_SHARED_WITH_CHILD | FLAG_NEEDS_GROUPS, "SD_SHARE_PKG_RESOURCES"},
	{FLAG_SHARED_WITH_PARENT | FLAG_NEEDS_GROUPS, "SD_SERIALIZE"},
	{FLAG_SHARED_WITH_CHILD | FLAG_NEEDS_GROUPS, "SD_ASYM_PACKING"},
	{FLAG_NEEDS_GROUPS, "SD_PREFER_SIBLING"},
	{FLAG_SHARED_WITH_PARENT | FLAG_NEEDS_GROUPS, "SD_OVERLAP"},
	{FLAG_SHARED_WITH_PARENT | FLAG_NEEDS_GROUPS, "SD_NUMA"},
};

static_assert([] {
	int mask = 0;
	for (int i = 0; i < SD_NR_FLAGS; i++)
		if (sd_flag_table[i].meta_flags & FLAG_NEEDS_GROUPS)
			mask |= 1 << i;
	return mask;
}() == SD_DEGENERATE_GROUPS_MASK);

// The only flags a topology level may contribute.
constexpr int TOPOLOGY_SD_FLAGS = 0x2580;
constexpr int SDTL_OVERLAP = 0x1;

struct sched_domain_shared {
	atomic_t ref;
	atomic_t nr_busy_cpus;
	int has_idle_cores;
	u64 velmora_vendor_data1;
};

struct sched_group_capacity {
	atomic_t ref;
	unsigned long capacity;
	unsigned long min_capacity;
	unsigned long max_capacity;
	unsigned long next_update;
	int imbalance;
	int id;
	cpumask cpumask; // balance mask
};

struct sched_group {
	sched_group *next;
	atomic_t ref;
	unsigned int group_weight;
	sched_group_capacity *sgc;
	int asym_prefer_cpu;
	cpumask cpumask;
};

inline cpumask *sched_group_span(sched_group *sg) { return &sg->cpumask; }
inline cpumask *group_balance_mask(sched_group *sg) { return &sg->sgc->cpumask; }
unsigned int group_balance_cpu(sched_group *sg);

struct sd_data;

struct sched_domain {
	sched_domain *parent;
	sched_domain *child;
	sched_group *groups;
	unsigned long min_interval;
	unsigned long max_interval;
	unsigned int busy_factor;
	unsigned int imbalance_pct;
	unsigned int cache_nice_tries;
	int nohz_idle;
	int flags;
	int level;
	unsigned long last_balance;
	unsigned int balance_interval;
	unsigned int nr_balance_failed;
	u64 max_newidle_lb_cost;
	unsigned long next_decay_max_lb_cost;
	u64 avg_scan_cost;
	// Statistics, by cpu_idle_type.
	unsigned int lb_count[3];
	unsigned int lb_failed[3];
	unsigned int lb_balanced[3];
	unsigned int lb_imbalance[3];
	unsigned int lb_gained[3];
	unsigned int lb_hot_gained[3];
	unsigned int lb_nobusyg[3];
	unsigned int lb_nobusyq[3];
	unsigned int alb_count;
	unsigned int alb_failed;
	unsigned int alb_pushed;
	unsigned int sbe_count;
	unsigned int sbe_balanced;
	unsigned int sbe_pushed;
	unsigned int sbf_count;
	unsigned int sbf_balanced;
	unsigned int sbf_pushed;
	unsigned int ttwu_wake_remote;
	unsigned int ttwu_move_affine;
	unsigned int ttwu_move_balance;
	const char *name;
	union {
		sd_data *private_data;
		rcu_head rcu;
	};
	sched_domain_shared *shared;
	unsigned int span_weight;
	u64 velmora_kabi_reserved1;
	u64 velmora_kabi_reserved2;
	cpumask span;
};

inline cpumask *sched_domain_span(sched_domain *sd) { return &sd->span; }

// Walks a CPU's domains from its base up.
#define for_each_domain(cpu, __sd)                                                        \
	for (__sd = (::zorka::sched_domain *)__atomic_load_n(&cpu_rq(cpu)->sd, __ATOMIC_ACQUIRE); \
	     __sd; __sd = __sd->parent)

// Per level, while building: each CPU's objects of that level.
struct sd_data {
	sched_domain **sd;
	sched_domain_shared **sds;
	sched_group **sg;
	sched_group_capacity **sgc;
};

using sched_domain_mask_f = const cpumask *(*)(int cpu);
using sched_domain_flags_f = int (*)();

struct sched_domain_topology_level {
	sched_domain_mask_f mask;
	sched_domain_flags_f sd_flags;
	int flags;
	int numa_level;
	sd_data data;
	const char *name;
};

struct sched_domain_attr {
	int relax_domain_level;
};

// The energy model's performance domain, as far as the scheduler reads it.
struct em_perf_domain;

struct perf_domain {
	em_perf_domain *em_pd;
	perf_domain *next;
	rcu_head rcu;
};

// One exclusive partition of the CPUs. The real-time and deadline state
// (overload masks, bandwidth, priority maps, push work) joins this record
// with those classes.
struct root_domain {
	atomic_t refcount;
	atomic_t rto_count;
	rcu_head rcu;
	cpumask span;
	cpumask online;
	int overload;
	int overutilized;
	cpumask dlo_mask;
	atomic_t dlo_count;
	u64 visit_gen;
	int rto_cpu;
	unsigned long max_cpu_capacity;
	perf_domain *pd;
	u64 velmora_vendor_data1[4];
	u64 velmora_kabi_reserved1[4];
};

extern root_domain default_root_domain;
extern int default_relax_level;
extern int domains_verbose;
extern int sched_max_domain_level;

void init_defrootdomain();
void rq_attach_root(rq *rq, root_domain *rd);
void sched_get_rd(root_domain *rd);
void sched_put_rd(root_domain *rd);

cpumask *alloc_sched_domains(unsigned int ndoms);
void free_sched_domains(cpumask *doms, unsigned int ndoms);
void partition_sched_domains(int ndoms_new, cpumask *doms_new, sched_domain_attr *dattr_new);
void partition_sched_domains_locked(int ndoms_new, cpumask *doms_new, sched_domain_attr *dattr_new);
int sched_init_domains(const cpumask *cpu_map);

void set_sched_topology(sched_domain_topology_level *tl);
int cpu_core_flags();
const cpumask *cpu_cpu_mask(int cpu);

// Per-CPU lookups published with each attach.
sched_domain *cpu_llc_domain(int cpu);
int cpu_llc_size(int cpu);
int cpu_llc_id(int cpu);
sched_domain_shared *cpu_llc_shared(int cpu);
sched_domain *cpu_asym_packing_domain(int cpu);
sched_domain *cpu_asym_capacity_domain(int cpu);

// Checks a CPU's domain chain (printing it too with `print`, as the attach
// does with domains_verbose); returns the number of errors found.
int sched_domain_debug(sched_domain *sd, int cpu, bool print);

// A run queue joins (leaves) its root domain's online CPUs and tells
// every class; rq->rd must be set.
void set_rq_online(rq *rq);
void set_rq_offline(rq *rq);

} // namespace zorka
