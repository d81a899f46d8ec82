// Mapping a node's register windows.
#include <asm/io.h>
#include <zorka/ioport.h>
#include <zorka/of_address.h>

namespace zorka {

void *of_iomap(device_node *np, int index)
{
	resource res;
	if (of_address_to_resource(np, index, &res))
		return nullptr;
	return ioremap(res.start, res.end - res.start + 1);
}

} // namespace zorka
