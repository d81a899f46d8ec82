// Fast pseudo-random generator, least form: one shared SipHash-round state,
// stirred by a counter in place of the per-CPU noise word. The per-CPU
// states, seeding from the strong source and the reseed timer come with the
// generator's own work.
#include <zorka/prandom.h>
#include <zorka/spinlock.h>

namespace zorka {

namespace {

constexpr u64 K0 = 0x1f160a001e161714ULL;
constexpr u64 K1 = 0x100a160317100a1eULL;

struct siprand_state {
	u64 v0, v1, v2, v3;
};

constinit DEFINE_SPINLOCK(prandom_lock);
// Any non-zero start will do until seeding exists.
constinit siprand_state state ZORKA_GUARDED_BY(prandom_lock) = {
	0x736f6d6570736575ULL, 0x646f72616e646f6dULL,
	0x736f6d6570736575ULL ^ K0, 0x646f72616e646f6dULL ^ K1};
constinit u64 noise ZORKA_GUARDED_BY(prandom_lock);

inline u64 rol64(u64 w, unsigned s)
{
	return (w << s) | (w >> (64 - s));
}

inline void sipround(siprand_state &s)
{
	s.v0 += s.v1, s.v1 = rol64(s.v1, 13), s.v2 += s.v3, s.v3 = rol64(s.v3, 16);
	s.v1 ^= s.v0, s.v0 = rol64(s.v0, 32), s.v3 ^= s.v2;
	s.v0 += s.v3, s.v3 = rol64(s.v3, 21), s.v2 += s.v1, s.v1 = rol64(s.v1, 17);
	s.v3 ^= s.v0, s.v1 ^= s.v2, s.v2 = rol64(s.v2, 32);
}

u32 siprand_u32() ZORKA_REQUIRES(prandom_lock)
{
	u64 n = ++noise;
	state.v3 ^= n;
	sipround(state);
	sipround(state);
	state.v0 ^= n;
	return (u32)(state.v1 + state.v3);
}

} // namespace

u32 prandom_u32()
{
	irqsave_guard g(&prandom_lock);
	return siprand_u32();
}

void prandom_bytes(void *buf, size_t bytes)
{
	auto *p = (u8 *)buf;

	irqsave_guard g(&prandom_lock);
	while (bytes >= 4) {
		u32 r = siprand_u32();
		for (int i = 0; i < 4; i++)
			p[i] = (u8)(r >> (8 * i));
		p += 4;
		bytes -= 4;
	}
	if (bytes > 0) {
		u32 r = siprand_u32();
		for (size_t i = 0; i < bytes; i++, r >>= 8)
			p[i] = (u8)r;
	}
}

} // namespace zorka
