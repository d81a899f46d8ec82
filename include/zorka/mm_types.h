// The page descriptor.
//
// Least form until the page allocator: the fields the library reads (flags,
// reference count, compound head and order, index), laid out as the real
// descriptor so that later fields slot into the same 64 bytes.
#pragma once

#include <zorka/atomic.h>
#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

enum pageflags : unsigned int {
	PG_locked = 0,
	PG_referenced = 1,
	PG_uptodate = 2,
	PG_dirty = 3,
	PG_lru = 4,
	PG_active = 5,
	PG_workingset = 6,
	PG_waiters = 7,
	PG_error = 8,
	PG_slab = 9,
	PG_owner_priv_1 = 10,
	PG_arch_1 = 11,
	PG_reserved = 12,
	PG_private = 13,
	PG_private_2 = 14,
	PG_writeback = 15,
	PG_head = 16,
	PG_mappedtodisk = 17,
	PG_reclaim = 18,
	PG_swapbacked = 19,
	PG_unevictable = 20,
	PG_mlocked = 21,
	PG_young = 22,
	PG_idle = 23,
	PG_arch_2 = 24,
	PG_skip_kasan_poison = 25,
	PG_oem_reserved = 26,
	__NR_PAGEFLAGS = 27,
};

struct page {
	unsigned long flags;
	union {
		struct {
			list_head lru;
			void *mapping;
			unsigned long index;
			unsigned long private_;
		};
		// First tail page of a compound block.
		struct {
			unsigned long compound_head; // head address | 1 on every tail page
			u8 compound_dtor;
			u8 compound_order;
			atomic_t compound_mapcount;
			u32 compound_nr;
		};
	};
	union {
		atomic_t _mapcount;
		unsigned int page_type;
	};
	atomic_t _refcount;
	unsigned long memcg_data;
};

static_assert(sizeof(page) == 64);
static_assert(__builtin_offsetof(page, _refcount) == 52);
static_assert(__builtin_offsetof(page, compound_order) == 17);

} // namespace zorka
