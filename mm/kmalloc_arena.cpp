// kmalloc, first form: power-of-two blocks carved from a fixed arena in the
// image, each size class with its own free list. Blocks are naturally
// aligned. Memory never moves between classes; the page and slab allocators
// replace all of this.
#include <asm/page-def.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>
#include <zorka/string.h>

namespace zorka {

namespace {

constexpr unsigned MIN_SHIFT = 4;  // 16 bytes
constexpr unsigned MAX_SHIFT = 22; // 4 MiB
constexpr size_t ARENA_SIZE = 32UL << 20;

struct free_block {
	free_block *next;
};

// Each block is preceded by nothing: its class is found from a side table
// of one byte per 16-byte granule.
alignas(1UL << MAX_SHIFT) u8 arena[ARENA_SIZE];
u8 granule_class[ARENA_SIZE >> MIN_SHIFT];
constinit size_t arena_used = 0;
constinit free_block *free_lists[MAX_SHIFT + 1];
constinit spinlock_t arena_lock = {0};

unsigned size_class(size_t size)
{
	unsigned shift = MIN_SHIFT;
	while ((1UL << shift) < size)
		shift++;
	return shift;
}

} // namespace

void *kmalloc(size_t size, gfp_t flags)
{
	if (size > (1UL << MAX_SHIFT))
		return nullptr;
	unsigned shift = size_class(size ? size : 1);
	size_t bytes = 1UL << shift;
	void *p = nullptr;
	{
		irqsave_guard g(&arena_lock);
		if (free_lists[shift]) {
			p = free_lists[shift];
			free_lists[shift] = free_lists[shift]->next;
		} else {
			size_t start = (arena_used + bytes - 1) & ~(bytes - 1);
			if (start + bytes <= ARENA_SIZE) {
				arena_used = start + bytes;
				p = arena + start;
				granule_class[start >> MIN_SHIFT] = (u8)shift;
			}
		}
	}
	if (!p) {
		if (!(flags & __GFP_NOWARN))
			printk(KERN_WARNING "kmalloc: out of memory for %zu bytes\n", size);
		return nullptr;
	}
	if (flags & __GFP_ZERO)
		memset(p, 0, size);
	return p;
}

void kfree(const void *p)
{
	if (!p)
		return;
	size_t off = (const u8 *)p - arena;
	if (off >= ARENA_SIZE || (off & ((1UL << MIN_SHIFT) - 1))) {
		printk(KERN_ERR "kfree: %p is not a kmalloc block\n", p);
		return;
	}
	unsigned shift = granule_class[off >> MIN_SHIFT];
	irqsave_guard g(&arena_lock);
	auto *b = (free_block *)const_cast<void *>(p);
	b->next = free_lists[shift];
	free_lists[shift] = b;
}

} // namespace zorka
