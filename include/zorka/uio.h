// The I/O vector iterator: one cursor over user vectors, kernel vectors,
// page vectors, a pipe's ring, pages of an XArray, or a sink.
#pragma once

#include <zorka/bvec.h>
#include <zorka/gfp.h>
#include <zorka/types.h>
#include <zorka/uaccess.h>

namespace zorka {

struct page;
struct pipe_inode_info;
struct xarray;

constexpr unsigned int UIO_FASTIOV = 8;
constexpr unsigned int UIO_MAXIOV = 1024;
// The largest transfer: the largest page-aligned value below 2^31.
constexpr size_t MAX_RW_COUNT = 0x7ffff000;

constexpr unsigned int READ = 0;  // the iterator is filled
constexpr unsigned int WRITE = 1; // the iterator is read from

struct iovec {
	user_ptr<void> iov_base;
	size_t iov_len;
};
struct kvec {
	void *iov_base;
	size_t iov_len;
};
// The vector kinds share their walk.
static_assert(sizeof(iovec) == 16 && sizeof(kvec) == 16);
static_assert(__builtin_offsetof(iovec, iov_len) == __builtin_offsetof(kvec, iov_len));

struct compat_iovec {
	u32 iov_base;
	u32 iov_len;
};
static_assert(sizeof(compat_iovec) == 8);

enum iter_type : u8 {
	ITER_IOVEC = 0,
	ITER_KVEC = 1,
	ITER_BVEC = 2,
	ITER_PIPE = 3,
	ITER_XARRAY = 4,
	ITER_DISCARD = 5,
};

struct iov_iter_state {
	size_t iov_offset;
	size_t count;
	unsigned long nr_segs;
};

struct iov_iter {
	u8 iter_type;
	bool nofault;
	bool data_source;
	size_t iov_offset;
	size_t count;
	union {
		const iovec *iov;
		const kvec *kvec;
		const bio_vec *bvec;
		xarray *xarray;
		pipe_inode_info *pipe;
	};
	union {
		unsigned long nr_segs;
		struct {
			unsigned int head;
			unsigned int start_head;
		};
		loff_t xarray_start;
	};
};

inline iter_type iov_iter_type(const iov_iter *i) { return (iter_type)i->iter_type; }
inline bool iter_is_iovec(const iov_iter *i) { return i->iter_type == ITER_IOVEC; }
inline bool iov_iter_is_kvec(const iov_iter *i) { return i->iter_type == ITER_KVEC; }
inline bool iov_iter_is_bvec(const iov_iter *i) { return i->iter_type == ITER_BVEC; }
inline bool iov_iter_is_pipe(const iov_iter *i) { return i->iter_type == ITER_PIPE; }
inline bool iov_iter_is_discard(const iov_iter *i) { return i->iter_type == ITER_DISCARD; }
inline bool iov_iter_is_xarray(const iov_iter *i) { return i->iter_type == ITER_XARRAY; }
inline unsigned int iov_iter_rw(const iov_iter *i) { return i->data_source ? WRITE : READ; }
inline size_t iov_iter_count(const iov_iter *i) { return i->count; }

// Limit the iterator to count bytes; reexpand gives the cut part back.
inline void iov_iter_truncate(iov_iter *i, u64 count)
{
	if (i->count > count)
		i->count = count;
}
inline void iov_iter_reexpand(iov_iter *i, size_t count) { i->count = count; }

inline void iov_iter_save_state(const iov_iter *i, iov_iter_state *state)
{
	state->iov_offset = i->iov_offset;
	state->count = i->count;
	state->nr_segs = i->nr_segs;
}

void iov_iter_init(iov_iter *i, unsigned int direction, const iovec *iov, unsigned long nr_segs, size_t count);
void iov_iter_kvec(iov_iter *i, unsigned int direction, const kvec *kvec, unsigned long nr_segs, size_t count);
void iov_iter_bvec(iov_iter *i, unsigned int direction, const bio_vec *bvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_pipe(iov_iter *i, unsigned int direction, pipe_inode_info *pipe, size_t count);
void iov_iter_xarray(iov_iter *i, unsigned int direction, xarray *xa, loff_t start, size_t count);
void iov_iter_discard(iov_iter *i, unsigned int direction, size_t count);

size_t _copy_to_iter(const void *addr, size_t bytes, iov_iter *i);
size_t _copy_from_iter(void *addr, size_t bytes, iov_iter *i);
size_t _copy_from_iter_nocache(void *addr, size_t bytes, iov_iter *i);
inline size_t copy_to_iter(const void *addr, size_t bytes, iov_iter *i) { return _copy_to_iter(addr, bytes, i); }
inline size_t copy_from_iter(void *addr, size_t bytes, iov_iter *i) { return _copy_from_iter(addr, bytes, i); }
size_t copy_page_to_iter(page *page, size_t offset, size_t bytes, iov_iter *i);
size_t copy_page_from_iter(page *page, size_t offset, size_t bytes, iov_iter *i);
size_t copy_page_from_iter_atomic(page *page, unsigned int offset, size_t bytes, iov_iter *i);
size_t iov_iter_zero(size_t bytes, iov_iter *i);

void iov_iter_advance(iov_iter *i, size_t size);
void iov_iter_revert(iov_iter *i, size_t unroll);
void iov_iter_restore(iov_iter *i, iov_iter_state *state);
size_t iov_iter_single_seg_count(const iov_iter *i);

unsigned long iov_iter_alignment(const iov_iter *i);
unsigned long iov_iter_gap_alignment(const iov_iter *i);
int iov_iter_npages(const iov_iter *i, int maxpages);

ssize_t iov_iter_get_pages(iov_iter *i, page **pages, size_t maxsize, unsigned int maxpages, size_t *start);
ssize_t iov_iter_get_pages_alloc(iov_iter *i, page ***pages, size_t maxsize, size_t *start);

size_t fault_in_iov_iter_readable(const iov_iter *i, size_t size);
size_t fault_in_iov_iter_writeable(const iov_iter *i, size_t size);
const void *dup_iter(iov_iter *new_, iov_iter *old, gfp_t flags);

// Importing user vectors. A returned *iovp (non-null) is the caller's to kfree.
iovec *iovec_from_user(user_ptr<const iovec> uvec, unsigned long nr_segs, unsigned long fast_segs,
		       iovec *fast_iov, bool compat);
[[nodiscard]] int copy_compat_iovec_from_user(iovec *iov, user_ptr<const iovec> uvec, unsigned long nr_segs);
ssize_t __import_iovec(int type, user_ptr<const iovec> uvec, unsigned int nr_segs, unsigned int fast_segs,
		       iovec **iovp, iov_iter *i, bool compat);
ssize_t import_iovec(int type, user_ptr<const iovec> uvec, unsigned int nr_segs, unsigned int fast_segs,
		     iovec **iovp, iov_iter *i);
[[nodiscard]] int import_single_range(int rw, user_ptr<void> buf, size_t len, iovec *iov, iov_iter *i);

} // namespace zorka
