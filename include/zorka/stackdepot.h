// A de-duplicating store of stack traces, each named by a 32-bit handle.
// Traces are stored once and never freed; handle 0 means "no trace".
#pragma once

#include <zorka/gfp.h>
#include <zorka/types.h>

namespace zorka {

using depot_stack_handle_t = u32;

// Handle layout: slab index, record offset in 16-byte units, valid bit.
constexpr unsigned DEPOT_INDEX_BITS = 21;
constexpr unsigned DEPOT_OFFSET_BITS = 10;
constexpr unsigned DEPOT_OFFSET_SHIFT = DEPOT_INDEX_BITS;
constexpr u32 DEPOT_VALID_BIT = 1u << 31;
constexpr unsigned DEPOT_STACK_ALIGN = 16;
constexpr unsigned DEPOT_SLAB_ORDER = 2;
constexpr unsigned long DEPOT_SLAB_SIZE = 4096UL << DEPOT_SLAB_ORDER;
constexpr unsigned DEPOT_MAX_SLABS = 8192;
constexpr unsigned DEPOT_HASH_BITS = 12;
constexpr unsigned DEPOT_HASH_SIZE = 1u << DEPOT_HASH_BITS;
constexpr u32 DEPOT_HASH_SEED = 0x9747b28c;
constexpr unsigned DEPOT_RECORD_HEADER = 24;
// The most entries whose record still fits in one slab.
constexpr unsigned DEPOT_MAX_ENTRIES = (DEPOT_SLAB_SIZE - DEPOT_RECORD_HEADER) / 8;

static_assert(DEPOT_SLAB_SIZE / DEPOT_STACK_ALIGN <= (1u << DEPOT_OFFSET_BITS));
static_assert(DEPOT_MAX_SLABS <= (1u << DEPOT_INDEX_BITS));

struct stack_record {
	stack_record *next;
	u32 hash;
	u32 size;
	depot_stack_handle_t handle;
	u32 pad;
	unsigned long entries[];
};
static_assert(sizeof(stack_record) == DEPOT_RECORD_HEADER);

// Bytes a record of `count` entries takes in a slab.
constexpr size_t depot_record_size(unsigned int count)
{
	return (DEPOT_RECORD_HEADER + 8UL * count + DEPOT_STACK_ALIGN - 1) & ~(size_t)(DEPOT_STACK_ALIGN - 1);
}

constexpr depot_stack_handle_t depot_make_handle(u32 slab, u32 offset_bytes)
{
	return DEPOT_VALID_BIT | (offset_bytes / DEPOT_STACK_ALIGN) << DEPOT_OFFSET_SHIFT | slab;
}
constexpr u32 depot_handle_slab(depot_stack_handle_t h) { return h & ((1u << DEPOT_INDEX_BITS) - 1); }
constexpr u32 depot_handle_offset(depot_stack_handle_t h)
{
	return ((h >> DEPOT_OFFSET_SHIFT) & ((1u << DEPOT_OFFSET_BITS) - 1)) * DEPOT_STACK_ALIGN;
}

extern bool stack_depot_disable;

// The hash of a trace: lookup3 over its entries as 32-bit words.
u32 stack_depot_hash(const unsigned long *entries, unsigned int count);

// Cuts the trace after its first entry in interrupt or soft-interrupt
// entry code; returns the new count.
unsigned int filter_irq_stacks(const unsigned long *entries, unsigned int count);

[[nodiscard]] depot_stack_handle_t __stack_depot_save(const unsigned long *entries, unsigned int count,
						     gfp_t gfp, bool can_alloc);
[[nodiscard]] depot_stack_handle_t stack_depot_save(const unsigned long *entries, unsigned int count, gfp_t gfp);
unsigned int stack_depot_fetch(depot_stack_handle_t handle, unsigned long **entries);
void stack_depot_print(depot_stack_handle_t handle);
// Like snprintf: the length the full text needs; 0 for an unknown handle.
int stack_depot_snprint(depot_stack_handle_t handle, char *buf, size_t size, int spaces);
int stack_depot_init();
// The "stack_depot_disable=" handler.
int disable_stack_depot(char *str);

// Test hooks. Tests install the entry-code ranges, switch the depot on
// (allocating the table if boot did not), and start from an empty depot.
void stack_depot_set_irqentry(unsigned long start, unsigned long end, bool softirq);
int stack_depot_test_enable(bool on);
void stack_depot_test_reset();
unsigned int stack_depot_test_slabs();

} // namespace zorka
