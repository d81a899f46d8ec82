// Sizes for people, escaping and unescaping, printable copies.
#include <zorka/bug.h>
#include <zorka/ctype.h>
#include <zorka/hexdump.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/string_helpers.h>

namespace zorka {

void string_get_size(u64 size, u64 blk_size, string_size_units units, char *buf, int len)
{
	static constexpr const char *units_10[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
	static constexpr const char *units_2[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
	static constexpr const char *const *units_str[] = {units_10, units_2};
	static constexpr unsigned int divisor[] = {1000, 1024};
	static constexpr unsigned int rounding[] = {500, 50, 5};
	static_assert(ARRAY_SIZE(units_10) == ARRAY_SIZE(units_2));
	unsigned int i = 0, j;
	u32 remainder = 0;
	char tmp[8] = "";
	const char *unit;

	if (blk_size == 0)
		size = 0;
	if (size == 0)
		goto out;

	// Keep both factors within 32 bits so that the product fits 64.
	while (blk_size >> 32) {
		blk_size /= divisor[units];
		i++;
	}
	while (size >> 32) {
		size /= divisor[units];
		i++;
	}
	size *= blk_size;
	while (size >= divisor[units]) {
		remainder = (u32)(size % divisor[units]);
		size /= divisor[units];
		i++;
	}

	// Three significant digits: two decimals for 1-9, one for 10-99.
	j = 0;
	for (u32 sf_cap = (u32)size; sf_cap * 10 < 1000; sf_cap *= 10)
		j++;

	if (units == STRING_UNITS_2) // remainder in thousandths
		remainder = (remainder * 1000) >> 10;
	remainder += rounding[j];
	if (remainder >= 1000) {
		remainder -= 1000;
		size += 1;
	}
	if (j) {
		snprintf(tmp, sizeof(tmp), ".%03u", remainder);
		tmp[j + 1] = '\0';
	}

out:
	if (i >= ARRAY_SIZE(units_2))
		unit = "UNK";
	else
		unit = units_str[units][i];
	snprintf(buf, len, "%u%s %s", (u32)size, tmp, unit);
}

namespace {

// Output cursor: counts everything, stores only what fits.
struct esc_out {
	char *dst;
	size_t osz;
	size_t n;

	void put(char c)
	{
		if (n < osz)
			dst[n] = c;
		n++;
	}
	void put2(char a, char b)
	{
		put(a);
		put(b);
	}
};

bool escape_space(unsigned char c, esc_out &o)
{
	static constexpr char map[] = {'t', 'n', 'v', 'f', 'r'}; // 9..13
	if (c < '\t' || c > '\r')
		return false;
	o.put2('\\', map[c - '\t']);
	return true;
}

bool escape_special(unsigned char c, esc_out &o)
{
	char to;
	switch (c) {
	case '\a':
		to = 'a';
		break;
	case '\e':
		to = 'e';
		break;
	case '"':
		to = '"';
		break;
	case '\\':
		to = '\\';
		break;
	default:
		return false;
	}
	o.put2('\\', to);
	return true;
}

void escape_octal(unsigned char c, esc_out &o)
{
	o.put('\\');
	o.put((char)('0' + ((c >> 6) & 07)));
	o.put((char)('0' + ((c >> 3) & 07)));
	o.put((char)('0' + (c & 07)));
}

void escape_hex(unsigned char c, esc_out &o)
{
	o.put2('\\', 'x');
	o.put2(hex_asc_hi(c), hex_asc_lo(c));
}

} // namespace

int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only)
{
	esc_out o{dst, osz, 0};
	const bool is_dict = only && *only;
	const bool is_append = flags & STR_ESC_APPEND;

	while (isz--) {
		const unsigned char c = *src++;
		// strchr finds the terminator for c == 0, so NUL always counts
		// as in the dictionary.
		const bool in_dict = is_dict && strchr(only, c);

		if (is_dict && !in_dict && !is_append) {
			o.put((char)c);
			continue;
		}
		if (!(is_append && in_dict)) {
			if ((flags & STR_ESC_NON_ASCII_PRINT) && isascii(c) && isprint(c)) {
				o.put((char)c);
				continue;
			}
			if ((flags & STR_ESC_NONPRINT) && isprint(c)) {
				o.put((char)c);
				continue;
			}
			if ((flags & STR_ESC_NON_ASCII) && isascii(c)) {
				o.put((char)c);
				continue;
			}
		}
		if ((flags & STR_ESC_SPACE) && escape_space(c, o))
			continue;
		if ((flags & STR_ESC_SPECIAL) && escape_special(c, o))
			continue;
		if ((flags & STR_ESC_NULL) && c == '\0') {
			o.put2('\\', '0');
			continue;
		}
		if (flags & STR_ESC_OCTAL) {
			escape_octal(c, o);
			continue;
		}
		if (flags & STR_ESC_HEX) {
			escape_hex(c, o);
			continue;
		}
		o.put((char)c);
	}
	return (int)o.n;
}

namespace {

bool unescape_space(char **src, char **dst)
{
	char c;
	switch (**src) {
	case 'n':
		c = '\n';
		break;
	case 't':
		c = '\t';
		break;
	case 'v':
		c = '\v';
		break;
	case 'f':
		c = '\f';
		break;
	case 'r':
		c = '\r';
		break;
	default:
		return false;
	}
	**dst = c;
	*dst += 1;
	*src += 1;
	return true;
}

inline bool isodigit(char c)
{
	return c >= '0' && c <= '7';
}

bool unescape_octal(char **src, char **dst)
{
	char *s = *src;
	if (!isodigit(*s))
		return false;
	u8 num = (u8)(*s++ - '0');
	for (int i = 1; i < 3 && isodigit(*s); i++)
		num = (u8)((num << 3) + (*s++ - '0'));
	**dst = (char)num;
	*dst += 1;
	*src = s;
	return true;
}

bool unescape_hex(char **src, char **dst)
{
	char *s = *src;
	if (*s != 'x')
		return false;
	int d = hex_to_bin(*++s);
	if (d < 0)
		return false;
	u8 num = (u8)d;
	d = hex_to_bin(*++s);
	if (d >= 0) {
		num = (u8)((num << 4) | d);
		s++;
	}
	**dst = (char)num;
	*dst += 1;
	*src = s;
	return true;
}

bool unescape_special(char **src, char **dst)
{
	char c;
	switch (**src) {
	case '"':
		c = '"';
		break;
	case '\\':
		c = '\\';
		break;
	case 'a':
		c = '\a';
		break;
	case 'e':
		c = '\e';
		break;
	default:
		return false;
	}
	**dst = c;
	*dst += 1;
	*src += 1;
	return true;
}

} // namespace

// One byte of `size` is kept for the NUL; size 0 writes nothing. An escape
// never produces more than it consumes, so in place (size SIZE_MAX) is safe.
int string_unescape(char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;

	if (!size)
		return 0;
	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;

			if ((flags & STR_UNESC_SPACE) && unescape_space(&src, &out))
				continue;
			if ((flags & STR_UNESC_OCTAL) && unescape_octal(&src, &out))
				continue;
			if ((flags & STR_UNESC_HEX) && unescape_hex(&src, &out))
				continue;
			if ((flags & STR_UNESC_SPECIAL) && unescape_special(&src, &out))
				continue;

			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';
	return (int)(out - dst);
}

char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	// Exactly these become \xNN; everything else is kept.
	static constexpr char esc[] = "\f\n\r\t\v\a\e\\\"";
	constexpr unsigned int flags = STR_ESC_HEX;

	if (!src)
		return nullptr;
	size_t slen = strlen(src);
	int dlen = string_escape_mem(src, slen, nullptr, 0, flags, esc);
	auto *dst = (char *)kmalloc(dlen + 1, gfp);
	if (!dst)
		return nullptr;
	WARN_ON(string_escape_mem(src, slen, dst, dlen, flags, esc) != dlen);
	dst[dlen] = '\0';
	return dst;
}

void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;
	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}

void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad)
{
	if (dest_len > count) {
		memcpy(dest, src, count);
		memset((char *)dest + count, pad, dest_len - count);
	} else {
		memcpy(dest, src, dest_len);
	}
}

} // namespace zorka
