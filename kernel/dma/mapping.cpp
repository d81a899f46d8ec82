// Coherent DMA memory, least form (see include/zorka/dma-mapping.h).
#include <zorka/bug.h>
#include <zorka/device.h>
#include <zorka/dma-mapping.h>
#include <zorka/mm.h>

namespace zorka {

void *dma_alloc_attrs(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp, unsigned long)
{
	if (WARN_ON_ONCE(!dev) || !size)
		return nullptr;
	// A device limited to 32-bit addresses gets memory below 4 GiB.
	if (dev->coherent_dma_mask && dev->coherent_dma_mask <= 0xffffffffUL)
		gfp |= GFP_DMA32;
	void *cpu_addr = alloc_pages_exact(size, gfp | __GFP_ZERO);
	if (!cpu_addr)
		return nullptr;
	*dma_handle = virt_to_phys(cpu_addr);
	return cpu_addr;
}

void dma_free_attrs(device *, size_t size, void *cpu_addr, dma_addr_t, unsigned long)
{
	if (cpu_addr)
		free_pages_exact(cpu_addr, size);
}

} // namespace zorka
