// Free pages for leak checks: the zones' free counters, once the calling
// CPU's per-CPU lists (which those counters leave out) are drained.
#pragma once

#include <zorka/gfp.h>

namespace zorka {

inline unsigned long free_page_count()
{
	drain_all_pages(nullptr);
	return nr_free_pages();
}

} // namespace zorka
