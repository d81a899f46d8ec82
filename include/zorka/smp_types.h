// The node every entry of a CPU's call queue starts with: cross-CPU
// function calls, interrupt-work items and remote task wake-ups share its
// link and its type field (kernel/smp.cpp drains them by type).
#pragma once

#include <zorka/llist.h>
#include <zorka/types.h>

namespace zorka {

// Bit 0: the record is in use (its owner's lock); bits 4-7: the kind.
constexpr unsigned int CSD_FLAG_LOCK = 0x01;
constexpr unsigned int CSD_FLAG_TYPE_MASK = 0xf0;
constexpr unsigned int CSD_TYPE_ASYNC = 0x00;
constexpr unsigned int CSD_TYPE_SYNC = 0x10;
constexpr unsigned int CSD_TYPE_IRQ_WORK = 0x20;
constexpr unsigned int CSD_TYPE_TTWU = 0x30;

struct __call_single_node {
	llist_node llist;
	union {
		unsigned int u_flags;
		unsigned int a_flags; // atomic
	};
	// Source and destination, for a lock-debugging mode not built here.
	u16 src;
	u16 dst;
};
static_assert(sizeof(__call_single_node) == 16);

} // namespace zorka
