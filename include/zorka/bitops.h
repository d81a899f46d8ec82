// Single-bit operations on bitmaps (arrays of unsigned long; bit n is bit
// n % 64 of word n / 64) and bit scans within a word.
//
// set_bit/clear_bit/change_bit are atomic but unordered; the test_and_*
// forms are atomic and fully ordered; the _lock/_unlock forms have acquire
// and release ordering. The __ forms are plain read-modify-writes for
// bitmaps that only one CPU touches or that a lock guards.
#pragma once

#include <zorka/bits.h>
#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

inline void set_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_RELAXED);
}

inline void clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_RELAXED);
}

inline void change_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_xor(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_RELAXED);
}

inline bool test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}

inline bool test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}

inline bool test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_xor(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}

inline bool test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_ACQUIRE) & BIT_MASK(nr);
}

inline void clear_bit_unlock(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_RELEASE);
}

inline bool test_bit(unsigned long nr, const volatile unsigned long *addr)
{
	return (__atomic_load_n(&addr[BIT_WORD(nr)], __ATOMIC_RELAXED) >> (nr % BITS_PER_LONG)) & 1;
}

inline bool test_bit_acquire(unsigned long nr, const volatile unsigned long *addr)
{
	return (__atomic_load_n(&addr[BIT_WORD(nr)], __ATOMIC_ACQUIRE) >> (nr % BITS_PER_LONG)) & 1;
}

inline void __set_bit(unsigned long nr, unsigned long *addr)
{
	addr[BIT_WORD(nr)] |= BIT_MASK(nr);
}

inline void __clear_bit(unsigned long nr, unsigned long *addr)
{
	addr[BIT_WORD(nr)] &= ~BIT_MASK(nr);
}

inline void __change_bit(unsigned long nr, unsigned long *addr)
{
	addr[BIT_WORD(nr)] ^= BIT_MASK(nr);
}

inline bool __test_and_set_bit(unsigned long nr, unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old | BIT_MASK(nr);
	return old & BIT_MASK(nr);
}

inline bool __test_and_clear_bit(unsigned long nr, unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old & ~BIT_MASK(nr);
	return old & BIT_MASK(nr);
}

inline bool __test_and_change_bit(unsigned long nr, unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old ^ BIT_MASK(nr);
	return old & BIT_MASK(nr);
}

inline void __assign_bit(unsigned long nr, unsigned long *addr, bool value)
{
	if (value)
		__set_bit(nr, addr);
	else
		__clear_bit(nr, addr);
}

// Index of the lowest set bit; word must not be 0.
constexpr unsigned long __ffs(unsigned long word) { return (unsigned long)__builtin_ctzl(word); }
// Index of the highest set bit; word must not be 0.
constexpr unsigned long __fls(unsigned long word) { return BITS_PER_LONG - 1 - (unsigned long)__builtin_clzl(word); }
// Index of the lowest clear bit; word must not be ~0.
constexpr unsigned long ffz(unsigned long word) { return __ffs(~word); }
// 1-based position of the lowest set bit, 0 when none.
constexpr int ffs(int x) { return __builtin_ffs(x); }
// 1-based position of the highest set bit, 0 when none.
constexpr int fls(unsigned int x) { return x ? 32 - __builtin_clz(x) : 0; }
constexpr int fls64(u64 x) { return x ? 64 - __builtin_clzll(x) : 0; }
constexpr unsigned int fls_long(unsigned long x) { return (unsigned int)fls64(x); }

constexpr unsigned int hweight8(unsigned int w) { return (unsigned int)__builtin_popcount(w & 0xff); }
constexpr unsigned int hweight16(unsigned int w) { return (unsigned int)__builtin_popcount(w & 0xffff); }
constexpr unsigned int hweight32(unsigned int w) { return (unsigned int)__builtin_popcount(w); }
constexpr unsigned long hweight64(u64 w) { return (unsigned long)__builtin_popcountll(w); }
constexpr unsigned long hweight_long(unsigned long w) { return hweight64(w); }

constexpr u32 rol32(u32 w, unsigned int s) { return (w << (s & 31)) | (w >> ((-s) & 31)); }
constexpr u32 ror32(u32 w, unsigned int s) { return (w >> (s & 31)) | (w << ((-s) & 31)); }
constexpr u64 rol64(u64 w, unsigned int s) { return (w << (s & 63)) | (w >> ((-s) & 63)); }
constexpr u64 ror64(u64 w, unsigned int s) { return (w >> (s & 63)) | (w << ((-s) & 63)); }

static_assert(__ffs(0x80UL) == 7 && __fls(0x81UL) == 7);
static_assert(ffs(0) == 0 && ffs(1) == 1 && fls(0) == 0 && fls(0x80000000u) == 32);
static_assert(fls64(1ULL << 63) == 64);

} // namespace zorka
