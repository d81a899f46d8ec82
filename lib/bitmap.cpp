// Out-of-line bitmap operations, region allocation, remapping, conversion
// and the list and mask text forms.
#include <asm/page-def.h>
#include <zorka/bitmap.h>
#include <zorka/bug.h>
#include <zorka/ctype.h>
#include <zorka/errno.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/utility.h>

namespace zorka {

bool __bitmap_equal(const unsigned long *a, const unsigned long *b, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	for (k = 0; k < lim; k++)
		if (a[k] != b[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((a[k] ^ b[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

bool __bitmap_or_equal(const unsigned long *a, const unsigned long *b, const unsigned long *c,
		       unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	for (k = 0; k < lim; k++)
		if ((a[k] | b[k]) != c[k])
			return false;
	if (!(bits % BITS_PER_LONG))
		return true;
	return !(((a[k] | b[k]) ^ c[k]) & BITMAP_LAST_WORD_MASK(bits));
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int bits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(bits); k++)
		dst[k] = ~src[k];
}

// The words of src read from a bit position: bits at or above nbits read 0.
static unsigned long bits_at(const unsigned long *src, unsigned long pos, unsigned long nbits)
{
	if (pos >= nbits)
		return 0;
	unsigned long idx = pos / BITS_PER_LONG, off = pos % BITS_PER_LONG;
	unsigned long v = src[idx] >> off;
	if (off && (idx + 1) * BITS_PER_LONG < nbits)
		v |= src[idx + 1] << (BITS_PER_LONG - off);
	if (nbits - pos < BITS_PER_LONG)
		v &= BITMAP_LAST_WORD_MASK(nbits - pos);
	return v;
}

void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift,
			  unsigned int nbits)
{
	unsigned int lim = BITS_TO_LONGS(nbits);
	// Ascending: word k reads source words k + shift / 64 and up, so dst may be src.
	for (unsigned int k = 0; k < lim; k++)
		dst[k] = bits_at(src, (unsigned long)k * BITS_PER_LONG + shift, nbits);
}

void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift,
			 unsigned int nbits)
{
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = min(shift / BITS_PER_LONG, lim), rem = shift % BITS_PER_LONG;
	// Descending: word k reads source words k - off and k - off - 1, so dst may be src.
	for (int k = (int)lim - 1; k >= (int)off; k--) {
		unsigned long upper = src[k - off] << rem;
		unsigned long lower = rem && k > (int)off ? src[k - off - 1] >> (BITS_PER_LONG - rem) : 0;
		dst[k] = upper | lower;
	}
	for (unsigned int k = 0; k < off; k++)
		dst[k] = 0;
}

void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
		unsigned int nbits)
{
	unsigned int lim = BITS_TO_LONGS(nbits);
	if (first >= nbits) {
		if (dst != src)
			bitmap_copy(dst, src, nbits);
		return;
	}
	unsigned int w0 = first / BITS_PER_LONG;
	unsigned long keep = src[w0] & ~BITMAP_FIRST_WORD_MASK(first);
	for (unsigned int k = 0; k < w0; k++)
		dst[k] = src[k];
	// Ascending, reading at or above what is written: dst may be src. The bits
	// beyond nbits are never shifted in, so the top cut bits come out 0.
	for (unsigned int k = w0; k < lim; k++) {
		unsigned long base = (unsigned long)k * BITS_PER_LONG;
		unsigned long from = (k == w0 ? first : base) + cut;
		unsigned long moved = bits_at(src, from, nbits);
		if (k == w0)
			dst[k] = keep | (moved << (first % BITS_PER_LONG));
		else
			dst[k] = moved;
	}
}

bool __bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b,
		  unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;
	for (k = 0; k < lim; k++)
		result |= (dst[k] = a[k] & b[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = a[k] & b[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *a, const unsigned long *b,
		 unsigned int bits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(bits); k++)
		dst[k] = a[k] | b[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *a, const unsigned long *b,
		  unsigned int bits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(bits); k++)
		dst[k] = a[k] ^ b[k];
}

bool __bitmap_andnot(unsigned long *dst, const unsigned long *a, const unsigned long *b,
		     unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	unsigned long result = 0;
	for (k = 0; k < lim; k++)
		result |= (dst[k] = a[k] & ~b[k]);
	if (bits % BITS_PER_LONG)
		result |= (dst[k] = a[k] & ~b[k] & BITMAP_LAST_WORD_MASK(bits));
	return result != 0;
}

void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_,
		      const unsigned long *mask, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = (old[k] & ~mask[k]) | (new_[k] & mask[k]);
}

bool __bitmap_subset(const unsigned long *a, const unsigned long *b, unsigned int bits)
{
	unsigned int k, lim = bits / BITS_PER_LONG;
	for (k = 0; k < lim; k++)
		if (a[k] & ~b[k])
			return false;
	if (bits % BITS_PER_LONG)
		if ((a[k] & ~b[k]) & BITMAP_LAST_WORD_MASK(bits))
			return false;
	return true;
}

unsigned int __bitmap_weight(const unsigned long *bitmap, unsigned int bits)
{
	unsigned int k, w = 0, lim = bits / BITS_PER_LONG;
	for (k = 0; k < lim; k++)
		w += (unsigned int)hweight_long(bitmap[k]);
	if (bits % BITS_PER_LONG)
		w += (unsigned int)hweight_long(bitmap[k] & BITMAP_LAST_WORD_MASK(bits));
	return w;
}

void __bitmap_set(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_set = (int)(BITS_PER_LONG - (start % BITS_PER_LONG));
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_set >= 0) {
		*p |= mask_to_set;
		len -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
		p++;
	}
	if (len) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		*p |= mask_to_set;
	}
}

void __bitmap_clear(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_clear = (int)(BITS_PER_LONG - (start % BITS_PER_LONG));
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_clear >= 0) {
		*p &= ~mask_to_clear;
		len -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
		p++;
	}
	if (len) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		*p &= ~mask_to_clear;
	}
}

unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size,
					     unsigned long start, unsigned int nr,
					     unsigned long align_mask, unsigned long align_offset)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);
		index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		start = i + 1;
	}
}

// ---- regions ----

enum class reg_op { isfree, alloc, release };

// A region below a word is handled with one mask in one word, a larger one
// (always whole words, being aligned) word by word.
static bool region_op(unsigned long *bitmap, unsigned int pos, int order, reg_op op)
{
	unsigned int nbits_reg = 1U << order;
	unsigned int index = pos / BITS_PER_LONG;
	unsigned int offset = pos % BITS_PER_LONG;
	unsigned int nlongs = BITS_TO_LONGS(nbits_reg);
	unsigned int nbitsinlong = min(nbits_reg, (unsigned int)BITS_PER_LONG);
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbitsinlong) << offset;

	for (unsigned int i = 0; i < nlongs; i++) {
		switch (op) {
		case reg_op::isfree:
			if (bitmap[index + i] & mask)
				return false;
			break;
		case reg_op::alloc:
			bitmap[index + i] |= mask;
			break;
		case reg_op::release:
			bitmap[index + i] &= ~mask;
			break;
		}
	}
	return true;
}

int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order)
{
	unsigned long step = 1UL << order;
	for (unsigned long pos = 0; pos + step <= bits; pos += step) {
		if (!region_op(bitmap, (unsigned int)pos, order, reg_op::isfree))
			continue;
		region_op(bitmap, (unsigned int)pos, order, reg_op::alloc);
		return (int)pos;
	}
	return -ENOMEM;
}

void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order)
{
	region_op(bitmap, pos, order, reg_op::release);
}

int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order)
{
	if (!region_op(bitmap, pos, order, reg_op::isfree))
		return -EBUSY;
	region_op(bitmap, pos, order, reg_op::alloc);
	return 0;
}

// ---- remapping ----

// Rank of a set bit among the set bits, or -1 when pos is not set or out of range.
static int bitmap_pos_to_ord(const unsigned long *buf, unsigned int pos, unsigned int nbits)
{
	if (pos >= nbits || !test_bit(pos, buf))
		return -1;
	return (int)__bitmap_weight(buf, pos);
}

unsigned int bitmap_ord_to_pos(const unsigned long *buf, unsigned int ord, unsigned int nbits)
{
	unsigned long pos;
	for (pos = find_first_bit(buf, nbits); pos < nbits && ord; pos = find_next_bit(buf, nbits, pos + 1))
		ord--;
	return (unsigned int)pos;
}

void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *new_, unsigned int nbits)
{
	// dst is cleared before src is read: the two must differ.
	if (WARN_ON_ONCE(dst == src))
		return;
	bitmap_zero(dst, nbits);
	unsigned int w = bitmap_weight(new_, nbits);
	unsigned long oldbit;
	for_each_set_bit(oldbit, src, nbits) {
		int n = bitmap_pos_to_ord(old, (unsigned int)oldbit, nbits);
		if (n < 0 || w == 0)
			__set_bit(oldbit, dst);
		else
			__set_bit(bitmap_ord_to_pos(new_, (unsigned int)n % w, nbits), dst);
	}
}

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_, int bits)
{
	if (oldbit < 0 || bits <= 0)
		return oldbit;
	int w = (int)bitmap_weight(new_, (unsigned int)bits);
	int n = bitmap_pos_to_ord(old, (unsigned int)oldbit, (unsigned int)bits);
	if (n < 0 || w == 0)
		return oldbit;
	return (int)bitmap_ord_to_pos(new_, (unsigned int)(n % w), (unsigned int)bits);
}

// ---- 32-bit word arrays ----

void bitmap_from_arr32(unsigned long *bitmap, const u32 *buf, unsigned int nbits)
{
	unsigned int halfwords = BITS_TO_U32(nbits);
	for (unsigned int i = 0; i < halfwords; i++) {
		if (i % 2 == 0)
			bitmap[i / 2] = buf[i];
		else
			bitmap[i / 2] |= (unsigned long)buf[i] << 32;
	}
	if (nbits % BITS_PER_LONG)
		bitmap[(halfwords - 1) / 2] &= BITMAP_LAST_WORD_MASK(nbits);
}

void bitmap_to_arr32(u32 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	unsigned int halfwords = BITS_TO_U32(nbits);
	for (unsigned int i = 0; i < halfwords; i++)
		buf[i] = (u32)(bitmap[i / 2] >> (i % 2 ? 32 : 0));
	if (nbits % 32)
		buf[halfwords - 1] &= (u32)BITMAP_LAST_WORD_MASK(nbits % 32);
}

// ---- allocation ----

unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return (unsigned long *)kmalloc_array(BITS_TO_LONGS(nbits), sizeof(unsigned long), flags);
}

unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

void bitmap_free(const unsigned long *bitmap)
{
	kfree(bitmap);
}

// ---- list form: "0-3,8,16-31:2/4", "all", "N" ----

namespace {

struct region {
	unsigned int start, end;
	unsigned int used, group;
};

bool end_of_str(char c) { return c == '\0' || c == '\n'; }
bool is_separator(char c) { return c == ',' || (isspace(c) && c != '\n'); }
bool end_of_region(char c) { return is_separator(c) || end_of_str(c); }

const char *err_ptr(int err) { return (const char *)(long)err; }
bool is_err(const char *p) { return (unsigned long)p >= (unsigned long)-4095; }

// A decimal number or N (the last bit); errors come back as error pointers.
const char *get_num(const char *str, unsigned int *num, unsigned int lastbit)
{
	if (*str == 'N') {
		*num = lastbit;
		return str + 1;
	}
	if (!isdigit(*str))
		return err_ptr(-EINVAL);
	unsigned long long n = 0;
	bool overflow = false;
	for (; isdigit(*str); str++) {
		n = n * 10 + (unsigned)(*str - '0');
		if (n > 0xffffffffULL)
			overflow = true;
	}
	if (overflow)
		return err_ptr(-EOVERFLOW);
	*num = (unsigned int)n;
	return str;
}

const char *parse_region(const char *str, region *r, unsigned int lastbit)
{
	if (tolower(str[0]) == 'a' && tolower(str[1]) == 'l' && tolower(str[2]) == 'l') {
		r->start = 0;
		r->end = lastbit;
		str += 3;
	} else {
		str = get_num(str, &r->start, lastbit);
		if (is_err(str))
			return str;
		r->end = r->start;
		if (*str == '-') {
			str = get_num(str + 1, &r->end, lastbit);
			if (is_err(str))
				return str;
		}
	}
	r->used = r->group = r->end - r->start + 1;
	if (end_of_region(*str))
		return str;
	if (*str != ':')
		return err_ptr(-EINVAL);
	str = get_num(str + 1, &r->used, lastbit);
	if (is_err(str))
		return str;
	if (*str != '/')
		return err_ptr(-EINVAL);
	str = get_num(str + 1, &r->group, lastbit);
	if (is_err(str))
		return str;
	return end_of_region(*str) ? str : err_ptr(-EINVAL);
}

} // namespace

int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	unsigned int lastbit = (unsigned int)nmaskbits - 1;
	bitmap_zero(maskp, (unsigned int)nmaskbits);
	for (;;) {
		while (is_separator(*buf))
			buf++;
		if (end_of_str(*buf))
			return 0;
		region r;
		buf = parse_region(buf, &r, lastbit);
		if (is_err(buf))
			return (int)(long)buf;
		if (r.start > r.end || r.group == 0 || r.used > r.group)
			return -EINVAL;
		if (r.end >= (unsigned int)nmaskbits)
			return -ERANGE;
		// 64-bit steps: start + group may pass 2^32 near the top of a huge map.
		for (unsigned long s = r.start; s <= r.end; s += r.group)
			bitmap_set(maskp, (unsigned int)s, min((unsigned long)r.used, r.end - s + 1));
	}
}

// ---- mask form: "ff,00000001", 32-bit groups, most significant first ----

namespace {

int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = (char)tolower((unsigned char)c);
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

} // namespace

int bitmap_parse(const char *start, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	// Work on indices: the text is read backwards from its end.
	long end = 0;
	while ((unsigned long)end < buflen && start[end] != '\n' && start[end] != '\0')
		end++;
	end--; // last character
	int chunks = (int)BITS_TO_U32((unsigned int)nmaskbits);
	int parsed = 0;

	for (;;) {
		while (end >= 0 && (start[end] == ',' || isspace(start[end])))
			end--;
		if (end < 0)
			break;
		if (parsed == chunks)
			return -EOVERFLOW;
		u32 num = 0;
		for (int i = 0;; i += 4) {
			// Eight digits read and the group goes on.
			if (i == 32)
				return hex_digit(start[end]) >= 0 ? -EOVERFLOW : -EINVAL;
			int c = hex_digit(start[end]);
			if (c < 0)
				return -EINVAL;
			num |= (u32)c << i;
			end--;
			if (end < 0 || start[end] == ',' || isspace(start[end]))
				break;
		}
		unsigned long *w = &maskp[parsed / 2];
		unsigned int shift = parsed % 2 ? 32 : 0;
		*w = (*w & ~(0xffffffffUL << shift)) | ((unsigned long)num << shift);
		parsed++;
	}

	unsigned int unset_bit = (unsigned int)parsed * 32;
	if (unset_bit < (unsigned int)nmaskbits) {
		bitmap_clear(maskp, unset_bit, (unsigned int)nmaskbits - unset_bit);
		return 0;
	}
	if (find_next_bit(maskp, unset_bit, (unsigned long)nmaskbits) != unset_bit)
		return -EOVERFLOW;
	return 0;
}

// ---- printing ----

static int format_mask(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
static int format_mask(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	// Never past the page that buf points into.
	size_t len = PAGE_SIZE - ((unsigned long)buf & (PAGE_SIZE - 1));
	return format_mask(buf, len, list ? "%*pbl\n" : "%*pb\n", nmaskbits, maskp);
}

static int bitmap_print_to_buf(bool list, char *buf, const unsigned long *maskp, int nmaskbits,
			       long long off, size_t count)
{
	const char *fmt = list ? "%*pbl\n" : "%*pb\n";
	int size = snprintf(nullptr, 0, fmt, nmaskbits, maskp) + 1;
	char *data = (char *)kmalloc((size_t)size, GFP_KERNEL);
	if (!data)
		return -ENOMEM;
	size = format_mask(data, (size_t)size, fmt, nmaskbits, maskp);
	int copied = 0;
	if (off >= 0 && off < size) {
		copied = (int)min((size_t)(size - off), count);
		memcpy(buf, data + off, (size_t)copied);
	}
	kfree(data);
	return copied;
}

int bitmap_print_bitmask_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, long long off,
				size_t count)
{
	return bitmap_print_to_buf(false, buf, maskp, nmaskbits, off, count);
}

int bitmap_print_list_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, long long off,
			     size_t count)
{
	return bitmap_print_to_buf(true, buf, maskp, nmaskbits, off, count);
}

} // namespace zorka
