// Free pages for leak checks: the zones' free counters, once the calling
// CPU's per-CPU lists (which those counters leave out) are drained and the
// per-CPU counter differentials folded.
#pragma once

#include <zorka/gfp.h>
#include <zorka/vmstat.h>

namespace zorka {

inline unsigned long free_page_count()
{
	drain_all_pages(nullptr);
	vmstat_refresh();
	return nr_free_pages();
}

} // namespace zorka
