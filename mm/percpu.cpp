// Dynamic per-CPU areas, first form (see include/zorka/percpu.h): a
// first-fit allocator over the first chunk's dynamic area.
//
// The area is kept in PCPU_MIN_ALLOC_SIZE units: alloc_map marks the units
// handed out, bound_map the first unit of each area, so a free finds its
// area's end at the next start or the next free unit.
#include <zorka/bitmap.h>
#include <zorka/bug.h>
#include <zorka/config.h>
#include <zorka/cpumask.h>
#include <zorka/percpu.h>
#include <zorka/percpu_embed.h>
#include <zorka/spinlock.h>
#include <zorka/string.h>

namespace zorka {

namespace {

constexpr size_t PAGE = 4096;
// The most of the dynamic area served; the boot layout gives it about
// 28 KiB.
constexpr size_t PCPU_DYN_MAX = 64 << 10;
constexpr unsigned long MAP_BITS = PCPU_DYN_MAX / PCPU_MIN_ALLOC_SIZE;

constinit DEFINE_SPINLOCK(pcpu_lock);
constinit unsigned long alloc_map[BITS_TO_LONGS(MAP_BITS)];
constinit unsigned long bound_map[BITS_TO_LONGS(MAP_BITS)];
constinit size_t used_bytes;

// Units served, 0 before the first chunk exists.
unsigned long map_bits()
{
	if (!pcpu_base_addr)
		return 0;
	size_t size = pcpu_first_dyn_size < PCPU_DYN_MAX ? pcpu_first_dyn_size : PCPU_DYN_MAX;
	return size / PCPU_MIN_ALLOC_SIZE;
}

// The address that per_cpu_ptr() turns into each CPU's copy of the area
// at `off` from a unit's start.
char *pcpu_addr(size_t off)
{
	return pcpu_static_start + off;
}

} // namespace

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	if (!size || !align || (align & (align - 1)) || align > PAGE || size > PCPU_DYN_MAX)
		return nullptr;
	if (align < PCPU_MIN_ALLOC_SIZE)
		align = PCPU_MIN_ALLOC_SIZE;
	unsigned long bits = map_bits();
	unsigned int nr = (unsigned int)((size + PCPU_MIN_ALLOC_SIZE - 1) / PCPU_MIN_ALLOC_SIZE);
	// Units and the static start are page-aligned, so an offset aligned
	// within the unit is aligned in every copy and in the returned address.
	unsigned long align_mask = align / PCPU_MIN_ALLOC_SIZE - 1;
	unsigned long align_off = (pcpu_first_dyn_offset / PCPU_MIN_ALLOC_SIZE) & align_mask;

	unsigned long flags;
	spin_lock_irqsave(&pcpu_lock, flags);
	unsigned long bit = bits ? bitmap_find_next_zero_area_off(alloc_map, bits, 0, nr, align_mask, align_off)
				 : 0;
	if (!bits || bit >= bits) {
		spin_unlock_irqrestore(&pcpu_lock, flags);
		return nullptr;
	}
	bitmap_set(alloc_map, (unsigned int)bit, nr);
	__set_bit(bit, bound_map);
	used_bytes += nr * PCPU_MIN_ALLOC_SIZE;
	spin_unlock_irqrestore(&pcpu_lock, flags);

	size_t off = pcpu_first_dyn_offset + bit * PCPU_MIN_ALLOC_SIZE;
	char *ptr = pcpu_addr(off);
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		memset(per_cpu_ptr(ptr, cpu), 0, size);
	return ptr;
}

void *__alloc_percpu(size_t size, size_t align)
{
	return __alloc_percpu_gfp(size, align, GFP_KERNEL);
}

void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	size_t off = (size_t)((char *)ptr - pcpu_static_start);
	unsigned long bits = map_bits();
	unsigned long bit = (off - pcpu_first_dyn_offset) / PCPU_MIN_ALLOC_SIZE;
	unsigned long flags;
	spin_lock_irqsave(&pcpu_lock, flags);
	if (WARN(off < pcpu_first_dyn_offset || bit >= bits || (off - pcpu_first_dyn_offset) % PCPU_MIN_ALLOC_SIZE ||
			 !test_bit(bit, bound_map),
		 "percpu: freeing %p, which is not a per-CPU area\n", ptr)) {
		spin_unlock_irqrestore(&pcpu_lock, flags);
		return;
	}
	unsigned long next_start = find_next_bit(bound_map, bits, bit + 1);
	unsigned long next_free = find_next_zero_bit(alloc_map, bits, bit);
	unsigned long end = next_start < next_free ? next_start : next_free;
	__clear_bit(bit, bound_map);
	bitmap_clear(alloc_map, (unsigned int)bit, (unsigned int)(end - bit));
	used_bytes -= (end - bit) * PCPU_MIN_ALLOC_SIZE;
	spin_unlock_irqrestore(&pcpu_lock, flags);
}

size_t pcpu_dyn_free_bytes()
{
	unsigned long flags;
	spin_lock_irqsave(&pcpu_lock, flags);
	size_t free = map_bits() * PCPU_MIN_ALLOC_SIZE - used_bytes;
	spin_unlock_irqrestore(&pcpu_lock, flags);
	return free;
}

} // namespace zorka
