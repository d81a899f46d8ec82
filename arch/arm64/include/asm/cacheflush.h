// Cache maintenance over virtual address ranges [start, end) (mm/cache.S).
#pragma once

#include <zorka/compiler.h>

namespace zorka {

asmlinkage void caches_clean_inval_pou(unsigned long start, unsigned long end);
asmlinkage void icache_range_inval_pou(unsigned long start, unsigned long end);
asmlinkage void dcache_clean_inval_poc(unsigned long start, unsigned long end);
asmlinkage void dcache_inval_poc(unsigned long start, unsigned long end);
asmlinkage void dcache_range_clean_pou(unsigned long start, unsigned long end);
asmlinkage void dcache_range_clean_poc(unsigned long start, unsigned long end);
asmlinkage void dcache_range_clean_pop(unsigned long start, unsigned long end);
asmlinkage void dma_area_flush(unsigned long start, unsigned long size);
asmlinkage void dma_area_map(unsigned long start, unsigned long size, int dir);
asmlinkage void dma_area_unmap(unsigned long start, unsigned long size, int dir);

} // namespace zorka
