// Scheduling domains: for every active CPU a chain of domains, one per
// topology level, each split into groups of the level below; the root
// domain of each exclusive partition; and the energy-aware switch.
#include <zorka/bug.h>
#include <zorka/init.h>
#include <zorka/kstrtox.h>
#include <zorka/mutex.h>
#include <zorka/printk.h>
#include <zorka/sched/isolation.h>
#include <zorka/slab.h>
#include <zorka/topology.h>

#include "fair_balance.h"
#include "sched.h"
#include "topology.h"

namespace zorka {

// A mask's arguments for "%*pbl".
#define mask_args(m) (int)nr_cpu_ids, cpumask_bits(m)

constinit root_domain default_root_domain = {};
constinit int default_relax_level = -1;
constinit int domains_verbose = 0;
constinit int sched_max_domain_level = 0;

namespace {

constinit DEFINE_MUTEX(domains_mutex);

constinit cpumask *current_partition = nullptr;
constinit int current_partition_count = 0;
constinit sched_domain_attr *current_partition_attrs = nullptr;
constinit cpumask fallback_partition = {};

constinit bool energy_aware_active = false;
constinit int energy_rebuild_pending = 0;
constinit int sysctl_sched_energy_aware = 1;
constinit atomic_t asym_capacity_present = ATOMIC_INIT(0);
constinit bool smp_topology_frozen = false;

// Published per CPU with each attach.
struct cpu_domain_cache {
	sched_domain *llc;
	int llc_size;
	int llc_id;
	sched_domain_shared *llc_shared;
	sched_domain *numa;
	sched_domain *asym_packing;
	sched_domain *asym_capacity;
};
constinit cpu_domain_cache domain_cache[NR_CPUS] = {};

int __init setup_relax_domain_level(char *str)
{
	int level;
	if (kstrtoint(str, 0, &level) == 0)
		default_relax_level = level;
	return 1;
}
__setup("relax_domain_level=", setup_relax_domain_level);

int __init sched_debug_setup(char *)
{
	domains_verbose = 1;
	return 1;
}
__setup("sched_verbose", sched_debug_setup);

const cpumask *cpu_coregroup_level_mask(int cpu)
{
	return cpu_coregroup_mask((unsigned int)cpu);
}

constinit sched_domain_topology_level default_topology[] = {
	{cpu_coregroup_level_mask, cpu_core_flags, 0, 0, {}, "MC"},
	{cpu_cpu_mask, nullptr, 0, 0, {}, "DIE"},
	{nullptr, nullptr, 0, 0, {}, nullptr},
};

constinit sched_domain_topology_level *sched_domain_topology = default_topology;

#define for_each_sd_topology(tl) for (tl = sched_domain_topology; tl->mask; tl++)

// ---- capacity classes ----

struct asym_cap_data {
	list_head link;
	unsigned long capacity;
	cpumask cpus;
};

constinit LIST_HEAD(asym_cap_list);

void asym_cpu_capacity_update_data(int cpu)
{
	unsigned long capacity = arch_scale_cpu_capacity(cpu);
	asym_cap_data *entry = nullptr;

	list_for_each_entry(entry, &asym_cap_list, link) {
		if (capacity == entry->capacity)
			goto done;
	}
	entry = (asym_cap_data *)kzalloc(sizeof(*entry), GFP_KERNEL);
	if (WARN_ONCE(!entry, "Failed to allocate memory for asymmetry data\n"))
		return;
	entry->capacity = capacity;
	list_add(&entry->link, &asym_cap_list);
done:
	cpumask_set_cpu((unsigned int)cpu, &entry->cpus);
}

void asym_cpu_capacity_scan()
{
	asym_cap_data *entry, *next;

	list_for_each_entry(entry, &asym_cap_list, link)
		cpumask_clear(&entry->cpus);
	int cpu;
	for_each_cpu_and(cpu, cpu_possible_mask, housekeeping_cpumask(HK_FLAG_DOMAIN))
		asym_cpu_capacity_update_data(cpu);
	list_for_each_entry_safe(entry, next, &asym_cap_list, link) {
		if (cpumask_empty(&entry->cpus)) {
			list_del(&entry->link);
			kfree(entry);
		}
	}
	// One class is no asymmetry at all.
	if (list_is_singular(&asym_cap_list)) {
		entry = list_first_entry(&asym_cap_list, asym_cap_data, link);
		list_del(&entry->link);
		kfree(entry);
	}
}

bool cpumask_intersects_(const cpumask *a, const cpumask *b)
{
	cpumask tmp;
	return cpumask_and(&tmp, a, b);
}

int asym_cpu_capacity_classify(const cpumask *sd_span, const cpumask *cpu_map)
{
	asym_cap_data *entry;
	int count = 0, miss = 0;

	list_for_each_entry(entry, &asym_cap_list, link) {
		if (cpumask_intersects_(sd_span, &entry->cpus))
			++count;
		else if (cpumask_intersects_(cpu_map, &entry->cpus))
			++miss;
	}
	WARN_ON_ONCE(!count && !list_empty(&asym_cap_list));
	if (count < 2)
		return 0;
	return miss ? SD_ASYM_CPUCAPACITY : SD_ASYM_CPUCAPACITY | SD_ASYM_CPUCAPACITY_FULL;
}

// ---- root domains ----

} // namespace

void set_rq_online(rq *rq)
{
	if (rq->online)
		return;
	root_domain *rd = (root_domain *)rq->rd;
	cpumask_set_cpu((unsigned int)rq->cpu, &rd->online);
	rq->online = 1;
	const sched_class *c;
	for_each_class(c)
		if (c->rq_online)
			c->rq_online(rq);
}

void set_rq_offline(rq *rq)
{
	if (!rq->online)
		return;
	const sched_class *c;
	for_each_class(c)
		if (c->rq_offline)
			c->rq_offline(rq);
	root_domain *rd = (root_domain *)rq->rd;
	cpumask_clear_cpu((unsigned int)rq->cpu, &rd->online);
	rq->online = 0;
}

namespace {

void free_pd(perf_domain *pd)
{
	while (pd) {
		perf_domain *next = pd->next;
		kfree(pd);
		pd = next;
	}
}

void destroy_perf_domain_rcu(rcu_head *rp)
{
	free_pd(container_of(rp, perf_domain, rcu));
}

void free_rootdomain(rcu_head *rcu)
{
	root_domain *rd = container_of(rcu, root_domain, rcu);
	free_pd(rd->pd);
	kfree(rd);
}

void init_rootdomain(root_domain *rd)
{
	cpumask_clear(&rd->span);
	cpumask_clear(&rd->online);
	cpumask_clear(&rd->dlo_mask);
	rd->rto_cpu = -1;
	rd->visit_gen = 0;
}

root_domain *alloc_rootdomain()
{
	root_domain *rd = (root_domain *)kzalloc(sizeof(*rd), GFP_KERNEL);
	if (rd)
		init_rootdomain(rd);
	return rd;
}

} // namespace

void rq_attach_root(rq *rq, root_domain *rd)
{
	root_domain *old_rd = nullptr;
	unsigned long flags = _raw_spin_rq_lock_irqsave(rq);

	if (rq->rd) {
		old_rd = (root_domain *)rq->rd;
		if (cpumask_test_cpu((unsigned int)rq->cpu, &old_rd->online))
			set_rq_offline(rq);
		cpumask_clear_cpu((unsigned int)rq->cpu, &old_rd->span);
		// The default domain is static and keeps its own reference.
		if (!atomic_dec_and_test(&old_rd->refcount))
			old_rd = nullptr;
	}
	atomic_inc(&rd->refcount);
	rq->rd = rd;
	cpumask_set_cpu((unsigned int)rq->cpu, &rd->span);
	if (cpu_active((unsigned int)rq->cpu))
		set_rq_online(rq);
	raw_spin_rq_unlock_irqrestore(rq, flags);

	if (old_rd)
		call_rcu(&old_rd->rcu, free_rootdomain);
}

void sched_get_rd(root_domain *rd)
{
	atomic_inc(&rd->refcount);
}

void sched_put_rd(root_domain *rd)
{
	if (!atomic_dec_and_test(&rd->refcount))
		return;
	call_rcu(&rd->rcu, free_rootdomain);
}

void init_defrootdomain()
{
	init_rootdomain(&default_root_domain);
	atomic_set(&default_root_domain.refcount, 1);
}

// ---- topology levels ----

int cpu_core_flags()
{
	return SD_SHARE_PKG_RESOURCES;
}

const cpumask *cpu_cpu_mask(int)
{
	return cpu_online_mask;
}

void set_sched_topology(sched_domain_topology_level *tl)
{
	if (WARN_ON_ONCE(smp_topology_frozen))
		return;
	sched_domain_topology = tl;
}

unsigned int group_balance_cpu(sched_group *sg)
{
	return cpumask_first(group_balance_mask(sg));
}

// ---- the per-CPU lookups ----

namespace {

// The highest domain of a run of domains carrying `flag` from the base up.
sched_domain *highest_flag_domain(sched_domain *base, int flag)
{
	sched_domain *hsd = nullptr;
	for (sched_domain *sd = base; sd; sd = sd->parent) {
		if (!(sd->flags & flag))
			break;
		hsd = sd;
	}
	return hsd;
}

sched_domain *lowest_flag_domain(sched_domain *base, int flag)
{
	for (sched_domain *sd = base; sd; sd = sd->parent)
		if (sd->flags & flag)
			return sd;
	return nullptr;
}

void update_top_cache_domain(int cpu, sched_domain *base)
{
	cpu_domain_cache *c = &domain_cache[cpu];
	sched_domain *sd = highest_flag_domain(base, SD_SHARE_PKG_RESOURCES);
	int size = 1, id = cpu;
	sched_domain_shared *sds = nullptr;

	if (sd) {
		id = (int)cpumask_first(sched_domain_span(sd));
		size = (int)cpumask_weight(sched_domain_span(sd));
		sds = sd->shared;
	}
	__atomic_store_n(&c->llc, sd, __ATOMIC_RELEASE);
	__atomic_store_n(&c->llc_size, size, __ATOMIC_RELEASE);
	__atomic_store_n(&c->llc_id, id, __ATOMIC_RELEASE);
	__atomic_store_n(&c->llc_shared, sds, __ATOMIC_RELEASE);
	__atomic_store_n(&c->numa, lowest_flag_domain(base, SD_NUMA), __ATOMIC_RELEASE);
	__atomic_store_n(&c->asym_packing, highest_flag_domain(base, SD_ASYM_PACKING), __ATOMIC_RELEASE);
	__atomic_store_n(&c->asym_capacity, lowest_flag_domain(base, SD_ASYM_CPUCAPACITY_FULL),
			 __ATOMIC_RELEASE);
}

} // namespace

sched_domain *cpu_llc_domain(int cpu) { return __atomic_load_n(&domain_cache[cpu].llc, __ATOMIC_ACQUIRE); }
int cpu_llc_size(int cpu) { return __atomic_load_n(&domain_cache[cpu].llc_size, __ATOMIC_ACQUIRE); }
int cpu_llc_id(int cpu) { return __atomic_load_n(&domain_cache[cpu].llc_id, __ATOMIC_ACQUIRE); }
// Behind one last-level cache (all of them, before the domains are built).
bool cpus_share_cache(int this_cpu, int that_cpu)
{
	return this_cpu == that_cpu || cpu_llc_id(this_cpu) == cpu_llc_id(that_cpu);
}
sched_domain_shared *cpu_llc_shared(int cpu)
{
	return __atomic_load_n(&domain_cache[cpu].llc_shared, __ATOMIC_ACQUIRE);
}
sched_domain *cpu_asym_packing_domain(int cpu)
{
	return __atomic_load_n(&domain_cache[cpu].asym_packing, __ATOMIC_ACQUIRE);
}
sched_domain *cpu_asym_capacity_domain(int cpu)
{
	return __atomic_load_n(&domain_cache[cpu].asym_capacity, __ATOMIC_ACQUIRE);
}

// ---- the hierarchy check and print ----

namespace {

int sched_domain_debug_one(sched_domain *sd, int cpu, int level, cpumask *groupmask, bool print)
{
	sched_group *group = sd->groups;
	unsigned long flags = (unsigned long)sd->flags;
	int errors = 0;

	cpumask_clear(groupmask);
	if (print)
		printk(KERN_DEBUG "%*s domain-%d: span=%*pbl level=%s\n", level, "", level,
		       mask_args(sched_domain_span(sd)), sd->name);

	if (!cpumask_test_cpu((unsigned int)cpu, sched_domain_span(sd))) {
		printk(KERN_ERR "ERROR: domain->span does not contain CPU%d\n", cpu);
		errors++;
	}
	if (group && !cpumask_test_cpu((unsigned int)cpu, sched_group_span(group))) {
		printk(KERN_ERR "ERROR: domain->groups does not contain CPU%d\n", cpu);
		errors++;
	}
	for (int idx = 0; idx < SD_NR_FLAGS; idx++) {
		if (!(flags & (1UL << idx)))
			continue;
		unsigned int meta = sd_flag_table[idx].meta_flags;
		if ((meta & FLAG_SHARED_WITH_CHILD) && sd->child && !(sd->child->flags & (1 << idx))) {
			printk(KERN_ERR "ERROR: flag %s set here but not in child\n", sd_flag_table[idx].name);
			errors++;
		}
		if ((meta & FLAG_SHARED_WITH_PARENT) && sd->parent && !(sd->parent->flags & (1 << idx))) {
			printk(KERN_ERR "ERROR: flag %s set here but not in parent\n", sd_flag_table[idx].name);
			errors++;
		}
	}

	if (print)
		printk(KERN_DEBUG "%*s groups:", level + 1, "");
	do {
		if (!group) {
			pr_cont("\n");
			printk(KERN_ERR "ERROR: group is NULL\n");
			errors++;
			break;
		}
		if (cpumask_empty(sched_group_span(group))) {
			pr_cont("\n");
			printk(KERN_ERR "ERROR: empty group\n");
			errors++;
			break;
		}
		if (!(sd->flags & SD_OVERLAP) && cpumask_intersects_(groupmask, sched_group_span(group))) {
			pr_cont("\n");
			printk(KERN_ERR "ERROR: repeated CPUs\n");
			errors++;
			break;
		}
		cpumask_or(groupmask, groupmask, sched_group_span(group));
		if (print) {
			pr_cont(" %d:{ span=%*pbl", group->sgc->id, mask_args(sched_group_span(group)));
			if ((sd->flags & SD_OVERLAP) &&
			    !cpumask_equal(group_balance_mask(group), sched_group_span(group)))
				pr_cont(" mask=%*pbl", mask_args(group_balance_mask(group)));
			if (group->sgc->capacity != SCHED_CAPACITY_SCALE)
				pr_cont(" cap=%lu", group->sgc->capacity);
			if (group == sd->groups && sd->child &&
			    !cpumask_equal(sched_domain_span(sd->child), sched_group_span(group))) {
				printk(KERN_ERR "ERROR: domain->groups does not match domain->child\n");
				errors++;
			}
			pr_cont(" }");
		} else if (group == sd->groups && sd->child &&
			   !cpumask_equal(sched_domain_span(sd->child), sched_group_span(group))) {
			printk(KERN_ERR "ERROR: domain->groups does not match domain->child\n");
			errors++;
		}
		group = group->next;
		if (print && group != sd->groups)
			pr_cont(",");
	} while (group != sd->groups);
	if (print)
		pr_cont("\n");

	if (!cpumask_equal(sched_domain_span(sd), groupmask)) {
		printk(KERN_ERR "ERROR: groups don't span domain->span\n");
		errors++;
	}
	if (sd->parent && !cpumask_subset(groupmask, sched_domain_span(sd->parent))) {
		printk(KERN_ERR "ERROR: parent span is not a superset of domain->span\n");
		errors++;
	}
	return errors;
}

} // namespace

int sched_domain_debug(sched_domain *sd, int cpu, bool print)
{
	cpumask groupmask;
	int errors = 0;

	if (!sd) {
		if (print)
			printk(KERN_DEBUG "CPU%d attaching NULL sched-domain.\n", cpu);
		return 0;
	}
	if (print)
		printk(KERN_DEBUG "CPU%d attaching sched-domain(s):\n", cpu);
	for (int level = 0; sd; sd = sd->parent, level++)
		errors += sched_domain_debug_one(sd, cpu, level, &groupmask, print);
	return errors;
}

// ---- building ----

namespace {

void free_sched_groups(sched_group *sg, bool free_sgc)
{
	if (!sg)
		return;
	sched_group *first = sg;
	do {
		sched_group *tmp = sg->next;
		if (free_sgc && atomic_dec_and_test(&sg->sgc->ref))
			kfree(sg->sgc);
		if (atomic_dec_and_test(&sg->ref))
			kfree(sg);
		sg = tmp;
	} while (sg != first);
}

void destroy_sched_domain(sched_domain *sd)
{
	free_sched_groups(sd->groups, true);
	if (sd->shared && atomic_dec_and_test(&sd->shared->ref))
		kfree(sd->shared);
	kfree(sd);
}

void destroy_sched_domains_rcu(rcu_head *rcu)
{
	sched_domain *sd = container_of(rcu, sched_domain, rcu);
	while (sd) {
		sched_domain *parent = sd->parent;
		destroy_sched_domain(sd);
		sd = parent;
	}
}

void destroy_sched_domains(sched_domain *sd)
{
	if (sd)
		call_rcu(&sd->rcu, destroy_sched_domains_rcu);
}

bool sd_degenerate(sched_domain *sd)
{
	if (cpumask_weight(sched_domain_span(sd)) == 1)
		return true;
	if ((sd->flags & SD_DEGENERATE_GROUPS_MASK) && sd->groups != sd->groups->next)
		return false;
	if (sd->flags & SD_WAKE_AFFINE)
		return false;
	return true;
}

bool sd_parent_degenerate(sched_domain *sd, sched_domain *parent)
{
	if (sd_degenerate(parent))
		return true;
	if (!cpumask_equal(sched_domain_span(sd), sched_domain_span(parent)))
		return false;
	int pflags = parent->flags;
	if (parent->groups == parent->groups->next)
		pflags &= ~SD_DEGENERATE_GROUPS_MASK;
	return !(~sd->flags & pflags);
}

void cpu_attach_domain(sched_domain *sd, root_domain *rd, int cpu)
{
	rq *rq = cpu_rq(cpu);

	for (sched_domain *tmp = sd; tmp;) {
		sched_domain *parent = tmp->parent;
		if (!parent)
			break;
		if (sd_parent_degenerate(tmp, parent)) {
			tmp->parent = parent->parent;
			if (parent->parent)
				parent->parent->child = tmp;
			// The sibling preference belongs to whichever level now
			// spans the CPUs.
			if (parent->flags & SD_PREFER_SIBLING)
				tmp->flags |= SD_PREFER_SIBLING;
			destroy_sched_domain(parent);
		} else {
			tmp = tmp->parent;
		}
	}
	if (sd && sd_degenerate(sd)) {
		sched_domain *tmp = sd;
		sd = sd->parent;
		destroy_sched_domain(tmp);
		if (sd)
			sd->child = nullptr;
	}

	if (domains_verbose)
		sched_domain_debug(sd, cpu, true);

	rq_attach_root(rq, rd);
	sched_domain *old = __atomic_exchange_n(&rq->sd, sd, __ATOMIC_ACQ_REL);
	destroy_sched_domains(old);
	update_top_cache_domain(cpu, sd);
}

struct s_data {
	sched_domain **sd;
	root_domain *rd;
};

void __sdt_free(const cpumask *cpu_map)
{
	sched_domain_topology_level *tl;
	for_each_sd_topology(tl) {
		sd_data *sdd = &tl->data;
		int j;
		for_each_cpu(j, cpu_map) {
			if (sdd->sd)
				kfree(sdd->sd[j]);
			if (sdd->sds)
				kfree(sdd->sds[j]);
			if (sdd->sg)
				kfree(sdd->sg[j]);
			if (sdd->sgc)
				kfree(sdd->sgc[j]);
		}
		kfree(sdd->sd);
		sdd->sd = nullptr;
		kfree(sdd->sds);
		sdd->sds = nullptr;
		kfree(sdd->sg);
		sdd->sg = nullptr;
		kfree(sdd->sgc);
		sdd->sgc = nullptr;
	}
}

int __sdt_alloc(const cpumask *cpu_map)
{
	sched_domain_topology_level *tl;
	for_each_sd_topology(tl) {
		sd_data *sdd = &tl->data;
		sdd->sd = (sched_domain **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
		sdd->sds = (sched_domain_shared **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
		sdd->sg = (sched_group **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
		sdd->sgc = (sched_group_capacity **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
		if (!sdd->sd || !sdd->sds || !sdd->sg || !sdd->sgc)
			return -ENOMEM;
		int j;
		for_each_cpu(j, cpu_map) {
			sdd->sd[j] = (sched_domain *)kzalloc(sizeof(sched_domain), GFP_KERNEL);
			sdd->sds[j] = (sched_domain_shared *)kzalloc(sizeof(sched_domain_shared), GFP_KERNEL);
			sdd->sg[j] = (sched_group *)kzalloc(sizeof(sched_group), GFP_KERNEL);
			sdd->sgc[j] = (sched_group_capacity *)kzalloc(sizeof(sched_group_capacity), GFP_KERNEL);
			if (!sdd->sd[j] || !sdd->sds[j] || !sdd->sg[j] || !sdd->sgc[j])
				return -ENOMEM;
			sdd->sg[j]->next = sdd->sg[j];
			sdd->sgc[j]->id = (int)j;
		}
	}
	return 0;
}

void __free_domain_allocs(s_data *d, const cpumask *cpu_map)
{
	if (d->rd && !atomic_read(&d->rd->refcount))
		kfree(d->rd);
	kfree(d->sd);
	__sdt_free(cpu_map);
}

int __visit_domain_allocation_hell(s_data *d, const cpumask *cpu_map)
{
	d->sd = nullptr;
	d->rd = nullptr;
	if (__sdt_alloc(cpu_map))
		return -ENOMEM;
	d->sd = (sched_domain **)kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL);
	if (!d->sd)
		return -ENOMEM;
	d->rd = alloc_rootdomain();
	if (!d->rd)
		return -ENOMEM;
	return 0;
}

sched_domain *sd_init(sched_domain_topology_level *tl, const cpumask *cpu_map,
		      sched_domain *child, int cpu)
{
	sd_data *sdd = &tl->data;
	sched_domain *sd = sdd->sd[cpu];
	int sd_weight = (int)cpumask_weight(tl->mask(cpu));
	int sd_flags = 0;

	if (tl->sd_flags)
		sd_flags = tl->sd_flags();
	if (WARN_ONCE(sd_flags & ~TOPOLOGY_SD_FLAGS, "wrong sd_flags in topology description\n"))
		sd_flags &= TOPOLOGY_SD_FLAGS;

	unsigned long now = get_jiffies();
	*sd = sched_domain{};
	sd->min_interval = (unsigned long)sd_weight;
	sd->max_interval = 2UL * (unsigned long)sd_weight;
	sd->busy_factor = 16;
	sd->imbalance_pct = 117;
	sd->cache_nice_tries = 0;
	sd->flags = SD_BALANCE_NEWIDLE | SD_BALANCE_EXEC | SD_BALANCE_FORK | SD_WAKE_AFFINE |
		    SD_PREFER_SIBLING | sd_flags;
	sd->last_balance = now;
	sd->balance_interval = (unsigned int)sd_weight;
	sd->next_decay_max_lb_cost = now;
	sd->name = tl->name;
	sd->child = child;
	cpumask_and(sched_domain_span(sd), cpu_map, tl->mask(cpu));

	sd->flags |= asym_cpu_capacity_classify(sched_domain_span(sd), cpu_map);
	WARN_ONCE((sd->flags & (SD_SHARE_CPUCAPACITY | SD_ASYM_CPUCAPACITY)) ==
			  (SD_SHARE_CPUCAPACITY | SD_ASYM_CPUCAPACITY),
		  "CPU capacity asymmetry not supported on SMT\n");

	// Below a level of mixed capacities the bigger CPUs are worth more
	// than a spread.
	if ((sd->flags & SD_ASYM_CPUCAPACITY) && sd->child)
		sd->child->flags &= ~SD_PREFER_SIBLING;

	if (sd->flags & SD_SHARE_CPUCAPACITY) {
		sd->imbalance_pct = 110;
	} else if (sd->flags & SD_SHARE_PKG_RESOURCES) {
		sd->imbalance_pct = 117;
		sd->cache_nice_tries = 1;
	} else {
		sd->cache_nice_tries = 1;
	}

	if (sd->flags & SD_SHARE_PKG_RESOURCES) {
		sd->shared = sdd->sds[cpumask_first(sched_domain_span(sd))];
		atomic_inc(&sd->shared->ref);
		atomic_set(&sd->shared->nr_busy_cpus, sd_weight);
	}
	sd->private_data = sdd;
	return sd;
}

void set_domain_attribute(sched_domain *sd, sched_domain_attr *attr)
{
	int request;
	if (!attr || attr->relax_domain_level < 0) {
		if (default_relax_level < 0)
			return;
		request = default_relax_level;
	} else {
		request = attr->relax_domain_level;
	}
	if (sd->level > request)
		sd->flags &= ~(SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE);
}

sched_domain *build_sched_domain(sched_domain_topology_level *tl, const cpumask *cpu_map,
				 sched_domain_attr *attr, sched_domain *child, int cpu)
{
	sched_domain *sd = sd_init(tl, cpu_map, child, cpu);
	if (child) {
		sd->level = child->level + 1;
		if (sd->level > sched_max_domain_level)
			sched_max_domain_level = sd->level;
		child->parent = sd;
		if (!cpumask_subset(sched_domain_span(child), sched_domain_span(sd))) {
			printk(KERN_ERR "BUG: arch topology borken\n");
			printk(KERN_ERR "     the %s domain not a subset of the %s domain\n", child->name,
			       sd->name);
			cpumask_or(sched_domain_span(sd), sched_domain_span(sd), sched_domain_span(child));
		}
	}
	set_domain_attribute(sd, attr);
	return sd;
}

// Every CPU's mask at a level either equals this CPU's or is disjoint.
bool topology_span_sane(sched_domain_topology_level *tl, const cpumask *cpu_map, int cpu)
{
	if (tl->flags & SDTL_OVERLAP)
		return true;
	int i;
	for_each_cpu(i, cpu_map) {
		if (i == cpu)
			continue;
		if (!cpumask_equal(tl->mask(cpu), tl->mask((int)i)) &&
		    cpumask_intersects_(tl->mask(cpu), tl->mask((int)i))) {
			WARN_ONCE(1, "sched: CPU #%d's %s-sibling CPUs overlap", cpu, tl->name);
			return false;
		}
	}
	return true;
}

sched_group *get_group(int cpu, sd_data *sdd)
{
	sched_domain *sd = sdd->sd[cpu];
	sched_domain *child = sd->child;
	if (child)
		cpu = (int)cpumask_first(sched_domain_span(child));

	sched_group *sg = sdd->sg[cpu];
	sg->sgc = sdd->sgc[cpu];
	bool already_visited = atomic_inc_return(&sg->ref) > 1;
	WARN_ON(already_visited != (atomic_inc_return(&sg->sgc->ref) > 1));
	if (already_visited)
		return sg;

	if (child) {
		cpumask_copy(sched_group_span(sg), sched_domain_span(child));
		cpumask_copy(group_balance_mask(sg), sched_group_span(sg));
	} else {
		cpumask_set_cpu((unsigned int)cpu, sched_group_span(sg));
		cpumask_set_cpu((unsigned int)cpu, group_balance_mask(sg));
	}
	sg->sgc->capacity = SCHED_CAPACITY_SCALE * cpumask_weight(sched_group_span(sg));
	sg->sgc->min_capacity = SCHED_CAPACITY_SCALE;
	sg->sgc->max_capacity = SCHED_CAPACITY_SCALE;
	return sg;
}

void build_sched_groups(sched_domain *sd, int cpu)
{
	sched_group *first = nullptr, *last = nullptr;
	sd_data *sdd = sd->private_data;
	const cpumask *span = sched_domain_span(sd);
	cpumask covered;

	cpumask_clear(&covered);
	int i;
	for_each_cpu_wrap(i, span, cpu) {
		if (cpumask_test_cpu((unsigned int)i, &covered))
			continue;
		sched_group *sg = get_group(i, sdd);
		cpumask_or(&covered, &covered, sched_group_span(sg));
		if (!first)
			first = sg;
		if (last)
			last->next = sg;
		last = sg;
	}
	last->next = first;
	sd->groups = first;
}

void claim_allocations(int cpu, sched_domain *sd)
{
	sd_data *sdd = sd->private_data;
	WARN_ON_ONCE(sdd->sd[cpu] != sd);
	sdd->sd[cpu] = nullptr;
	if (sdd->sds[cpu] && atomic_read(&sdd->sds[cpu]->ref))
		sdd->sds[cpu] = nullptr;
	if (atomic_read(&sdd->sg[cpu]->ref))
		sdd->sg[cpu] = nullptr;
	if (atomic_read(&sdd->sgc[cpu]->ref))
		sdd->sgc[cpu] = nullptr;
}

void init_sched_groups_capacity(int cpu, sched_domain *sd)
{
	sched_group *sg = sd->groups;
	do {
		sg->group_weight = cpumask_weight(sched_group_span(sg));
		if (sd->flags & SD_ASYM_PACKING)
			sg->asym_prefer_cpu = (int)cpumask_first(sched_group_span(sg));
		if ((unsigned int)cpu == group_balance_cpu(sg))
			update_group_capacity(sd, cpu);
		sg = sg->next;
	} while (sg != sd->groups);
}

int build_sched_domains(const cpumask *cpu_map, sched_domain_attr *attr)
{
	s_data d;
	bool has_asym = false;
	int ret = -ENOMEM;
	int i;

	if (WARN_ON(cpumask_empty(cpu_map)))
		return -EINVAL;
	if (__visit_domain_allocation_hell(&d, cpu_map))
		goto error;

	for_each_cpu(i, cpu_map) {
		sched_domain_topology_level *tl;
		sched_domain *sd = nullptr;
		for_each_sd_topology(tl) {
			if (!topology_span_sane(tl, cpu_map, (int)i)) {
				ret = -EINVAL;
				goto error;
			}
			sd = build_sched_domain(tl, cpu_map, attr, sd, (int)i);
			has_asym |= (sd->flags & SD_ASYM_CPUCAPACITY) != 0;
			if (tl == sched_domain_topology)
				d.sd[i] = sd;
			if (tl->flags & SDTL_OVERLAP)
				sd->flags |= SD_OVERLAP;
			if (cpumask_equal(cpu_map, sched_domain_span(sd)))
				break;
		}
	}

	for_each_cpu(i, cpu_map) {
		for (sched_domain *sd = d.sd[i]; sd; sd = sd->parent) {
			sd->span_weight = cpumask_weight(sched_domain_span(sd));
			build_sched_groups(sd, (int)i);
		}
	}

	for (i = (int)nr_cpu_ids - 1; i >= 0; i--) {
		if (!cpumask_test_cpu((unsigned int)i, cpu_map))
			continue;
		for (sched_domain *sd = d.sd[i]; sd; sd = sd->parent) {
			claim_allocations(i, sd);
			init_sched_groups_capacity(i, sd);
		}
	}

	rcu_read_lock();
	for_each_cpu(i, cpu_map) {
		rq *rq = cpu_rq(i);
		if (rq->cpu_capacity_orig > d.rd->max_cpu_capacity)
			d.rd->max_cpu_capacity = rq->cpu_capacity_orig;
		cpu_attach_domain(d.sd[i], d.rd, (int)i);
	}
	rcu_read_unlock();

	if (has_asym)
		atomic_inc(&asym_capacity_present);

	if (domains_verbose)
		printk(KERN_INFO "root domain span: %*pbl (max cpu_capacity = %lu)\n",
		       mask_args(cpu_map), d.rd->max_cpu_capacity);
	ret = 0;
error:
	__free_domain_allocs(&d, cpu_map);
	return ret;
}

// ---- perf domains ----

// Without an energy model no CPU has a performance domain, and the
// scheduler never goes energy-aware; the checks before it still report
// why with domains_verbose.
bool build_perf_domains(const cpumask *cpu_map)
{
	int cpu = (int)cpumask_first(cpu_map);
	root_domain *rd = (root_domain *)cpu_rq(cpu)->rd;

	if (!sysctl_sched_energy_aware)
		goto fail;
	if (!cpu_asym_capacity_domain(cpu)) {
		if (domains_verbose)
			printk(KERN_INFO "rd %*pbl: CPUs do not have asymmetric capacities\n",
			       mask_args(cpu_map));
		goto fail;
	}
	if (domains_verbose)
		printk(KERN_INFO "rd %*pbl: Disabling EAS: frequency-invariant load tracking not yet supported",
		       mask_args(cpu_map));
fail:
	{
		perf_domain *old = __atomic_exchange_n(&rd->pd, (perf_domain *)nullptr, __ATOMIC_ACQ_REL);
		if (old)
			call_rcu(&old->rcu, destroy_perf_domain_rcu);
	}
	return false;
}

void sched_energy_set(bool has_eas)
{
	if (!has_eas && energy_aware_active) {
		if (domains_verbose)
			printk(KERN_INFO "%s: stopping EAS\n", "sched_energy_set");
		energy_aware_active = false;
	} else if (has_eas && !energy_aware_active) {
		if (domains_verbose)
			printk(KERN_INFO "%s: starting EAS\n", "sched_energy_set");
		energy_aware_active = true;
	}
}

bool dattrs_equal(sched_domain_attr *cur, int idx_cur, sched_domain_attr *n, int idx_new)
{
	int a = cur ? cur[idx_cur].relax_domain_level : -1;
	int b = n ? n[idx_new].relax_domain_level : -1;
	return a == b;
}

} // namespace

cpumask *alloc_sched_domains(unsigned int ndoms)
{
	return (cpumask *)kcalloc(ndoms, sizeof(cpumask), GFP_KERNEL);
}

void free_sched_domains(cpumask *doms, unsigned int)
{
	kfree(doms);
}

void partition_sched_domains_locked(int ndoms_new, cpumask *doms_new, sched_domain_attr *dattr_new)
{
	bool has_eas = false;
	int i, j, n;
	bool new_topology = arch_update_cpu_topology() != 0;

	if (new_topology)
		asym_cpu_capacity_scan();

	if (!doms_new) {
		WARN_ON_ONCE(dattr_new);
		dattr_new = nullptr;
		ndoms_new = 1;
		doms_new = alloc_sched_domains(1);
		if (doms_new)
			cpumask_and(&doms_new[0], cpu_active_mask, housekeeping_cpumask(HK_FLAG_DOMAIN));
	}
	n = doms_new ? ndoms_new : 0;

	// Tear down the partitions that do not stay.
	for (i = 0; i < current_partition_count; i++) {
		for (j = 0; j < n && !new_topology; j++) {
			if (cpumask_equal(&current_partition[i], &doms_new[j]) &&
			    dattrs_equal(current_partition_attrs, i, dattr_new, j))
				goto match1;
		}
		{
			int first = (int)cpumask_first(&current_partition[i]);
			if (cpu_asym_capacity_domain(first))
				atomic_dec(&asym_capacity_present);
			int c;
			for_each_cpu(c, &current_partition[i])
				cpu_attach_domain(nullptr, &default_root_domain, c);
		}
	match1:;
	}

	n = current_partition_count;
	if (!doms_new) {
		// Out of memory: one partition of every active CPU, matched
		// against nothing so that it is built.
		n = 0;
		doms_new = &fallback_partition;
		cpumask_and(doms_new, cpu_active_mask, housekeeping_cpumask(HK_FLAG_DOMAIN));
	}

	// Build the new ones.
	for (i = 0; i < ndoms_new; i++) {
		for (j = 0; j < n && !new_topology; j++) {
			if (cpumask_equal(&doms_new[i], &current_partition[j]) &&
			    dattrs_equal(dattr_new, i, current_partition_attrs, j))
				goto match2;
		}
		build_sched_domains(&doms_new[i], dattr_new ? dattr_new + i : nullptr);
	match2:;
	}

	// Perf domains.
	n = current_partition_count;
	for (i = 0; i < ndoms_new; i++) {
		for (j = 0; j < n && !energy_rebuild_pending; j++) {
			if (cpumask_equal(&doms_new[i], &current_partition[j])) {
				root_domain *rd = (root_domain *)cpu_rq(cpumask_first(&doms_new[i]))->rd;
				if (rd->pd) {
					has_eas = true;
					goto match3;
				}
			}
		}
		has_eas |= build_perf_domains(&doms_new[i]);
	match3:;
	}
	sched_energy_set(has_eas);

	if (current_partition != &fallback_partition)
		free_sched_domains(current_partition, (unsigned int)current_partition_count);
	kfree(current_partition_attrs);
	current_partition = doms_new;
	current_partition_attrs = dattr_new;
	current_partition_count = ndoms_new;
}

void partition_sched_domains(int ndoms_new, cpumask *doms_new, sched_domain_attr *dattr_new)
{
	mutex_lock(&domains_mutex);
	partition_sched_domains_locked(ndoms_new, doms_new, dattr_new);
	mutex_unlock(&domains_mutex);
}

int sched_init_domains(const cpumask *cpu_map)
{
	smp_topology_frozen = true;
	arch_update_cpu_topology();
	asym_cpu_capacity_scan();
	current_partition_count = 1;
	current_partition = alloc_sched_domains(1);
	if (!current_partition)
		current_partition = &fallback_partition;
	cpumask_and(current_partition, cpu_map, housekeeping_cpumask(HK_FLAG_DOMAIN));
	return build_sched_domains(current_partition, nullptr);
}

} // namespace zorka
