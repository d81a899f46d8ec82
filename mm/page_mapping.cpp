// Page mapping queries and small memory utilities (see
// include/zorka/page_mapping.h).
#include <zorka/mm.h>
#include <zorka/page_mapping.h>
#include <zorka/slab.h>
#include <zorka/sparse.h>
#include <zorka/string.h>

namespace zorka {

void *page_rmapping(const page *p)
{
	unsigned long mapping = (unsigned long)compound_head(p)->mapping;
	return (void *)(mapping & ~PAGE_MAPPING_FLAGS);
}

bool page_mapped(const page *p)
{
	if (!PageCompound(p))
		return atomic_read(&p->_mapcount) >= 0;
	const page *head = compound_head(p);
	if (atomic_read(&head[1].compound_mapcount) >= 0)
		return true;
	for (unsigned long i = 0; i < compound_nr(head); i++)
		if (atomic_read(&head[i]._mapcount) >= 0)
			return true;
	return false;
}

anon_vma *page_anon_vma(const page *p)
{
	unsigned long mapping = (unsigned long)compound_head(p)->mapping;
	if ((mapping & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON)
		return nullptr;
	return (anon_vma *)(mapping - PAGE_MAPPING_ANON);
}

int __page_mapcount(const page *p)
{
	int ret = atomic_read(&p->_mapcount) + 1;
	const page *head = compound_head(p);
	// File pages count every mapping in _mapcount already.
	if (!((unsigned long)head->mapping & PAGE_MAPPING_ANON))
		return ret;
	if (!PageHead(head))
		return ret;
	ret += atomic_read(&head[1].compound_mapcount) + 1;
	if (head[1].flags & (1UL << PG_double_map))
		ret--;
	return ret;
}

void copy_huge_page(page *dst, page *src)
{
	// No memory tags are kept yet: the contents are all there is to copy.
	unsigned long nr = PageHead(src) ? compound_nr(src) : 1;
	for (unsigned long i = 0; i < nr; i++)
		memcpy(page_address(dst + i), page_address(src + i), 4096);
}

void kvfree_sensitive(const void *addr, size_t len)
{
	if ((unsigned long)addr <= 16)
		return;
	memset((void *)addr, 0, len);
	__asm__ __volatile__("" : : "r"(addr) : "memory");	// the zeroing must not be dropped
	kvfree(addr);
}

void *kvrealloc(const void *p, size_t oldsize, size_t newsize, gfp_t flags)
{
	if (oldsize >= newsize)
		return (void *)p;
	void *n = kvmalloc(newsize, flags);
	if (!n)
		return nullptr;
	memcpy(n, p, oldsize);
	kvfree(p);
	return n;
}

pglist_data *first_online_pgdat()
{
	return NODE_DATA(0);
}

pglist_data *next_online_pgdat(pglist_data *)
{
	return nullptr;
}

zone *next_zone(zone *z)
{
	pglist_data *pgdat = NODE_DATA(0);	// the only node
	if (z < pgdat->node_zones + MAX_NR_ZONES - 1)
		return z + 1;
	return nullptr;
}

zoneref *__next_zones_zonelist(zoneref *z, int highest_zoneidx, nodemask_t *)
{
	// One node: the node mask never excludes a zone.
	while (z->zone && z->zone_idx > highest_zoneidx)
		z++;
	return z;
}

} // namespace zorka
