// FIFO buffers: the core operations behind the typed FIFOs.
#include <zorka/atomic.h>
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/kernel.h>
#include <zorka/kfifo.h>
#include <zorka/slab.h>
#include <zorka/string.h>
#include <zorka/utility.h>

namespace zorka {

namespace {

constexpr bool is_power_of_2(unsigned long n) { return n && !(n & (n - 1)); }

constexpr unsigned long roundup_pow2(unsigned long n)
{
	return n <= 1 ? 1 : 1UL << (64 - __builtin_clzl(n - 1));
}

constexpr unsigned long rounddown_pow2(unsigned long n)
{
	return n ? 1UL << (63 - __builtin_clzl(n)) : 0;
}

// The other side's index: acquire, so the data it published is visible.
unsigned int load_in(const __kfifo *fifo) { return __atomic_load_n(&fifo->in, __ATOMIC_ACQUIRE); }
unsigned int load_out(const __kfifo *fifo) { return __atomic_load_n(&fifo->out, __ATOMIC_ACQUIRE); }

// Our own index, after the store barrier that ends every copy.
void advance_in(__kfifo *fifo, unsigned int n) { WRITE_ONCE(fifo->in, fifo->in + n); }
void advance_out(__kfifo *fifo, unsigned int n) { WRITE_ONCE(fifo->out, fifo->out + n); }

unsigned int kfifo_unused(const __kfifo *fifo)
{
	return (fifo->mask + 1) - (load_in(fifo) - load_out(fifo));
}

void kfifo_copy_in(__kfifo *fifo, const void *src, unsigned int len, unsigned int off)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;

	off &= fifo->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min(len, size - off);
	memcpy((u8 *)fifo->data + off, src, l);
	memcpy(fifo->data, (const u8 *)src + l, len - l);
	// The data is in place before the index moves.
	smp_wmb();
}

void kfifo_copy_out(__kfifo *fifo, void *dst, unsigned int len, unsigned int off)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;

	off &= fifo->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min(len, size - off);
	memcpy(dst, (const u8 *)fifo->data + off, l);
	memcpy((u8 *)dst + l, fifo->data, len - l);
	// The data is read before the index frees its slots.
	smp_wmb();
}

// A piece too large for the user-copy checks is refused whole.
unsigned long piece_from_user(void *to, user_ptr<const void> from, unsigned long n)
{
	if (WARN_ONCE(n > 0x7fffffffUL, "kfifo: user copy of %lu bytes refused\n", n))
		return n;
	return copy_from_user(to, from, n);
}

unsigned long piece_to_user(user_ptr<void> to, const void *from, unsigned long n)
{
	if (WARN_ONCE(n > 0x7fffffffUL, "kfifo: user copy of %lu bytes refused\n", n))
		return n;
	return copy_to_user(to, from, n);
}

unsigned long div_round_up(unsigned long n, unsigned long d) { return (n + d - 1) / d; }

// The elements not copied; *copied the bytes that were.
unsigned long kfifo_copy_from_user(__kfifo *fifo, user_ptr<const void> from, unsigned int len,
				   unsigned int off, unsigned int *copied)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;
	unsigned long ret;

	off &= fifo->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min(len, size - off);
	ret = piece_from_user((u8 *)fifo->data + off, from, l);
	if (unlikely(ret)) {
		ret = div_round_up(ret + len - l, esize);
	} else {
		ret = piece_from_user(fifo->data, from + l, len - l);
		if (unlikely(ret))
			ret = div_round_up(ret, esize);
	}
	smp_wmb();
	*copied = len - (unsigned int)ret * esize;
	return ret;
}

unsigned long kfifo_copy_to_user(__kfifo *fifo, user_ptr<void> to, unsigned int len, unsigned int off,
				 unsigned int *copied)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;
	unsigned long ret;

	off &= fifo->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	unsigned int l = min(len, size - off);
	ret = piece_to_user(to, (const u8 *)fifo->data + off, l);
	if (unlikely(ret)) {
		ret = div_round_up(ret + len - l, esize);
	} else {
		ret = piece_to_user(to + l, fifo->data, len - l);
		if (unlikely(ret))
			ret = div_round_up(ret, esize);
	}
	smp_wmb();
	*copied = len - (unsigned int)ret * esize;
	return ret;
}

// Record headers: each byte at its own masked slot, so they may wrap.
unsigned int __kfifo_peek_n(const __kfifo *fifo, size_t recsize)
{
	const u8 *data = (const u8 *)fifo->data;
	unsigned int l = data[fifo->out & fifo->mask];
	if (recsize > 1)
		l |= (unsigned int)data[(fifo->out + 1) & fifo->mask] << 8;
	return l;
}

void __kfifo_poke_n(__kfifo *fifo, unsigned int n, size_t recsize)
{
	u8 *data = (u8 *)fifo->data;
	data[fifo->in & fifo->mask] = (u8)n;
	if (recsize > 1)
		data[(fifo->in + 1) & fifo->mask] = (u8)(n >> 8);
}

unsigned int kfifo_out_copy_r(__kfifo *fifo, void *buf, unsigned int len, size_t recsize,
			      unsigned int *n)
{
	*n = __kfifo_peek_n(fifo, recsize);
	if (len > *n)
		len = *n;
	kfifo_copy_out(fifo, buf, len, fifo->out + (unsigned int)recsize);
	return len;
}

} // namespace

int __kfifo_alloc(__kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask)
{
	size = (unsigned int)roundup_pow2(size);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned int)esize;
	if (size < 2) {
		fifo->data = nullptr;
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->data = kmalloc_array(esize, size, gfp_mask);
	if (!fifo->data) {
		fifo->mask = 0;
		return -ENOMEM;
	}
	fifo->mask = size - 1;
	return 0;
}

void __kfifo_free(__kfifo *fifo)
{
	kfree(fifo->data);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = 0;
	fifo->data = nullptr;
	fifo->mask = 0;
}

int __kfifo_init(__kfifo *fifo, void *buffer, unsigned int size, size_t esize)
{
	size /= (unsigned int)esize;
	if (!is_power_of_2(size))
		size = (unsigned int)rounddown_pow2(size);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned int)esize;
	fifo->data = buffer;
	if (size < 2) {
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->mask = size - 1;
	return 0;
}

unsigned int __kfifo_in(__kfifo *fifo, const void *buf, unsigned int len)
{
	unsigned int l = kfifo_unused(fifo);
	if (len > l)
		len = l;
	kfifo_copy_in(fifo, buf, len, fifo->in);
	advance_in(fifo, len);
	return len;
}

unsigned int __kfifo_out_peek(__kfifo *fifo, void *buf, unsigned int len)
{
	unsigned int l = load_in(fifo) - fifo->out;
	if (len > l)
		len = l;
	kfifo_copy_out(fifo, buf, len, fifo->out);
	return len;
}

unsigned int __kfifo_out(__kfifo *fifo, void *buf, unsigned int len)
{
	len = __kfifo_out_peek(fifo, buf, len);
	advance_out(fifo, len);
	return len;
}

int __kfifo_from_user(__kfifo *fifo, user_ptr<const void> from, unsigned long len, unsigned int *copied)
{
	if (fifo->esize != 1)
		len /= fifo->esize;
	unsigned int l = kfifo_unused(fifo);
	if (len > l)
		len = l;
	int err = 0;
	unsigned long ret = kfifo_copy_from_user(fifo, from, (unsigned int)len, fifo->in, copied);
	if (unlikely(ret)) {
		len -= ret;
		err = -EFAULT;
	}
	advance_in(fifo, (unsigned int)len);
	return err;
}

int __kfifo_to_user(__kfifo *fifo, user_ptr<void> to, unsigned long len, unsigned int *copied)
{
	if (fifo->esize != 1)
		len /= fifo->esize;
	unsigned int l = load_in(fifo) - fifo->out;
	if (len > l)
		len = l;
	int err = 0;
	unsigned long ret = kfifo_copy_to_user(fifo, to, (unsigned int)len, fifo->out, copied);
	if (unlikely(ret)) {
		len -= ret;
		err = -EFAULT;
	}
	advance_out(fifo, (unsigned int)len);
	return err;
}

unsigned int __kfifo_max_r(unsigned int len, size_t recsize)
{
	unsigned int max = (1U << (recsize << 3)) - 1;
	return len > max ? max : len;
}

unsigned int __kfifo_in_r(__kfifo *fifo, const void *buf, unsigned int len, size_t recsize)
{
	// A length the header cannot hold would be stored truncated, and the
	// reader would split the stream at the wrong place: refuse it.
	if (len > __kfifo_max_r(len, recsize))
		return 0;
	if (len + recsize > kfifo_unused(fifo))
		return 0;
	__kfifo_poke_n(fifo, len, recsize);
	kfifo_copy_in(fifo, buf, len, fifo->in + (unsigned int)recsize);
	advance_in(fifo, len + (unsigned int)recsize);
	return len;
}

unsigned int __kfifo_out_peek_r(__kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;
	if (load_in(fifo) == fifo->out)
		return 0;
	return kfifo_out_copy_r(fifo, buf, len, recsize, &n);
}

unsigned int __kfifo_out_r(__kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;
	if (load_in(fifo) == fifo->out)
		return 0;
	len = kfifo_out_copy_r(fifo, buf, len, recsize, &n);
	// The whole record goes, even what did not fit the caller's buffer.
	advance_out(fifo, n + (unsigned int)recsize);
	return len;
}

unsigned int __kfifo_len_r(__kfifo *fifo, size_t recsize)
{
	return __kfifo_peek_n(fifo, recsize);
}

void __kfifo_skip_r(__kfifo *fifo, size_t recsize)
{
	unsigned int n = __kfifo_peek_n(fifo, recsize);
	advance_out(fifo, n + (unsigned int)recsize);
}

int __kfifo_from_user_r(__kfifo *fifo, user_ptr<const void> from, unsigned long len,
			unsigned int *copied, size_t recsize)
{
	len = __kfifo_max_r((unsigned int)min(len, 0xffffffffUL), recsize);
	if (len + recsize > kfifo_unused(fifo)) {
		*copied = 0;
		return 0;
	}
	__kfifo_poke_n(fifo, (unsigned int)len, recsize);
	unsigned long ret = kfifo_copy_from_user(fifo, from, (unsigned int)len,
						 fifo->in + (unsigned int)recsize, copied);
	if (unlikely(ret)) {
		// Not advanced: the next put overwrites the header.
		*copied = 0;
		return -EFAULT;
	}
	advance_in(fifo, (unsigned int)(len + recsize));
	return 0;
}

int __kfifo_to_user_r(__kfifo *fifo, user_ptr<void> to, unsigned long len, unsigned int *copied,
		      size_t recsize)
{
	if (load_in(fifo) == fifo->out) {
		*copied = 0;
		return 0;
	}
	unsigned int n = __kfifo_peek_n(fifo, recsize);
	if (len > n)
		len = n;
	unsigned long ret = kfifo_copy_to_user(fifo, to, (unsigned int)len,
					       fifo->out + (unsigned int)recsize, copied);
	if (unlikely(ret)) {
		*copied = 0;
		return -EFAULT;
	}
	advance_out(fifo, n + (unsigned int)recsize);
	return 0;
}

} // namespace zorka
