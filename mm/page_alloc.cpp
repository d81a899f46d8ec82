// Pageblock flags. The buddy allocator itself comes with the page
// allocator; boot set-up already types every pageblock.
#include <zorka/bug.h>
#include <zorka/mmzone.h>
#include <zorka/sparse.h>

namespace zorka {

constinit int page_group_by_mobility_disabled = 0;

namespace {

unsigned long *get_pageblock_bitmap(unsigned long pfn)
{
	return __pfn_to_section(pfn)->usage->pageblock_flags;
}

// Word (bit 14 of the pfn) and bit offset of a pfn's pageblock bits.
unsigned long pfn_to_bitidx(unsigned long pfn)
{
	pfn &= PAGES_PER_SECTION - 1;
	return (pfn >> pageblock_order) * NR_PAGEBLOCK_BITS;
}

} // namespace

unsigned long get_pfnblock_flags_mask(const page *p, unsigned long pfn, unsigned long mask)
{
	unsigned long *bitmap = get_pageblock_bitmap(pfn);
	unsigned long bitidx = pfn_to_bitidx(pfn);
	unsigned long word = __atomic_load_n(&bitmap[bitidx / 64], __ATOMIC_RELAXED);
	return (word >> (bitidx % 64)) & mask;
}

void set_pfnblock_flags_mask(page *p, unsigned long flags, unsigned long pfn, unsigned long mask)
{
	unsigned long *bitmap = get_pageblock_bitmap(pfn);
	unsigned long bitidx = pfn_to_bitidx(pfn);
	unsigned long *wordp = &bitmap[bitidx / 64];
	unsigned shift = bitidx % 64;
	mask <<= shift;
	flags <<= shift;
	// Neighbouring blocks share the word: never lose their updates.
	unsigned long word = __atomic_load_n(wordp, __ATOMIC_RELAXED);
	while (!__atomic_compare_exchange_n(wordp, &word, (word & ~mask) | flags, false,
					    __ATOMIC_RELAXED, __ATOMIC_RELAXED))
		;
}

void set_pageblock_migratetype(page *p, int migratetype)
{
	if (unlikely(page_group_by_mobility_disabled && migratetype < MIGRATE_PCPTYPES))
		migratetype = MIGRATE_UNMOVABLE;
	set_pfnblock_flags_mask(p, (unsigned long)migratetype, page_to_pfn(p), MIGRATETYPE_MASK);
}

} // namespace zorka
