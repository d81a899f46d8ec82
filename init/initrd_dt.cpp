// The initial RAM disk's place, as the device-tree scan of /chosen found it
// ("zorka,initrd-start"/"zorka,initrd-end"): kept out of boot memory and
// given a kernel address.
#include <zorka/initrd.h>
#include <zorka/memblock.h>

namespace zorka {

namespace {

// The only place that turns the RAM disk's physical address into a pointer
// (first form: the identity map).
unsigned long initrd_phys_to_virt(phys_addr_t pa)
{
	return (unsigned long)pa;
}

} // namespace

void reserve_initrd_mem()
{
	if (!initrd_phys_size)
		return;
	memblock_reserve(initrd_phys_start, initrd_phys_size);
	initrd_virt_start = initrd_phys_to_virt(initrd_phys_start);
	initrd_virt_end = initrd_virt_start + initrd_phys_size;
}

} // namespace zorka
