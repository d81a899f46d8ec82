// The entropy pool, first form: inputs are folded into a pool word that
// the random driver will take over.
#include <zorka/random.h>

namespace zorka {

namespace {
constinit u64 input_pool = 0x6a09e667f3bcc908ULL;
}

void add_device_randomness(const void *buf, size_t len)
{
	const u8 *p = (const u8 *)buf;
	u64 h = __atomic_load_n(&input_pool, __ATOMIC_RELAXED);
	for (size_t i = 0; i < len; i++)
		h = (h ^ p[i]) * 0x100000001b3ULL;
	__atomic_store_n(&input_pool, h, __ATOMIC_RELAXED);
}

} // namespace zorka
