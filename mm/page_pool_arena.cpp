// The kernel's page pool: a static arena until memory comes from the
// boot-time allocator.
#include <zorka/mm.h>

namespace zorka {

namespace {
constexpr unsigned long ARENA_PAGES = 2048;
alignas(PAGE_SIZE << HPAGE_PMD_ORDER) constinit char arena[ARENA_PAGES * PAGE_SIZE];
} // namespace

void *page_pool_arena(unsigned long *nr_pages)
{
	*nr_pages = ARENA_PAGES;
	return arena;
}

} // namespace zorka
