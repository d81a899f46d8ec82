// The I/O vector iterator.
#include <zorka/bug.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/kernel.h>
#include <zorka/mm.h>
#include <zorka/pipe_fs_i.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/rcupdate.h>
#include <zorka/slab.h>
#include <zorka/string.h>
#include <zorka/uio.h>
#include <zorka/xarray.h>

namespace zorka {

namespace {

constexpr size_t div_round_up(size_t n, size_t d) { return (n + d - 1) / d; }

// The user side: the range must lie in the user address space, then the
// user copy moves what it can. Both return the bytes not moved.
size_t copyout(user_ptr<void> to, const void *from, size_t n)
{
	if (!access_ok(to, n))
		return n;
	return copy_to_user(to, from, n);
}

size_t copyin(void *to, user_ptr<const void> from, size_t n)
{
	if (!access_ok(from, n))
		return n;
	return copy_from_user(to, from, n);
}

size_t clear_user_range(user_ptr<void> to, size_t n)
{
	static constexpr u8 zeros[256] = {};
	size_t done = 0;
	while (done < n) {
		size_t part = min(n - done, sizeof(zeros));
		size_t left = copyout(to + done, zeros, part);
		done += part - left;
		if (left)
			break;
	}
	return n - done;
}

inline user_ptr<void> seg_at(user_ptr<void> base, size_t skip) { return base + skip; }
inline void *seg_at(void *base, size_t skip) { return (char *)base + skip; }

// Steps over a user or kernel vector (identical layouts); step(base, len,
// off) moves len bytes at base, off bytes into the operation, and returns
// what it could not move. A short step ends the walk.
template <typename Seg, typename Step>
size_t iterate_vec(iov_iter *i, size_t n, Step step)
{
	const Seg *p = (const Seg *)i->kvec;
	size_t skip = i->iov_offset, off = 0;
	do {
		size_t part = min(n, p->iov_len - skip);
		if (likely(part)) {
			size_t remain = step(seg_at(p->iov_base, skip), part, off);
			size_t consumed = part - remain;
			off += consumed;
			skip += consumed;
			n -= consumed;
			if (skip < p->iov_len)
				break;
		}
		p++;
		skip = 0;
	} while (n);
	i->nr_segs -= (unsigned long)(p - (const Seg *)i->kvec);
	i->kvec = (const kvec *)p;
	i->iov_offset = skip;
	return off;
}

template <typename Step>
size_t iterate_bvec(iov_iter *i, size_t n, Step step)
{
	const bio_vec *p = i->bvec;
	size_t skip = i->iov_offset, off = 0;
	for (;;) {
		unsigned int offset = (unsigned int)(p->bv_offset + skip);
		page *pg = nth_page(p->bv_page, offset / PAGE_SIZE);
		offset %= PAGE_SIZE;
		size_t part = min(min(n, (size_t)p->bv_len - skip), PAGE_SIZE - offset);
		size_t remain = step((char *)page_address(pg) + offset, part, off);
		size_t consumed = part - remain;
		n -= consumed;
		off += consumed;
		skip += consumed;
		if (skip == p->bv_len) {
			skip = 0;
			p++;
		}
		if (remain || !n)
			break;
	}
	i->nr_segs -= (unsigned long)(p - i->bvec);
	i->bvec = p;
	i->iov_offset = skip;
	return off;
}

// The XArray's pages from the current position, under RCU; holes are
// skipped, a value entry ends the walk.
template <typename Step>
size_t iterate_xarray(iov_iter *i, size_t n, Step step)
{
	loff_t start = i->xarray_start + (loff_t)i->iov_offset;
	unsigned int offset = (unsigned int)(start % PAGE_SIZE);
	unsigned long index = (unsigned long)(start / PAGE_SIZE);
	size_t off = 0;
	XA_STATE(xas, i->xarray, index);
	void *entry;
	rcu_read_lock();
	xas_for_each(&xas, entry, ~0UL) {
		if (xas_retry(&xas, entry))
			continue;
		if (WARN_ON(xa_is_value(entry)))
			break;
		page *head = (page *)entry;
		// A compound page spans its subpages; start at the one that
		// holds the current index.
		unsigned long j = PageHead(head) && head->index < index ? index - head->index : 0;
		for (; j < thp_nr_pages(head); j++) {
			void *base = (char *)page_address(nth_page(head, j)) + offset;
			size_t part = min(n, (size_t)PAGE_SIZE - offset);
			size_t remain = step(base, part, off);
			size_t consumed = part - remain;
			off += consumed;
			n -= consumed;
			if (remain || !n)
				goto out;
			offset = 0;
		}
	}
out:
	rcu_read_unlock();
	i->iov_offset += off;
	return off;
}

// The common stepping rule of every copy: clamp to count, walk by kind,
// lower count by what moved. ustep sees user addresses, kstep kernel ones.
template <typename UStep, typename KStep>
size_t iterate_and_advance(iov_iter *i, size_t n, UStep ustep, KStep kstep)
{
	if (unlikely(i->count < n))
		n = i->count;
	if (unlikely(!n))
		return 0;
	size_t done;
	switch (i->iter_type) {
	case ITER_IOVEC:
		done = iterate_vec<iovec>(i, n, ustep);
		break;
	case ITER_KVEC:
		done = iterate_vec<kvec>(i, n, kstep);
		break;
	case ITER_BVEC:
		done = iterate_bvec(i, n, kstep);
		break;
	case ITER_XARRAY:
		done = iterate_xarray(i, n, kstep);
		break;
	default: // discard: only counted
		done = n;
		break;
	}
	i->count -= done;
	return done;
}

// Pipe kind.

bool allocated(const pipe_buffer *buf)
{
	return buf->ops == &default_pipe_buf_ops;
}

bool sanity(const iov_iter *i)
{
	pipe_inode_info *pipe = i->pipe;
	unsigned int p_head = pipe->head;
	unsigned int p_tail = pipe->tail;
	unsigned int p_mask = pipe->ring_size - 1;
	unsigned int i_head = i->head;
	if (i->iov_offset) {
		// At the end of the last buffer.
		if (unlikely(pipe_occupancy(p_head, p_tail) == 0))
			goto bad;
		if (unlikely(i_head != p_head - 1))
			goto bad;
		const pipe_buffer *p = &pipe->bufs[i_head & p_mask];
		if (unlikely(p->offset + p->len != i->iov_offset))
			goto bad;
	} else if (i_head != p_head) { // right after the last buffer
		goto bad;
	}
	return true;
bad:
	pr_err("idx = %d, offset = %zd\n", i_head, (ssize_t)i->iov_offset);
	pr_err("head = %d, tail = %d, buffers = %d\n", p_head, p_tail, pipe->ring_size);
	for (unsigned int idx = 0; idx < pipe->ring_size; idx++)
		pr_err("[%p %p %d %d]\n", (const void *)pipe->bufs[idx].ops, (void *)pipe->bufs[idx].page,
		       pipe->bufs[idx].offset, pipe->bufs[idx].len);
	WARN_ON(1);
	return false;
}

void pipe_truncate(iov_iter *i)
{
	pipe_inode_info *pipe = i->pipe;
	unsigned int p_tail = pipe->tail;
	unsigned int p_head = pipe->head;
	unsigned int p_mask = pipe->ring_size - 1;
	if (!pipe_empty(p_head, p_tail)) {
		unsigned int i_head = i->head;
		size_t off = i->iov_offset;
		if (off) {
			pipe_buffer *buf = &pipe->bufs[i_head & p_mask];
			buf->len = (unsigned int)(off - buf->offset);
			i_head++;
		}
		while (p_head != i_head) {
			p_head--;
			pipe_buf_release(pipe, &pipe->bufs[p_head & p_mask]);
		}
		pipe->head = p_head;
	}
}

// Where new data goes: the current buffer when it is ours and has room,
// else the next slot.
void data_start(const iov_iter *i, unsigned int *iter_headp, size_t *offp)
{
	unsigned int p_mask = i->pipe->ring_size - 1;
	unsigned int iter_head = i->head;
	size_t off = i->iov_offset;
	if (off && (!allocated(&i->pipe->bufs[iter_head & p_mask]) || off == PAGE_SIZE)) {
		iter_head++;
		off = 0;
	}
	*iter_headp = iter_head;
	*offp = off;
}

size_t push_pipe(iov_iter *i, size_t size, unsigned int *iter_headp, size_t *offp)
{
	pipe_inode_info *pipe = i->pipe;
	unsigned int p_tail = pipe->tail;
	unsigned int p_mask = pipe->ring_size - 1;
	unsigned int iter_head;
	size_t off;
	if (unlikely(size > i->count))
		size = i->count;
	if (unlikely(!size))
		return 0;
	ssize_t left = (ssize_t)size;
	data_start(i, &iter_head, &off);
	*iter_headp = iter_head;
	*offp = off;
	if (off) {
		left -= (ssize_t)(PAGE_SIZE - off);
		if (left <= 0) {
			pipe->bufs[iter_head & p_mask].len += (unsigned int)size;
			return size;
		}
		pipe->bufs[iter_head & p_mask].len = PAGE_SIZE;
		iter_head++;
	}
	while (!pipe_full(iter_head, p_tail, pipe->max_usage)) {
		pipe_buffer *buf = &pipe->bufs[iter_head & p_mask];
		page *pg = alloc_page(GFP_USER);
		if (!pg)
			break;
		buf->ops = &default_pipe_buf_ops;
		buf->flags = 0;
		buf->page = pg;
		buf->offset = 0;
		buf->len = (unsigned int)min(left, (ssize_t)PAGE_SIZE);
		left -= buf->len;
		iter_head++;
		pipe->head = iter_head;
		if (left == 0)
			return size;
	}
	return size - (size_t)left;
}

template <typename Fill>
size_t fill_pipe(iov_iter *i, size_t bytes, Fill fill)
{
	pipe_inode_info *pipe = i->pipe;
	unsigned int p_mask = pipe->ring_size - 1;
	unsigned int i_head;
	size_t n, off, done = 0;
	if (!sanity(i))
		return 0;
	bytes = n = push_pipe(i, bytes, &i_head, &off);
	if (unlikely(!n))
		return 0;
	do {
		size_t chunk = min(n, PAGE_SIZE - off);
		page *pg = pipe->bufs[i_head & p_mask].page;
		fill((char *)page_address(pg) + off, chunk, done);
		i->head = i_head;
		i->iov_offset = off + chunk;
		n -= chunk;
		done += chunk;
		off = 0;
		i_head++;
	} while (n);
	i->count -= bytes;
	return bytes;
}

size_t copy_pipe_to_iter(const void *addr, size_t bytes, iov_iter *i)
{
	return fill_pipe(i, bytes, [&](void *to, size_t len, size_t off) {
		memcpy(to, (const char *)addr + off, len);
	});
}

size_t pipe_zero(size_t bytes, iov_iter *i)
{
	return fill_pipe(i, bytes, [](void *to, size_t len, size_t) { memset(to, 0, len); });
}

// Links the page itself into the ring; adjacent ranges of one page grow
// the same buffer.
size_t copy_page_to_iter_pipe(page *pg, size_t offset, size_t bytes, iov_iter *i)
{
	pipe_inode_info *pipe = i->pipe;
	unsigned int p_tail = pipe->tail;
	unsigned int p_mask = pipe->ring_size - 1;
	unsigned int i_head = i->head;
	if (unlikely(bytes > i->count))
		bytes = i->count;
	if (unlikely(!bytes))
		return 0;
	if (!sanity(i))
		return 0;
	size_t off = i->iov_offset;
	pipe_buffer *buf = &pipe->bufs[i_head & p_mask];
	if (off) {
		if (offset == off && buf->page == pg) {
			buf->len += (unsigned int)bytes;
			i->iov_offset += bytes;
			goto out;
		}
		i_head++;
		buf = &pipe->bufs[i_head & p_mask];
	}
	if (pipe_full(i_head, p_tail, pipe->max_usage))
		return 0;
	buf->ops = &page_cache_pipe_buf_ops;
	buf->flags = 0;
	get_page(pg);
	buf->page = pg;
	buf->offset = (unsigned int)offset;
	buf->len = (unsigned int)bytes;
	pipe->head = i_head + 1;
	i->iov_offset = offset + bytes;
	i->head = i_head;
out:
	i->count -= bytes;
	return bytes;
}

void pipe_advance(iov_iter *i, size_t size)
{
	pipe_inode_info *pipe = i->pipe;
	if (size) {
		unsigned int p_mask = pipe->ring_size - 1;
		unsigned int i_head = i->head;
		size_t off = i->iov_offset, left = size;
		pipe_buffer *buf;
		if (off) // count from the start of the current buffer
			left += off - pipe->bufs[i_head & p_mask].offset;
		for (;;) {
			buf = &pipe->bufs[i_head & p_mask];
			if (left <= buf->len)
				break;
			left -= buf->len;
			i_head++;
		}
		i->head = i_head;
		i->iov_offset = buf->offset + left;
	}
	i->count -= size;
	pipe_truncate(i);
}

// Free slots a writer may still fill.
unsigned int pipe_space_for_user(unsigned int head, unsigned int tail, const pipe_inode_info *pipe)
{
	unsigned int p_occupancy = pipe_occupancy(head, tail);
	if (p_occupancy >= pipe->max_usage)
		return 0;
	unsigned int p_space = pipe->ring_size - p_occupancy;
	return min(p_space, pipe->max_usage);
}

bool page_copy_sane(page *pg, size_t offset, size_t n)
{
	size_t v = n + offset;
	if (likely(n <= v && v <= PAGE_SIZE))
		return true;
	page *head = compound_head(pg);
	v += (size_t)(page_to_pfn(pg) - page_to_pfn(head)) << PAGE_SHIFT;
	if (likely(n <= v && v <= page_size(head)))
		return true;
	WARN_ON(1);
	return false;
}

size_t __copy_page_to_iter(page *pg, size_t offset, size_t bytes, iov_iter *i)
{
	switch (i->iter_type) {
	case ITER_IOVEC:
	case ITER_KVEC:
	case ITER_BVEC:
	case ITER_XARRAY:
		return _copy_to_iter((char *)page_address(pg) + offset, bytes, i);
	case ITER_PIPE:
		return copy_page_to_iter_pipe(pg, offset, bytes, i);
	case ITER_DISCARD:
		if (unlikely(i->count < bytes))
			bytes = i->count;
		i->count -= bytes;
		return bytes;
	}
	WARN_ON(1);
	return 0;
}

} // namespace

void iov_iter_init(iov_iter *i, unsigned int direction, const iovec *iov, unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	*i = {};
	i->iter_type = ITER_IOVEC;
	i->data_source = direction;
	i->iov = iov;
	i->nr_segs = nr_segs;
	i->count = count;
}

void iov_iter_kvec(iov_iter *i, unsigned int direction, const kvec *kvec, unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	*i = {};
	i->iter_type = ITER_KVEC;
	i->data_source = direction;
	i->kvec = kvec;
	i->nr_segs = nr_segs;
	i->count = count;
}

void iov_iter_bvec(iov_iter *i, unsigned int direction, const bio_vec *bvec, unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	*i = {};
	i->iter_type = ITER_BVEC;
	i->data_source = direction;
	i->bvec = bvec;
	i->nr_segs = nr_segs;
	i->count = count;
}

void iov_iter_pipe(iov_iter *i, unsigned int direction, pipe_inode_info *pipe, size_t count)
{
	BUG_ON(direction != READ);
	WARN_ON(pipe_full(pipe->head, pipe->tail, pipe->ring_size));
	*i = {};
	i->iter_type = ITER_PIPE;
	i->pipe = pipe;
	i->head = pipe->head;
	i->start_head = pipe->head;
	i->count = count;
}

void iov_iter_xarray(iov_iter *i, unsigned int direction, xarray *xa, loff_t start, size_t count)
{
	BUG_ON(direction & ~1U);
	*i = {};
	i->iter_type = ITER_XARRAY;
	i->data_source = direction;
	i->xarray = xa;
	i->xarray_start = start;
	i->count = count;
}

void iov_iter_discard(iov_iter *i, unsigned int direction, size_t count)
{
	BUG_ON(direction != READ);
	*i = {};
	i->iter_type = ITER_DISCARD;
	i->count = count;
}

size_t _copy_to_iter(const void *addr, size_t bytes, iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i)))
		return copy_pipe_to_iter(addr, bytes, i);
	return iterate_and_advance(
		i, bytes,
		[&](user_ptr<void> base, size_t len, size_t off) {
			return copyout(base, (const char *)addr + off, len);
		},
		[&](void *base, size_t len, size_t off) -> size_t {
			memcpy(base, (const char *)addr + off, len);
			return 0;
		});
}

size_t _copy_from_iter(void *addr, size_t bytes, iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i))) {
		WARN_ON(1);
		return 0;
	}
	return iterate_and_advance(
		i, bytes,
		[&](user_ptr<void> base, size_t len, size_t off) { return copyin((char *)addr + off, base, len); },
		[&](void *base, size_t len, size_t off) -> size_t {
			memcpy((char *)addr + off, base, len);
			return 0;
		});
}

// The user copies do not bypass the cache yet; the same copy serves.
size_t _copy_from_iter_nocache(void *addr, size_t bytes, iov_iter *i)
{
	return _copy_from_iter(addr, bytes, i);
}

size_t copy_page_to_iter(page *pg, size_t offset, size_t bytes, iov_iter *i)
{
	size_t res = 0;
	if (unlikely(!page_copy_sane(pg, offset, bytes)))
		return 0;
	pg = nth_page(pg, offset / PAGE_SIZE);
	offset %= PAGE_SIZE;
	for (;;) {
		size_t n = __copy_page_to_iter(pg, offset, min(bytes, PAGE_SIZE - offset), i);
		res += n;
		bytes -= n;
		if (!bytes || !n)
			break;
		offset += n;
		if (offset == PAGE_SIZE) {
			pg = nth_page(pg, 1);
			offset = 0;
		}
	}
	return res;
}

size_t copy_page_from_iter(page *pg, size_t offset, size_t bytes, iov_iter *i)
{
	if (unlikely(!page_copy_sane(pg, offset, bytes)))
		return 0;
	switch (i->iter_type) {
	case ITER_IOVEC:
	case ITER_KVEC:
	case ITER_BVEC:
	case ITER_XARRAY: {
		size_t n = _copy_from_iter((char *)page_address(pg) + offset, bytes, i);
		flush_dcache_page(pg);
		return n;
	}
	}
	WARN_ON(1);
	return 0;
}

size_t copy_page_from_iter_atomic(page *pg, unsigned int offset, size_t bytes, iov_iter *i)
{
	if (unlikely(!page_copy_sane(pg, offset, bytes)))
		return 0;
	if (unlikely(iov_iter_is_pipe(i) || iov_iter_is_discard(i))) {
		WARN_ON(1);
		return 0;
	}
	// No sleeping: with preemption off the user copy may not fault pages in.
	preempt_disable();
	size_t n = _copy_from_iter((char *)page_address(pg) + offset, bytes, i);
	preempt_enable();
	flush_dcache_page(pg);
	return n;
}

size_t iov_iter_zero(size_t bytes, iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i)))
		return pipe_zero(bytes, i);
	return iterate_and_advance(
		i, bytes, [](user_ptr<void> base, size_t len, size_t) { return clear_user_range(base, len); },
		[](void *base, size_t len, size_t) -> size_t {
			memset(base, 0, len);
			return 0;
		});
}

void iov_iter_advance(iov_iter *i, size_t size)
{
	if (unlikely(i->count < size))
		size = i->count;
	switch (i->iter_type) {
	case ITER_IOVEC:
	case ITER_KVEC: {
		if (!i->count)
			return;
		i->count -= size;
		size += i->iov_offset; // from the start of the current segment
		const kvec *p = i->kvec, *end = p + i->nr_segs;
		for (; p < end; p++) {
			if (likely(size < p->iov_len))
				break;
			size -= p->iov_len;
		}
		i->iov_offset = size;
		i->nr_segs -= (unsigned long)(p - i->kvec);
		i->kvec = p;
		return;
	}
	case ITER_BVEC: {
		const bio_vec *p = i->bvec;
		size_t left = 0;
		for (unsigned long k = 0; k < i->nr_segs; k++)
			left += p[k].bv_len;
		left -= i->iov_offset;
		if (WARN_ONCE(size > left, "Attempted to advance past end of bvec iter\n")) {
			i->count = 0;
			return;
		}
		i->count -= size;
		size += i->iov_offset;
		while (size && size >= p->bv_len) {
			size -= p->bv_len;
			p++;
		}
		i->iov_offset = size;
		i->nr_segs -= (unsigned long)(p - i->bvec);
		i->bvec = p;
		return;
	}
	case ITER_PIPE:
		pipe_advance(i, size);
		return;
	case ITER_XARRAY:
		i->iov_offset += size;
		i->count -= size;
		return;
	default:
		i->count -= size;
		return;
	}
}

void iov_iter_revert(iov_iter *i, size_t unroll)
{
	if (!unroll)
		return;
	if (WARN_ON(unroll > MAX_RW_COUNT))
		return;
	i->count += unroll;
	if (unlikely(iov_iter_is_pipe(i))) {
		pipe_inode_info *pipe = i->pipe;
		unsigned int p_mask = pipe->ring_size - 1;
		unsigned int i_head = i->head;
		size_t off = i->iov_offset;
		for (;;) {
			pipe_buffer *b = &pipe->bufs[i_head & p_mask];
			size_t n = off - b->offset;
			if (unroll < n) {
				off -= unroll;
				break;
			}
			unroll -= n;
			if (!unroll && i_head == i->start_head) {
				off = 0;
				break;
			}
			i_head--;
			b = &pipe->bufs[i_head & p_mask];
			off = b->offset + b->len;
		}
		i->iov_offset = off;
		i->head = i_head;
		pipe_truncate(i);
		return;
	}
	if (unlikely(iov_iter_is_discard(i)))
		return;
	if (unroll <= i->iov_offset) {
		i->iov_offset -= unroll;
		return;
	}
	unroll -= i->iov_offset;
	// Earlier pages of an XArray range are not pinned.
	BUG_ON(iov_iter_is_xarray(i));
	if (iov_iter_is_bvec(i)) {
		const bio_vec *bvec = i->bvec;
		for (;;) {
			size_t n = (--bvec)->bv_len;
			i->nr_segs++;
			if (unroll <= n) {
				i->bvec = bvec;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	}
	const kvec *p = i->kvec;
	for (;;) {
		size_t n = (--p)->iov_len;
		i->nr_segs++;
		if (unroll <= n) {
			i->kvec = p;
			i->iov_offset = n - unroll;
			return;
		}
		unroll -= n;
	}
}

void iov_iter_restore(iov_iter *i, iov_iter_state *state)
{
	if (WARN_ON_ONCE(!iov_iter_is_bvec(i) && !iter_is_iovec(i) && !iov_iter_is_kvec(i)))
		return;
	i->iov_offset = state->iov_offset;
	i->count = state->count;
	if (iov_iter_is_bvec(i))
		i->bvec -= state->nr_segs - i->nr_segs;
	else
		i->kvec -= state->nr_segs - i->nr_segs;
	i->nr_segs = state->nr_segs;
}

size_t iov_iter_single_seg_count(const iov_iter *i)
{
	if (iter_is_iovec(i) || iov_iter_is_kvec(i)) {
		if (i->nr_segs > 1)
			return min(i->count, i->kvec->iov_len - i->iov_offset);
	} else if (iov_iter_is_bvec(i)) {
		if (i->nr_segs > 1)
			return min(i->count, (size_t)i->bvec->bv_len - i->iov_offset);
	}
	return i->count;
}

unsigned long iov_iter_alignment(const iov_iter *i)
{
	unsigned long res = 0;
	size_t size = i->count;
	size_t skip = i->iov_offset;
	switch (i->iter_type) {
	case ITER_IOVEC:
	case ITER_KVEC:
		for (unsigned long k = 0; k < i->nr_segs; k++, skip = 0) {
			size_t len = i->kvec[k].iov_len - skip;
			if (len) {
				res |= (unsigned long)i->kvec[k].iov_base + skip;
				if (len > size)
					len = size;
				res |= len;
				size -= len;
				if (!size)
					break;
			}
		}
		return res;
	case ITER_BVEC:
		for (unsigned long k = 0; k < i->nr_segs; k++, skip = 0) {
			size_t len = i->bvec[k].bv_len - skip;
			res |= (unsigned long)i->bvec[k].bv_offset + skip;
			if (len > size)
				len = size;
			res |= len;
			size -= len;
			if (!size)
				break;
		}
		return res;
	case ITER_PIPE: {
		unsigned int p_mask = i->pipe->ring_size - 1;
		if (size && i->iov_offset && allocated(&i->pipe->bufs[i->head & p_mask]))
			return size | i->iov_offset;
		return size;
	}
	case ITER_XARRAY:
		return ((unsigned long)i->xarray_start + i->iov_offset) | i->count;
	default:
		return 0;
	}
}

unsigned long iov_iter_gap_alignment(const iov_iter *i)
{
	unsigned long res = 0, v = 0;
	size_t size = i->count;
	if (WARN_ON(!iter_is_iovec(i)))
		return ~0U;
	for (unsigned long k = 0; k < i->nr_segs; k++) {
		if (i->iov[k].iov_len) {
			unsigned long base = i->iov[k].iov_base.addr();
			if (v) // this start | the previous end
				res |= base | v;
			v = base + i->iov[k].iov_len;
			if (size <= i->iov[k].iov_len)
				break;
			size -= i->iov[k].iov_len;
		}
	}
	return res;
}

int iov_iter_npages(const iov_iter *i, int maxpages)
{
	if (unlikely(!i->count))
		return 0;
	size_t skip = i->iov_offset, size = i->count;
	int npages = 0;
	switch (i->iter_type) {
	case ITER_IOVEC:
	case ITER_KVEC:
		for (const kvec *p = i->kvec; size; skip = 0, p++) {
			size_t offs = offset_in_page((const char *)p->iov_base + skip);
			size_t len = min(p->iov_len - skip, size);
			if (len) {
				size -= len;
				npages += (int)div_round_up(offs + len, PAGE_SIZE);
				if (unlikely(npages > maxpages))
					return maxpages;
			}
		}
		return npages;
	case ITER_BVEC:
		for (const bio_vec *p = i->bvec; size; skip = 0, p++) {
			size_t offs = (p->bv_offset + skip) % PAGE_SIZE;
			size_t len = min((size_t)p->bv_len - skip, size);
			size -= len;
			npages += (int)div_round_up(offs + len, PAGE_SIZE);
			if (unlikely(npages > maxpages))
				return maxpages;
		}
		return npages;
	case ITER_PIPE: {
		unsigned int iter_head;
		size_t off;
		if (!sanity(i))
			return 0;
		data_start(i, &iter_head, &off);
		return min((int)pipe_space_for_user(iter_head, i->pipe->tail, i->pipe), maxpages);
	}
	case ITER_XARRAY: {
		size_t offset = (size_t)(i->xarray_start + (loff_t)i->iov_offset) % PAGE_SIZE;
		return min((int)div_round_up(offset + i->count, PAGE_SIZE), maxpages);
	}
	default:
		return 0;
	}
}

namespace {

unsigned long first_iovec_segment(const iov_iter *i, size_t *size, size_t *start, size_t maxsize,
				  unsigned int maxpages)
{
	size_t skip = i->iov_offset;
	for (unsigned long k = 0; k < i->nr_segs; k++, skip = 0) {
		unsigned long addr = i->iov[k].iov_base.addr() + skip;
		size_t len = i->iov[k].iov_len - skip;
		if (unlikely(!len))
			continue;
		if (len > maxsize)
			len = maxsize;
		len += (*start = addr % PAGE_SIZE);
		if (len > (size_t)maxpages * PAGE_SIZE)
			len = (size_t)maxpages * PAGE_SIZE;
		*size = len;
		return addr & PAGE_MASK;
	}
	BUG(); // count is non-zero, so some segment is not empty
}

page *first_bvec_segment(const iov_iter *i, size_t *size, size_t *start, size_t maxsize, unsigned int maxpages)
{
	size_t skip = i->iov_offset;
	size_t len = i->bvec->bv_len - skip;
	if (len > maxsize)
		len = maxsize;
	skip += i->bvec->bv_offset;
	page *pg = nth_page(i->bvec->bv_page, skip / PAGE_SIZE);
	len += (*start = skip % PAGE_SIZE);
	if (len > (size_t)maxpages * PAGE_SIZE)
		len = (size_t)maxpages * PAGE_SIZE;
	*size = len;
	return pg;
}

unsigned int gup_flags_of(const iov_iter *i)
{
	unsigned int gup_flags = 0;
	if (iov_iter_rw(i) != WRITE)
		gup_flags |= FOLL_WRITE;
	if (i->nofault)
		gup_flags |= FOLL_NOFAULT;
	return gup_flags;
}

ssize_t __pipe_get_pages(iov_iter *i, size_t maxsize, page **pages, unsigned int iter_head, size_t *start)
{
	pipe_inode_info *pipe = i->pipe;
	unsigned int p_mask = pipe->ring_size - 1;
	ssize_t n = (ssize_t)push_pipe(i, maxsize, &iter_head, start);
	if (!n)
		return -EFAULT;
	ssize_t got = n;
	n += (ssize_t)*start;
	while (n > 0) {
		get_page(*pages++ = pipe->bufs[iter_head & p_mask].page);
		iter_head++;
		n -= (ssize_t)PAGE_SIZE;
	}
	return got;
}

// References on the pages present from index on, stopping at a gap.
unsigned int iter_xarray_populate_pages(page **pages, xarray *xa, unsigned long index, unsigned int nr_pages)
{
	XA_STATE(xas, xa, index);
	unsigned int ret = 0;
	rcu_read_lock();
	while (ret < nr_pages) {
		void *entry = xas_load(&xas);
		if (xa_is_retry(entry)) {
			xas_reset(&xas);
			continue;
		}
		if (xa_is_zero(entry)) {
			xas_set(&xas, xas.xa_index + 1);
			continue;
		}
		if (!entry || xa_is_value(entry))
			break;
		page *head = (page *)entry;
		unsigned long sub = PageHead(head) ? (xas.xa_index & (thp_nr_pages(head) - 1)) : 0;
		pages[ret] = nth_page(head, sub);
		get_page(pages[ret]);
		ret++;
		xas_set(&xas, xas.xa_index + 1);
	}
	rcu_read_unlock();
	return ret;
}

// Pages needed from pos for size bytes, and the bytes on the last page.
unsigned long xarray_page_count(size_t offset, size_t *size)
{
	unsigned long count = 1;
	if (*size > PAGE_SIZE - offset) {
		*size -= PAGE_SIZE - offset;
		count += *size >> PAGE_SHIFT;
		*size &= PAGE_SIZE - 1;
		if (*size)
			count++;
	}
	return count;
}

ssize_t xarray_result(unsigned int nr, unsigned long count, bool capped, size_t offset, size_t size)
{
	if (nr == 0)
		return 0;
	size_t actual = PAGE_SIZE * nr - offset;
	// The last page is partial only when it is the range's own last page.
	if (nr == count && !capped && size > 0) {
		size_t last_offset = nr > 1 ? 0 : offset;
		actual -= PAGE_SIZE - (last_offset + size);
	}
	return (ssize_t)actual;
}

ssize_t iter_xarray_get_pages(iov_iter *i, page **pages, size_t maxsize, unsigned int maxpages, size_t *start)
{
	if (!maxsize || !maxpages)
		return 0;
	loff_t pos = i->xarray_start + (loff_t)i->iov_offset;
	unsigned long index = (unsigned long)pos >> PAGE_SHIFT;
	size_t offset = (size_t)pos & (PAGE_SIZE - 1);
	*start = offset;
	size_t size = maxsize;
	unsigned long count = xarray_page_count(offset, &size);
	bool capped = count > maxpages;
	if (capped)
		count = maxpages;
	unsigned int nr = iter_xarray_populate_pages(pages, i->xarray, index, (unsigned int)count);
	return xarray_result(nr, count, capped, offset, size);
}

page **get_pages_array(size_t n)
{
	return (page **)kvmalloc(n * sizeof(page *), GFP_KERNEL);
}

} // namespace

ssize_t iov_iter_get_pages(iov_iter *i, page **pages, size_t maxsize, unsigned int maxpages, size_t *start)
{
	if (maxsize > i->count)
		maxsize = i->count;
	if (!maxsize)
		return 0;
	size_t len;
	switch (i->iter_type) {
	case ITER_IOVEC: {
		unsigned long addr = first_iovec_segment(i, &len, start, maxsize, maxpages);
		size_t n = div_round_up(len, PAGE_SIZE);
		int res = internal_get_user_pages_fast(addr, n, gup_flags_of(i), pages);
		if (unlikely(res <= 0))
			return res;
		return (ssize_t)(((size_t)res == n ? len : (size_t)res * PAGE_SIZE) - *start);
	}
	case ITER_BVEC: {
		page *pg = first_bvec_segment(i, &len, start, maxsize, maxpages);
		for (size_t n = 0; n < div_round_up(len, PAGE_SIZE); n++)
			get_page(*pages++ = nth_page(pg, n));
		return (ssize_t)(len - *start);
	}
	case ITER_PIPE: {
		unsigned int iter_head;
		if (!sanity(i))
			return -EFAULT;
		data_start(i, &iter_head, start);
		unsigned int npages = pipe_space_for_user(iter_head, i->pipe->tail, i->pipe);
		size_t capacity = (size_t)min(npages, maxpages) * PAGE_SIZE - *start;
		return __pipe_get_pages(i, min(maxsize, capacity), pages, iter_head, start);
	}
	case ITER_XARRAY:
		return iter_xarray_get_pages(i, pages, maxsize, maxpages, start);
	default:
		return -EFAULT;
	}
}

ssize_t iov_iter_get_pages_alloc(iov_iter *i, page ***pages, size_t maxsize, size_t *start)
{
	if (maxsize > i->count)
		maxsize = i->count;
	if (!maxsize)
		return 0;
	size_t len;
	page **p;
	switch (i->iter_type) {
	case ITER_IOVEC: {
		unsigned long addr = first_iovec_segment(i, &len, start, maxsize, ~0U);
		size_t n = div_round_up(len, PAGE_SIZE);
		p = get_pages_array(n);
		if (!p)
			return -ENOMEM;
		int res = internal_get_user_pages_fast(addr, n, gup_flags_of(i), p);
		if (unlikely(res <= 0)) {
			kvfree(p);
			*pages = nullptr;
			return res;
		}
		*pages = p;
		return (ssize_t)(((size_t)res == n ? len : (size_t)res * PAGE_SIZE) - *start);
	}
	case ITER_BVEC: {
		page *pg = first_bvec_segment(i, &len, start, maxsize, ~0U);
		size_t n = div_round_up(len, PAGE_SIZE);
		*pages = p = get_pages_array(n);
		if (!p)
			return -ENOMEM;
		for (size_t k = 0; k < n; k++)
			get_page(p[k] = nth_page(pg, k));
		return (ssize_t)(len - *start);
	}
	case ITER_PIPE: {
		unsigned int iter_head;
		if (!sanity(i))
			return -EFAULT;
		data_start(i, &iter_head, start);
		size_t npages = pipe_space_for_user(iter_head, i->pipe->tail, i->pipe);
		size_t n = npages * PAGE_SIZE - *start;
		if (maxsize > n)
			maxsize = n;
		else
			npages = div_round_up(maxsize + *start, PAGE_SIZE);
		p = get_pages_array(npages);
		if (!p)
			return -ENOMEM;
		ssize_t got = __pipe_get_pages(i, maxsize, p, iter_head, start);
		if (got > 0)
			*pages = p;
		else
			kvfree(p);
		return got;
	}
	case ITER_XARRAY: {
		loff_t pos = i->xarray_start + (loff_t)i->iov_offset;
		unsigned long index = (unsigned long)pos >> PAGE_SHIFT;
		size_t offset = (size_t)pos & (PAGE_SIZE - 1);
		*start = offset;
		size_t size = maxsize;
		unsigned long count = xarray_page_count(offset, &size);
		p = get_pages_array(count);
		if (!p)
			return -ENOMEM;
		*pages = p;
		unsigned int nr = iter_xarray_populate_pages(p, i->xarray, index, (unsigned int)count);
		if (nr == 0) {
			kvfree(p);
			*pages = nullptr;
		}
		return xarray_result(nr, count, false, offset, size);
	}
	default:
		return -EFAULT;
	}
}

namespace {

template <typename Fault>
size_t fault_in_iov_iter(const iov_iter *i, size_t size, Fault fault)
{
	if (!iter_is_iovec(i))
		return 0;
	size_t count = min(size, iov_iter_count(i));
	size -= count;
	size_t skip = i->iov_offset;
	for (const iovec *p = i->iov; count; p++, skip = 0) {
		size_t len = min(count, p->iov_len - skip);
		if (unlikely(!len))
			continue;
		size_t ret = fault(p->iov_base.addr() + skip, len);
		count -= len - ret;
		if (ret)
			break;
	}
	return count + size;
}

} // namespace

size_t fault_in_iov_iter_readable(const iov_iter *i, size_t size)
{
	return fault_in_iov_iter(i, size, fault_in_readable);
}

size_t fault_in_iov_iter_writeable(const iov_iter *i, size_t size)
{
	return fault_in_iov_iter(i, size, fault_in_safe_writeable);
}

const void *dup_iter(iov_iter *new_, iov_iter *old, gfp_t flags)
{
	*new_ = *old;
	if (unlikely(iov_iter_is_pipe(new_))) {
		WARN_ON(1);
		return nullptr;
	}
	if (unlikely(iov_iter_is_discard(new_) || iov_iter_is_xarray(new_)))
		return nullptr;
	if (iov_iter_is_bvec(new_))
		return new_->bvec = (const bio_vec *)kmemdup(new_->bvec, new_->nr_segs * sizeof(bio_vec), flags);
	return new_->iov = (const iovec *)kmemdup(new_->iov, new_->nr_segs * sizeof(iovec), flags);
}

int copy_compat_iovec_from_user(iovec *iov, user_ptr<const iovec> uvec, unsigned long nr_segs)
{
	for (unsigned long i = 0; i < nr_segs; i++) {
		user_ptr<const void> rec = user_ptr<const void>(uvec.addr() + i * sizeof(compat_iovec));
		u32 len, buf;
		// Length first, then the base, as the record is read.
		if (copyin(&len, rec + __builtin_offsetof(compat_iovec, iov_len), sizeof(len)) ||
		    copyin(&buf, rec + __builtin_offsetof(compat_iovec, iov_base), sizeof(buf)))
			return -EFAULT;
		if (len & 0x80000000U)
			return -EINVAL;
		iov[i].iov_base = user_ptr<void>(buf);
		iov[i].iov_len = len;
	}
	return 0;
}

namespace {

int copy_iovec_from_user(iovec *iov, user_ptr<const iovec> uvec, unsigned long nr_segs)
{
	size_t bytes = nr_segs * sizeof(iovec);
	size_t left = copyin(iov, uvec, bytes);
	if (left) {
		memset((char *)iov + bytes - left, 0, left);
		return -EFAULT;
	}
	for (unsigned long seg = 0; seg < nr_segs; seg++)
		if ((ssize_t)iov[seg].iov_len < 0)
			return -EINVAL;
	return 0;
}

} // namespace

iovec *iovec_from_user(user_ptr<const iovec> uvec, unsigned long nr_segs, unsigned long fast_segs, iovec *fast_iov,
		       bool compat)
{
	iovec *iov = fast_iov;
	if (nr_segs == 0)
		return iov;
	if (nr_segs > UIO_MAXIOV)
		return ERR_PTR<iovec>(-EINVAL);
	if (nr_segs > fast_segs) {
		iov = (iovec *)kmalloc_array(nr_segs, sizeof(iovec), GFP_KERNEL);
		if (!iov)
			return ERR_PTR<iovec>(-ENOMEM);
	}
	int ret = compat ? copy_compat_iovec_from_user(iov, uvec, nr_segs) : copy_iovec_from_user(iov, uvec, nr_segs);
	if (ret) {
		if (iov != fast_iov)
			kfree(iov);
		return ERR_PTR<iovec>(ret);
	}
	return iov;
}

ssize_t __import_iovec(int type, user_ptr<const iovec> uvec, unsigned int nr_segs, unsigned int fast_segs,
		       iovec **iovp, iov_iter *i, bool compat)
{
	ssize_t total_len = 0;
	iovec *iov = iovec_from_user(uvec, nr_segs, fast_segs, *iovp, compat);
	if (IS_ERR(iov)) {
		*iovp = nullptr;
		return PTR_ERR(iov);
	}
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		ssize_t len = (ssize_t)iov[seg].iov_len;
		if (!access_ok(iov[seg].iov_base, (size_t)len)) {
			if (iov != *iovp)
				kfree(iov);
			*iovp = nullptr;
			return -EFAULT;
		}
		// Cut the total at the largest transfer; later segments become empty.
		if (len > (ssize_t)MAX_RW_COUNT - total_len) {
			len = (ssize_t)MAX_RW_COUNT - total_len;
			iov[seg].iov_len = (size_t)len;
		}
		total_len += len;
	}
	iov_iter_init(i, (unsigned int)type, iov, nr_segs, (size_t)total_len);
	*iovp = iov == *iovp ? nullptr : iov;
	return total_len;
}

// There are no 32-bit tasks yet: every caller uses the native layout.
ssize_t import_iovec(int type, user_ptr<const iovec> uvec, unsigned int nr_segs, unsigned int fast_segs,
		     iovec **iovp, iov_iter *i)
{
	return __import_iovec(type, uvec, nr_segs, fast_segs, iovp, i, false);
}

int import_single_range(int rw, user_ptr<void> buf, size_t len, iovec *iov, iov_iter *i)
{
	if (len > MAX_RW_COUNT)
		len = MAX_RW_COUNT;
	if (unlikely(!access_ok(buf, len)))
		return -EFAULT;
	iov->iov_base = buf;
	iov->iov_len = len;
	iov_iter_init(i, (unsigned int)rw, iov, 1, len);
	return 0;
}

} // namespace zorka
