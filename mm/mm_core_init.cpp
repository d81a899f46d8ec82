// The page allocator's start: free boot memory goes to the buddy lists,
// the memory report, the slab allocator, then the per-CPU page lists.
#include <zorka/init.h>
#include <zorka/mm_init.h>
#include <zorka/slab.h>
#include <zorka/vmalloc.h>

#include "internal.h"

extern "C" {
extern char _stext[], _etext[], __start_rodata[], __init_begin[], __init_end[];
extern char _sdata[], _edata[], __bss_start[], __bss_stop[];
}

namespace zorka {

void mm_init()
{
	memblock_free_all();
	mem_init_print_info((unsigned long)(_etext - _stext), (unsigned long)(_edata - _sdata),
			    (unsigned long)(__init_begin - __start_rodata),
			    (unsigned long)(__init_end - __init_begin),
			    (unsigned long)(__bss_stop - __bss_start));
	kmem_cache_init();
	vmalloc_init();
	setup_per_cpu_pageset();
}

} // namespace zorka
