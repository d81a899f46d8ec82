// Node masks: one memory node on this platform.
#pragma once

#include <zorka/bitops.h>
#include <zorka/memblock.h>

namespace zorka {

struct nodemask_t {
	unsigned long bits[1];
};

// The next node at or after node in the mask, wrapping; MAX_NUMNODES if none.
int __next_node_in(int node, const nodemask_t *srcp);

} // namespace zorka
