// Generic radix trees.
#include <zorka/atomic.h>
#include <zorka/errno.h>
#include <zorka/generic-radix-tree.h>

namespace zorka {

namespace {

constexpr unsigned int depth_shift(unsigned int depth) { return PAGE_SHIFT + GENRADIX_ARY_SHIFT * depth; }

// Byte offsets one child at this level covers.
constexpr size_t depth_size(unsigned int depth) { return 1UL << depth_shift(depth); }

// ilog2(offset) >= the tree's reach; deep trees reach every offset.
constexpr bool beyond_reach(size_t offset, unsigned int depth)
{
	return depth_shift(depth) < 64 && (offset >> depth_shift(depth)) != 0;
}

genradix_node *root_to_node(genradix_root *r)
{
	return (genradix_node *)((unsigned long)r & ~GENRADIX_DEPTH_MASK);
}

unsigned int root_to_depth(genradix_root *r)
{
	return (unsigned int)((unsigned long)r & GENRADIX_DEPTH_MASK);
}

genradix_node *load_child(genradix_node *n, size_t i)
{
	return __atomic_load_n(&n->children[i], __ATOMIC_ACQUIRE);
}

genradix_node *alloc_node(gfp_t gfp)
{
	// One zeroed page. There is no high memory on this machine, so the
	// caller's flags need no trimming.
	return (genradix_node *)get_zeroed_page(gfp);
}

void free_node(genradix_node *n)
{
	free_page((unsigned long)n);
}

void genradix_free_recurse(genradix_node *n, unsigned int level)
{
	if (level)
		for (size_t i = 0; i < GENRADIX_ARY; i++)
			if (n->children[i])
				genradix_free_recurse(n->children[i], level - 1);
	free_node(n);
}

} // namespace

void *__genradix_ptr(__genradix *radix, size_t offset)
{
	genradix_root *r = __atomic_load_n(&radix->root, __ATOMIC_ACQUIRE);
	genradix_node *n = root_to_node(r);
	unsigned int level = root_to_depth(r);
	if (!n || beyond_reach(offset, level))
		return nullptr;
	while (level) {
		level--;
		n = load_child(n, offset >> depth_shift(level));
		offset &= depth_size(level) - 1;
		if (!n)
			return nullptr;
	}
	return &n->data[offset];
}

void *__genradix_ptr_alloc(__genradix *radix, size_t offset, gfp_t gfp)
{
	genradix_root *v = __atomic_load_n(&radix->root, __ATOMIC_ACQUIRE);
	genradix_node *n, *spare = nullptr;
	unsigned int level;

	// Grow until the tree reaches the offset: the old top becomes child 0.
	for (;;) {
		genradix_root *r = v;
		n = root_to_node(r);
		level = root_to_depth(r);
		if (n && !beyond_reach(offset, level))
			break;
		if (!spare) {
			spare = alloc_node(gfp);
			if (!spare)
				return nullptr;
		}
		spare->children[0] = n;
		auto *new_root = (genradix_root *)((unsigned long)spare | (n ? level + 1 : 0));
		if (__atomic_compare_exchange_n(&radix->root, &v, new_root, false, __ATOMIC_RELEASE,
						__ATOMIC_ACQUIRE)) {
			v = new_root;
			spare = nullptr;
		} else {
			spare->children[0] = nullptr; // keep the spare zeroed for reuse
		}
	}

	while (level--) {
		genradix_node **p = &n->children[offset >> depth_shift(level)];
		offset &= depth_size(level) - 1;
		genradix_node *child = __atomic_load_n(p, __ATOMIC_ACQUIRE);
		if (!child) {
			if (!spare) {
				spare = alloc_node(gfp);
				if (!spare)
					return nullptr;
			}
			if (__atomic_compare_exchange_n(p, &child, spare, false, __ATOMIC_RELEASE,
							__ATOMIC_ACQUIRE)) {
				child = spare;
				spare = nullptr;
			}
			// else another CPU won: go on into its node, keep the spare
		}
		n = child;
	}
	if (spare)
		free_node(spare);
	return &n->data[offset];
}

void *__genradix_iter_peek(genradix_iter *iter, __genradix *radix, size_t objs_per_page)
{
	if (iter->offset == ~(size_t)0)
		return nullptr;
restart:
	genradix_root *r = __atomic_load_n(&radix->root, __ATOMIC_ACQUIRE);
	genradix_node *n = root_to_node(r);
	unsigned int level = root_to_depth(r);
	if (!n || beyond_reach(iter->offset, level))
		return nullptr;

	while (level) {
		level--;
		size_t i = (iter->offset >> depth_shift(level)) & (GENRADIX_ARY - 1);
		genradix_node *child;
		while (!(child = load_child(n, i))) {
			size_t span = depth_size(level);
			if (iter->offset + span < iter->offset) { // ran off the address space
				iter->offset = ~(size_t)0;
				iter->pos = ~(size_t)0;
				return nullptr;
			}
			i++;
			iter->offset = (iter->offset + span) & ~(span - 1);
			iter->pos = (iter->offset >> PAGE_SHIFT) * objs_per_page;
			if (i == GENRADIX_ARY)
				goto restart;
		}
		n = child;
	}
	return &n->data[iter->offset & (PAGE_SIZE - 1)];
}

int __genradix_prealloc(__genradix *radix, size_t size, gfp_t gfp)
{
	for (size_t offset = 0; offset < size; offset += PAGE_SIZE)
		if (!__genradix_ptr_alloc(radix, offset, gfp))
			return -ENOMEM;
	return 0;
}

void __genradix_free(__genradix *radix)
{
	genradix_root *r = __atomic_exchange_n(&radix->root, nullptr, __ATOMIC_ACQ_REL);
	if (root_to_node(r))
		genradix_free_recurse(root_to_node(r), root_to_depth(r));
}

} // namespace zorka
