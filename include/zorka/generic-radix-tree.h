// Generic radix trees: sparse arrays of fixed-size objects in a tree of
// page-sized nodes, indexed by byte offset. The tree grows on demand and
// shrinks only when freed. Lookups are lock-free; nodes are published with
// release ordering. Objects never straddle pages.
#pragma once

#include <asm/page-def.h>
#include <zorka/gfp.h>
#include <zorka/types.h>

namespace zorka {

constexpr unsigned int GENRADIX_ARY_SHIFT = 9;
constexpr unsigned int GENRADIX_ARY = PAGE_SIZE / sizeof(void *);
static_assert(GENRADIX_ARY == 1U << GENRADIX_ARY_SHIFT);
constexpr unsigned long GENRADIX_DEPTH_MASK = 7;

// Interior: 512 children; leaf: a page of object data.
struct genradix_node {
	union {
		genradix_node *children[GENRADIX_ARY];
		u8 data[PAGE_SIZE];
	};
};
static_assert(sizeof(genradix_node) == PAGE_SIZE);

struct genradix_root;

// root: the top node's address with the depth (0-7) in its low 3 bits.
struct __genradix {
	genradix_root *root;
};

struct genradix_iter {
	size_t offset; // byte offset
	size_t pos;    // object index
};

void *__genradix_ptr(__genradix *radix, size_t offset);
void *__genradix_ptr_alloc(__genradix *radix, size_t offset, gfp_t gfp);
void *__genradix_iter_peek(genradix_iter *iter, __genradix *radix, size_t objs_per_page);
[[nodiscard]] int __genradix_prealloc(__genradix *radix, size_t size, gfp_t gfp);
void __genradix_free(__genradix *radix);

// A typed tree: GENRADIX(struct foo) holds struct foo objects.
template <typename T> struct genradix {
	__genradix tree;
};
#define GENRADIX(type) ::zorka::genradix<type>

template <typename T> constexpr size_t __genradix_objs_per_page() { return PAGE_SIZE / sizeof(T); }

template <typename T> constexpr size_t __genradix_idx_to_offset(size_t idx)
{
	static_assert(sizeof(T) <= PAGE_SIZE);
	constexpr size_t per_page = __genradix_objs_per_page<T>();
	if constexpr ((sizeof(T) & (sizeof(T) - 1)) == 0)
		return idx * sizeof(T);
	else
		return (idx / per_page) * PAGE_SIZE + (idx % per_page) * sizeof(T);
}

template <typename T> inline void genradix_init(genradix<T> *r) { r->tree.root = nullptr; }
template <typename T> inline void genradix_free(genradix<T> *r) { __genradix_free(&r->tree); }

template <typename T> inline T *genradix_ptr(genradix<T> *r, size_t idx)
{
	return (T *)__genradix_ptr(&r->tree, __genradix_idx_to_offset<T>(idx));
}

template <typename T> inline T *genradix_ptr_alloc(genradix<T> *r, size_t idx, gfp_t gfp)
{
	return (T *)__genradix_ptr_alloc(&r->tree, __genradix_idx_to_offset<T>(idx), gfp);
}

template <typename T> [[nodiscard]] inline int genradix_prealloc(genradix<T> *r, size_t nr, gfp_t gfp)
{
	return __genradix_prealloc(&r->tree, __genradix_idx_to_offset<T>(nr), gfp);
}

inline genradix_iter genradix_iter_init(size_t start) { return {start, 0}; }

template <typename T> inline genradix_iter genradix_iter_at(size_t idx)
{
	return {__genradix_idx_to_offset<T>(idx), idx};
}

template <typename T> inline T *genradix_iter_peek(genradix_iter *iter, genradix<T> *r)
{
	return (T *)__genradix_iter_peek(iter, &r->tree, __genradix_objs_per_page<T>());
}

template <typename T> inline void genradix_iter_advance(genradix_iter *iter, genradix<T> *)
{
	iter->offset += sizeof(T);
	iter->pos++;
	// Objects never straddle pages: skip the page's unused tail.
	if (iter->pos % __genradix_objs_per_page<T>() == 0)
		iter->offset = (iter->offset + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
}

// Every object in an allocated page, from index 0 upwards.
#define genradix_for_each(radix, iter, p)					\
	for ((iter) = ::zorka::genradix_iter_at<__typeof__(*(p))>(0);		\
	     ((p) = ::zorka::genradix_iter_peek(&(iter), (radix))) != nullptr;	\
	     ::zorka::genradix_iter_advance(&(iter), (radix)))

} // namespace zorka
