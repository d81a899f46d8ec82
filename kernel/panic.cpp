// Taint flags (first form: the panic and oops paths come with the exceptions work).
#include <zorka/panic.h>

namespace zorka {

constinit unsigned long tainted_mask = 0;

void add_taint(unsigned flag)
{
	__atomic_fetch_or(&tainted_mask, 1UL << flag, __ATOMIC_RELAXED);
}

} // namespace zorka
