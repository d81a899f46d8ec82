// Cache levels and leaves from CLIDR_EL1, and the system cache line size.
#include <asm/cpufeature.h>
#include <zorka/cacheinfo.h>

namespace zorka {

namespace {

cache_type get_cache_type(u64 clidr, unsigned int level)
{
	if (level > CLIDR_MAX_LEVELS)
		return CACHE_TYPE_NOCACHE;
	return (cache_type)((clidr >> (3 * (level - 1))) & 7);
}

} // namespace

int cache_line_size()
{
	if (coherency_max_size)
		return (int)coherency_max_size;
	u32 cwg = (__read_sysreg_by_encoding(SYS_CTR_EL0) >> CTR_CWG_SHIFT) & 0xf;
	return cwg ? 4 << cwg : 128;
}

int init_cache_level(unsigned int cpu)
{
	cpu_cacheinfo *this_cpu_ci = get_cpu_cacheinfo(cpu);
	u64 clidr = __read_sysreg_by_encoding(SYS_CLIDR_EL1);
	unsigned int level, leaves = 0;

	for (level = 1; level <= CLIDR_MAX_LEVELS; level++) {
		cache_type type = get_cache_type(clidr, level);
		if (type == CACHE_TYPE_NOCACHE)
			break;
		leaves += type == CACHE_TYPE_SEPARATE ? 2 : 1;
	}
	unsigned int levels = level - 1;

	// Levels the firmware describes beyond CLIDR count as unified.
	int fw = of_find_last_cache_level(cpu);
	if (fw > 0 && (unsigned int)fw > levels) {
		leaves += fw - levels;
		levels = fw;
	}

	this_cpu_ci->num_levels = levels;
	this_cpu_ci->num_leaves = leaves;
	return 0;
}

int populate_cache_leaves(unsigned int cpu)
{
	cpu_cacheinfo *this_cpu_ci = get_cpu_cacheinfo(cpu);
	cacheinfo *leaf = this_cpu_ci->info_list;
	u64 clidr = __read_sysreg_by_encoding(SYS_CLIDR_EL1);
	unsigned int idx = 0;

	for (unsigned int level = 1;
	     level <= this_cpu_ci->num_levels && idx < this_cpu_ci->num_leaves; level++) {
		cache_type type = get_cache_type(clidr, level);
		if (type == CACHE_TYPE_SEPARATE) {
			// Room for both halves is part of the leaf count.
			leaf[idx++] = {CACHE_TYPE_DATA, level};
			if (idx < this_cpu_ci->num_leaves)
				leaf[idx++] = {CACHE_TYPE_INST, level};
		} else {
			leaf[idx++] = {type, level};
		}
	}
	return 0;
}

} // namespace zorka
