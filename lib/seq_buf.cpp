// Sequence buffers. An append either fits whole or marks the buffer
// overflowed and writes nothing that counts, so a caller can test once at
// the end and retry with a larger buffer.
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/hexdump.h>
#include <zorka/seq_buf.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/utility.h>

namespace zorka {

namespace {

bool seq_buf_can_fit(const seq_buf *s, size_t len)
{
	return s->len + len <= s->size;
}

} // namespace

int seq_buf_vprintf(seq_buf *s, const char *fmt, va_list args)
{
	WARN_ON(s->size == 0);
	if (s->len < s->size) {
		int len = vsnprintf(s->buffer + s->len, s->size - s->len, fmt, args);

		// Below the free space: the terminator fitted too.
		if (s->len + len < s->size) {
			s->len += len;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_printf(seq_buf *s, const char *fmt, ...)
{
	va_list ap;
	int ret;

	va_start(ap, fmt);
	ret = seq_buf_vprintf(s, fmt, ap);
	va_end(ap);
	return ret;
}

int seq_buf_bprintf(seq_buf *s, const char *fmt, const u32 *binary)
{
	WARN_ON(s->size == 0);
	if (s->len < s->size) {
		int ret = bstr_printf(s->buffer + s->len, s->size - s->len, fmt, binary);

		if (s->len + ret < s->size) {
			s->len += ret;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_puts(seq_buf *s, const char *str)
{
	size_t len = strlen(str);

	WARN_ON(s->size == 0);
	// The terminator is written but not counted.
	if (seq_buf_can_fit(s, len + 1)) {
		memcpy(s->buffer + s->len, str, len + 1);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putc(seq_buf *s, unsigned char c)
{
	WARN_ON(s->size == 0);
	if (seq_buf_can_fit(s, 1)) {
		s->buffer[s->len++] = (char)c;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem(seq_buf *s, const void *mem, unsigned int len)
{
	WARN_ON(s->size == 0);
	if (seq_buf_can_fit(s, len)) {
		memcpy(s->buffer + s->len, mem, len);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem_hex(seq_buf *s, const void *mem, unsigned int len)
{
	constexpr unsigned int MAX_MEMHEX_BYTES = 8;
	char hex[2 * MAX_MEMHEX_BYTES + 1];
	const u8 *data = static_cast<const u8 *>(mem);

	WARN_ON(s->size == 0);
	while (len) {
		unsigned int n = min(len, MAX_MEMHEX_BYTES);
		unsigned int j = 0;

		// Last byte first: a little-endian value reads most significant
		// first.
		for (unsigned int i = n; i-- > 0;)
			j = (unsigned int)(hex_byte_pack(hex + j, data[i]) - hex);
		if (WARN_ON_ONCE(j == 0))
			break;
		hex[j++] = ' ';
		if (seq_buf_putmem(s, hex, j))
			return -1;
		data += n;
		len -= n;
	}
	return 0;
}

int seq_buf_hex_dump(seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	char linebuf[32 * 3 + 2 + 32 + 1];
	size_t remaining = len;
	int ret = 0;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len && !ret; i += rowsize) {
		size_t linelen = min(remaining, (size_t)rowsize);

		remaining -= linelen;
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf),
				   ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			ret = seq_buf_printf(s, "%s%p: %s\n", prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			ret = seq_buf_printf(s, "%s%.8x: %s\n", prefix_str, (unsigned int)i, linebuf);
			break;
		default:
			ret = seq_buf_printf(s, "%s%s\n", prefix_str, linebuf);
			break;
		}
	}
	return ret;
}

int seq_buf_to_user(seq_buf *s, user_ptr<char> ubuf, int cnt)
{
	long long len;
	unsigned long left;

	if (!cnt)
		return 0;
	len = seq_buf_used(s);
	if (len <= s->readpos)
		return -EBUSY;
	len -= s->readpos;
	if (cnt > len)
		cnt = (int)len;
	left = copy_to_user(ubuf, s->buffer + s->readpos, (unsigned long)cnt);
	if (left == (unsigned long)cnt)
		return -EFAULT;
	cnt -= (int)left;
	s->readpos += cnt;
	return cnt;
}

} // namespace zorka
