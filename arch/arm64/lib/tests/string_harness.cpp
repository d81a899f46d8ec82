// Checks the AArch64 memory and string routines of arch/arm64/lib against
// byte-loop references, as a static user program under qemu-aarch64-static.
//
// Every routine is called through call_checked, which also verifies that
// it kept the registers a call must preserve. Buffers live in arenas
// fenced by inaccessible pages: data placed to end exactly at a fence (or
// to start exactly after one) turns any read outside the allowed range
// into a crash of the harness. Compiled with -fno-builtin, so that the
// references below stay byte loops instead of becoming calls to the
// routines they check.

#include "harness_runtime.h"

#include <asm/page.h>
#include <zorka/string.h>

using namespace harness;
using zorka::u32;

extern "C" {
int __pi_strcmp(const char *a, const char *b);
int __pi_strncmp(const char *a, const char *b, size_t n);
// The 128-bit shifts: only their addresses are taken here.
void __ashlti3();
void __ashrti3();
void __lshrti3();
void __memcpy();
void __memmove();
void __memset();

struct ret2 {
	u64 x0, x1;
};
ret2 call_checked(const void *fn, u64 a0, u64 a1, u64 a2);
extern u64 call_checked_clobbers;
}

namespace {

constexpr size_t NONE = ~0UL;

template <typename T> u64 word(T v) { return (u64)v; }
template <typename T> u64 word(T *p) { return reinterpret_cast<u64>(p); }

template <typename F> u64 call(F *fn, u64 a0, u64 a1 = 0, u64 a2 = 0)
{
	return call_checked(reinterpret_cast<const void *>(fn), a0, a1, a2).x0;
}

void *t_memcpy(void *d, const void *s, size_t n)
{
	return reinterpret_cast<void *>(call(&zorka::memcpy, word(d), word(s), n));
}
void *t_memmove(void *d, const void *s, size_t n)
{
	return reinterpret_cast<void *>(call(&zorka::memmove, word(d), word(s), n));
}
void *t_memset(void *d, int c, size_t n)
{
	return reinterpret_cast<void *>(call(&zorka::memset, word(d), word(c), n));
}
int t_memcmp(const void *a, const void *b, size_t n)
{
	return (int)(u32)call(&zorka::memcmp, word(a), word(b), n);
}
const u8 *t_memchr(const void *s, int c, size_t n)
{
	return reinterpret_cast<const u8 *>(call(&zorka::memchr, word(s), word(c), n));
}
size_t t_strlen(const void *s)
{
	return call(&zorka::strlen, word(s));
}
size_t t_strnlen(const void *s, size_t max)
{
	return call(&zorka::strnlen, word(s), max);
}
const u8 *t_strchr(const void *s, int c)
{
	return reinterpret_cast<const u8 *>(call(&zorka::strchr, word(s), word(c)));
}
const u8 *t_strrchr(const void *s, int c)
{
	return reinterpret_cast<const u8 *>(call(&zorka::strrchr, word(s), word(c)));
}
int t_strcmp(const void *a, const void *b)
{
	return (int)(u32)call(&__pi_strcmp, word(a), word(b));
}
int t_strncmp(const void *a, const void *b, size_t n)
{
	return (int)(u32)call(&__pi_strncmp, word(a), word(b), n);
}

// A test's own registers are not the routines' concern, but a routine
// that changed a register it must keep fails the group it was called in.
void check_clobbers(group &g)
{
	if (failed(g, call_checked_clobbers == 0)) {
		say("  preserved registers changed: mask ");
		put_hex(call_checked_clobbers);
		say("\n");
	}
	call_checked_clobbers = 0;
}

// xorshift64*: the same sequence on every run.
u64 rng_state = 0x9e3779b97f4a7c15UL;
u64 rnd()
{
	rng_state ^= rng_state >> 12;
	rng_state ^= rng_state << 25;
	rng_state ^= rng_state >> 27;
	return rng_state * 0x2545f4914f6cdd1dUL;
}

// Bytes that stress the zero-byte tests: 0x01, 0x80 and up, 0x7f.
u8 tricky_byte()
{
	static const u8 tricky[] = {0x01, 0x7f, 0x80, 0x81, 0xfe, 0xff, 0x02, 0x10};
	u64 r = rnd();
	if ((r & 3) == 0)
		return tricky[(r >> 8) % sizeof(tricky)];
	return (u8)(r >> 16);
}

u8 rnd_except(u8 avoid)
{
	for (;;) {
		u8 b = tricky_byte();
		if (b != avoid)
			return b;
	}
}

u8 rnd_nonzero_except(u8 avoid)
{
	for (;;) {
		u8 b = tricky_byte();
		if (b && b != avoid)
			return b;
	}
}

void fill_random(u8 *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		p[i] = tricky_byte();
}

void fill_nonzero(u8 *p, size_t n, u8 avoid)
{
	for (size_t i = 0; i < n; i++)
		p[i] = rnd_nonzero_except(avoid);
}

void copy_bytes(u8 *d, const u8 *s, size_t n)
{
	for (size_t i = 0; i < n; i++)
		d[i] = s[i];
}

// Lengths: every one up to 300, then the size-class edges above and a few
// spanning several pages.
size_t lengths[400];
size_t n_lengths;

void make_lengths()
{
	for (size_t n = 0; n <= 300; n++)
		lengths[n_lengths++] = n;
	static const size_t more[] = {383, 384, 385, 511, 512, 513, 1000, 1023, 1024,
				      1025, 4095, 4096, 4097, 8191, 8200, 3 * 4096 + 5};
	for (size_t n : more)
		lengths[n_lengths++] = n;
}

constexpr size_t BIG = 12300; // the longest length, rounded up

// Every source and destination alignment below 16 for lengths up to 300;
// a representative set for the longer ones, which cost much more each.
bool alignment_used(size_t n, size_t align)
{
	if (n <= 300)
		return true;
	return align == 0 || align == 1 || align == 7 || align == 8 || align == 15;
}

// Positions of a difference or a match in n bytes: both ends, the word
// and pair boundaries, the middle.
size_t positions(size_t n, size_t *out)
{
	static const size_t from_start[] = {0, 1, 3, 4, 7, 8, 15, 16, 17};
	static const size_t from_end[] = {1, 8, 9, 16, 17};
	size_t k = 0;
	for (size_t p : from_start)
		if (p < n)
			out[k++] = p;
	for (size_t p : from_end)
		if (p <= n)
			out[k++] = n - p;
	if (n)
		out[k++] = n / 2;
	return k;
}

arena A, B, M;

// Destination filler: never equal to the low byte of `c`.
inline u8 canary(size_t i, u8 c = 0) { return (u8)(c ^ (1 + i % 255)); }

// Bytes [0, span) of buf, where [dst, dst + n) must hold `want` and the
// rest the canary: the first wrong index, or NONE.
template <typename W> size_t first_bad(const u8 *buf, size_t span, const u8 *dst, size_t n, u8 c, W want)
{
	for (size_t i = 0; i < span; i++) {
		const u8 *p = buf + i;
		u8 expect = (p >= dst && p < dst + n) ? want((size_t)(p - dst)) : canary(i, c);
		if (*p != expect)
			return i;
	}
	return NONE;
}

void test_memcpy()
{
	group g("memcpy");
	fill_random(A.lo, A.size());
	for (size_t li = 0; li < n_lengths; li++) {
		size_t n = lengths[li];
		size_t span = 64 + 16 + n + 64;
		for (size_t sa = 0; sa < 16; sa++) {
			if (!alignment_used(n, sa))
				continue;
			for (size_t da = 0; da < 16; da++) {
				if (!alignment_used(n, da))
					continue;
				const u8 *src = A.lo + 64 + sa;
				u8 *dst = B.lo + 64 + da;
				for (size_t i = 0; i < span; i++)
					B.lo[i] = canary(i);
				void *r = t_memcpy(dst, src, n);
				size_t bad = first_bad(B.lo, span, dst, n, 0, [&](size_t i) { return src[i]; });
				if (failed(g, r == dst && bad == NONE))
					say("  n=", n, " src+", sa, " dst+", da, ": result ", r, " wrong at ",
					    (long)bad - 64 - (long)da, "\n");
			}
		}
	}

	// Source or destination against a fence, at either end.
	for (size_t li = 0; li < n_lengths; li++) {
		size_t n = lengths[li];
		const u8 *srcs[2] = {A.hi - n, A.lo};
		for (const u8 *src : srcs) {
			u8 *dst = B.lo + 64 + (n & 15);
			size_t span = 64 + 16 + n + 64;
			for (size_t i = 0; i < span; i++)
				B.lo[i] = canary(i);
			t_memcpy(dst, src, n);
			size_t bad = first_bad(B.lo, span, dst, n, 0, [&](size_t i) { return src[i]; });
			if (failed(g, bad == NONE))
				say("  n=", n, " src at a fence: wrong\n");
		}
		u8 *dsts[2] = {B.hi - n, B.lo};
		for (u8 *dst : dsts) {
			const u8 *src = A.lo + 64 + (n * 7 & 15);
			t_memcpy(dst, src, n);
			size_t i = 0;
			while (i < n && dst[i] == src[i])
				i++;
			if (failed(g, i == n))
				say("  n=", n, " dst at a fence: wrong at ", i, "\n");
		}
	}

	// dst == src: nothing changes, whatever the length.
	static const size_t same_lengths[] = {0, 100, 129, 5000};
	for (size_t n : same_lengths) {
		u8 *p = A.lo + 3;
		if (failed(g, t_memcpy(p, p, n) == p))
			say("  dst == src, n=", n, ": wrong result\n");
	}
	check_clobbers(g);
}

u8 expected[10 * PAGE];

void test_memmove()
{
	group g("memmove");
	for (size_t li = 0; li < n_lengths; li++) {
		size_t n = lengths[li];
		if (n > 8200 || (n > 140 && n <= 300 && n % 7))
			continue;
		long deltas[40];
		size_t nd = 0;
		static const long fixed[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 32, 63, 64, 65};
		for (long d : fixed) {
			deltas[nd++] = d;
			deltas[nd++] = -d;
		}
		long rel[] = {(long)n / 2, (long)n - 1, (long)n, (long)n + 1};
		for (long d : rel) {
			if (d <= 0)
				continue;
			deltas[nd++] = d;
			deltas[nd++] = -d;
		}
		for (size_t ba = 0; ba < 16; ba++) {
			if (n > 300 && !alignment_used(n, ba))
				continue;
			for (size_t k = 0; k < nd; k++) {
				long d = deltas[k];
				u8 *src = M.lo + 12992 + ba;
				u8 *dst = src + d;
				u8 *lo = (d < 0 ? dst : src) - 32;
				size_t span = (size_t)(d < 0 ? -d : d) + n + 64;
				fill_random(lo, span);
				copy_bytes(expected, lo, span);
				// The reference: through a buffer, so overlap cannot matter.
				static u8 tmp[10 * PAGE];
				copy_bytes(tmp, expected + (src - lo), n);
				copy_bytes(expected + (dst - lo), tmp, n);
				void *r = t_memmove(dst, src, n);
				size_t i = 0;
				while (i < span && lo[i] == expected[i])
					i++;
				if (failed(g, r == dst && i == span))
					say("  n=", n, " src+", ba, " dst=src", d < 0 ? "" : "+", d,
					    ": wrong at window offset ", i, "\n");
			}
		}
	}
	check_clobbers(g);
}

void test_memset()
{
	group g("memset");
	static const int values[] = {0, 0xa5, 0x1ff, -0x100 + 0x5a, 0x80};
	for (size_t li = 0; li < n_lengths; li++) {
		size_t n = lengths[li];
		size_t span = 64 + 16 + n + 64;
		for (size_t da = 0; da < 16; da++) {
			if (!alignment_used(n, da))
				continue;
			for (int c : values) {
				u8 *dst = B.lo + 64 + da;
				for (size_t i = 0; i < span; i++)
					B.lo[i] = canary(i, (u8)c);
				void *r = t_memset(dst, c, n);
				size_t bad = first_bad(B.lo, span, dst, n, (u8)c, [&](size_t) { return (u8)c; });
				if (failed(g, r == dst && bad == NONE))
					say("  n=", n, " dst+", da, " c=", c, ": result ", r, " wrong at ",
					    (long)bad - 64 - (long)da, "\n");
			}
		}
	}

	// Zero fills at every 8-byte offset into a 1 KiB range, so that the
	// cache-block path starts at every phase of blocks up to 1 KiB.
	static const size_t zero_lengths[] = {127, 128, 129, 191, 192, 193, 255, 256, 257,
					      511, 512, 513, 575, 640, 1023, 1024, 1025,
					      1100, 2047, 2048, 4096, 4097, 8200};
	for (size_t o = 0; o < 1024; o += 8) {
		for (size_t n : zero_lengths) {
			u8 *dst = B.lo + 64 + o;
			size_t span = 64 + o + n + 64;
			for (size_t i = 0; i < span; i++)
				B.lo[i] = canary(i);
			t_memset(dst, 0, n);
			size_t bad = first_bad(B.lo, span, dst, n, 0, [](size_t) { return (u8)0; });
			if (failed(g, bad == NONE))
				say("  zero n=", n, " at block offset ", o, ": wrong at ",
				    (long)bad - 64 - (long)o, "\n");
		}
	}

	// Against a fence at either end.
	for (size_t li = 0; li < n_lengths; li++) {
		size_t n = lengths[li];
		static const int fence_values[] = {0, 0x3c};
		for (int c : fence_values) {
			u8 *dsts[2] = {B.hi - n, B.lo};
			for (u8 *dst : dsts) {
				t_memset(dst, c, n);
				size_t i = 0;
				while (i < n && dst[i] == c)
					i++;
				if (failed(g, i == n))
					say("  n=", n, " c=", c, " at a fence: wrong at ", i, "\n");
			}
		}
	}
	check_clobbers(g);
}

int ref_memcmp(const u8 *a, const u8 *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (a[i] != b[i])
			return a[i] - b[i];
	return 0;
}

size_t first_difference(const u8 *a, const u8 *b, size_t n)
{
	size_t i = 0;
	while (i < n && a[i] == b[i])
		i++;
	return i;
}

int sign(int v) { return (v > 0) - (v < 0); }

// The value memcmp must return. Word compares (the first 4 bytes when
// 4 <= n < 8, everything when n >= 8) give -1 or +1; the byte loop of
// n < 8 gives the byte difference.
int memcmp_expected(const u8 *a, const u8 *b, size_t n)
{
	int diff = ref_memcmp(a, b, n);
	size_t at = first_difference(a, b, n);
	bool by_word = n >= 8 || (n >= 4 && at < 4);
	return by_word ? sign(diff) : diff;
}

void check_memcmp(group &g, const u8 *a, const u8 *b, size_t n, const char *where)
{
	int want = memcmp_expected(a, b, n);
	int got = t_memcmp(a, b, n);
	if (failed(g, got == want))
		say("  n=", n, " a=", a, " b=", b, " ", where, ": got ", got, " want ", want, "\n");
}

void test_memcmp()
{
	group g("memcmp");
	static const u8 deltas[] = {1, 0x80, 0xff};
	size_t pos[20];
	unsigned turn = 0;
	fill_random(A.lo, A.size());
	for (size_t li = 0; li < n_lengths; li++) {
		size_t n = lengths[li];
		size_t np = positions(n, pos);
		for (size_t aa = 0; aa < 16; aa++) {
			if (!alignment_used(n, aa))
				continue;
			for (size_t ba = 0; ba < 16; ba++) {
				if (!alignment_used(n, ba))
					continue;
				u8 *a = A.lo + 64 + aa;
				u8 *b = B.lo + 64 + ba;
				copy_bytes(b, a, n);
				b[n] = (u8)(a[n] + 1); // past the end: must not matter
				check_memcmp(g, a, b, n, "equal");
				for (size_t k = 0; k < np; k++) {
					size_t p = pos[k];
					u8 old = b[p];
					b[p] = (u8)(old + deltas[turn++ % 3]);
					// A later difference the other way must not count.
					check_memcmp(g, a, b, n, "differing");
					if (p + 1 < n) {
						u8 old_last = b[n - 1];
						b[n - 1] = (u8)(a[n - 1] - (b[p] - a[p]));
						check_memcmp(g, a, b, n, "differing, later the other way");
						b[n - 1] = old_last;
					}
					b[p] = old;
				}
			}
		}
	}

	// Both ranges ending at a fence, or starting right after one.
	for (size_t li = 0; li < n_lengths; li++) {
		size_t n = lengths[li];
		u8 *as[2] = {A.hi - n, A.lo};
		u8 *bs[2] = {B.hi - n, B.lo};
		for (int k = 0; k < 2; k++) {
			u8 *a = as[k], *b = bs[k];
			fill_random(a, n);
			copy_bytes(b, a, n);
			check_memcmp(g, a, b, n, "equal at a fence");
			if (n) {
				b[n - 1] ^= 0x80;
				check_memcmp(g, a, b, n, "last differing at a fence");
				b[0] ^= 0x01;
				check_memcmp(g, a, b, n, "first differing at a fence");
			}
		}
	}

	// The fixed values: a difference of 0x80 in the last of 3 bytes,
	// and 16-byte areas differing anywhere.
	u8 x[16] = {}, y[16] = {};
	x[2] = 0x80;
	if (failed(g, t_memcmp(x, y, 3) == 128 && t_memcmp(y, x, 3) == -128))
		say("  3 bytes differing by 0x80 in the last\n");
	for (size_t p = 0; p < 16; p++) {
		y[p] = 0x40;
		int want = p < 2 ? -1 : 1; // from p = 2 on, x's 0x80 comes first
		if (failed(g, t_memcmp(x, y, 16) == want && t_memcmp(y, x, 16) == -want))
			say("  16 bytes differing at ", p, "\n");
		y[p] = 0;
	}
	check_clobbers(g);
}

void test_memchr()
{
	group g("memchr");
	static const u8 chars[] = {0x41, 0x00, 0x80, 0xff, 0x01, 0xc1};
	size_t pos[20];
	unsigned turn = 0;
	for (size_t li = 0; li < n_lengths; li++) {
		size_t n = lengths[li];
		size_t np = positions(n, pos);
		for (size_t aa = 0; aa < 16; aa++) {
			if (!alignment_used(n, aa))
				continue;
			u8 c = chars[turn++ % sizeof(chars)];
			// High bits of the argument are ignored.
			int arg = c | (int)((turn & 1) ? 0x5a00 : 0);
			u8 *s = A.lo + 64 + aa;
			for (size_t i = 0; i < n + 16; i++)
				s[i] = rnd_except(c);
			s[n] = c; // just past the end: must not be found
			const u8 *r = t_memchr(s, arg, n);
			if (failed(g, r == nullptr))
				say("  n=", n, " s+", aa, " c=", c, " absent: got s+", (long)(r - s), "\n");
			for (size_t k = 0; k < np; k++) {
				size_t p = pos[k];
				size_t q = p + 1 + p % 5;
				s[p] = c;
				if (q < n)
					s[q] = c;
				r = t_memchr(s, arg, n);
				if (failed(g, r == s + p))
					say("  n=", n, " s+", aa, " c=", c, " at ", p, ": got s+", (long)(r - s), "\n");
				s[p] = (u8)(c + 1);
				if (q < n)
					s[q] = (u8)(c + 2);
			}
		}
	}

	// Against a fence: absent, and present only in the last byte.
	for (size_t li = 0; li < n_lengths; li++) {
		size_t n = lengths[li];
		u8 *s = A.hi - n;
		for (size_t i = 0; i < n; i++)
			s[i] = 0x37;
		const u8 *r = t_memchr(s, 0x38, n);
		if (failed(g, r == nullptr))
			say("  n=", n, " at a fence, absent: wrong\n");
		if (n) {
			s[n - 1] = 0x38;
			r = t_memchr(s, 0x38, n);
			if (failed(g, r == s + n - 1))
				say("  n=", n, " at a fence, last byte: wrong\n");
		}
	}
	check_clobbers(g);
}

// A string of len non-zero bytes at s, terminated, with zero bytes in
// the 16 before it and random bytes (zeros among them) after it.
void make_string(u8 *s, size_t len, u8 avoid = 0)
{
	for (size_t i = 1; i <= 16; i++)
		s[-(long)i] = 0;
	fill_nonzero(s, len, avoid);
	s[len] = 0;
	fill_random(s + len + 1, 16);
}

void test_strlen()
{
	group g("strlen");
	for (size_t li = 0; li < n_lengths; li++) {
		size_t len = lengths[li];
		for (size_t aa = 0; aa < 16; aa++) {
			u8 *s = A.lo + 64 + aa;
			make_string(s, len);
			size_t r = t_strlen(s);
			if (failed(g, r == len))
				say("  len=", len, " s+", aa, ": got ", r, "\n");
		}
	}
	// The terminator in the last byte before a fence; the string right
	// after one.
	for (size_t li = 0; li < n_lengths; li++) {
		size_t len = lengths[li];
		u8 *s = A.hi - len - 1;
		fill_nonzero(s, len, 0);
		s[len] = 0;
		size_t r = t_strlen(s);
		if (failed(g, r == len))
			say("  len=", len, " ending at a fence: got ", r, "\n");
		s = A.lo;
		fill_nonzero(s, len, 0);
		s[len] = 0;
		r = t_strlen(s);
		if (failed(g, r == len))
			say("  len=", len, " after a fence: got ", r, "\n");
	}
	check_clobbers(g);
}

void test_strnlen()
{
	group g("strnlen");
	for (size_t li = 0; li < n_lengths; li++) {
		size_t len = lengths[li];
		if (len > 80 && len != 127 && len != 128 && len != 129 && len != 300 && len != 4097)
			continue;
		for (size_t aa = 0; aa < 16; aa++) {
			u8 *s = A.lo + 64 + aa;
			make_string(s, len);
			size_t maxes[] = {0, 1, len - 1, len, len + 1, len + 15, len + 16, len + 100,
					  ~0UL, ~0UL - 3, ~0UL - 17};
			for (size_t max : maxes) {
				size_t want = max < len ? max : len;
				size_t r = t_strnlen(s, max);
				if (failed(g, r == want))
					say("  len=", len, " s+", aa, " maxlen=", max, ": got ", r, "\n");
			}
		}
	}
	// No terminator before a fence: maxlen must stop the reads.
	for (size_t m = 1; m <= 4096; m = m < 80 ? m + 1 : m * 2) {
		u8 *s = A.hi - m;
		fill_nonzero(s, m, 0);
		size_t maxes[] = {m, m - 1};
		for (size_t max : maxes) {
			size_t r = t_strnlen(s, max);
			if (failed(g, r == max))
				say("  unterminated ", m, " bytes before a fence, maxlen=", max, ": got ", r, "\n");
		}
	}
	// maxlen 0 reads nothing, even from an inaccessible address.
	if (failed(g, t_strnlen(A.hi, 0) == 0 && t_strnlen(A.lo - 5, 0) == 0))
		say("  maxlen 0 on a fence\n");
	check_clobbers(g);
}

const u8 *ref_strchr(const u8 *s, u8 c)
{
	for (;; s++) {
		if (*s == c)
			return s;
		if (!*s)
			return nullptr;
	}
}

const u8 *ref_strrchr(const u8 *s, u8 c)
{
	const u8 *last = nullptr;
	for (; *s; s++)
		if (*s == c)
			last = s;
	return last;
}

void check_strchrs(group &g, const u8 *s, int c, const char *where)
{
	const u8 *want = ref_strchr(s, (u8)c);
	const u8 *got = t_strchr(s, c);
	if (failed(g, got == want))
		say("  strchr ", where, " c=", c, ": got ", got, " want ", want, " (s=", s, ")\n");
	want = ref_strrchr(s, (u8)c);
	got = t_strrchr(s, c);
	if (failed(g, got == want))
		say("  strrchr ", where, " c=", c, ": got ", got, " want ", want, " (s=", s, ")\n");
}

void test_strchr()
{
	group g("strchr and strrchr");
	static const u8 chars[] = {0x41, 0xc1, 0x80, 0x01, 0xff};
	size_t pos[20];
	unsigned turn = 0;
	for (size_t li = 0; li < n_lengths; li++) {
		size_t len = lengths[li];
		if (len > 300 && len != 4097)
			continue;
		size_t np = positions(len, pos);
		for (size_t aa = 0; aa < 16; aa++) {
			u8 c = chars[turn++ % sizeof(chars)];
			int arg = c | (int)((turn & 1) ? 0x300 : 0);
			u8 *s = A.lo + 64 + aa;
			make_string(s, len, c);
			s[len + 1] = c; // after the terminator: must not be found
			check_strchrs(g, s, arg, "absent");
			for (size_t k = 0; k < np; k++) {
				size_t p = pos[k];
				size_t q = p + 1 + p % 5;
				u8 old_p = s[p], old_q = s[q];
				s[p] = c;
				if (q < len)
					s[q] = c;
				check_strchrs(g, s, arg, "present");
				s[p] = old_p;
				s[q] = old_q;
			}
			// c = 0: strchr finds the terminator, strrchr nothing.
			static const int zeros[] = {0, 0x100};
			for (int zero : zeros) {
				if (failed(g, t_strchr(s, zero) == s + len && t_strrchr(s, zero) == nullptr))
					say("  len=", len, " s+", aa, " c=", zero, ": wrong\n");
			}
		}
	}
	// Strings ending at a fence.
	for (size_t len = 0; len < 64; len++) {
		u8 *s = A.hi - len - 1;
		fill_nonzero(s, len, 0x41);
		s[len] = 0;
		check_strchrs(g, s, 0x41, "ending at a fence, absent");
		if (len) {
			s[len - 1] = 0x41;
			check_strchrs(g, s, 0x41, "ending at a fence, last");
		}
		check_strchrs(g, s, 0, "ending at a fence, c=0");
	}
	check_clobbers(g);
}

int ref_strncmp(const u8 *a, const u8 *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (a[i] != b[i])
			return a[i] - b[i];
		if (!a[i])
			return 0;
	}
	return 0;
}

void check_strcmps(group &g, const u8 *a, const u8 *b, size_t len, const char *where)
{
	int want = ref_strncmp(a, b, ~0UL);
	int got = t_strcmp(a, b);
	if (failed(g, got == want))
		say("  strcmp ", where, " len=", len, " a=", a, " b=", b, ": got ", got, " want ", want, "\n");
	// Limits: the small ones, around the length and around the first
	// difference or end, and unlimited.
	size_t at = 0;
	while (a[at] && a[at] == b[at])
		at++;
	size_t ns[] = {0,   1,      7,      8,      9,      15,     16,     17,   len / 2,
		       len, len + 1, at - 1, at,     at + 1, at + 7, at + 8, ~0UL, ~0UL - 5};
	for (size_t n : ns) {
		want = ref_strncmp(a, b, n);
		got = t_strncmp(a, b, n);
		if (failed(g, got == want))
			say("  strncmp ", where, " len=", len, " n=", n, " a=", a, " b=", b, ": got ", got,
			    " want ", want, "\n");
	}
}

void test_strcmp()
{
	group g("__pi_strcmp and __pi_strncmp");
	size_t pos[20];
	unsigned turn = 0;
	for (size_t li = 0; li < n_lengths; li++) {
		size_t len = lengths[li];
		if (len > 70 && len != 127 && len != 128 && len != 200 && len != 300 && len != 4097)
			continue;
		size_t np = positions(len, pos);
		for (size_t aa = 0; aa < 16; aa++) {
			for (size_t ba = 0; ba < 16; ba++) {
				if (len > 70 && ba != aa && ba != (aa + 1) % 16 && ba != (aa + 8) % 16)
					continue;
				u8 *a = A.lo + 64 + aa;
				u8 *b = B.lo + 64 + ba;
				make_string(a, len);
				make_string(b, 0);
				copy_bytes(b, a, len + 1);
				check_strcmps(g, a, b, len, "equal");
				for (size_t k = 0; k < np; k++) {
					size_t p = pos[k];
					u8 old = b[p];
					switch (turn++ % 4) {
					case 0: // differing bytes, signs and magnitudes mixed
						b[p] = rnd_nonzero_except(old);
						break;
					case 1: // b ends first
						b[p] = 0;
						break;
					case 2: // 0x80 against 0x7f: unsigned order
						a[p] = 0x80;
						b[p] = 0x7f;
						break;
					default: // a ends first
						a[p] = 0;
						break;
					}
					check_strcmps(g, a, b, len, "differing");
					a[p] = old;
					b[p] = old;
				}
			}
		}
	}

	// Strings whose terminator is the last byte before a fence, the other
	// at every alignment; unterminated equal bytes up to a fence with the
	// limit ending there.
	for (size_t len = 0; len < 48; len++) {
		for (size_t oa = 0; oa < 16; oa++) {
			u8 *b = B.hi - len - 1;
			u8 *a = A.lo + 64 + oa;
			make_string(a, len);
			copy_bytes(b, a, len + 1);
			check_strcmps(g, a, b, len, "b ending at a fence");
			check_strcmps(g, b, a, len, "a ending at a fence");
			if (len) {
				b[len - 1] ^= 0x40;
				check_strcmps(g, a, b, len, "b ending at a fence, differing");
			}
		}
		for (size_t m = len + 1; m <= len + 17; m += 8) {
			for (size_t oa = 0; oa < 16; oa++) {
				u8 *a = A.lo + 64 + oa, *b = B.hi - m;
				fill_nonzero(a, m, 0);
				copy_bytes(b, a, m);
				int got = t_strncmp(a, b, m), back = t_strncmp(b, a, m);
				if (failed(g, got == 0 && back == 0))
					say("  unterminated ", m, " bytes up to a fence, other at +", oa,
					    ": got ", got, " and ", back, "\n");
			}
		}
	}
	// A 4 KiB page crossing for every alignment of the second string.
	for (size_t oa = 0; oa < 16; oa++) {
		for (size_t ob = 0; ob < 16; ob++) {
			u8 *a = A.lo + PAGE - 40 + oa;
			u8 *b = B.lo + PAGE - 40 + ob;
			make_string(a, 100);
			copy_bytes(b, a, 101);
			check_strcmps(g, a, b, 100, "across a page");
		}
	}
	check_clobbers(g);
}

void test_pages()
{
	group g("clear_page and copy_page_contents");
	u8 *page[4];
	for (int i = 0; i < 4; i++)
		page[i] = M.lo + (size_t)(6 + i) * PAGE; // page[3] ends at the fence
	auto fill_all = [&] {
		for (int i = 0; i < 4; i++)
			for (size_t j = 0; j < PAGE; j++)
				page[i][j] = (u8)(1 + (j * 13 + (size_t)i * 71) % 251);
	};
	auto intact = [&](int i) {
		for (size_t j = 0; j < PAGE; j++)
			if (page[i][j] != (u8)(1 + (j * 13 + (size_t)i * 71) % 251))
				return false;
		return true;
	};
	auto zero = [&](int i) {
		for (size_t j = 0; j < PAGE; j++)
			if (page[i][j])
				return false;
		return true;
	};
	auto same = [&](int i, int k) {
		for (size_t j = 0; j < PAGE; j++)
			if (page[i][j] != page[k][j])
				return false;
		return true;
	};

	static const int targets[] = {1, 3};
	for (int target : targets) {
		fill_all();
		call(&zorka::clear_page, word(page[target]));
		bool ok = zero(target);
		for (int i = 0; i < 4; i++)
			if (i != target)
				ok = ok && intact(i);
		if (failed(g, ok))
			say("  clear_page of page ", target, "\n");
	}
	int copies[][2] = {{1, 3}, {3, 0}, {0, 2}};
	for (auto &c : copies) {
		fill_all();
		call(&zorka::copy_page_contents, word(page[c[0]]), word(page[c[1]]));
		bool ok = same(c[0], c[1]);
		for (int i = 0; i < 4; i++)
			if (i != c[0])
				ok = ok && intact(i);
		if (failed(g, ok))
			say("  copy_page_contents from page ", c[1], " to page ", c[0], "\n");
	}
	check_clobbers(g);
}

struct u128 {
	u64 lo, hi;
	bool operator==(const u128 &o) const { return lo == o.lo && hi == o.hi; }
};

// References built from 64-bit halves, so that the compiler has no
// reason to call the routines under test.
u128 ref_shl(u128 v, unsigned s)
{
	if (s == 0)
		return v;
	if (s < 64)
		return {v.lo << s, v.hi << s | v.lo >> (64 - s)};
	return {0, v.lo << (s - 64)};
}

u128 ref_lshr(u128 v, unsigned s)
{
	if (s == 0)
		return v;
	if (s < 64)
		return {v.lo >> s | v.hi << (64 - s), v.hi >> s};
	return {v.hi >> (s - 64), 0};
}

u128 ref_ashr(u128 v, unsigned s)
{
	zorka::s64 hi = (zorka::s64)v.hi;
	if (s == 0)
		return v;
	if (s < 64)
		return {v.lo >> s | v.hi << (64 - s), (u64)(hi >> s)};
	return {(u64)(hi >> (s - 64)), (u64)(hi >> 63)};
}

void test_tishift()
{
	group g("__ashlti3, __ashrti3, __lshrti3");
	u128 values[24] = {
		{0, 0},
		{1, 0},
		{~0UL, ~0UL},
		{0x8000000000000000UL, 0},
		{0, 0x8000000000000000UL},
		{0x0123456789abcdefUL, 0xfedcba9876543210UL},
		{0xfedcba9876543210UL, 0x0123456789abcdefUL},
		{~0UL, 0x7fffffffffffffffUL},
	};
	for (int i = 8; i < 24; i++)
		values[i] = {rnd(), rnd()};
	struct {
		const char *name;
		void (*fn)();
		u128 (*ref)(u128, unsigned);
	} shifts[] = {
		{"__ashlti3", __ashlti3, ref_shl},
		{"__ashrti3", __ashrti3, ref_ashr},
		{"__lshrti3", __lshrti3, ref_lshr},
	};
	for (auto &sh : shifts) {
		for (const u128 &v : values) {
			for (unsigned s = 0; s < 128; s++) {
				u128 want = sh.ref(v, s);
				// The count is an int: the upper half of its register
				// is not part of it.
				u64 count = s | (s & 1 ? 0xdead000000000000UL : 0);
				ret2 r = call_checked(reinterpret_cast<const void *>(sh.fn), v.lo, v.hi, count);
				u128 got{r.x0, r.x1};
				if (failed(g, got == want)) {
					say("  ", sh.name, " (");
					put_hex(v.hi);
					say(":");
					put_hex(v.lo);
					say(", ", s, "): got ");
					put_hex(got.hi);
					say(":");
					put_hex(got.lo);
					say("\n");
				}
			}
		}
	}
	check_clobbers(g);
}

void test_aliases()
{
	group g("aliases");
	// Hidden from the compiler, which takes distinct functions to have
	// distinct addresses.
	auto same = [](auto *x, auto *y) {
		u64 a = word(reinterpret_cast<const void *>(x));
		u64 b = word(reinterpret_cast<const void *>(y));
		__asm__("" : "+r"(a), "+r"(b));
		return a == b;
	};
	if (failed(g, same(&zorka::memmove, &zorka::memcpy)))
		say("  memmove is not memcpy\n");
	if (failed(g, same(&__memcpy, &zorka::memcpy) && same(&__memmove, &zorka::memcpy)))
		say("  __memcpy or __memmove is not memcpy\n");
	if (failed(g, same(&__memset, &zorka::memset)))
		say("  __memset is not memset\n");
}

u64 read_dczid()
{
	u64 v;
	__asm__("mrs %0, dczid_el0" : "=r"(v));
	return v;
}

} // namespace

int harness::run_tests()
{
	u64 dczid = read_dczid();
	say("# DCZID_EL0 ");
	put_hex(dczid);
	if (dczid & 16)
		say(": block zeroing prohibited\n");
	else
		say(": zeroing block of ", 4UL << (dczid & 15), " bytes\n");

	A = make_arena(6);
	B = make_arena(6);
	M = make_arena(10);
	static_assert(64 + 16 + BIG + 64 < 6 * PAGE);
	make_lengths();

	test_aliases();
	test_memcpy();
	test_memmove();
	test_memset();
	test_memcmp();
	test_memchr();
	test_strlen();
	test_strnlen();
	test_strchr();
	test_strcmp();
	test_pages();
	test_tishift();
	return summary();
}
