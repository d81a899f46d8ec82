// The kernel's page pool: boot memory, whose frames have descriptors in the
// memory map and which the linear map covers. (__get_free_pages cannot
// serve: its pages are kmalloc blocks, which the pool may not own.)
#include <zorka/memblock.h>
#include <zorka/mm.h>

namespace zorka {

void *page_pool_arena(unsigned long *nr_pages)
{
	constexpr unsigned long ARENA_PAGES = 2048;
	// Taken once, on the pool's first use; never given back.
	void *base = memblock_alloc(ARENA_PAGES * PAGE_SIZE, PAGE_SIZE << HPAGE_PMD_ORDER);
	*nr_pages = base ? ARENA_PAGES : 0;
	return base;
}

} // namespace zorka
