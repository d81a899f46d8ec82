// Error sequences, bucket locks and generic radix trees on fixed cases,
// shared by the host tests and the in-kernel suites.
#include <zorka/bucket_locks.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/errseq.h>
#include <zorka/generic-radix-tree.h>
#include <zorka/ktest_case.h>

namespace errseq_cases {

using namespace zorka;

KCASE(errseq, sample_check_and_advance)
{
	errseq_t eseq = 0;
	KEXPECT_EQ(errseq_set(&eseq, -EIO), 0u);
	KEXPECT_EQ(eseq, 5u);
	errseq_t since = errseq_sample(&eseq);
	KEXPECT_EQ(since, 0u); // unseen: the sampler still gets it
	KEXPECT_EQ(errseq_check(&eseq, since), -EIO);
	KEXPECT_EQ(errseq_check_and_advance(&eseq, &since), -EIO);
	KEXPECT_EQ(since, 0x1005u);
	KEXPECT_EQ(eseq, 0x1005u);
	KEXPECT_EQ(errseq_check_and_advance(&eseq, &since), 0);
	KEXPECT_EQ(errseq_check(&eseq, since), 0);

	// Seen, so the next error moves the counter and clears the seen bit.
	KEXPECT_EQ(errseq_set(&eseq, -EIO), 0x1005u);
	KEXPECT_EQ(eseq, 0x2005u);
	KEXPECT_EQ(errseq_check(&eseq, since), -EIO);
	// Unseen errors overwrite each other without moving the counter.
	KEXPECT_EQ(errseq_set(&eseq, -ENOSPC), 0x2005u);
	KEXPECT_EQ(eseq, 0x2000u | ENOSPC);
	KEXPECT_EQ(errseq_set(&eseq, -ENOSPC), 0x2000u | ENOSPC);
	KEXPECT_EQ(errseq_sample(&eseq), 0u);

	// A later sampler sees only what comes after its sample.
	errseq_t since2 = 0;
	KEXPECT_EQ(errseq_check_and_advance(&eseq, &since2), -ENOSPC);
	errseq_t late = errseq_sample(&eseq);
	KEXPECT_EQ(late, eseq);
	KEXPECT_EQ(errseq_check(&eseq, late), 0);
}

KCASE(errseq, counter_wraps_silently)
{
	errseq_t eseq = 0xffffe000u | ERRSEQ_SEEN_BIT | EIO;
	KEXPECT_EQ(errseq_set(&eseq, -EIO), 0xffffe000u | ERRSEQ_SEEN_BIT | EIO);
	KEXPECT_EQ(eseq, (errseq_t)EIO);
}

KCASE(bucket_locks, sized_by_cpus_or_maximum)
{
	spinlock_t *locks = nullptr;
	unsigned int mask = 0;
	KEXPECT_EQ(alloc_bucket_spinlocks(&locks, &mask, 16, 0, GFP_KERNEL), 0);
	KEXPECT_EQ(mask, 15u);
	for (unsigned int i = 0; i <= mask; i++)
		KEXPECT_FALSE(spin_is_locked(&locks[i]));
	free_bucket_spinlocks(locks);

	unsigned int cpus = num_possible_cpus();
	KEXPECT_EQ(alloc_bucket_spinlocks(&locks, &mask, 1024, 2, GFP_KERNEL), 0);
	KEXPECT_EQ(mask, (cpus < 64 ? cpus : 64) * 2 - 1);
	free_bucket_spinlocks(locks);
	KEXPECT_EQ(alloc_bucket_spinlocks(&locks, &mask, 1, 4, GFP_KERNEL), 0);
	KEXPECT_EQ(mask, 0u);
	free_bucket_spinlocks(locks);
	KEXPECT_EQ(alloc_bucket_spinlocks(&locks, &mask, 0, 0, GFP_KERNEL), -EINVAL);
}

inline unsigned int tree_depth(__genradix *r) { return (unsigned long)r->root & GENRADIX_DEPTH_MASK; }
inline genradix_node *tree_top(__genradix *r)
{
	return (genradix_node *)((unsigned long)r->root & ~GENRADIX_DEPTH_MASK);
}

KCASE(genradix, grows_on_demand)
{
	__genradix r = {nullptr};
	KEXPECT_TRUE(__genradix_ptr(&r, 0) == nullptr);
	u8 *leaf = (u8 *)__genradix_ptr_alloc(&r, 0, GFP_KERNEL);
	KEXPECT_TRUE(leaf != nullptr);
	KEXPECT_EQ(tree_depth(&r), 0u);
	KEXPECT_PTR_EQ(tree_top(&r), leaf);
	KEXPECT_PTR_EQ(__genradix_ptr(&r, 100), leaf + 100);
	KEXPECT_TRUE(__genradix_ptr(&r, 4096) == nullptr);

	u8 *second = (u8 *)__genradix_ptr_alloc(&r, 4096 + 8, GFP_KERNEL);
	KEXPECT_TRUE(second != nullptr);
	KEXPECT_EQ(tree_depth(&r), 1u);
	KEXPECT_PTR_EQ(tree_top(&r)->children[0], leaf);
	KEXPECT_PTR_EQ(tree_top(&r)->children[1], second - 8);
	KEXPECT_PTR_EQ(__genradix_ptr(&r, 5), leaf + 5);
	KEXPECT_EQ(*second, 0u); // pages come zeroed

	// 1 GiB needs depth 3.
	KEXPECT_TRUE(__genradix_ptr_alloc(&r, 1UL << 30, GFP_KERNEL) != nullptr);
	KEXPECT_EQ(tree_depth(&r), 3u);
	KEXPECT_PTR_EQ(__genradix_ptr(&r, 4096 + 8), second);
	KEXPECT_TRUE(__genradix_ptr(&r, 2UL << 30) == nullptr);
	__genradix_free(&r);
	KEXPECT_TRUE(r.root == nullptr);
}

KCASE(genradix, iter_skips_empty_children)
{
	// A depth-1 tree whose only leaf is child 3.
	__genradix r = {nullptr};
	auto *top = (genradix_node *)get_zeroed_page(GFP_KERNEL);
	auto *leaf = (genradix_node *)get_zeroed_page(GFP_KERNEL);
	KEXPECT_TRUE(top && leaf);
	if (!top || !leaf)
		return;
	top->children[3] = leaf;
	r.root = (genradix_root *)((unsigned long)top | 1);

	genradix_iter iter = genradix_iter_init(0);
	KEXPECT_PTR_EQ(__genradix_iter_peek(&iter, &r, 10), &leaf->data[0]);
	KEXPECT_EQ(iter.offset, 3 * 4096UL);
	KEXPECT_EQ(iter.pos, 3 * 10UL);
	// From inside an empty child: the skip rounds down to the next child's start.
	iter = genradix_iter_init(100);
	KEXPECT_PTR_EQ(__genradix_iter_peek(&iter, &r, 10), &leaf->data[0]);
	KEXPECT_EQ(iter.offset, 3 * 4096UL);
	iter.offset = 4 * 4096;
	KEXPECT_TRUE(__genradix_iter_peek(&iter, &r, 10) == nullptr);
	__genradix_free(&r);
}

KCASE(genradix, prealloc_covers_the_size)
{
	__genradix r = {nullptr};
	KEXPECT_EQ(__genradix_prealloc(&r, 3 * 4096 + 1, GFP_KERNEL), 0);
	for (size_t off = 0; off < 4 * 4096; off += 4096)
		KEXPECT_TRUE(__genradix_ptr(&r, off) != nullptr);
	KEXPECT_TRUE(__genradix_ptr(&r, 4 * 4096) == nullptr);
	__genradix_free(&r);
}

} // namespace errseq_cases
