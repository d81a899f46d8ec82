// The memory map needs no page tables on the host: the test platform's
// buffer stands for the whole virtual window. Weak: a test that boots memory
// its own way may bring its own.
#include <zorka/sparse.h>

namespace zorka {

[[gnu::weak]] int vmemmap_populate(unsigned long, unsigned long, int)
{
	return 0;
}

} // namespace zorka
