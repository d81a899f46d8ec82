// Loading modules on demand.
//
// Least form until the module loader exists: everything is built in, so
// there is nothing to load.
#pragma once

#include <zorka/compiler.h>
#include <zorka/errno.h>

namespace zorka {

__printf(1, 2) inline int request_module(const char *fmt, ...)
{
	(void)fmt;
	return -ENOSYS;
}

} // namespace zorka
