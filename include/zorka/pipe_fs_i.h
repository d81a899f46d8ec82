// Pipe buffers: the ring a pipe keeps its data in.
//
// Least form until the pipe file system: the ring and its buffers, with the
// two buffer operation tables the I/O iterator uses (pages it allocates
// itself, and pages linked in without copying); releasing a buffer drops
// its page reference. The caller holds the pipe's lock.
#pragma once

#include <zorka/mm.h>
#include <zorka/types.h>

namespace zorka {

struct pipe_inode_info;
struct pipe_buffer;

struct pipe_buf_operations {
	int (*confirm)(pipe_inode_info *pipe, pipe_buffer *buf);
	void (*release)(pipe_inode_info *pipe, pipe_buffer *buf);
	bool (*try_steal)(pipe_inode_info *pipe, pipe_buffer *buf);
	bool (*get)(pipe_inode_info *pipe, pipe_buffer *buf);
};

struct pipe_buffer {
	page *page;
	unsigned int offset;
	unsigned int len;
	const pipe_buf_operations *ops;
	unsigned int flags;
	unsigned long private_;
};

struct pipe_inode_info {
	unsigned int head; // free-running ring indices
	unsigned int tail;
	unsigned int max_usage;
	unsigned int ring_size; // power of two
	pipe_buffer *bufs;
};

inline unsigned int pipe_occupancy(unsigned int head, unsigned int tail) { return head - tail; }
inline bool pipe_empty(unsigned int head, unsigned int tail) { return head == tail; }
inline bool pipe_full(unsigned int head, unsigned int tail, unsigned int limit)
{
	return pipe_occupancy(head, tail) >= limit;
}

inline void generic_pipe_buf_release(pipe_inode_info *, pipe_buffer *buf) { put_page(buf->page); }
inline bool generic_pipe_buf_get(pipe_inode_info *, pipe_buffer *buf)
{
	get_page(buf->page);
	return true;
}
// Page-cache pages are up to date once linked (no I/O to wait for yet).
inline int page_cache_pipe_buf_confirm(pipe_inode_info *, pipe_buffer *) { return 0; }

// Pages the pipe (or the iterator) allocated itself.
inline constexpr pipe_buf_operations default_pipe_buf_ops = {
	.confirm = nullptr,
	.release = generic_pipe_buf_release,
	.try_steal = nullptr,
	.get = generic_pipe_buf_get,
};
// Pages linked in from elsewhere without copying.
inline constexpr pipe_buf_operations page_cache_pipe_buf_ops = {
	.confirm = page_cache_pipe_buf_confirm,
	.release = generic_pipe_buf_release,
	.try_steal = nullptr,
	.get = generic_pipe_buf_get,
};

inline void pipe_buf_release(pipe_inode_info *pipe, pipe_buffer *buf)
{
	const pipe_buf_operations *ops = buf->ops;
	buf->ops = nullptr;
	ops->release(pipe, buf);
}

} // namespace zorka
