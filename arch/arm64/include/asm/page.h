// Pages: their size, and the whole-page primitives of arch/arm64/lib.
#pragma once

#include <asm/page-def.h>

#ifndef __ASSEMBLY__

#include <zorka/compiler.h>

namespace zorka {

// Zero one page (PAGE_SIZE aligned): with the cache-block zeroing
// instruction where the CPU permits it, else with non-temporal stores.
asmlinkage void clear_page(void *page);

// Copy one page to another (both PAGE_SIZE aligned) with non-temporal stores.
asmlinkage void copy_page_contents(void *to, const void *from);

} // namespace zorka

#endif // __ASSEMBLY__
