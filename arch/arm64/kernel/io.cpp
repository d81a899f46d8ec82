// Block fill and copy for device memory.
#include <asm/io.h>
#include <zorka/string.h>

namespace zorka {

namespace {

bool aligned8(const volatile void *p)
{
	return ((unsigned long)p & 7) == 0;
}

} // namespace

void __memset_io(volatile void *dst, int c, size_t count)
{
	auto *d = (volatile u8 *)dst;
	u64 qc = (u8)c;
	qc |= qc << 8;
	qc |= qc << 16;
	qc |= qc << 32;

	while (count && !aligned8(d)) {
		__raw_writeb((u8)c, d);
		d++;
		count--;
	}
	while (count >= 8) {
		__raw_writeq(qc, d);
		d += 8;
		count -= 8;
	}
	while (count) {
		__raw_writeb((u8)c, d);
		d++;
		count--;
	}
}

void __memcpy_toio(volatile void *to, const void *from, size_t count)
{
	auto *d = (volatile u8 *)to;
	auto *s = (const u8 *)from;

	while (count && !aligned8(d)) {
		__raw_writeb(*s++, d++);
		count--;
	}
	while (count >= 8) {
		u64 v;
		memcpy(&v, s, 8);	// the normal-memory side may be unaligned
		__raw_writeq(v, d);
		s += 8;
		d += 8;
		count -= 8;
	}
	while (count) {
		__raw_writeb(*s++, d++);
		count--;
	}
}

void __memcpy_fromio(void *to, const volatile void *from, size_t count)
{
	auto *d = (u8 *)to;
	auto *s = (const volatile u8 *)from;

	while (count && !aligned8(s)) {
		*d++ = __raw_readb(s++);
		count--;
	}
	while (count >= 8) {
		u64 v = __raw_readq(s);
		memcpy(d, &v, 8);
		s += 8;
		d += 8;
		count -= 8;
	}
	while (count) {
		*d++ = __raw_readb(s++);
		count--;
	}
}

} // namespace zorka
