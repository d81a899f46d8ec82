// The formatting engine: vsnprintf and friends.
//
// Runs in any context (interrupts, NMI, under locks): no locks, no
// allocation, no sleeping. Output goes through a cursor that keeps counting
// past the end of the buffer, so every call learns the untruncated length.
#include <zorka/bug.h>
#include <zorka/compiler.h>
#include <zorka/ctype.h>
#include <zorka/err.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/types.h>
#include <zorka/utility.h>

namespace zorka {

namespace {

enum format_type : u8 {
	FORMAT_TYPE_NONE,	// literal text
	FORMAT_TYPE_WIDTH,	// a '*' width must be fetched
	FORMAT_TYPE_PRECISION,	// a '*' precision must be fetched
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};

constexpr unsigned SPEC_SIGNED = 1;	// value is signed
constexpr unsigned SPEC_LEFT = 2;	// '-': left-justify
constexpr unsigned SPEC_PLUS = 4;	// '+'
constexpr unsigned SPEC_SPACE = 8;	// ' '
constexpr unsigned SPEC_ZERO_PAD = 16;	// '0'
constexpr unsigned SPEC_LOWER_CASE = 32; // lower-case hex digits and "0x"
constexpr unsigned SPEC_ALT_FORM = 64;	// '#': "0x" or "0" prefix

// One decoded conversion, passed by value: it must stay in one register.
struct printf_spec {
	unsigned int type : 8;		// format_type
	signed int field_width : 24;	// -1: not given
	unsigned int flags : 8;		// SPEC_*
	unsigned int base : 8;		// 8, 10 or 16
	signed int precision : 16;	// -1: not given
};
static_assert(sizeof(printf_spec) == 8);

// The widths of the bit fields above.
constexpr int FIELD_WIDTH_MAX = (1 << 23) - 1;
constexpr int PRECISION_MAX = (1 << 15) - 1;

constexpr int INT_MAX_ = __INT_MAX__;

// Lower case is this OR 0x20, which leaves the decimal digits alone.
constexpr char digits_upper[] = "0123456789ABCDEF";

// The pairs "00".."99", low digit first, as put_dec emits least significant
// digits first.
struct decpair_table {
	char v[200];
};

constexpr decpair_table build_decpair()
{
	decpair_table t{};
	for (int i = 0; i < 100; i++) {
		t.v[2 * i] = (char)('0' + i % 10);
		t.v[2 * i + 1] = (char)('0' + i / 10);
	}
	return t;
}

constexpr decpair_table decpair = build_decpair();

// Output position. An integer, not a pointer: it runs past the end of the
// buffer (and starts at NULL for a size of 0), which a pointer may not.
using cursor = uintptr_t;

__always_inline void put_char(cursor &buf, cursor end, char c)
{
	if (buf < end)
		*reinterpret_cast<char *>(buf) = c;
	buf++;
}

__always_inline void put_chars(cursor &buf, cursor end, char c, int n)
{
	while (n-- > 0)
		put_char(buf, end, c);
}

__always_inline char *put_pair(char *buf, unsigned pair)
{
	buf[0] = decpair.v[2 * pair];
	buf[1] = decpair.v[2 * pair + 1];
	return buf + 2;
}

// Division by 100 through the reciprocal ceil(2^32 / 100): exact for the
// values below 10^8 used here.
__always_inline unsigned div100(unsigned r)
{
	return (unsigned)((r * 0x28f5c29ULL) >> 32);
}

// The same with ceil(2^19 / 100), exact below 10^4 and cheaper.
__always_inline unsigned div100_small(unsigned r)
{
	return (r * 0x147bU) >> 19;
}

// 1 <= r < 10^8, least significant digit first, no leading zeros.
char *put_dec_trunc8(char *buf, unsigned r)
{
	unsigned q;

	if (r < 100)
		goto out_r;
	q = div100(r);
	buf = put_pair(buf, r - 100 * q);
	if (q < 100)
		goto out_q;
	r = div100(q);
	buf = put_pair(buf, q - 100 * r);
	if (r < 100)
		goto out_r;
	q = div100_small(r);
	buf = put_pair(buf, r - 100 * q);
out_q:
	r = q;
out_r:
	// The last pair may have a leading zero: keep only its low digit then.
	put_pair(buf, r);
	return buf + (r < 10 ? 1 : 2);
}

// 0 <= r < 10^8, all eight digits, least significant first.
char *put_dec_full8(char *buf, unsigned r)
{
	unsigned q = div100(r);

	buf = put_pair(buf, r - 100 * q);
	r = div100(q);
	buf = put_pair(buf, q - 100 * r);
	q = div100_small(r);
	buf = put_pair(buf, r - 100 * q);
	return put_pair(buf, q);
}

// n >= 1; writes at most 20 digits plus one scratch byte.
char *put_dec(char *buf, unsigned long long n)
{
	constexpr unsigned group = 100 * 1000 * 1000;

	if (n >= group) {
		buf = put_dec_full8(buf, (unsigned)(n % group));
		n /= group;
	}
	if (n >= group) {
		buf = put_dec_full8(buf, (unsigned)(n % group));
		n /= group;
	}
	return put_dec_trunc8(buf, (unsigned)n);
}

// Decimal, without overflow check; wraps instead of overflowing an int.
int skip_atoi(const char **s)
{
	unsigned i = 0;

	do {
		i = i * 10 + (unsigned)(*((*s)++) - '0');
	} while (isdigit(**s));
	return (int)i;
}

cursor number(cursor buf, cursor end, unsigned long long num, printf_spec spec)
{
	char tmp[3 * sizeof(num)];
	char sign = 0;
	char locase = (spec.flags & SPEC_LOWER_CASE) ? 0x20 : 0;
	bool need_pfx = (spec.flags & SPEC_ALT_FORM) && spec.base != 10;
	bool is_zero = num == 0;
	int field_width = spec.field_width;
	int precision = spec.precision;
	int i;

	if (spec.flags & SPEC_LEFT)
		spec.flags &= ~SPEC_ZERO_PAD;
	if (spec.flags & SPEC_SIGNED) {
		if ((long long)num < 0) {
			sign = '-';
			num = 0 - num;
		} else if (spec.flags & SPEC_PLUS) {
			sign = '+';
		} else if (spec.flags & SPEC_SPACE) {
			sign = ' ';
		}
		if (sign)
			field_width--;
	}
	if (need_pfx) {
		if (spec.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	// Digits, least significant first.
	i = 0;
	if (num < spec.base) {
		tmp[i++] = digits_upper[num] | locase;
	} else if (spec.base != 10) {
		unsigned mask = spec.base - 1;
		unsigned shift = spec.base == 16 ? 4 : 3;

		do {
			tmp[i++] = digits_upper[num & mask] | locase;
			num >>= shift;
		} while (num);
	} else {
		i = (int)(put_dec(tmp, num) - tmp);
	}

	// Too many digits for the precision print anyway.
	if (i > precision)
		precision = i;
	field_width -= precision;
	if (!(spec.flags & (SPEC_ZERO_PAD | SPEC_LEFT))) {
		put_chars(buf, end, ' ', field_width);
		field_width = 0;
	}
	if (sign)
		put_char(buf, end, sign);
	if (need_pfx) {
		if (spec.base == 16 || !is_zero)
			put_char(buf, end, '0');
		if (spec.base == 16)
			put_char(buf, end, (char)('X' | locase));
	}
	if (!(spec.flags & SPEC_LEFT)) {
		put_chars(buf, end, (spec.flags & SPEC_ZERO_PAD) ? '0' : ' ', field_width);
		field_width = 0;
	}
	put_chars(buf, end, '0', precision - i);
	while (--i >= 0)
		put_char(buf, end, tmp[i]);
	put_chars(buf, end, ' ', field_width);
	return buf;
}

// Moves the `len` characters at `buf` right by `spaces` and fills the gap
// with spaces, all clipped at `end`.
void move_right(cursor buf, cursor end, unsigned len, unsigned spaces)
{
	char *p = reinterpret_cast<char *>(buf);
	size_t size;

	if (buf >= end)
		return;
	size = end - buf;
	if (size <= spaces) {
		for (size_t k = 0; k < size; k++)
			p[k] = ' ';
		return;
	}
	if (len) {
		if (len > size - spaces)
			len = (unsigned)(size - spaces);
		memmove(p + spaces, p, len);
	}
	for (unsigned k = 0; k < spaces; k++)
		p[k] = ' ';
}

// `n` characters have just been written before `buf`: pad them to the field
// width.
cursor widen_string(cursor buf, int n, cursor end, printf_spec spec)
{
	unsigned spaces;

	if (likely(n >= spec.field_width))
		return buf;
	spaces = (unsigned)(spec.field_width - n);
	if (!(spec.flags & SPEC_LEFT)) {
		move_right(buf - n, end, (unsigned)n, spaces);
		return buf + spaces;
	}
	put_chars(buf, end, ' ', (int)spaces);
	return buf;
}

cursor string_nocheck(cursor buf, cursor end, const char *s, printf_spec spec)
{
	int len = 0;

	for (; spec.precision < 0 || len < spec.precision; len++) {
		char c = s[len];

		if (!c)
			break;
		put_char(buf, end, c);
	}
	return widen_string(buf, len, end, spec);
}

// The text printed in place of a pointer that must not be dereferenced.
const char *check_pointer_msg(const void *ptr)
{
	if (!ptr)
		return "(null)";
	if ((unsigned long)ptr < 4096 || IS_ERR_VALUE((unsigned long)ptr))
		return "(efault)";
	return nullptr;
}

cursor error_string(cursor buf, cursor end, const char *s, printf_spec spec)
{
	if (spec.precision == -1)
		spec.precision = 2 * sizeof(void *);
	return string_nocheck(buf, end, s, spec);
}

cursor string(cursor buf, cursor end, const char *s, printf_spec spec)
{
	const char *err = check_pointer_msg(s);

	if (unlikely(err))
		return error_string(buf, end, err, spec);
	return string_nocheck(buf, end, s, spec);
}

// The address itself, as %px prints it.
cursor pointer_string(cursor buf, cursor end, const void *ptr, printf_spec spec)
{
	spec.base = 16;
	spec.flags |= SPEC_LOWER_CASE;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(ptr);
		spec.flags |= SPEC_ZERO_PAD;
	}
	return number(buf, end, (unsigned long)ptr, spec);
}

// The %p dispatcher. `fmt` is at the first extension letter; the caller
// skips the letters. Least form for now: every %p prints the raw address;
// the extensions and pointer hashing come with a later change.
cursor pointer(const char *fmt, cursor buf, cursor end, void *ptr, printf_spec spec)
{
	(void)fmt;
	return pointer_string(buf, end, ptr, spec);
}

// Decodes the next piece of `fmt` into `spec` (which holds the previous
// piece's result) and returns the number of format characters consumed.
int format_decode(const char *fmt, printf_spec *spec)
{
	const char *start = fmt;
	char qualifier;

	if (spec->type == FORMAT_TYPE_WIDTH) {
		// The '*' width has just been fetched.
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= SPEC_LEFT;
		}
		spec->type = FORMAT_TYPE_NONE;
		goto precision;
	}
	if (spec->type == FORMAT_TYPE_PRECISION) {
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	spec->type = FORMAT_TYPE_NONE;
	while (*fmt && *fmt != '%')
		fmt++;
	if (fmt != start || !*fmt)
		return (int)(fmt - start);

	// Flags, in any order.
	spec->flags = 0;
	for (;;) {
		unsigned flag;

		switch (*++fmt) {
		case '-': flag = SPEC_LEFT; break;
		case '+': flag = SPEC_PLUS; break;
		case ' ': flag = SPEC_SPACE; break;
		case '#': flag = SPEC_ALT_FORM; break;
		case '0': flag = SPEC_ZERO_PAD; break;
		default: flag = 0; break;
		}
		if (!flag)
			break;
		spec->flags |= flag;
	}

	spec->field_width = -1;
	if (isdigit(*fmt)) {
		spec->field_width = skip_atoi(&fmt);
	} else if (*fmt == '*') {
		spec->type = FORMAT_TYPE_WIDTH;
		return (int)(++fmt - start);
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (isdigit(*fmt)) {
			spec->precision = skip_atoi(&fmt);
			if (spec->precision < 0)
				spec->precision = 0;
		} else if (*fmt == '*') {
			spec->type = FORMAT_TYPE_PRECISION;
			return (int)(++fmt - start);
		}
	}

qualifier:
	qualifier = 0;
	if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z' || *fmt == 't') {
		qualifier = *fmt++;
		if (unlikely(qualifier == *fmt)) {
			if (qualifier == 'l') {
				qualifier = 'L';
				++fmt;
			} else if (qualifier == 'h') {
				qualifier = 'H';
				++fmt;
			}
		}
	}

	spec->base = 10;
	switch (*fmt) {
	case 'c':
		spec->type = FORMAT_TYPE_CHAR;
		return (int)(++fmt - start);
	case 's':
		spec->type = FORMAT_TYPE_STR;
		return (int)(++fmt - start);
	case 'p':
		spec->type = FORMAT_TYPE_PTR;
		return (int)(++fmt - start);
	case '%':
		spec->type = FORMAT_TYPE_PERCENT_CHAR;
		return (int)(++fmt - start);
	case 'o':
		spec->base = 8;
		break;
	case 'x':
		spec->flags |= SPEC_LOWER_CASE;
		spec->base = 16;
		break;
	case 'X':
		spec->base = 16;
		break;
	case 'd':
	case 'i':
		spec->flags |= SPEC_SIGNED;
		break;
	case 'u':
		break;
	default:
		// Including 'n' and a '%' at the very end: the arguments can no
		// longer be matched, so the caller stops here.
		WARN_ONCE(1, "Please remove unsupported %%%c in format string\n", *fmt);
		spec->type = FORMAT_TYPE_INVALID;
		return (int)(fmt - start);
	}

	bool is_signed = spec->flags & SPEC_SIGNED;

	switch (qualifier) {
	case 'L': spec->type = FORMAT_TYPE_LONG_LONG; break;
	case 'l': spec->type = is_signed ? FORMAT_TYPE_LONG : FORMAT_TYPE_ULONG; break;
	case 'z': spec->type = FORMAT_TYPE_SIZE_T; break;
	case 't': spec->type = FORMAT_TYPE_PTRDIFF; break;
	case 'H': spec->type = is_signed ? FORMAT_TYPE_BYTE : FORMAT_TYPE_UBYTE; break;
	case 'h': spec->type = is_signed ? FORMAT_TYPE_SHORT : FORMAT_TYPE_USHORT; break;
	default: spec->type = is_signed ? FORMAT_TYPE_INT : FORMAT_TYPE_UINT; break;
	}
	return (int)(++fmt - start);
}

void set_field_width(printf_spec *spec, int width)
{
	if (WARN_ONCE(width > FIELD_WIDTH_MAX || width < -FIELD_WIDTH_MAX,
		      "field width %d too large", width))
		width = clamp(width, -FIELD_WIDTH_MAX, FIELD_WIDTH_MAX);
	spec->field_width = width;
}

void set_precision(printf_spec *spec, int prec)
{
	if (WARN_ONCE(prec > PRECISION_MAX || prec < 0, "precision %d too large", prec))
		prec = clamp(prec, 0, PRECISION_MAX);
	spec->precision = prec;
}

// Argument size in bytes of each format_type; 0 for the non-numeric ones.
constexpr u8 arg_size[] = {
	0, 0, 0, 0, 0, 0, 0, 0,	// NONE .. INVALID
	8,			// LONG_LONG
	8, 8,			// ULONG, LONG
	1, 1,			// UBYTE, BYTE
	2, 2,			// USHORT, SHORT
	4, 4,			// UINT, INT
	8,			// SIZE_T
	8,			// PTRDIFF
};
static_assert(ARRAY_SIZE(arg_size) == FORMAT_TYPE_PTRDIFF + 1);

} // namespace

asmlinkage int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	printf_spec spec = {};
	cursor str, end;

	if (WARN_ON_ONCE(size > (size_t)INT_MAX_))
		return 0;

	str = (cursor)buf;
	end = str + size;
	// A buffer reaching the top of the address space ends there.
	if (end < str)
		end = ~(cursor)0;

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);

		fmt += read;

		switch (spec.type) {
		case FORMAT_TYPE_NONE: {
			if (str < end) {
				size_t copy = min((size_t)read, (size_t)(end - str));

				memcpy(reinterpret_cast<char *>(str), old_fmt, copy);
			}
			str += read;
			break;
		}
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, va_arg(args, int));
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, va_arg(args, int));
			break;
		case FORMAT_TYPE_CHAR: {
			int width = spec.field_width;

			if (!(spec.flags & SPEC_LEFT)) {
				put_chars(str, end, ' ', width - 1);
				width = 1;
			}
			put_char(str, end, (char)(unsigned char)va_arg(args, int));
			put_chars(str, end, ' ', width - 1);
			break;
		}
		case FORMAT_TYPE_STR:
			str = string(str, end, va_arg(args, char *), spec);
			break;
		case FORMAT_TYPE_PTR:
			str = pointer(fmt, str, end, va_arg(args, void *), spec);
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			put_char(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		default: {
			unsigned shift = 64 - 8 * arg_size[spec.type];
			unsigned long long num;

			if (shift == 0) {
				num = va_arg(args, unsigned long long);
			} else {
				// Narrow types arrive promoted to int: cut back to
				// the type, then extend by its signedness.
				num = (unsigned long long)va_arg(args, unsigned int) << shift;
				if (spec.flags & SPEC_SIGNED)
					num = (unsigned long long)((long long)num >> shift);
				else
					num >>= shift;
			}
			str = number(str, end, num, spec);
			break;
		}
		}
	}

out:
	if (size > 0) {
		if (str < end)
			*reinterpret_cast<char *>(str) = '\0';
		else
			*reinterpret_cast<char *>(end - 1) = '\0';
	}
	return (int)(str - (cursor)buf);
}

asmlinkage int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

asmlinkage int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int i;

	if (unlikely(!size))
		return 0;
	i = vsnprintf(buf, size, fmt, args);
	if (likely((size_t)i < size))
		return i;
	return (int)(size - 1);
}

asmlinkage int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

asmlinkage int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, INT_MAX_, fmt, args);
}

asmlinkage int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsnprintf(buf, INT_MAX_, fmt, args);
	va_end(args);
	return i;
}

int num_to_str(char *buf, int size, unsigned long long num, unsigned int width)
{
	char tmp[3 * sizeof(num)];
	int len, pad = 0;

	if (num <= 9) {
		tmp[0] = (char)('0' + num);
		len = 1;
	} else {
		len = (int)(put_dec(tmp, num) - tmp);
	}
	if (len > size || (long long)width > size)
		return 0;
	if ((int)width > len)
		pad = (int)width - len;
	for (int i = 0; i < pad; i++)
		buf[i] = ' ';
	for (int i = 0; i < len; i++)
		buf[pad + i] = tmp[len - 1 - i];
	return len + pad;
}

} // namespace zorka
