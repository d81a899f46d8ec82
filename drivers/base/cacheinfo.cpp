// The cache-description core, least form: the per-CPU records.
#include <asm/cpu.h>
#include <zorka/cacheinfo.h>

namespace zorka {

namespace {
constinit cpu_cacheinfo ci_cpu_cacheinfo[NR_CPUS] = {};
} // namespace

constinit unsigned int coherency_max_size = 0;

cpu_cacheinfo *get_cpu_cacheinfo(unsigned int cpu)
{
	return cpu < NR_CPUS ? &ci_cpu_cacheinfo[cpu] : nullptr;
}

} // namespace zorka
