// First-in-first-out buffers of fixed-size elements, and record FIFOs
// (element size 1) whose records carry a 1- or 2-byte length header.
//
// One producer and one consumer need no lock: the producer only advances
// `in`, the consumer only `out`, and each publishes its index after the data
// with a release store. More producers or consumers serialise themselves.
// `in` and `out` run freely and wrap; filled = in - out in 32 bits.
#pragma once

#include <zorka/gfp.h>
#include <zorka/types.h>
#include <zorka/uaccess.h>

namespace zorka {

struct __kfifo {
	unsigned int in;
	unsigned int out;
	unsigned int mask; // capacity - 1; the capacity is a power of two
	unsigned int esize;
	void *data;
};

[[nodiscard]] int __kfifo_alloc(__kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask);
void __kfifo_free(__kfifo *fifo);
[[nodiscard]] int __kfifo_init(__kfifo *fifo, void *buffer, unsigned int size, size_t esize);

unsigned int __kfifo_in(__kfifo *fifo, const void *buf, unsigned int len);
unsigned int __kfifo_out(__kfifo *fifo, void *buf, unsigned int len);
unsigned int __kfifo_out_peek(__kfifo *fifo, void *buf, unsigned int len);
[[nodiscard]] int __kfifo_from_user(__kfifo *fifo, user_ptr<const void> from, unsigned long len,
				    unsigned int *copied);
[[nodiscard]] int __kfifo_to_user(__kfifo *fifo, user_ptr<void> to, unsigned long len,
				  unsigned int *copied);

unsigned int __kfifo_max_r(unsigned int len, size_t recsize);
unsigned int __kfifo_in_r(__kfifo *fifo, const void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_r(__kfifo *fifo, void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_peek_r(__kfifo *fifo, void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_len_r(__kfifo *fifo, size_t recsize);
void __kfifo_skip_r(__kfifo *fifo, size_t recsize);
[[nodiscard]] int __kfifo_from_user_r(__kfifo *fifo, user_ptr<const void> from, unsigned long len,
				      unsigned int *copied, size_t recsize);
[[nodiscard]] int __kfifo_to_user_r(__kfifo *fifo, user_ptr<void> to, unsigned long len,
				    unsigned int *copied, size_t recsize);

inline unsigned int kfifo_size(const __kfifo *fifo) { return fifo->mask + 1; }

inline unsigned int kfifo_len(const __kfifo *fifo)
{
	return __atomic_load_n(&fifo->in, __ATOMIC_ACQUIRE) - __atomic_load_n(&fifo->out, __ATOMIC_ACQUIRE);
}

inline bool kfifo_is_empty(const __kfifo *fifo) { return kfifo_len(fifo) == 0; }

inline unsigned int kfifo_avail(const __kfifo *fifo) { return kfifo_size(fifo) - kfifo_len(fifo); }

// Only with no producer or consumer running.
inline void kfifo_reset(__kfifo *fifo) { fifo->in = fifo->out = 0; }

} // namespace zorka
