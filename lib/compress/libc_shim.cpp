// Allocation for the compression libraries (include/stdlib.h here). Large
// dictionaries and workspaces come through kvmalloc, which is kmalloc until
// the virtually contiguous allocator exists.
#include <zorka/compiler.h>
#include <zorka/slab.h>

namespace zorka {

asmlinkage void *zorka_dep_malloc(size_t size)
{
	return kvmalloc(size, GFP_KERNEL);
}

asmlinkage void *zorka_dep_calloc(size_t n, size_t size)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kvzalloc(bytes, GFP_KERNEL);
}

asmlinkage void zorka_dep_free(void *p)
{
	kvfree(p);
}

} // namespace zorka
