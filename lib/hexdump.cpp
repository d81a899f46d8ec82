// Hex conversion and the hex-dump line formatter.
#include <zorka/ctype.h>
#include <zorka/errno.h>
#include <zorka/hexdump.h>
#include <zorka/printk.h>
#include <zorka/sprintf.h>

namespace zorka {

constinit const char hex_asc[] = "0123456789abcdef";
constinit const char hex_asc_upper[] = "0123456789ABCDEF";

// Branch-free, so that parsing secret hex does not leak its digits through
// timing: each term is value + 1 masked by "ch is in the range".
int hex_to_bin(unsigned char ch)
{
	unsigned char cu = ch & 0xdf;
	return -1 + ((ch - '0' + 1) & (unsigned)((ch - '9' - 1) & ('0' - 1 - ch)) >> 8) +
	       ((cu - 'A' + 11) & (unsigned)((cu - 'F' - 1) & ('A' - 1 - cu)) >> 8);
}

int hex2bin(u8 *dst, const char *src, size_t count)
{
	while (count--) {
		int hi = hex_to_bin(*src++);
		if (hi < 0)
			return -EINVAL;
		int lo = hex_to_bin(*src++);
		if (lo < 0)
			return -EINVAL;
		*dst++ = (u8)((hi << 4) | lo);
	}
	return 0;
}

char *bin2hex(char *dst, const void *src, size_t count)
{
	auto *p = (const u8 *)src;
	while (count--)
		dst = hex_byte_pack(dst, *p++);
	return dst;
}

int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii)
{
	auto *ptr = (const u8 *)buf;
	size_t lx = 0;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	if (len > (size_t)rowsize)
		len = rowsize;
	if (groupsize <= 0 || groupsize > 8 || (groupsize & (groupsize - 1)))
		groupsize = 1;
	if (len % groupsize)
		groupsize = 1;

	const size_t ngroups = len / groupsize;
	const size_t ascii_column = rowsize * 2 + rowsize / groupsize + 1;
	const int full = ascii ? (int)(ascii_column + len) : (int)((groupsize * 2 + 1) * ngroups) - 1;

	if (!len) {
		if (linebuflen)
			linebuf[0] = '\0';
		return 0;
	}
	if (!linebuflen)
		return full;

	if (groupsize > 1) {
		for (size_t j = 0; j < ngroups; j++) {
			const u8 *g = ptr + j * groupsize;
			const char *sep = j ? " " : "";
			int ret;

			// Groups are read in native byte order; the bytes may be
			// unaligned.
			if (groupsize == 8) {
				u64 v;
				__builtin_memcpy(&v, g, 8);
				ret = snprintf(linebuf + lx, linebuflen - lx, "%s%016llx", sep,
					       (unsigned long long)v);
			} else if (groupsize == 4) {
				u32 v;
				__builtin_memcpy(&v, g, 4);
				ret = snprintf(linebuf + lx, linebuflen - lx, "%s%08x", sep, v);
			} else {
				u16 v;
				__builtin_memcpy(&v, g, 2);
				ret = snprintf(linebuf + lx, linebuflen - lx, "%s%04x", sep, v);
			}
			if ((size_t)ret >= linebuflen - lx)
				return full;
			lx += ret;
		}
	} else {
		for (size_t j = 0; j < len; j++) {
			if (linebuflen < lx + 2)
				goto overflow;
			linebuf[lx++] = hex_asc_hi(ptr[j]);
			if (linebuflen < lx + 2)
				goto overflow;
			linebuf[lx++] = hex_asc_lo(ptr[j]);
			if (linebuflen < lx + 2)
				goto overflow;
			linebuf[lx++] = ' ';
		}
		lx--; // no space after the last byte
	}

	if (ascii) {
		while (lx < ascii_column) {
			if (linebuflen < lx + 2)
				goto overflow;
			linebuf[lx++] = ' ';
		}
		for (size_t j = 0; j < len; j++) {
			if (linebuflen < lx + 2)
				goto overflow;
			linebuf[lx++] = isascii(ptr[j]) && isprint(ptr[j]) ? (char)ptr[j] : '.';
		}
	}
	linebuf[lx] = '\0';
	return (int)lx;

overflow:
	linebuf[lx] = '\0';
	return full;
}

void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii)
{
	auto *ptr = (const u8 *)buf;
	// 32 bytes as "xx " plus two spaces, the 32 ASCII characters and the NUL.
	constexpr size_t linebuf_size = 32 * 3 + 2 + 32 + 1;
	static_assert(linebuf_size == 131);
	char linebuf[linebuf_size];

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	for (size_t i = 0; i < len; i += rowsize) {
		size_t linelen = len - i < (size_t)rowsize ? len - i : rowsize;

		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			printk("%s%s%p: %s\n", level, prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			printk("%s%s%.8x: %s\n", level, prefix_str, (unsigned int)i, linebuf);
			break;
		default:
			printk("%s%s%s\n", level, prefix_str, linebuf);
			break;
		}
	}
}

} // namespace zorka
