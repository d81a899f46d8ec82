// The logical-to-hardware CPU map.
#include <asm/smp_plat.h>

namespace zorka {

constinit u64 __cpu_logical_map[NR_CPUS] = {
#define H INVALID_HWID
	H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,
	H, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H,
#undef H
};
static_assert(sizeof(__cpu_logical_map) / sizeof(u64) == NR_CPUS);

} // namespace zorka
