// Mapping device memory, least form: mappings live in the vmalloc area,
// which does not exist yet, so every request fails (callers see NULL and
// take their error paths).
#include <asm/io.h>

namespace zorka {

void *ioremap_prot(phys_addr_t, size_t, u64)
{
	return nullptr;
}

void iounmap(volatile void *)
{
}

} // namespace zorka
