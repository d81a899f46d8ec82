// Scatter-gather lists: chained tables, building from pages, page and
// mapping iterators, copies to and from linear buffers.
#include <zorka/errno.h>
#include <zorka/err.h>
#include <zorka/kernel.h>
#include <zorka/preempt.h>
#include <zorka/scatterlist.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka {

scatterlist *sg_next(scatterlist *sg)
{
	if (sg_is_last(sg))
		return nullptr;
	sg++;
	if (unlikely(sg_is_chain(sg)))
		sg = sg_chain_ptr(sg);
	return sg;
}

int sg_nents(scatterlist *sg)
{
	int nents;
	for (nents = 0; sg; sg = sg_next(sg))
		nents++;
	return nents;
}

int sg_nents_for_len(scatterlist *sg, u64 len)
{
	if (!len)
		return 0;
	int nents = 0;
	u64 total = 0;
	for (; sg; sg = sg_next(sg)) {
		nents++;
		total += sg->length;
		if (total >= len)
			return nents;
	}
	return -EINVAL;
}

scatterlist *sg_last(scatterlist *sgl, unsigned int nents)
{
	scatterlist *sg, *ret = nullptr;
	unsigned int i;
	for_each_sg(sgl, sg, nents, i)
		ret = sg;
	BUG_ON(!ret || !sg_is_last(ret));
	return ret;
}

void sg_init_table(scatterlist *sgl, unsigned int nents)
{
	memset(sgl, 0, sizeof(*sgl) * nents);
	sg_mark_end(&sgl[nents - 1]);
}

void sg_init_one(scatterlist *sg, const void *buf, unsigned int buflen)
{
	sg_init_table(sg, 1);
	sg_set_buf(sg, buf, buflen);
}

namespace {

// A full chunk is a whole page; smaller ones come from kmalloc.
scatterlist *sg_kmalloc(unsigned int nents, gfp_t gfp)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		return (scatterlist *)__get_free_page(gfp & ~__GFP_HIGHMEM);
	return (scatterlist *)kmalloc_array(nents, sizeof(scatterlist), gfp);
}

void sg_kfree(scatterlist *sg, unsigned int nents)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		free_page((unsigned long)sg);
	else
		kfree(sg);
}

} // namespace

void __sg_free_table(sg_table *table, unsigned int max_ents, unsigned int nents_first_chunk,
		     sg_free_fn free_fn, unsigned int num_ents)
{
	if (unlikely(!table->sgl))
		return;
	scatterlist *sgl = table->sgl;
	unsigned int curr_max_ents = nents_first_chunk ? nents_first_chunk : max_ents;
	while (num_ents) {
		unsigned int alloc_size = num_ents, sg_size;
		scatterlist *next;
		// A full chunk accounts for one entry less: its last is the link.
		if (alloc_size > curr_max_ents) {
			next = sg_chain_ptr(&sgl[curr_max_ents - 1]);
			alloc_size = curr_max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
			next = nullptr;
		}
		num_ents -= sg_size;
		if (nents_first_chunk)
			nents_first_chunk = 0;
		else
			free_fn(sgl, alloc_size);
		sgl = next;
		curr_max_ents = max_ents;
	}
	table->sgl = nullptr;
}

void sg_free_table(sg_table *table)
{
	__sg_free_table(table, SG_MAX_SINGLE_ALLOC, 0, sg_kfree, table->orig_nents);
}

void sg_free_append_table(sg_append_table *table)
{
	__sg_free_table(&table->sgt, SG_MAX_SINGLE_ALLOC, 0, sg_kfree, table->total_nents);
}

int __sg_alloc_table(sg_table *table, unsigned int nents, unsigned int max_ents, scatterlist *first_chunk,
		     unsigned int nents_first_chunk, gfp_t gfp, sg_alloc_fn alloc_fn)
{
	memset(table, 0, sizeof(*table));
	if (nents == 0)
		return -EINVAL;
	unsigned int curr_max_ents = nents_first_chunk ? nents_first_chunk : max_ents;
	unsigned int prv_max_ents = 0;
	scatterlist *prv = nullptr;
	unsigned int left = nents;
	do {
		unsigned int sg_size, alloc_size = left;
		if (alloc_size > curr_max_ents) {
			alloc_size = curr_max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
		}
		left -= sg_size;

		scatterlist *sg;
		if (first_chunk) {
			sg = first_chunk;
			first_chunk = nullptr;
		} else {
			sg = alloc_fn(alloc_size, gfp);
		}
		if (unlikely(!sg)) {
			// Count the previous chunk's link slot, so that release
			// frees that chunk with its full size.
			if (prv)
				table->nents = ++table->orig_nents;
			return -ENOMEM;
		}
		sg_init_table(sg, alloc_size);
		table->nents = table->orig_nents += sg_size;
		if (prv)
			sg_chain(prv, prv_max_ents, sg);
		else
			table->sgl = sg;
		if (!left)
			sg_mark_end(&sg[sg_size - 1]);
		prv = sg;
		prv_max_ents = curr_max_ents;
		curr_max_ents = max_ents;
	} while (left);
	return 0;
}

int sg_alloc_table(sg_table *table, unsigned int nents, gfp_t gfp)
{
	int ret = __sg_alloc_table(table, nents, SG_MAX_SINGLE_ALLOC, nullptr, 0, gfp, sg_kmalloc);
	if (unlikely(ret))
		sg_free_table(table);
	return ret;
}

namespace {

scatterlist *get_next_sg(sg_append_table *table, scatterlist *cur, unsigned long needed_sges, gfp_t gfp)
{
	scatterlist *next_sg = nullptr;
	if (cur) {
		next_sg = sg_next(cur);
		// Keep a chunk's last slot for the link when more will follow.
		if (!sg_is_last(next_sg) || needed_sges == 1)
			return next_sg;
	}
	unsigned int alloc_size = (unsigned int)min(needed_sges, (unsigned long)SG_MAX_SINGLE_ALLOC);
	scatterlist *new_sg = sg_kmalloc(alloc_size, gfp);
	if (!new_sg)
		return ERR_PTR<scatterlist>(-ENOMEM);
	sg_init_table(new_sg, alloc_size);
	if (cur) {
		table->total_nents += alloc_size - 1;
		__sg_chain(next_sg, new_sg);
	} else {
		table->sgt.sgl = new_sg;
		table->total_nents = alloc_size;
	}
	return new_sg;
}

bool pages_are_mergeable(page *a, page *b)
{
	return page_to_pfn(a) == page_to_pfn(b) + 1;
}

} // namespace

int sg_alloc_append_table_from_pages(sg_append_table *sgt_append, page **pages, unsigned int n_pages,
				     unsigned int offset, unsigned long size, unsigned int max_segment,
				     unsigned int left_pages, gfp_t gfp)
{
	unsigned int chunks, cur_page, seg_len, i, prv_len = 0;
	unsigned int added_nents = 0;
	scatterlist *s = sgt_append->prv;

	max_segment &= ~(unsigned int)(PAGE_SIZE - 1);
	if (WARN_ON(max_segment < PAGE_SIZE))
		return -EINVAL;
	if (sgt_append->prv) {
		if (WARN_ON(offset))
			return -EINVAL;
		scatterlist *prv = sgt_append->prv;
		unsigned long next_pfn = ((page_to_pfn(sg_page(prv)) << PAGE_SHIFT) + prv->offset + prv->length) >>
					 PAGE_SHIFT;
		prv_len = prv->length;
		while (n_pages && page_to_pfn(pages[0]) == next_pfn) {
			if (prv->length + PAGE_SIZE > max_segment)
				break;
			prv->length += PAGE_SIZE;
			next_pfn++;
			pages++;
			n_pages--;
		}
		if (!n_pages)
			goto out;
	}

	chunks = 1;
	seg_len = 0;
	for (i = 1; i < n_pages; i++) {
		seg_len += PAGE_SIZE;
		if (seg_len >= max_segment || !pages_are_mergeable(pages[i], pages[i - 1])) {
			chunks++;
			seg_len = 0;
		}
	}

	cur_page = 0;
	for (i = 0; i < chunks; i++) {
		unsigned int j;
		seg_len = 0;
		for (j = cur_page + 1; j < n_pages; j++) {
			seg_len += PAGE_SIZE;
			if (seg_len >= max_segment || !pages_are_mergeable(pages[j], pages[j - 1]))
				break;
		}
		unsigned long chunk_size = ((unsigned long)(j - cur_page) << PAGE_SHIFT) - offset;
		s = get_next_sg(sgt_append, s, chunks - i + left_pages, gfp);
		if (IS_ERR(s)) {
			// The previous entry may have grown above: undo that.
			if (sgt_append->prv)
				sgt_append->prv->length = prv_len;
			return (int)PTR_ERR(s);
		}
		sg_set_page(s, pages[cur_page], (unsigned int)min(size, chunk_size), offset);
		added_nents++;
		size -= chunk_size;
		offset = 0;
		cur_page = j;
	}
out:
	sgt_append->sgt.nents += added_nents;
	sgt_append->sgt.orig_nents = sgt_append->sgt.nents;
	sgt_append->prv = s;
	if (!left_pages)
		sg_mark_end(s);
	return 0;
}

int sg_alloc_table_from_pages_segment(sg_table *sgt, page **pages, unsigned int n_pages, unsigned int offset,
				      unsigned long size, unsigned int max_segment, gfp_t gfp)
{
	sg_append_table append = {};
	int err = sg_alloc_append_table_from_pages(&append, pages, n_pages, offset, size, max_segment, 0, gfp);
	if (err) {
		sg_free_append_table(&append);
		return err;
	}
	*sgt = append.sgt;
	WARN_ON(append.total_nents != sgt->orig_nents);
	return 0;
}

scatterlist *sgl_alloc_order(unsigned long long length, unsigned int order, bool chainable, gfp_t gfp,
			     unsigned int *nent_p)
{
	unsigned long long unit = PAGE_SIZE << order;
	unsigned int nent = (unsigned int)((length + unit - 1) >> (PAGE_SHIFT + order));
	// The entry count times the unit, in 32 bits, must still cover length.
	if (length > (unsigned int)(nent << (PAGE_SHIFT + order)))
		return nullptr;
	unsigned int nalloc = nent;
	if (chainable) {
		if (nalloc + 1 < nalloc)
			return nullptr;
		nalloc++;
	}
	auto *sgl = (scatterlist *)kmalloc_array(nalloc, sizeof(scatterlist), gfp & ~__GFP_DMA);
	if (!sgl)
		return nullptr;
	sg_init_table(sgl, nalloc);
	scatterlist *sg = sgl;
	while (length) {
		unsigned int elem_len = (unsigned int)min(length, unit);
		page *p = alloc_pages(gfp, order);
		if (!p) {
			sgl_free_order(sgl, (int)order);
			return nullptr;
		}
		sg_set_page(sg, p, elem_len, 0);
		length -= elem_len;
		sg = sg_next(sg);
	}
	if (nent_p)
		*nent_p = nent;
	return sgl;
}

scatterlist *sgl_alloc(unsigned long long length, gfp_t gfp, unsigned int *nent_p)
{
	return sgl_alloc_order(length, 0, false, gfp, nent_p);
}

void sgl_free_n_order(scatterlist *sgl, int nents, int order)
{
	scatterlist *sg;
	int i;
	for_each_sg(sgl, sg, nents, i) {
		if (!sg)
			break;
		page *p = sg_page(sg);
		if (p)
			__free_pages(p, (unsigned int)order);
	}
	kfree(sgl);
}

void sgl_free_order(scatterlist *sgl, int order)
{
	sgl_free_n_order(sgl, 0x7fffffff, order);
}

void sgl_free(scatterlist *sgl)
{
	sgl_free_order(sgl, 0);
}

void __sg_page_iter_start(sg_page_iter *piter, scatterlist *sglist, unsigned int nents, unsigned long pgoffset)
{
	piter->__pg_advance = 0;
	piter->__nents = nents;
	piter->sg = sglist;
	piter->sg_pgoffset = (unsigned int)pgoffset;
}

namespace {

unsigned int sg_page_count(const scatterlist *sg)
{
	return (unsigned int)((sg->offset + sg->length + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

unsigned int sg_dma_page_count(const scatterlist *sg)
{
	return (unsigned int)((sg->offset + sg->dma_length + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

} // namespace

bool __sg_page_iter_next(sg_page_iter *piter)
{
	if (!piter->__nents || !piter->sg)
		return false;
	piter->sg_pgoffset += piter->__pg_advance;
	piter->__pg_advance = 1;
	while (piter->sg_pgoffset >= sg_page_count(piter->sg)) {
		piter->sg_pgoffset -= sg_page_count(piter->sg);
		piter->sg = sg_next(piter->sg);
		if (!--piter->__nents || !piter->sg)
			return false;
	}
	return true;
}

bool __sg_page_iter_dma_next(sg_dma_page_iter *dma_iter)
{
	sg_page_iter *piter = &dma_iter->base;
	if (!piter->__nents || !piter->sg)
		return false;
	piter->sg_pgoffset += piter->__pg_advance;
	piter->__pg_advance = 1;
	while (piter->sg_pgoffset >= sg_dma_page_count(piter->sg)) {
		piter->sg_pgoffset -= sg_dma_page_count(piter->sg);
		piter->sg = sg_next(piter->sg);
		if (!--piter->__nents || !piter->sg)
			return false;
	}
	return true;
}

void sg_miter_start(sg_mapping_iter *miter, scatterlist *sgl, unsigned int nents, unsigned int flags)
{
	memset(miter, 0, sizeof(*miter));
	__sg_page_iter_start(&miter->piter, sgl, nents, 0);
	WARN_ON(!(flags & (SG_MITER_TO_SG | SG_MITER_FROM_SG)));
	miter->__flags = flags;
}

namespace {

bool sg_miter_get_next_page(sg_mapping_iter *miter)
{
	if (!miter->__remaining) {
		if (!__sg_page_iter_next(&miter->piter))
			return false;
		scatterlist *sg = miter->piter.sg;
		// The entry's offset applies on its first page only; it may
		// reach into later pages of the run.
		miter->__offset = miter->piter.sg_pgoffset ? 0 : sg->offset;
		miter->piter.sg_pgoffset += miter->__offset >> PAGE_SHIFT;
		miter->__offset &= PAGE_SIZE - 1;
		miter->__remaining = sg->offset + sg->length - (miter->piter.sg_pgoffset << PAGE_SHIFT) -
				     miter->__offset;
		miter->__remaining = (unsigned int)min((unsigned long)miter->__remaining, PAGE_SIZE - miter->__offset);
	}
	return true;
}

} // namespace

bool sg_miter_skip(sg_mapping_iter *miter, off_t offset)
{
	sg_miter_stop(miter);
	while (offset) {
		if (!sg_miter_get_next_page(miter))
			return false;
		off_t consumed = min(offset, (off_t)miter->__remaining);
		miter->__offset += (unsigned int)consumed;
		miter->__remaining -= (unsigned int)consumed;
		offset -= consumed;
	}
	return true;
}

bool sg_miter_next(sg_mapping_iter *miter)
{
	sg_miter_stop(miter);
	if (!sg_miter_get_next_page(miter))
		return false;
	miter->page = sg_page_iter_page(&miter->piter);
	miter->consumed = miter->length = miter->__remaining;
	// Page faults are not taken in kernel mode yet; disabling preemption
	// is what an atomic mapping needs.
	if (miter->__flags & SG_MITER_ATOMIC)
		preempt_disable();
	miter->addr = (char *)page_address(miter->page) + miter->__offset;
	return true;
}

void sg_miter_stop(sg_mapping_iter *miter)
{
	WARN_ON(miter->consumed > miter->length);
	if (miter->addr) {
		miter->__offset += (unsigned int)miter->consumed;
		miter->__remaining -= (unsigned int)miter->consumed;
		if (miter->__flags & SG_MITER_TO_SG)
			flush_dcache_page(miter->page);
		if (miter->__flags & SG_MITER_ATOMIC) {
			WARN_ON_ONCE(preempt_count() == 0);
			preempt_enable();
		}
	}
	miter->page = nullptr;
	miter->addr = nullptr;
	miter->length = 0;
	miter->consumed = 0;
}

size_t sg_copy_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, off_t skip, bool to_buffer)
{
	unsigned int offset = 0;
	sg_mapping_iter miter;
	unsigned int sg_flags = SG_MITER_ATOMIC | (to_buffer ? SG_MITER_FROM_SG : SG_MITER_TO_SG);
	sg_miter_start(&miter, sgl, nents, sg_flags);
	if (!sg_miter_skip(&miter, skip))
		return 0;
	while (offset < buflen && sg_miter_next(&miter)) {
		unsigned int len = (unsigned int)min(miter.length, buflen - offset);
		if (to_buffer)
			memcpy((char *)buf + offset, miter.addr, len);
		else
			memcpy(miter.addr, (char *)buf + offset, len);
		offset += len;
	}
	sg_miter_stop(&miter);
	return offset;
}

size_t sg_copy_from_buffer(scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, const_cast<void *>(buf), buflen, 0, false);
}

size_t sg_copy_to_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, 0, true);
}

size_t sg_pcopy_from_buffer(scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen, off_t skip)
{
	return sg_copy_buffer(sgl, nents, const_cast<void *>(buf), buflen, skip, false);
}

size_t sg_pcopy_to_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, off_t skip)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, skip, true);
}

size_t sg_zero_buffer(scatterlist *sgl, unsigned int nents, size_t buflen, off_t skip)
{
	unsigned int offset = 0;
	sg_mapping_iter miter;
	sg_miter_start(&miter, sgl, nents, SG_MITER_ATOMIC | SG_MITER_TO_SG);
	if (!sg_miter_skip(&miter, skip))
		return 0;
	while (offset < buflen && sg_miter_next(&miter)) {
		unsigned int len = (unsigned int)min(miter.length, buflen - offset);
		memset(miter.addr, 0, len);
		offset += len;
	}
	sg_miter_stop(&miter);
	return offset;
}

} // namespace zorka
