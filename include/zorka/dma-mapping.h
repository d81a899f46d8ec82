// Coherent DMA memory, least form: the machine's devices see physical
// memory directly and coherently, so a buffer is plain pages and its bus
// address their physical address.
#pragma once

#include <zorka/gfp.h>
#include <zorka/types.h>

namespace zorka {

struct device;
using dma_addr_t = u64;

[[nodiscard]] void *dma_alloc_attrs(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp,
				    unsigned long attrs);
void dma_free_attrs(device *dev, size_t size, void *cpu_addr, dma_addr_t dma_handle, unsigned long attrs);

[[nodiscard]] inline void *dma_alloc_coherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp)
{
	return dma_alloc_attrs(dev, size, dma_handle, gfp, 0);
}

inline void dma_free_coherent(device *dev, size_t size, void *cpu_addr, dma_addr_t dma_handle)
{
	dma_free_attrs(dev, size, cpu_addr, dma_handle, 0);
}

} // namespace zorka
