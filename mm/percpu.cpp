// Per-CPU allocations, first form: one zeroed block of NR_CPUS copies from
// the general allocator (see include/zorka/percpu.h).
#include <zorka/config.h>
#include <zorka/percpu.h>
#include <zorka/slab.h>

namespace zorka {

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	if (!size || !align || (align & (align - 1)) || align > 4096)
		return nullptr;
	if (align < sizeof(long))
		align = sizeof(long);
	size_t stride = (size + align - 1) & ~(align - 1);
	// Two words before the first copy: the head's length, then the stride.
	size_t head = align > 2 * sizeof(size_t) ? align : 2 * sizeof(size_t);
	size_t bytes;
	if (__builtin_mul_overflow(stride, (size_t)NR_CPUS, &bytes) ||
	    __builtin_add_overflow(bytes, head, &bytes))
		return nullptr;
	// kmalloc aligns a block to its power-of-two size class (up to a page),
	// so the first copy keeps the alignment asked for.
	char *block = (char *)kmalloc(bytes, gfp | __GFP_ZERO);
	if (!block)
		return nullptr;
	size_t *first = (size_t *)(block + head);
	first[-1] = stride;
	first[-2] = head;
	return first;
}

void *__alloc_percpu(size_t size, size_t align)
{
	return __alloc_percpu_gfp(size, align, GFP_KERNEL);
}

void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	kfree((char *)ptr - ((size_t *)ptr)[-2]);
}

} // namespace zorka
