// The page descriptor: one per 4 KiB page frame, 64 bytes, in the virtual
// memory map. The memory map is page-aligned and a descriptor 64 bytes, so
// the slab (freelist, counters) pair at offset 32 is 16-byte aligned for
// its 16-byte compare-and-swap.
#pragma once

#include <zorka/atomic.h>
#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

struct kmem_cache;

struct page {
	unsigned long flags;
	union {
		struct {	// page cache, anonymous, free
			list_head lru;
			void *mapping;
			unsigned long index;
			unsigned long private_;
		};
		struct {	// page pool
			unsigned long pp_magic;
			void *pp;
			unsigned long _pp_mapping_pad;
			unsigned long dma_addr;
			union {
				unsigned long dma_addr_upper;
				atomic_long_t pp_frag_count;
			};
		};
		struct {	// slab
			union {
				list_head slab_list;
				struct {
					page *next;
					int pages;
					int pobjects;
				};
			};
			kmem_cache *slab_cache;
			void *freelist;
			union {
				void *s_mem;
				unsigned long counters;
				struct {
					unsigned inuse : 16;
					unsigned objects : 15;
					unsigned frozen : 1;
				};
			};
		};
		struct {	// first tail page
			unsigned long compound_head;
			u8 compound_dtor;
			u8 compound_order;
			atomic_t compound_mapcount;
			unsigned int compound_nr;
		};
		struct {	// second tail page
			unsigned long _compound_pad_1;
			atomic_t hpage_pinned_refcount;
			list_head deferred_list;
		};
		struct {	// page-table page
			unsigned long _pt_pad_1;
			unsigned long pmd_huge_pte;
			unsigned long _pt_pad_2;
			union {
				void *pt_mm;
				atomic_t pt_frag_refcount;
			};
			unsigned long ptl;
		};
		struct {	// device page
			void *pgmap;
			void *zone_device_data;
		};
		callback_head callback_head;
	};
	union {
		atomic_t _mapcount;
		unsigned int page_type;
		unsigned int active;
		int units;
	};
	atomic_t _refcount;
	unsigned long memcg_data;
};

static_assert(sizeof(page) == 64);
static_assert(__builtin_offsetof(page, lru) == 8);
static_assert(__builtin_offsetof(page, freelist) == 32);
static_assert(__builtin_offsetof(page, counters) == 40);
static_assert(__builtin_offsetof(page, _mapcount) == 48);
static_assert(__builtin_offsetof(page, _refcount) == 52);
static_assert(__builtin_offsetof(page, memcg_data) == 56);

} // namespace zorka
