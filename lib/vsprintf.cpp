// The formatting engine: vsnprintf and friends.
//
// Runs in any context (interrupts, NMI, under locks): no locks, no
// allocation, no sleeping. Output goes through a cursor that keeps counting
// past the end of the buffer, so every call learns the untruncated length.
#include <uapi/zorka/in.h>
#include <uapi/zorka/rtc.h>
#include <zorka/bug.h>
#include <zorka/compiler.h>
#include <zorka/ctype.h>
#include <zorka/err.h>
#include <zorka/errname.h>
#include <zorka/errno.h>
#include <zorka/hexdump.h>
#include <zorka/kstrtox.h>
#include <zorka/init.h>
#include <zorka/ioport.h>
#include <zorka/kallsyms.h>
#include <zorka/printk.h>
#include <zorka/siphash.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/string_helpers.h>
#include <zorka/time.h>
#include <zorka/types.h>
#include <zorka/utility.h>
#include <zorka/uuid.h>

#include "pointer_hash.h"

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

// ---- %p extensions ----

constexpr printf_spec make_spec(unsigned base, int width, unsigned flags)
{
	printf_spec s = {};
	s.type = FORMAT_TYPE_NONE;
	s.field_width = width;
	s.flags = flags;
	s.base = base;
	s.precision = -1;
	return s;
}

constexpr printf_spec default_str_spec = make_spec(10, -1, 0);
constexpr printf_spec default_flag_spec = make_spec(16, -1, SPEC_ALT_FORM | SPEC_LOWER_CASE);
constexpr printf_spec default_dec_spec = make_spec(10, -1, 0);
constexpr printf_spec default_hex_spec = make_spec(16, -1, SPEC_LOWER_CASE);
constexpr printf_spec io_spec = make_spec(16, 6, SPEC_ALT_FORM | SPEC_LOWER_CASE | SPEC_ZERO_PAD);
constexpr printf_spec mem_spec = make_spec(16, 10, SPEC_ALT_FORM | SPEC_LOWER_CASE | SPEC_ZERO_PAD);
constexpr printf_spec bus_spec = make_spec(16, 2, SPEC_LOWER_CASE | SPEC_ZERO_PAD);

// Output into a local buffer with the engine's primitives.
inline cursor cur(char *p) { return (cursor)p; }
inline char *ptr_of(cursor c) { return reinterpret_cast<char *>(c); }

// Terminates the output (in the last byte when it was cut short) and gives
// the length the whole output would have had.
int finish_output(char *buf, size_t size, cursor str, cursor end)
{
	if (size > 0)
		*ptr_of(str < end ? str : end - 1) = '\0';
	return (int)(str - (cursor)buf);
}

// "0x" and 2 x size hex digits.
cursor special_hex_number(cursor buf, cursor end, unsigned long long num, int size)
{
	return number(buf, end, num, make_spec(16, 2 + 2 * size,
					      SPEC_ALT_FORM | SPEC_LOWER_CASE | SPEC_ZERO_PAD));
}

// For extensions that dereference: writes "(null)" or "(efault)" and
// returns true when `ptr` must not be read.
bool check_pointer(cursor *buf, cursor end, const void *ptr, printf_spec spec)
{
	const char *err = check_pointer_msg(ptr);

	if (err) {
		*buf = error_string(*buf, end, err, spec);
		return true;
	}
	return false;
}

// The address as a hash: NULL and error values are shown as they are.
cursor ptr_to_id(cursor buf, cursor end, const void *ptr, printf_spec spec)
{
	unsigned long hashval;

	if (IS_ERR_OR_NULL(ptr))
		return pointer_string(buf, end, ptr, spec);
	if (ptr_to_hashval(ptr, &hashval)) {
		spec.field_width = 2 * sizeof(ptr);
		return error_string(buf, end, "(____ptrval____)", spec);
	}
	return pointer_string(buf, end, (const void *)hashval, spec);
}

cursor default_pointer(cursor buf, cursor end, const void *ptr, printf_spec spec)
{
	if (unlikely(no_hash_pointers))
		return pointer_string(buf, end, ptr, spec);
	return ptr_to_id(buf, end, ptr, spec);
}

cursor restricted_pointer(cursor buf, cursor end, const void *ptr, printf_spec spec)
{
	switch (READ_ONCE(kptr_restrict)) {
	case 0:
		return default_pointer(buf, end, ptr, spec);
	case 1:
		// Connection point: "pK-error" in interrupt context and the
		// CAP_SYSLOG and uid/gid test come with interrupt accounting and
		// credentials. Until then no reader is known to be privileged.
		ptr = nullptr;
		break;
	default:
		ptr = nullptr;
		break;
	}
	return pointer_string(buf, end, ptr, spec);
}

cursor symbol_string(cursor buf, cursor end, void *ptr, printf_spec spec, const char *fmt)
{
	char sym[KSYM_SYMBOL_LEN];
	unsigned long value = (unsigned long)ptr;

	if (fmt[0] == 'B' && fmt[1] == 'b')
		sprint_backtrace_build_id(sym, value);
	else if (fmt[0] == 'B')
		sprint_backtrace(sym, value);
	else if (fmt[1] == 'b')
		sprint_symbol_build_id(sym, value);
	else if (fmt[0] != 's')
		sprint_symbol(sym, value);
	else
		sprint_symbol_no_offset(sym, value);
	return string_nocheck(buf, end, sym, spec);
}

cursor resource_string(cursor buf, cursor end, const resource *res, printf_spec spec,
		       const char *fmt)
{
	// "[mem " two numbers, the decoded flags and the closing bracket.
	char sym[96];
	cursor p = cur(sym), pend = cur(sym) + sizeof(sym) - 1;
	bool decode = fmt[0] == 'R';
	const printf_spec *specp;

	if (check_pointer(&buf, end, res, spec))
		return buf;

	put_char(p, pend, '[');
	if (res->flags & IORESOURCE_IO) {
		p = string_nocheck(p, pend, "io  ", default_str_spec);
		specp = &io_spec;
	} else if (res->flags & IORESOURCE_MEM) {
		p = string_nocheck(p, pend, "mem ", default_str_spec);
		specp = &mem_spec;
	} else if (res->flags & IORESOURCE_IRQ) {
		p = string_nocheck(p, pend, "irq ", default_str_spec);
		specp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_DMA) {
		p = string_nocheck(p, pend, "dma ", default_str_spec);
		specp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_BUS) {
		p = string_nocheck(p, pend, "bus ", default_str_spec);
		specp = &bus_spec;
	} else {
		p = string_nocheck(p, pend, "??? ", default_str_spec);
		specp = &mem_spec;
		decode = false;
	}
	if (decode && (res->flags & IORESOURCE_UNSET)) {
		p = string_nocheck(p, pend, "size ", default_str_spec);
		p = number(p, pend, resource_size(res), *specp);
	} else {
		p = number(p, pend, res->start, *specp);
		if (res->start != res->end) {
			put_char(p, pend, '-');
			p = number(p, pend, res->end, *specp);
		}
	}
	if (decode) {
		if (res->flags & IORESOURCE_MEM_64)
			p = string_nocheck(p, pend, " 64bit", default_str_spec);
		if (res->flags & IORESOURCE_PREFETCH)
			p = string_nocheck(p, pend, " pref", default_str_spec);
		if (res->flags & IORESOURCE_WINDOW)
			p = string_nocheck(p, pend, " window", default_str_spec);
		if (res->flags & IORESOURCE_DISABLED)
			p = string_nocheck(p, pend, " disabled", default_str_spec);
	} else {
		p = string_nocheck(p, pend, " flags ", default_str_spec);
		p = number(p, pend, res->flags, default_flag_spec);
	}
	put_char(p, pend, ']');
	*ptr_of(min(p, pend)) = '\0';
	return string_nocheck(buf, end, sym, spec);
}

cursor hex_string(cursor buf, cursor end, const u8 *addr, printf_spec spec, const char *fmt)
{
	char separator;
	int len;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'C': separator = ':'; break;
	case 'D': separator = '-'; break;
	case 'N': separator = 0; break;
	default: separator = ' '; break;
	}
	len = spec.field_width > 0 ? min(spec.field_width, 64) : 1;
	for (int i = 0; i < len; i++) {
		put_char(buf, end, hex_asc_hi(addr[i]));
		put_char(buf, end, hex_asc_lo(addr[i]));
		if (separator && i != len - 1)
			put_char(buf, end, separator);
	}
	return buf;
}

inline bool bitmap_test(const unsigned long *bitmap, int bit)
{
	return (bitmap[bit / 64] >> (bit % 64)) & 1;
}

// 32-bit chunks from the most significant, the first one only as wide as
// the bits it holds.
cursor bitmap_string(cursor buf, cursor end, const unsigned long *bitmap, printf_spec spec)
{
	constexpr int CHUNKSZ = 32;
	int nr_bits = max(spec.field_width, 0);
	int chunksz;
	bool first = true;

	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	chunksz = nr_bits & (CHUNKSZ - 1);
	if (chunksz == 0)
		chunksz = CHUNKSZ;
	spec = make_spec(16, 0, SPEC_ZERO_PAD | SPEC_LOWER_CASE);
	for (int i = ((nr_bits + CHUNKSZ - 1) & ~(CHUNKSZ - 1)) - CHUNKSZ; i >= 0; i -= CHUNKSZ) {
		unsigned long long chunkmask = (1ULL << chunksz) - 1;
		unsigned long long val = (bitmap[i / 64] >> (i % 64)) & chunkmask;

		if (!first)
			put_char(buf, end, ',');
		first = false;
		spec.field_width = (chunksz + 3) / 4;
		buf = number(buf, end, val, spec);
		chunksz = CHUNKSZ;
	}
	return buf;
}

cursor bitmap_list_string(cursor buf, cursor end, const unsigned long *bitmap, printf_spec spec)
{
	int nr_bits = max(spec.field_width, 0);
	bool first = true;

	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	for (int rbot = 0; rbot < nr_bits; rbot++) {
		int rtop;

		if (!bitmap_test(bitmap, rbot))
			continue;
		for (rtop = rbot; rtop + 1 < nr_bits && bitmap_test(bitmap, rtop + 1); rtop++)
			;
		if (!first)
			put_char(buf, end, ',');
		first = false;
		buf = number(buf, end, rbot, default_dec_spec);
		if (rtop != rbot) {
			put_char(buf, end, '-');
			buf = number(buf, end, rtop, default_dec_spec);
		}
		rbot = rtop;
	}
	return buf;
}

cursor mac_address_string(cursor buf, cursor end, const u8 *addr, printf_spec spec,
			  const char *fmt)
{
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	char separator = ':';
	bool reversed = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'F': separator = '-'; break;
	case 'R': reversed = true; break;
	default: break;
	}
	for (int i = 0; i < 6; i++) {
		p = hex_byte_pack(p, reversed ? addr[5 - i] : addr[i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string_nocheck(buf, end, mac_addr, spec);
}

// Dotted decimal; `fmt` is "I4"/"i4" and an optional byte-order letter.
char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	bool leading_zeros = fmt[0] == 'i';
	int index = 0, step = 1;

	switch (fmt[2]) {
	case 'h': // host order: this machine is little-endian
	case 'l':
		index = 3;
		step = -1;
		break;
	default:
		break;
	}
	for (int i = 0; i < 4; i++, index += step) {
		char temp[4];
		int digits = (int)(put_dec_trunc8(temp, addr[index]) - temp);

		if (addr[index] == 0)
			digits = 1, temp[0] = '0';
		if (leading_zeros)
			for (int k = digits; k < 3; k++)
				*p++ = '0';
		while (digits--)
			*p++ = temp[digits];
		if (i < 3)
			*p++ = '.';
	}
	*p = '\0';
	return p;
}

char *ip6_string(char *p, const u8 *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, addr[2 * i]);
		p = hex_byte_pack(p, addr[2 * i + 1]);
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

char *ip6_compressed_string(char *p, const u8 *addr)
{
	static constexpr u8 isatap[4] = { 0x00, 0x00, 0x5e, 0xfe };
	u8 zerolength[8] = {};
	int longest = 1, colonpos = -1, range;
	bool needcolon = false, use_ipv4;
	u16 word[8];

	for (int i = 0; i < 8; i++)
		word[i] = (u16)(addr[2 * i] << 8 | addr[2 * i + 1]);
	use_ipv4 = (!word[0] && !word[1] && !word[2] && !word[3] && !word[4] && word[5] == 0xffff) ||
		   ((addr[8] | 0x02) == 0x02 && addr[9] == isatap[1] && addr[10] == isatap[2] &&
		    addr[11] == isatap[3]);
	range = use_ipv4 ? 6 : 8;

	// The first longest run of at least two zero words becomes "::".
	for (int i = 0; i < range; i++)
		for (int j = i; j < range && !word[j]; j++)
			zerolength[i]++;
	for (int i = 0; i < range; i++) {
		if (zerolength[i] > longest) {
			longest = zerolength[i];
			colonpos = i;
		}
	}
	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon)
			*p++ = ':';
		u8 hi = word[i] >> 8, lo = word[i] & 0xff;
		if (hi) {
			if (hi > 0x0f)
				p = hex_byte_pack(p, hi);
			else
				*p++ = hex_asc_lo(hi);
			p = hex_byte_pack(p, lo);
		} else if (lo > 0x0f) {
			p = hex_byte_pack(p, lo);
		} else {
			*p++ = hex_asc_lo(lo);
		}
		needcolon = true;
	}
	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, &addr[12], "I4");
	}
	*p = '\0';
	return p;
}

cursor ip6_addr_string(cursor buf, cursor end, const u8 *addr, printf_spec spec, const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];

	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, addr);
	else
		ip6_string(ip6_addr, addr, fmt);
	return string_nocheck(buf, end, ip6_addr, spec);
}

cursor ip4_addr_string(cursor buf, cursor end, const u8 *addr, printf_spec spec, const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];

	ip4_string(ip4_addr, addr, fmt);
	return string_nocheck(buf, end, ip4_addr, spec);
}

inline u16 be16_load(const void *p)
{
	const u8 *b = static_cast<const u8 *>(p);
	return (u16)(b[0] << 8 | b[1]);
}

inline u32 be32_load(const void *p)
{
	const u8 *b = static_cast<const u8 *>(p);
	return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
}

cursor ip6_addr_string_sa(cursor buf, cursor end, const sockaddr_in6 *sa, printf_spec spec,
			  const char *fmt)
{
	bool have_p = false, have_s = false, have_f = false, have_c = false;
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") + sizeof(":12345") +
		      sizeof("/ffffffff") + sizeof("%4294967295")];
	char *p = ip6_addr;
	cursor c, pend = cur(ip6_addr) + sizeof(ip6_addr) - 1;
	char fmt6[2] = { fmt[0], '6' };

	fmt++;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p': have_p = true; break;
		case 'f': have_f = true; break;
		case 's': have_s = true; break;
		case 'c': have_c = true; break;
		}
	}
	if (have_p || have_s || have_f)
		*p++ = '[';
	if (fmt6[0] == 'I' && have_c)
		p = ip6_compressed_string(p, sa->sin6_addr);
	else
		p = ip6_string(p, sa->sin6_addr, fmt6);
	if (have_p || have_s || have_f)
		*p++ = ']';
	c = cur(p);
	if (have_p) {
		put_char(c, pend, ':');
		c = number(c, pend, be16_load(&sa->sin6_port), default_dec_spec);
	}
	if (have_f) {
		put_char(c, pend, '/');
		c = number(c, pend, be32_load(&sa->sin6_flowinfo), default_hex_spec);
	}
	if (have_s) {
		put_char(c, pend, '%');
		c = number(c, pend, sa->sin6_scope_id, default_dec_spec);
	}
	*ptr_of(c) = '\0';
	return string_nocheck(buf, end, ip6_addr, spec);
}

cursor ip4_addr_string_sa(cursor buf, cursor end, const sockaddr_in *sa, printf_spec spec,
			  const char *fmt)
{
	bool have_p = false;
	char ip4_addr[sizeof("255.255.255.255") + sizeof(":12345")];
	char fmt4[3] = { fmt[0], '4', 0 };
	cursor c, pend = cur(ip4_addr) + sizeof(ip4_addr) - 1;

	fmt++;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p': have_p = true; break;
		case 'h': case 'l': case 'n': case 'b': fmt4[2] = *fmt; break;
		}
	}
	c = cur(ip4_string(ip4_addr, (const u8 *)&sa->sin_addr, fmt4));
	if (have_p) {
		put_char(c, pend, ':');
		c = number(c, pend, be16_load(&sa->sin_port), default_dec_spec);
	}
	*ptr_of(c) = '\0';
	return string_nocheck(buf, end, ip4_addr, spec);
}

cursor ip_addr_string(cursor buf, cursor end, const void *ptr, printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;

	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case '4':
		return ip4_addr_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'S': {
		sa_family_t family;

		memcpy(&family, ptr, sizeof(family));
		switch (family) {
		case AF_INET:
			return ip4_addr_string_sa(buf, end, static_cast<const sockaddr_in *>(ptr), spec, fmt);
		case AF_INET6:
			return ip6_addr_string_sa(buf, end, static_cast<const sockaddr_in6 *>(ptr), spec, fmt);
		default:
			return error_string(buf, end, "(einval)", spec);
		}
	}
	}
	return error_string(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", spec);
}

cursor escaped_string(cursor buf, cursor end, const u8 *addr, printf_spec spec, const char *fmt)
{
	unsigned int flags = 0;
	int len;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;

	while (isalnum(*++fmt)) {
		switch (*fmt) {
		case 'a': flags |= STR_ESC_ANY; break;
		case 'c': flags |= STR_ESC_SPECIAL; break;
		case 'h': flags |= STR_ESC_HEX; break;
		case 'n': flags |= STR_ESC_NULL; break;
		case 'o': flags |= STR_ESC_OCTAL; break;
		case 'p': flags |= STR_ESC_NONPRINT; break;
		case 's': flags |= STR_ESC_SPACE; break;
		}
	}
	if (!flags)
		flags = STR_ESC_ANY_NONPRINT;
	len = spec.field_width < 0 ? 1 : spec.field_width;
	buf += string_escape_mem((const char *)addr, len, ptr_of(buf), buf < end ? end - buf : 0,
				 flags, nullptr);
	return buf;
}

cursor uuid_string(cursor buf, cursor end, const u8 *addr, printf_spec spec, const char *fmt)
{
	// Byte order of the text: big-endian, or the first three fields
	// little-endian (the order of uuid.cpp's tables, which pull the
	// generator in with them).
	static constexpr u8 be[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
	static constexpr u8 le[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
	char uuid[UUID_STRING_LEN + 1];
	char *p = uuid;
	const u8 *index = be;
	bool uc = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (*(++fmt)) {
	case 'L': uc = true; [[fallthrough]];
	case 'l': index = le; break;
	case 'B': uc = true; break;
	}
	for (int i = 0; i < 16; i++) {
		u8 b = addr[index[i]];

		*p++ = uc ? hex_asc_upper[b >> 4] : hex_asc_hi(b);
		*p++ = uc ? hex_asc_upper[b & 15] : hex_asc_lo(b);
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	*p = '\0';
	return string_nocheck(buf, end, uuid, spec);
}

cursor va_format_string(cursor buf, cursor end, const va_format *vaf, printf_spec spec)
{
	va_list va;

	if (check_pointer(&buf, end, vaf, spec))
		return buf;
	va_copy(va, *vaf->va);
	buf += vsnprintf(ptr_of(buf), buf < end ? end - buf : 0, vaf->fmt, va);
	va_end(va);
	return buf;
}

cursor netdev_bits(cursor buf, cursor end, const void *addr, printf_spec spec, const char *fmt)
{
	u64 features;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	if (fmt[1] != 'F')
		return error_string(buf, end, "(%pN?)", spec);
	memcpy(&features, addr, sizeof(features));
	return special_hex_number(buf, end, features, sizeof(features));
}

cursor fourcc_string(cursor buf, cursor end, const u32 *fourcc, printf_spec spec, const char *fmt)
{
	char output[sizeof("0123 little-endian (0x01234567)")];
	char *p = output;
	u32 orig, val;

	if (check_pointer(&buf, end, fourcc, spec))
		return buf;
	if (fmt[1] != 'c' || fmt[2] != 'c')
		return error_string(buf, end, "(%p4?)", spec);

	memcpy(&orig, fourcc, sizeof(orig));
	val = orig & ~(1U << 31);
	for (int i = 0; i < 4; i++) {
		unsigned char c = (unsigned char)(val >> (i * 8));

		*p++ = c >= 0x20 && c < 0x7f ? (char)c : '.';
	}
	const char *order = orig & (1U << 31) ? " big-endian (" : " little-endian (";
	strcpy(p, order);
	p += strlen(order);
	p = ptr_of(special_hex_number(cur(p), cur(output) + sizeof(output), orig, sizeof(u32)));
	*p++ = ')';
	*p = '\0';
	return string_nocheck(buf, end, output, spec);
}

cursor address_val(cursor buf, cursor end, const void *addr, printf_spec spec, const char *fmt)
{
	u64 num;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	// Physical and DMA addresses are both 64-bit here.
	memcpy(&num, addr, sizeof(num));
	return special_hex_number(buf, end, num, sizeof(num));
}

cursor date_str(cursor buf, cursor end, long year, int mon, int mday, bool raw)
{
	constexpr printf_spec year_spec = make_spec(10, 4, SPEC_ZERO_PAD);
	constexpr printf_spec two_spec = make_spec(10, 2, SPEC_ZERO_PAD);

	buf = number(buf, end, (unsigned long long)(raw ? year : year + 1900), year_spec);
	put_char(buf, end, '-');
	buf = number(buf, end, (unsigned long long)(raw ? mon : mon + 1), two_spec);
	put_char(buf, end, '-');
	return number(buf, end, (unsigned long long)mday, two_spec);
}

cursor time_str(cursor buf, cursor end, int hour, int min, int sec)
{
	constexpr printf_spec two_spec = make_spec(10, 2, SPEC_ZERO_PAD);

	buf = number(buf, end, (unsigned long long)hour, two_spec);
	put_char(buf, end, ':');
	buf = number(buf, end, (unsigned long long)min, two_spec);
	put_char(buf, end, ':');
	return number(buf, end, (unsigned long long)sec, two_spec);
}

cursor time_and_date(cursor buf, cursor end, const void *ptr, printf_spec spec, const char *fmt)
{
	bool have_t = true, have_d = true, raw = false, iso8601_separator = true;
	long year;
	int mon, mday, hour, min, sec;

	if (check_pointer(&buf, end, ptr, spec))
		return buf;

	switch (fmt[1]) {
	case 'R': {
		rtc_time tm;

		memcpy(&tm, ptr, sizeof(tm));
		year = tm.tm_year, mon = tm.tm_mon, mday = tm.tm_mday;
		hour = tm.tm_hour, min = tm.tm_min, sec = tm.tm_sec;
		break;
	}
	case 'T': {
		time64_t t;
		tm tm;

		memcpy(&t, ptr, sizeof(t));
		time64_to_tm(t, 0, &tm);
		year = tm.tm_year, mon = tm.tm_mon, mday = tm.tm_mday;
		hour = tm.tm_hour, min = tm.tm_min, sec = tm.tm_sec;
		break;
	}
	default:
		return error_string(buf, end, "(%pt?)", spec);
	}

	for (fmt += 2; isalpha(*fmt); fmt++) {
		switch (*fmt) {
		case 'd': have_t = false; break;
		case 't': have_d = false; break;
		case 'r': raw = true; break;
		case 's': iso8601_separator = false; break;
		}
	}

	// Written in place and widened as one piece.
	cursor start = buf;
	if (have_d)
		buf = date_str(buf, end, year, mon, mday, raw);
	if (have_d && have_t)
		put_char(buf, end, iso8601_separator ? 'T' : ' ');
	if (have_t)
		buf = time_str(buf, end, hour, min, sec);
	return widen_string(buf, (int)(buf - start), end, spec);
}

struct trace_print_flags {
	unsigned long mask;
	const char *name;
};

cursor format_flags(cursor buf, cursor end, unsigned long flags, const trace_print_flags *names,
		    size_t n)
{
	for (size_t i = 0; flags && i < n; i++) {
		unsigned long mask = names[i].mask;

		if ((flags & mask) != mask)
			continue;
		buf = string(buf, end, names[i].name, default_str_spec);
		flags &= ~mask;
		if (flags)
			put_char(buf, end, '|');
	}
	if (flags)
		buf = number(buf, end, flags, default_flag_spec);
	return buf;
}

#define PF(name, bit) { 1UL << (bit), name }
// Page flags by their bit numbers, in this order.
constexpr trace_print_flags pageflag_names[] = {
	PF("locked", 0), PF("waiters", 7), PF("error", 8), PF("referenced", 1),
	PF("uptodate", 2), PF("dirty", 3), PF("lru", 4), PF("active", 5),
	PF("workingset", 6), PF("slab", 9), PF("owner_priv_1", 10), PF("arch_1", 11),
	PF("reserved", 12), PF("private", 13), PF("private_2", 14), PF("writeback", 15),
	PF("head", 16), PF("mappedtodisk", 17), PF("reclaim", 18), PF("swapbacked", 19),
	PF("unevictable", 20), PF("mlocked", 21), PF("young", 22), PF("idle", 23),
	PF("arch_2", 24), PF("oem_reserved", 26), PF("skip_kasan_poison", 25),
};
static_assert(ARRAY_SIZE(pageflag_names) == 27);
constexpr unsigned long PAGEFLAGS_MASK = (1UL << 27) - 1;

// Mapping flags by their bit numbers, in this order.
constexpr trace_print_flags vmaflag_names[] = {
	PF("read", 0), PF("write", 1), PF("exec", 2), PF("shared", 3),
	PF("mayread", 4), PF("maywrite", 5), PF("mayexec", 6), PF("mayshare", 7),
	PF("growsdown", 8), PF("uffd_missing", 9), PF("uffd_minor", 37), PF("pfnmap", 10),
	PF("uffd_wp", 12), PF("locked", 13), PF("io", 14), PF("seqread", 15),
	PF("randread", 16), PF("dontcopy", 17), PF("dontexpand", 18), PF("lockonfault", 19),
	PF("account", 20), PF("noreserve", 21), PF("hugetlb", 22), PF("sync", 23),
	PF("arch_1", 24), PF("wipeonfork", 25), PF("dontdump", 26), PF("mixedmap", 28),
	PF("hugepage", 29), PF("nohugepage", 30), PF("mergeable", 31),
};
static_assert(ARRAY_SIZE(vmaflag_names) == 31);
#undef PF

#define GF(flag) { flag, #flag }
// Composite names first: the first match consumes its bits.
constexpr trace_print_flags gfpflag_names[] = {
	GF(GFP_TRANSHUGE), GF(GFP_TRANSHUGE_LIGHT), GF(GFP_HIGHUSER_MOVABLE), GF(GFP_HIGHUSER),
	GF(GFP_USER), GF(GFP_KERNEL_ACCOUNT), GF(GFP_KERNEL), GF(GFP_NOFS), GF(GFP_ATOMIC),
	GF(GFP_NOIO), GF(GFP_NOWAIT), GF(GFP_DMA), GF(__GFP_HIGHMEM), GF(GFP_DMA32),
	GF(__GFP_HIGH), GF(__GFP_ATOMIC), GF(__GFP_IO), GF(__GFP_FS), GF(__GFP_NOWARN),
	GF(__GFP_RETRY_MAYFAIL), GF(__GFP_NOFAIL), GF(__GFP_NORETRY), GF(__GFP_COMP),
	GF(__GFP_ZERO), GF(__GFP_NOMEMALLOC), GF(__GFP_MEMALLOC), GF(__GFP_HARDWALL),
	GF(__GFP_THISNODE), GF(__GFP_RECLAIMABLE), GF(__GFP_MOVABLE), GF(__GFP_ACCOUNT),
	GF(__GFP_WRITE), GF(__GFP_RECLAIM), GF(__GFP_DIRECT_RECLAIM), GF(__GFP_KSWAPD_RECLAIM),
	GF(__GFP_ZEROTAGS),
};
static_assert(ARRAY_SIZE(gfpflag_names) == 36);
#undef GF

struct page_flags_field {
	int width;
	int shift;
	unsigned long mask;
	const printf_spec *spec;
	const char *name;
};

constexpr printf_spec pff_hex_spec = make_spec(16, -1, SPEC_ALT_FORM | SPEC_LOWER_CASE);

// Fields of width 0 take no bits in this configuration and are not printed.
constexpr page_flags_field pff[] = {
	{ 0, 0, 0, &default_dec_spec, "section" },
	{ 0, 0, 0, &default_dec_spec, "node" },
	{ 2, 62, 3, &default_dec_spec, "zone" },
	{ 0, 0, 0, &default_flag_spec, "lastcpupid" },
	{ 8, 54, 0xff, &pff_hex_spec, "kasantag" },
};

cursor page_flags(cursor buf, cursor end, unsigned long flags)
{
	unsigned long main_flags = flags & PAGEFLAGS_MASK;
	bool append_bar = false;

	if (main_flags) {
		buf = format_flags(buf, end, main_flags, pageflag_names, ARRAY_SIZE(pageflag_names));
		append_bar = true;
	}
	for (const auto &f : pff) {
		if (!f.width)
			continue;
		if (append_bar)
			put_char(buf, end, '|');
		buf = string(buf, end, f.name, default_str_spec);
		put_char(buf, end, '=');
		buf = number(buf, end, (flags >> f.shift) & f.mask, *f.spec);
		append_bar = true;
	}
	return buf;
}

cursor flags_string(cursor buf, cursor end, const void *flags_ptr, printf_spec spec,
		    const char *fmt)
{
	unsigned long flags;

	if (check_pointer(&buf, end, flags_ptr, spec))
		return buf;

	switch (fmt[1]) {
	case 'p':
		memcpy(&flags, flags_ptr, sizeof(flags));
		return page_flags(buf, end, flags);
	case 'v':
		memcpy(&flags, flags_ptr, sizeof(flags));
		return format_flags(buf, end, flags, vmaflag_names, ARRAY_SIZE(vmaflag_names));
	case 'g': {
		gfp_t gfp;

		memcpy(&gfp, flags_ptr, sizeof(gfp));
		return format_flags(buf, end, gfp, gfpflag_names, ARRAY_SIZE(gfpflag_names));
	}
	default:
		return error_string(buf, end, "(%pG?)", spec);
	}
}

// Extensions over objects of subsystems that do not exist yet (directory
// entries, open files, block devices, clocks, device-tree and firmware
// nodes). Connection point: each gets its printer when its subsystem
// arrives; until then a valid-looking pointer prints like plain %p, so
// nothing leaks and nothing is read.
cursor missing_object(cursor buf, cursor end, const void *ptr, printf_spec spec)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;
	return default_pointer(buf, end, ptr, spec);
}

cursor device_node_string(cursor buf, cursor end, const void *dn, printf_spec spec,
			  const char *fmt)
{
	if (fmt[1] != 'F')
		return error_string(buf, end, "(%pO?)", spec);
	return missing_object(buf, end, dn, spec);
}

cursor fwnode_string(cursor buf, cursor end, const void *fwnode, printf_spec spec,
		     const char *fmt)
{
	if (fmt[1] != 'w')
		return error_string(buf, end, "(%pf?)", spec);
	return missing_object(buf, end, fwnode, spec);
}

cursor err_ptr(cursor buf, cursor end, void *ptr, printf_spec spec)
{
	int err = (int)PTR_ERR(ptr);
	const char *sym;

	if (!IS_ERR(ptr))
		return default_pointer(buf, end, ptr, spec);
	sym = errname(err);
	if (sym)
		return string_nocheck(buf, end, sym, spec);
	// A number without a name prints as a signed decimal.
	spec.flags |= SPEC_SIGNED;
	spec.base = 10;
	return number(buf, end, (unsigned long long)(long long)err, spec);
}

// The %p dispatcher. `fmt` is at the first extension letter; the caller
// skips the letters.
cursor pointer(const char *fmt, cursor buf, cursor end, void *ptr, printf_spec spec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec, fmt);
	case 'R':
	case 'r':
		return resource_string(buf, end, static_cast<const resource *>(ptr), spec, fmt);
	case 'h':
		return hex_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'b':
		if (fmt[1] == 'l')
			return bitmap_list_string(buf, end, static_cast<const unsigned long *>(ptr), spec);
		return bitmap_string(buf, end, static_cast<const unsigned long *>(ptr), spec);
	case 'M':
	case 'm':
		return mac_address_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'I':
	case 'i':
		return ip_addr_string(buf, end, ptr, spec, fmt);
	case 'E':
		return escaped_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'U':
		return uuid_string(buf, end, static_cast<const u8 *>(ptr), spec, fmt);
	case 'V':
		return va_format_string(buf, end, static_cast<const va_format *>(ptr), spec);
	case 'K':
		return restricted_pointer(buf, end, ptr, spec);
	case 'N':
		return netdev_bits(buf, end, ptr, spec, fmt);
	case '4':
		return fourcc_string(buf, end, static_cast<const u32 *>(ptr), spec, fmt);
	case 'a':
		return address_val(buf, end, ptr, spec, fmt);
	case 't':
		return time_and_date(buf, end, ptr, spec, fmt);
	case 'd': // directory entry
	case 'D': // open file
	case 'g': // block device
	case 'C': // clock
		return missing_object(buf, end, ptr, spec);
	case 'G':
		return flags_string(buf, end, ptr, spec, fmt);
	case 'O':
		return device_node_string(buf, end, ptr, spec, fmt);
	case 'f':
		return fwnode_string(buf, end, ptr, spec, fmt);
	case 'x':
		return pointer_string(buf, end, ptr, spec);
	case 'e':
		return err_ptr(buf, end, ptr, spec);
	case 'u':
	case 'k':
		if (fmt[1] == 's')
			return string(buf, end, static_cast<const char *>(ptr), spec);
		return error_string(buf, end, "(einval)", spec);
	default:
		return default_pointer(buf, end, ptr, spec);
	}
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

constinit bool no_hash_pointers;
constinit bool debug_boot_weak_hash;
constinit int kptr_restrict;
constinit siphash_key_t pointer_hash_key = {};
DEFINE_STATIC_KEY_TRUE(pointer_key_not_filled);

int ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	if (unlikely(debug_boot_weak_hash)) {
		// Unkeyed: the top 32 bits of a multiplicative hash.
		*hashval_out = ((unsigned long)ptr * 0x61C8864680B583EBULL) >> 32;
		return 0;
	}
	if (static_branch_unlikely(&pointer_key_not_filled))
		return -EAGAIN;
	// Pairs with the fence before the branch is switched off: the branch
	// is a plain load until sites are patched.
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	*hashval_out = (u32)siphash_1u64((u64)ptr, &pointer_hash_key);
	return 0;
}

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
	return finish_output(buf, size, str, end);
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

// ---- Formatted input ----

namespace {

const char *skip_spaces_(const char *s)
{
	while (isspace(*s))
		s++;
	return s;
}

inline void set_bit256(u64 *set, u8 c) { set[c / 64] |= 1ULL << (c % 64); }
inline bool test_bit256(const u64 *set, u8 c) { return (set[c / 64] >> (c % 64)) & 1; }

} // namespace

asmlinkage int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	int num = 0;

	while (*fmt) {
		// White space in the format matches any amount in the input.
		if (isspace(*fmt)) {
			fmt = skip_spaces_(++fmt);
			str = skip_spaces_(str);
		}
		// Anything that is not a conversion must match exactly.
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		if (!*fmt)
			break;
		++fmt;

		// Skip one field: both strings advance to their next white space.
		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(*fmt) && *fmt != '%' && *fmt) {
				if (*fmt == '[')
					return num;
				fmt++;
			}
			while (!isspace(*str) && *str)
				str++;
			continue;
		}

		s16 field_width = -1;
		if (isdigit(*fmt)) {
			field_width = (s16)skip_atoi(&fmt);
			if (field_width <= 0)
				break;
		}

		char qualifier = 0;
		if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z') {
			qualifier = *fmt++;
			if (unlikely(qualifier == *fmt)) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}

		if (!*fmt)
			break;
		if (*fmt == 'n') {
			// Characters consumed so far; not a conversion.
			*va_arg(args, int *) = (int)(str - buf);
			++fmt;
			continue;
		}
		if (!*str)
			break;

		unsigned int base = 10;
		bool is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);

			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);

			if (field_width == -1)
				field_width = 32767;
			str = skip_spaces_(str);
			while (*str && !isspace(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			char *s = va_arg(args, char *);
			u64 set[4] = {};
			unsigned int len = 0;
			bool negate = *fmt == '^';

			if (field_width == -1)
				return num;
			if (negate)
				++fmt;
			for (; *fmt && *fmt != ']'; ++fmt, ++len)
				set_bit256(set, (u8)*fmt);
			if (!*fmt || !len)
				return num;
			++fmt;
			if (negate) {
				for (auto &w : set)
					w = ~w;
				set[0] &= ~1ULL; // never the terminator
			}
			if (!test_bit256(set, (u8)*str))
				return num;
			while (test_bit256(set, (u8)*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			++num;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			[[fallthrough]];
		case 'd':
			is_sign = true;
			[[fallthrough]];
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default:
			return num;
		}

		// An integer conversion.
		str = skip_spaces_(str);
		char digit = *str;
		if (is_sign && digit == '-') {
			if (field_width == 1)
				break;
			digit = str[1];
		}
		if (!digit || (base == 16 && !isxdigit(digit)) || (base == 10 && !isdigit(digit)) ||
		    (base == 8 && (!isdigit(digit) || digit > '7')) || (base == 0 && !isdigit(digit)))
			break;

		size_t max_chars = field_width >= 0 ? (size_t)field_width : (size_t)INT_MAX_;
		char *next;
		unsigned long long val;

		if (is_sign && *str == '-')
			val = 0 - simple_strntoull(str + 1, max_chars - 1, &next, base);
		else
			val = simple_strntoull(str, max_chars, &next, base);

		switch (qualifier) {
		case 'H':
			*va_arg(args, u8 *) = (u8)val;
			break;
		case 'h':
			*va_arg(args, u16 *) = (u16)val;
			break;
		case 'l':
		case 'L':
		case 'z':
			*va_arg(args, u64 *) = val;
			break;
		default:
			*va_arg(args, u32 *) = (u32)val;
			break;
		}
		num++;
		if (!next)
			break;
		str = next;
	}
	return num;
}

asmlinkage int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsscanf(buf, fmt, args);
	va_end(args);
	return i;
}

// ---- Binary argument buffers ----

namespace {

inline cursor align_up(cursor c, size_t a)
{
	return (c + a - 1) & ~(cursor)(a - 1);
}

// Pointer conversions whose argument is stored as the pointer itself (the
// extension reads no memory that could change before the text is made).
inline bool ptr_stored_as_value(const char *fmt)
{
	switch (*fmt) {
	case 'S': case 's': case 'x': case 'K': case 'e':
		return true;
	default:
		return !isalnum(*fmt);
	}
}

// Stores `size` bytes of `value` at the cursor aligned to `align`, if they
// fit; the cursor advances either way.
void save_bytes(cursor &str, cursor end, unsigned long long value, size_t size, size_t align)
{
	str = align_up(str, align);
	if (str + size <= end && str + size > str)
		memcpy(ptr_of(str), &value, size); // little-endian: low word first
	str += size;
}

unsigned long long load_bytes(const char *&args, size_t size, size_t align)
{
	unsigned long long v = 0;

	args = reinterpret_cast<const char *>(align_up((cursor)args, align));
	memcpy(&v, args, size);
	args += size;
	return v;
}

} // namespace

asmlinkage int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	printf_spec spec = {};
	cursor start = (cursor)bin_buf;
	cursor str = start;
	cursor end = start + 4 * size;

	if (end < str)
		end = ~(cursor)0;

	while (*fmt) {
		int read = format_decode(fmt, &spec);

		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
		case FORMAT_TYPE_PERCENT_CHAR:
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION: {
			int width = va_arg(args, int);

			save_bytes(str, end, (unsigned int)width, 4, 4);
			// A pointer's text is made now: it needs its width now.
			if (*fmt == 'p')
				set_field_width(&spec, width);
			break;
		}
		case FORMAT_TYPE_CHAR:
			save_bytes(str, end, (u8)va_arg(args, int), 1, 1);
			break;
		case FORMAT_TYPE_STR: {
			const char *s = va_arg(args, const char *);
			const char *err = check_pointer_msg(s);
			size_t len;

			if (err)
				s = err;
			len = strlen(s) + 1;
			if (str + len <= end && str + len > str)
				memcpy(ptr_of(str), s, len);
			str += len;
			break;
		}
		case FORMAT_TYPE_PTR: {
			void *ptr = va_arg(args, void *);

			if (ptr_stored_as_value(fmt)) {
				save_bytes(str, end, (unsigned long)ptr, 8, 4);
			} else {
				// The text, and its NUL: counted even when it does not
				// fit, so that the size reported is enough for a retry.
				str = pointer(fmt, str, end, ptr, spec);
				if (str < end)
					*ptr_of(str) = '\0';
				else if (end > start)
					*ptr_of(end - 1) = '\0';
				str++;
			}
			while (isalnum(*fmt))
				fmt++;
			break;
		}
		default: {
			size_t n = arg_size[spec.type];

			if (n == 8)
				save_bytes(str, end, va_arg(args, unsigned long long), 8, 4);
			else
				save_bytes(str, end, va_arg(args, unsigned int), n, n);
			break;
		}
		}
	}
out:
	return (int)((align_up(str, 4) - start) / 4);
}

asmlinkage int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int ret;

	va_start(args, fmt);
	ret = vbin_printf(bin_buf, size, fmt, args);
	va_end(args);
	return ret;
}

asmlinkage int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf)
{
	printf_spec spec = {};
	const char *args = reinterpret_cast<const char *>(bin_buf);
	cursor str, end;

	if (WARN_ON_ONCE(size > (size_t)INT_MAX_))
		return 0;

	str = (cursor)buf;
	end = str + size;
	if (end < str)
		end = ~(cursor)0;

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);

		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			if (str < end)
				memcpy(ptr_of(str), old_fmt, min((size_t)read, (size_t)(end - str)));
			str += read;
			break;
		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, (int)load_bytes(args, 4, 4));
			break;
		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, (int)load_bytes(args, 4, 4));
			break;
		case FORMAT_TYPE_CHAR: {
			int width = spec.field_width;

			if (!(spec.flags & SPEC_LEFT)) {
				put_chars(str, end, ' ', width - 1);
				width = 1;
			}
			put_char(str, end, (char)load_bytes(args, 1, 1));
			put_chars(str, end, ' ', width - 1);
			break;
		}
		case FORMAT_TYPE_STR: {
			const char *s = args;

			args += strlen(s) + 1;
			str = string(str, end, s, spec);
			break;
		}
		case FORMAT_TYPE_PTR:
			if (ptr_stored_as_value(fmt)) {
				str = pointer(fmt, str, end, (void *)load_bytes(args, 8, 4), spec);
			} else {
				// Made at packing time: copy what fits, count it all,
				// and always step past it.
				size_t len = strlen(args);

				if (str < end)
					memcpy(ptr_of(str), args, min(len, (size_t)(end - str)));
				str += len;
				args += len + 1;
			}
			while (isalnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			put_char(str, end, '%');
			break;
		case FORMAT_TYPE_INVALID:
			goto out;
		default: {
			size_t n = arg_size[spec.type];
			unsigned long long num = load_bytes(args, n, n == 8 ? 4 : n);
			unsigned shift = 64 - 8 * (unsigned)n;

			if (shift) {
				num <<= shift;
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
	return finish_output(buf, size, str, end);
}

} // namespace zorka
