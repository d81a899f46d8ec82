// kmalloc and kfree from the host heap, for the test and benchmark
// platforms. Power-of-two sizes up to a page are naturally aligned, as in
// the kernel; a platform may make requests fail through host_kmalloc_fails.
#include <cstdlib>
#include <cstring>

#include "host_undef.h"

#include <zorka/slab.h>

namespace zorka_test {
bool (*host_kmalloc_fails)(zorka::gfp_t flags) = nullptr;
}

namespace zorka {

void *kmalloc(size_t size, gfp_t flags)
{
	if (zorka_test::host_kmalloc_fails && zorka_test::host_kmalloc_fails(flags))
		return nullptr;
	size_t align = 16;
	while (align < size && align < 4096)
		align <<= 1;
	size_t bytes = (size + align - 1) & ~(align - 1);
	void *p = ::aligned_alloc(align, bytes ? bytes : align);
	if (p && (flags & __GFP_ZERO))
		::memset(p, 0, size);
	return p;
}

void kfree(const void *p)
{
	::free(const_cast<void *>(p));
}

} // namespace zorka
