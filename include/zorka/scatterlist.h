// Scatter-gather lists: buffers scattered over pages, in page-sized chunks
// chained together.
#pragma once

#include <zorka/bug.h>
#include <zorka/gfp.h>
#include <zorka/mm.h>
#include <zorka/types.h>

namespace zorka {

struct scatterlist {
	unsigned long page_link; // page pointer | SG_CHAIN | SG_END
	unsigned int offset;
	unsigned int length;
	dma_addr_t dma_address;
	unsigned int dma_length;
};
static_assert(sizeof(scatterlist) == 32);

constexpr unsigned long SG_CHAIN = 0x01;
constexpr unsigned long SG_END = 0x02;
constexpr unsigned long SG_PAGE_LINK_MASK = SG_CHAIN | SG_END;

// Entries per chunk: one page of them.
constexpr unsigned int SG_MAX_SINGLE_ALLOC = PAGE_SIZE / sizeof(scatterlist);
static_assert(SG_MAX_SINGLE_ALLOC == 128);

struct sg_table {
	scatterlist *sgl;
	unsigned int nents;      // in use (after mapping: mapped)
	unsigned int orig_nents; // allocated for data
};

struct sg_append_table {
	sg_table sgt;
	scatterlist *prv; // last data entry written
	unsigned int total_nents; // allocated, chain entries included
};

inline bool sg_is_chain(const scatterlist *sg) { return sg->page_link & SG_CHAIN; }
inline bool sg_is_last(const scatterlist *sg) { return sg->page_link & SG_END; }
inline scatterlist *sg_chain_ptr(const scatterlist *sg)
{
	return (scatterlist *)(sg->page_link & ~SG_PAGE_LINK_MASK);
}
inline page *sg_page(const scatterlist *sg) { return (page *)(sg->page_link & ~SG_PAGE_LINK_MASK); }

inline void sg_assign_page(scatterlist *sg, page *p)
{
	unsigned long link = sg->page_link & SG_PAGE_LINK_MASK;
	BUG_ON((unsigned long)p & SG_PAGE_LINK_MASK);
	sg->page_link = link | (unsigned long)p;
}

inline void sg_set_page(scatterlist *sg, page *p, unsigned int len, unsigned int offset)
{
	sg_assign_page(sg, p);
	sg->offset = offset;
	sg->length = len;
}

inline void sg_set_buf(scatterlist *sg, const void *buf, unsigned int buflen)
{
	sg_set_page(sg, virt_to_page(buf), buflen, (unsigned int)offset_in_page(buf));
}

inline void *sg_virt(const scatterlist *sg) { return (char *)page_address(sg_page(sg)) + sg->offset; }
inline phys_addr_t sg_phys(const scatterlist *sg)
{
	return ((phys_addr_t)page_to_pfn(sg_page(sg)) << PAGE_SHIFT) + sg->offset;
}

inline void __sg_chain(scatterlist *chain_sg, scatterlist *sgl)
{
	chain_sg->offset = 0;
	chain_sg->length = 0;
	chain_sg->page_link = ((unsigned long)sgl | SG_CHAIN) & ~SG_END;
}

// The last of prv's prv_nents entries becomes a link to sgl.
inline void sg_chain(scatterlist *prv, unsigned int prv_nents, scatterlist *sgl)
{
	__sg_chain(&prv[prv_nents - 1], sgl);
}

inline void sg_mark_end(scatterlist *sg)
{
	sg->page_link |= SG_END;
	sg->page_link &= ~SG_CHAIN;
}
inline void sg_unmark_end(scatterlist *sg) { sg->page_link &= ~SG_END; }

inline dma_addr_t &sg_dma_address(scatterlist *sg) { return sg->dma_address; }
inline unsigned int &sg_dma_len(scatterlist *sg) { return sg->dma_length; }

[[nodiscard]] scatterlist *sg_next(scatterlist *sg);
[[nodiscard]] int sg_nents(scatterlist *sg);
[[nodiscard]] int sg_nents_for_len(scatterlist *sg, u64 len);
[[nodiscard]] scatterlist *sg_last(scatterlist *sgl, unsigned int nents);
void sg_init_table(scatterlist *sgl, unsigned int nents);
void sg_init_one(scatterlist *sg, const void *buf, unsigned int buflen);

#define for_each_sg(sglist, sg, nr, __i) \
	for (__i = 0, sg = (sglist); __i < (nr); __i++, sg = ::zorka::sg_next(sg))

using sg_alloc_fn = scatterlist *(*)(unsigned int nents, gfp_t gfp);
using sg_free_fn = void (*)(scatterlist *sgl, unsigned int nents);

[[nodiscard]] int __sg_alloc_table(sg_table *table, unsigned int nents, unsigned int max_ents,
				   scatterlist *first_chunk, unsigned int nents_first_chunk, gfp_t gfp,
				   sg_alloc_fn alloc_fn);
[[nodiscard]] int sg_alloc_table(sg_table *table, unsigned int nents, gfp_t gfp);
void __sg_free_table(sg_table *table, unsigned int max_ents, unsigned int nents_first_chunk,
		     sg_free_fn free_fn, unsigned int num_ents);
void sg_free_table(sg_table *table);
void sg_free_append_table(sg_append_table *table);

[[nodiscard]] int sg_alloc_append_table_from_pages(sg_append_table *sgt_append, page **pages,
						   unsigned int n_pages, unsigned int offset,
						   unsigned long size, unsigned int max_segment,
						   unsigned int left_pages, gfp_t gfp);
[[nodiscard]] int sg_alloc_table_from_pages_segment(sg_table *sgt, page **pages, unsigned int n_pages,
						    unsigned int offset, unsigned long size,
						    unsigned int max_segment, gfp_t gfp);

[[nodiscard]] scatterlist *sgl_alloc_order(unsigned long long length, unsigned int order, bool chainable,
					   gfp_t gfp, unsigned int *nent_p);
[[nodiscard]] scatterlist *sgl_alloc(unsigned long long length, gfp_t gfp, unsigned int *nent_p);
void sgl_free_n_order(scatterlist *sgl, int nents, int order);
void sgl_free_order(scatterlist *sgl, int order);
void sgl_free(scatterlist *sgl);

// Walks the pages of a list.
struct sg_page_iter {
	scatterlist *sg;
	unsigned int sg_pgoffset; // page index inside the entry's run
	unsigned int __nents;     // entries left
	int __pg_advance;         // pages to step on the next call
};
struct sg_dma_page_iter {
	sg_page_iter base;
};

void __sg_page_iter_start(sg_page_iter *piter, scatterlist *sglist, unsigned int nents,
			  unsigned long pgoffset);
[[nodiscard]] bool __sg_page_iter_next(sg_page_iter *piter);
[[nodiscard]] bool __sg_page_iter_dma_next(sg_dma_page_iter *dma_iter);
inline page *sg_page_iter_page(sg_page_iter *piter) { return nth_page(sg_page(piter->sg), piter->sg_pgoffset); }
inline dma_addr_t sg_page_iter_dma_address(sg_dma_page_iter *dma_iter)
{
	return sg_dma_address(dma_iter->base.sg) + ((dma_addr_t)dma_iter->base.sg_pgoffset << PAGE_SHIFT);
}

// Gives the CPU a pointer to each piece of a list.
constexpr unsigned int SG_MITER_ATOMIC = 1 << 0;  // preemption off while mapped
constexpr unsigned int SG_MITER_TO_SG = 1 << 1;   // the user writes into the list
constexpr unsigned int SG_MITER_FROM_SG = 1 << 2; // the user reads from the list

struct sg_mapping_iter {
	page *page;
	void *addr;
	size_t length;
	size_t consumed; // bytes the user took; may be lowered before the next call
	sg_page_iter piter;
	unsigned int __offset;
	unsigned int __remaining;
	unsigned int __flags;
};

void sg_miter_start(sg_mapping_iter *miter, scatterlist *sgl, unsigned int nents, unsigned int flags);
[[nodiscard]] bool sg_miter_skip(sg_mapping_iter *miter, off_t offset);
[[nodiscard]] bool sg_miter_next(sg_mapping_iter *miter);
void sg_miter_stop(sg_mapping_iter *miter);

size_t sg_copy_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, off_t skip,
		      bool to_buffer);
size_t sg_copy_from_buffer(scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen);
size_t sg_copy_to_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen);
size_t sg_pcopy_from_buffer(scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen, off_t skip);
size_t sg_pcopy_to_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, off_t skip);
size_t sg_zero_buffer(scatterlist *sgl, unsigned int nents, size_t buflen, off_t skip);

} // namespace zorka
