// Arrays of spinlocks for hash tables: bucket b takes lock b & mask.
#pragma once

#include <zorka/gfp.h>
#include <zorka/spinlock.h>

namespace zorka {

struct lock_class_key;

// Sized max_size, or cpu_mult locks per possible CPU (at most 64 CPUs
// counted) when cpu_mult is non-zero, whichever is smaller.
[[nodiscard]] int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *lock_mask,
					   size_t max_size, unsigned int cpu_mult, gfp_t gfp,
					   const char *name, lock_class_key *key);
void free_bucket_spinlocks(spinlock_t *locks);

#define alloc_bucket_spinlocks(locks, lock_mask, max_size, cpu_mult, gfp) \
	::zorka::__alloc_bucket_spinlocks(locks, lock_mask, max_size, cpu_mult, gfp, #locks, nullptr)

} // namespace zorka
