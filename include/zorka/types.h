// Fixed-width types. Only the compiler's own freestanding headers are used.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace zorka {

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using s8 = int8_t;
using s16 = int16_t;
using s32 = int32_t;
using s64 = int64_t;
using ssize_t = long;
using phys_addr_t = u64;
// A bus address as a device sees it.
using dma_addr_t = u64;

static_assert(sizeof(long) == 8, "LP64 only");
static_assert(sizeof(void *) == 8, "64-bit only");

// A deferred callback (RCU and friends).
struct callback_head {
	callback_head *next;
	void (*func)(callback_head *head);
} __attribute__((aligned(sizeof(void *))));
using rcu_head = callback_head;

} // namespace zorka
