// The kernel page tables of the vmalloc range, for host tests: a map from
// page address to page. Host vmalloc addresses are never dereferenced.
// Weak: a test may bring its own.
#include <map>
#include <mutex>

#include "host_test.h"

#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/sparse.h>
#include <zorka/vmalloc.h>

namespace zorka_test {

std::mutex vmalloc_tables_lock;
std::map<unsigned long, zorka::page *> vmalloc_tables;
unsigned long vmalloc_tlb_flushes;

} // namespace zorka_test

namespace zorka {

[[gnu::weak]] int vmap_pages_range_noflush(unsigned long start, unsigned long end, u64, page **pages,
					   unsigned int)
{
	BUG_ON(start >= end);
	std::lock_guard<std::mutex> g(zorka_test::vmalloc_tables_lock);
	for (unsigned long a = start, i = 0; a < end; a += 4096, i++) {
		if (WARN_ON(zorka_test::vmalloc_tables.count(a)))
			return -EBUSY;
		if (WARN_ON(!pages[i]))
			return -ENOMEM;
		zorka_test::vmalloc_tables[a] = pages[i];
	}
	return 0;
}

[[gnu::weak]] void vunmap_range_noflush(unsigned long start, unsigned long end)
{
	BUG_ON(start >= end);
	std::lock_guard<std::mutex> g(zorka_test::vmalloc_tables_lock);
	zorka_test::vmalloc_tables.erase(zorka_test::vmalloc_tables.lower_bound(start),
					 zorka_test::vmalloc_tables.lower_bound(end));
}

[[gnu::weak]] void vmalloc_flush_tlb_kernel_range(unsigned long, unsigned long)
{
	std::lock_guard<std::mutex> g(zorka_test::vmalloc_tables_lock);
	zorka_test::vmalloc_tlb_flushes++;
}

[[gnu::weak]] void vunmap_range(unsigned long start, unsigned long end)
{
	vunmap_range_noflush(start, end);
	vmalloc_flush_tlb_kernel_range(start, end);
}

[[gnu::weak]] page *vmalloc_to_page(const void *addr)
{
	std::lock_guard<std::mutex> g(zorka_test::vmalloc_tables_lock);
	auto it = zorka_test::vmalloc_tables.find((unsigned long)addr & ~4095UL);
	return it == zorka_test::vmalloc_tables.end() ? nullptr : it->second;
}

[[gnu::weak]] unsigned long vmalloc_to_pfn(const void *addr)
{
	page *p = vmalloc_to_page(addr);
	return p ? page_to_pfn(p) : 0;
}

} // namespace zorka
