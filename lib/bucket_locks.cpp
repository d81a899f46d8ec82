// Bucket lock arrays.
#include <zorka/bucket_locks.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/slab.h>
#include <zorka/utility.h>

namespace zorka {

int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *lock_mask, size_t max_size,
			     unsigned int cpu_mult, gfp_t gfp, const char *name, lock_class_key *key)
{
	// Lock debugging is off: name and key classify nothing yet.
	size_t size = max_size;
	if (cpu_mult) {
		unsigned int nr_pcpus = min(num_possible_cpus(), 64u);
		size = min((size_t)nr_pcpus * cpu_mult, max_size);
	}
	// An empty array would give the mask ~0: every bucket out of bounds.
	if (!size || size - 1 > ~0U)
		return -EINVAL;
	size_t bytes;
	if (__builtin_mul_overflow(size, sizeof(spinlock_t), &bytes))
		return -ENOMEM;
	auto *tlocks = (spinlock_t *)kvmalloc(bytes, gfp);
	if (!tlocks)
		return -ENOMEM;
	for (size_t i = 0; i < size; i++)
		spin_lock_init(&tlocks[i]);
	*locks = tlocks;
	*lock_mask = (unsigned int)(size - 1);
	return 0;
}

void free_bucket_spinlocks(spinlock_t *locks)
{
	kvfree(locks);
}

} // namespace zorka
