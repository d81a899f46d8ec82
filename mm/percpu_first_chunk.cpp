// The per-CPU first chunk: unit layout, the copies of the static section,
// the per-CPU offsets and the geometry the per-CPU allocator starts from.
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/memblock.h>
#include <zorka/panic.h>
#include <zorka/percpu-defs.h>
#include <zorka/percpu.h>
#include <zorka/percpu_embed.h>
#include <zorka/printk.h>
#include <zorka/string.h>
#include <zorka/utility.h>

#ifndef ZORKA_HOST
extern "C" char __per_cpu_start[], __per_cpu_end[];
#endif

namespace zorka {

constinit unsigned long __per_cpu_offset[NR_CPUS] = {};
DEFINE_PER_CPU(int, cpu_number);

#ifndef ZORKA_HOST
constinit char *pcpu_static_start = __per_cpu_start;
constinit size_t pcpu_static_size = 0;	// set from the section at boot
#else
constinit char *pcpu_static_start = nullptr;
constinit size_t pcpu_static_size = 0;
#endif

constinit void *pcpu_base_addr = nullptr;
constinit int pcpu_unit_pages, pcpu_unit_size, pcpu_atom_size, pcpu_nr_units, pcpu_nr_groups;
constinit const unsigned long *pcpu_group_offsets = nullptr;
constinit const size_t *pcpu_group_sizes = nullptr;
constinit const int *pcpu_unit_map = nullptr;
constinit const unsigned long *pcpu_unit_offsets = nullptr;
constinit unsigned int pcpu_low_unit_cpu = NR_CPUS, pcpu_high_unit_cpu = NR_CPUS;
constinit int pcpu_nr_populated;
constinit size_t pcpu_reserved_offset, pcpu_reserved_size;
constinit size_t pcpu_first_dyn_offset, pcpu_first_dyn_size;

namespace {

constexpr size_t PAGE = 4096;
// Three quarters of it is the most the units of one chunk may be apart.
constexpr unsigned long VMALLOC_TOTAL = 0x3de8000000UL;

constexpr size_t page_up(size_t x) { return (x + PAGE - 1) & ~(PAGE - 1); }
constexpr unsigned int UINT_MAX = ~0U;
template <typename T> bool offset_in_page(T x) { return ((unsigned long)x & (PAGE - 1)) != 0; }
constexpr bool IS_ALIGNED(size_t x, size_t a) { return (x & (a - 1)) == 0; }

// Boot memory that set-up is done with; host tests have no linear map to
// invert and let it be.
void boot_free(void *ptr, size_t size)
{
#ifndef ZORKA_HOST
	memblock_free_ptr(ptr, size);
#else
	(void)ptr, (void)size;
#endif
}

void *boot_alloc_or_panic(size_t size, const char *who)
{
	void *p = memblock_alloc(size, 64);
	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", who, size);
	return p;
}

int digits(unsigned long v)
{
	int n = 1;
	while (v >= 10)
		v /= 10, n++;
	return n;
}

} // namespace

pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	size_t base_size = (sizeof(pcpu_alloc_info) + nr_groups * sizeof(pcpu_group_info) +
			    alignof(unsigned int) - 1) & ~(alignof(unsigned int) - 1);
	size_t ai_size = page_up(base_size + nr_units * sizeof(unsigned int));
	auto *ptr = (char *)memblock_alloc(ai_size, PAGE);
	if (!ptr)
		return nullptr;
	auto *ai = (pcpu_alloc_info *)ptr;
	ai->groups[0].cpu_map = (unsigned int *)(ptr + base_size);
	for (int unit = 0; unit < nr_units; unit++)
		ai->groups[0].cpu_map[unit] = PCPU_UNIT_UNUSED;
	ai->nr_groups = nr_groups;
	ai->__ai_size = ai_size;
	return ai;
}

void pcpu_free_alloc_info(pcpu_alloc_info *ai)
{
	boot_free(ai, ai->__ai_size);
}

pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size, size_t atom_size,
				       pcpu_fc_cpu_distance_fn_t cpu_distance_fn)
{
	static int group_map[NR_CPUS] __initdata;
	static int group_cnt[NR_CPUS] __initdata;
	int nr_groups = 1, nr_units = 0;
	unsigned int cpu, tcpu;

	memset(group_map, 0, sizeof(group_map));
	memset(group_cnt, 0, sizeof(group_cnt));

	size_t static_size = pcpu_static_size;
	size_t size_sum = page_up(static_size + reserved_size + max(dyn_size, PERCPU_DYNAMIC_EARLY_SIZE));
	dyn_size = size_sum - static_size - reserved_size;

	size_t min_unit_size = max(size_sum, PCPU_MIN_UNIT_SIZE);
	size_t alloc_size = (min_unit_size + atom_size - 1) / atom_size * atom_size;
	size_t upa = alloc_size / min_unit_size;
	while (alloc_size % upa || (alloc_size / upa) % PAGE)
		upa--;
	size_t max_upa = upa;

	// Group CPUs that are close to each other; without a distance
	// function they all share the first group.
	for (cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		int group = 0;
	next_group:
		for (tcpu = 0; tcpu < cpu; tcpu++) {
			if (!cpu_possible(tcpu))
				continue;
			if (group_map[tcpu] == group && cpu_distance_fn &&
			    (cpu_distance_fn(cpu, tcpu) > LOCAL_DISTANCE ||
			     cpu_distance_fn(tcpu, cpu) > LOCAL_DISTANCE)) {
				group++;
				nr_groups = max(nr_groups, group + 1);
				goto next_group;
			}
		}
		group_map[cpu] = group;
		group_cnt[group]++;
	}

	// The most units per allocation that wastes at most a third of the
	// possible CPUs' worth of units, and no more allocations than before.
	int last_allocs = 0x7fffffff, best_upa = 0;
	for (upa = max_upa; upa; upa--) {
		int allocs = 0, wasted = 0;
		if (alloc_size % upa || (alloc_size / upa) % PAGE)
			continue;
		for (int group = 0; group < nr_groups; group++) {
			int this_allocs = (group_cnt[group] + (int)upa - 1) / (int)upa;
			allocs += this_allocs;
			wasted += this_allocs * (int)upa - group_cnt[group];
		}
		if (wasted > (int)num_possible_cpus() / 3)
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = (int)upa;
	}
	BUG_ON(!best_upa);
	upa = best_upa;

	for (int group = 0; group < nr_groups; group++)
		nr_units += (group_cnt[group] + (int)upa - 1) / (int)upa * (int)upa;

	pcpu_alloc_info *ai = pcpu_alloc_alloc_info(nr_groups, nr_units);
	if (!ai)
		return (pcpu_alloc_info *)ERR_PTR(-ENOMEM);
	unsigned int *cpu_map = ai->groups[0].cpu_map;
	for (int group = 0; group < nr_groups; group++) {
		ai->groups[group].cpu_map = cpu_map;
		cpu_map += (group_cnt[group] + upa - 1) / upa * upa;
	}

	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->dyn_size = dyn_size;
	ai->unit_size = alloc_size / upa;
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;

	unsigned int unit = 0;
	for (int group = 0; group < nr_groups; group++) {
		pcpu_group_info *gi = &ai->groups[group];
		// As if the groups lay back to back; the real offsets come
		// when the areas are allocated.
		gi->base_offset = unit * ai->unit_size;
		for (cpu = 0; cpu < nr_cpu_ids; cpu++)
			if (cpu_possible(cpu) && group_map[cpu] == group)
				gi->cpu_map[gi->nr_units++] = cpu;
		gi->nr_units = (gi->nr_units + (int)upa - 1) / (int)upa * (int)upa;
		unit += gi->nr_units;
	}
	BUG_ON(unit != (unsigned int)nr_units);
	return ai;
}

void pcpu_dump_alloc_info(const char *lvl, const pcpu_alloc_info *ai)
{
	int group_width = digits(ai->nr_groups);
	int cpu_width = digits(num_possible_cpus());
	char empty_str[] = "--------";
	empty_str[min(cpu_width, 8)] = '\0';

	int upa = (int)(ai->alloc_size / ai->unit_size);
	int width = upa * (cpu_width + 1) + group_width + 3;
	int apl = 1;
	while (apl * 2 <= max(60 / width, 1))
		apl *= 2;

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size,
	       ai->reserved_size, ai->dyn_size, ai->unit_size, ai->alloc_size / ai->atom_size,
	       ai->atom_size);

	int alloc = 0;
	for (int group = 0; group < ai->nr_groups; group++) {
		const pcpu_group_info *gi = &ai->groups[group];
		BUG_ON(gi->nr_units % upa);
		for (int alloc_end = alloc + gi->nr_units / upa, unit = 0; alloc < alloc_end; alloc++) {
			if (!(alloc % apl)) {
				pr_cont("\n");
				printk("%spcpu-alloc: ", lvl);
			}
			pr_cont("[%0*d] ", group_width, group);
			for (int unit_end = unit + upa; unit < unit_end; unit++) {
				if (gi->cpu_map[unit] != PCPU_UNIT_UNUSED)
					pr_cont("%0*d ", cpu_width, gi->cpu_map[unit]);
				else
					pr_cont("%s ", empty_str);
			}
		}
	}
	pr_cont("\n");
}

void pcpu_setup_first_chunk(const pcpu_alloc_info *ai, void *base_addr)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	unsigned int cpu;

#define PCPU_SETUP_BUG_ON(cond)							\
	do {									\
		if (unlikely(cond)) {						\
			pr_emerg("percpu: failed to initialize, %s\n", #cond);	\
			pr_emerg("percpu: cpu_possible_mask=%*pb\n",		\
				 (int)nr_cpu_ids, cpumask_bits(cpu_possible_mask)); \
			pcpu_dump_alloc_info(KERN_EMERG, ai);			\
			BUG();							\
		}								\
	} while (0)

	PCPU_SETUP_BUG_ON(ai->nr_groups <= 0);
	PCPU_SETUP_BUG_ON(!ai->static_size);
	PCPU_SETUP_BUG_ON(offset_in_page(pcpu_static_start));
	PCPU_SETUP_BUG_ON(!base_addr);
	PCPU_SETUP_BUG_ON(offset_in_page(base_addr));
	PCPU_SETUP_BUG_ON(ai->unit_size < size_sum);
	PCPU_SETUP_BUG_ON(offset_in_page(ai->unit_size));
	PCPU_SETUP_BUG_ON(ai->unit_size < PCPU_MIN_UNIT_SIZE);
	PCPU_SETUP_BUG_ON(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE);
	PCPU_SETUP_BUG_ON(!IS_ALIGNED(ai->reserved_size, PCPU_MIN_ALLOC_SIZE));

	auto *group_offsets = (unsigned long *)boot_alloc_or_panic(ai->nr_groups * sizeof(unsigned long),
								   "pcpu_setup_first_chunk");
	auto *group_sizes = (size_t *)boot_alloc_or_panic(ai->nr_groups * sizeof(size_t),
							  "pcpu_setup_first_chunk");
	auto *unit_map = (unsigned int *)boot_alloc_or_panic(nr_cpu_ids * sizeof(unsigned int),
							     "pcpu_setup_first_chunk");
	auto *unit_off = (unsigned long *)boot_alloc_or_panic(nr_cpu_ids * sizeof(unsigned long),
							      "pcpu_setup_first_chunk");

	for (cpu = 0; cpu < nr_cpu_ids; cpu++)
		unit_map[cpu] = ~0U;

	pcpu_low_unit_cpu = NR_CPUS;
	pcpu_high_unit_cpu = NR_CPUS;

	unsigned int unit = 0;
	for (int group = 0; group < ai->nr_groups; group++, unit += ai->groups[group - 1].nr_units) {
		const pcpu_group_info *gi = &ai->groups[group];
		group_offsets[group] = gi->base_offset;
		group_sizes[group] = gi->nr_units * ai->unit_size;
		for (int i = 0; i < gi->nr_units; i++) {
			cpu = gi->cpu_map[i];
			if (cpu == PCPU_UNIT_UNUSED)
				continue;
			PCPU_SETUP_BUG_ON(cpu >= nr_cpu_ids);
			PCPU_SETUP_BUG_ON(!cpu_possible(cpu));
			PCPU_SETUP_BUG_ON(unit_map[cpu] != UINT_MAX);
			unit_map[cpu] = unit + i;
			unit_off[cpu] = gi->base_offset + i * ai->unit_size;
			if (pcpu_low_unit_cpu == NR_CPUS || unit_off[cpu] < unit_off[pcpu_low_unit_cpu])
				pcpu_low_unit_cpu = cpu;
			if (pcpu_high_unit_cpu == NR_CPUS || unit_off[cpu] > unit_off[pcpu_high_unit_cpu])
				pcpu_high_unit_cpu = cpu;
		}
	}
	pcpu_nr_units = (int)unit;

	for (cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu))
			PCPU_SETUP_BUG_ON(unit_map[cpu] == UINT_MAX);
#undef PCPU_SETUP_BUG_ON

	pcpu_dump_alloc_info(KERN_DEBUG, ai);

	pcpu_nr_groups = ai->nr_groups;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_unit_map = (const int *)unit_map;
	pcpu_unit_offsets = unit_off;
	pcpu_unit_pages = (int)(ai->unit_size / PAGE);
	pcpu_unit_size = (int)ai->unit_size;
	pcpu_atom_size = (int)ai->atom_size;

	// The static part rounded to the allocation unit; the dynamic area
	// gives up what the rounding takes.
	size_t static_size = (ai->static_size + PCPU_MIN_ALLOC_SIZE - 1) & ~(PCPU_MIN_ALLOC_SIZE - 1);
	size_t dyn_size = ai->dyn_size - (static_size - ai->static_size);
	pcpu_reserved_offset = static_size;
	pcpu_reserved_size = ai->reserved_size;
	pcpu_first_dyn_offset = static_size + ai->reserved_size;
	pcpu_first_dyn_size = dyn_size;
	pcpu_nr_populated += (int)((static_size + ai->reserved_size + dyn_size) / PAGE);
	pcpu_base_addr = base_addr;
	pcpu_setup_chunks(base_addr, static_size, ai->reserved_size, dyn_size);
}

int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
			   pcpu_fc_cpu_distance_fn_t cpu_distance_fn, pcpu_fc_alloc_fn_t alloc_fn,
			   pcpu_fc_free_fn_t free_fn)
{
	void *base = (void *)~0UL;
	int highest_group = 0;
	int rc = 0;

	pcpu_alloc_info *ai = pcpu_build_alloc_info(reserved_size, dyn_size, atom_size, cpu_distance_fn);
	if (IS_ERR(ai))
		return (int)PTR_ERR(ai);

	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	size_t areas_size = page_up(ai->nr_groups * sizeof(void *));
	auto **areas = (void **)memblock_alloc(areas_size, 64);
	if (!areas) {
		rc = -ENOMEM;
		goto out_free;
	}

	for (int group = 0; group < ai->nr_groups; group++) {
		pcpu_group_info *gi = &ai->groups[group];
		unsigned int cpu = NR_CPUS;
		for (int i = 0; i < gi->nr_units && cpu == NR_CPUS; i++)
			cpu = gi->cpu_map[i];
		BUG_ON(cpu == NR_CPUS);

		void *ptr = alloc_fn(cpu, gi->nr_units * ai->unit_size, atom_size);
		if (!ptr) {
			rc = -ENOMEM;
			goto out_free_areas;
		}
		areas[group] = ptr;
		base = min(ptr, base);
		if (ptr > areas[highest_group])
			highest_group = group;
	}
	{
		unsigned long max_distance = (unsigned long)areas[highest_group] - (unsigned long)base +
					     ai->groups[highest_group].nr_units * ai->unit_size;
		if (max_distance > VMALLOC_TOTAL * 3 / 4)
			pr_warn("percpu: max_distance=0x%lx too large for vmalloc space 0x%lx\n",
				max_distance, VMALLOC_TOTAL);
	}

	for (int group = 0; group < ai->nr_groups; group++) {
		pcpu_group_info *gi = &ai->groups[group];
		auto *ptr = (char *)areas[group];
		for (int i = 0; i < gi->nr_units; i++, ptr += ai->unit_size) {
			if (gi->cpu_map[i] == PCPU_UNIT_UNUSED) {
				free_fn(ptr, ai->unit_size);
				continue;
			}
			memcpy(ptr, pcpu_static_start, ai->static_size);
			if (ai->unit_size > size_sum)
				free_fn(ptr + size_sum, ai->unit_size - size_sum);
		}
	}

	for (int group = 0; group < ai->nr_groups; group++)
		ai->groups[group].base_offset = (unsigned long)areas[group] - (unsigned long)base;

	pr_info("percpu: Embedded %zu pages/cpu s%zu r%zu d%zu u%zu\n", size_sum / PAGE,
		ai->static_size, ai->reserved_size, ai->dyn_size, ai->unit_size);

	pcpu_setup_first_chunk(ai, base);
	goto out_free;

out_free_areas:
	for (int group = 0; group < ai->nr_groups; group++)
		if (areas[group])
			free_fn(areas[group], ai->groups[group].nr_units * ai->unit_size);
out_free:
	pcpu_free_alloc_info(ai);
	if (areas)
		boot_free(areas, areas_size);
	return rc;
}

void *pcpu_dfl_fc_alloc(unsigned int cpu, size_t size, size_t align)
{
	return memblock_alloc_try_nid(size, align, memblock_start_of_DRAM(), MEMBLOCK_ALLOC_ACCESSIBLE,
				      NUMA_NO_NODE);
}

void pcpu_dfl_fc_free(void *ptr, size_t size)
{
	boot_free(ptr, size);
}

void setup_per_cpu_areas()
{
#ifndef ZORKA_HOST
	pcpu_static_start = __per_cpu_start;
	pcpu_static_size = (size_t)(__per_cpu_end - __per_cpu_start);
#endif
	int rc = pcpu_embed_first_chunk(PERCPU_MODULE_RESERVE, PERCPU_DYNAMIC_RESERVE, PAGE, nullptr,
					pcpu_dfl_fc_alloc, pcpu_dfl_fc_free);
	if (rc < 0)
		panic("Failed to initialize percpu areas.");

	unsigned long delta = (unsigned long)pcpu_base_addr - (unsigned long)pcpu_static_start;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		__per_cpu_offset[cpu] = delta + pcpu_unit_offsets[cpu];
		per_cpu(cpu_number, cpu) = (int)cpu;
	}
}

// "percpu_alloc=": only the embedding allocator exists.
__init int percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	pr_warn("percpu: unknown allocator %s specified\n", str);
	return 0;
}
early_param("percpu_alloc", percpu_alloc_setup);

} // namespace zorka
