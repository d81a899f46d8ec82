// Sequence buffers: text accumulated in a caller's fixed buffer, with
// overflow recorded instead of failing piecemeal (lib/seq_buf.cpp).
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>
#include <zorka/uaccess.h>

namespace zorka {

// Overflow is recorded as len == size + 1; the used length is
// min(len, size).
struct seq_buf {
	char *buffer;
	size_t size;
	size_t len;
	loff_t readpos; // how much seq_buf_to_user has copied out
};
static_assert(sizeof(seq_buf) == 32);

inline void seq_buf_clear(seq_buf *s)
{
	s->len = 0;
	s->readpos = 0;
}

inline void seq_buf_init(seq_buf *s, char *buf, unsigned int size)
{
	s->buffer = buf;
	s->size = size;
	seq_buf_clear(s);
}

inline bool seq_buf_has_overflowed(const seq_buf *s)
{
	return s->len > s->size;
}

inline void seq_buf_set_overflow(seq_buf *s)
{
	s->len = s->size + 1;
}

inline unsigned int seq_buf_used(const seq_buf *s)
{
	return (unsigned int)(s->len < s->size ? s->len : s->size);
}

inline unsigned int seq_buf_buffer_left(const seq_buf *s)
{
	return seq_buf_has_overflowed(s) ? 0 : (unsigned int)(s->size - s->len);
}

// 0, or -1 when the text did not fit (and the buffer is now overflowed).
int seq_buf_printf(seq_buf *s, const char *fmt, ...) __printf(2, 3);
int seq_buf_vprintf(seq_buf *s, const char *fmt, va_list args) __printf(2, 0);
int seq_buf_bprintf(seq_buf *s, const char *fmt, const u32 *binary);
int seq_buf_puts(seq_buf *s, const char *str);
int seq_buf_putc(seq_buf *s, unsigned char c);
int seq_buf_putmem(seq_buf *s, const void *mem, unsigned int len);
// Chunks of up to 8 bytes, each as hex with its last byte first, then ' '.
int seq_buf_putmem_hex(seq_buf *s, const void *mem, unsigned int len);
int seq_buf_hex_dump(seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii);
// The bytes copied, 0 for a count of 0, -EBUSY when nothing is unread,
// -EFAULT when nothing could be copied.
int seq_buf_to_user(seq_buf *s, user_ptr<char> ubuf, int cnt);

} // namespace zorka
