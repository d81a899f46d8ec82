// Fast pseudo-random generators.
//
// Each CPU runs a SipHash-round generator on its own four words; other
// CPUs' reseeds write those words without a lock, one untorn store at a
// time and never zero (the all-zero state is a fixed point of the round).
#include <asm/arch_timer.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/jiffies.h>
#include <zorka/prandom.h>
#include <zorka/random.h>
#include <zorka/siphash.h>
#include <zorka/smp.h>
#include <zorka/timer.h>

namespace zorka {

constinit u64 prandom_noise[NR_CPUS] = {};

namespace {

struct alignas(64) cpu_siprand {
	siprand_state s;
};
constinit cpu_siprand net_rand_state[NR_CPUS] = {};

inline siprand_state load_state(unsigned int cpu)
{
	siprand_state *p = &net_rand_state[cpu].s;
	return {READ_ONCE(p->v0), READ_ONCE(p->v1), READ_ONCE(p->v2), READ_ONCE(p->v3)};
}

inline void store_state(unsigned int cpu, const siprand_state &v)
{
	siprand_state *p = &net_rand_state[cpu].s;
	WRITE_ONCE(p->v0, v.v0);
	WRITE_ONCE(p->v1, v.v1);
	WRITE_ONCE(p->v2, v.v2);
	WRITE_ONCE(p->v3, v.v3);
}

inline void stir(siprand_state &s, u64 n)
{
	s.v3 ^= n;
	SIPHASH_PERMUTATION(s.v0, s.v1, s.v2, s.v3);
	SIPHASH_PERMUTATION(s.v0, s.v1, s.v2, s.v3);
	s.v0 ^= n;
}

inline u32 siprand_u32(siprand_state &s, unsigned int cpu)
{
	stir(s, READ_ONCE(prandom_noise[cpu]));
	return (u32)(s.v1 + s.v3);
}

// Stores a word from the strong source, never zero.
inline void store_seed_word(u64 *w, u64 v)
{
	WRITE_ONCE(*w, v ? v : ~0ULL);
}

constexpr u32 tausworthe(u32 s, unsigned a, unsigned b, u32 c, unsigned d)
{
	return ((s & c) << d) ^ (((s << a) ^ s) >> b);
}

void prandom_timer_start(random_ready_callback *unused);

constinit random_ready_callback prandom_ready = {{nullptr, nullptr}, prandom_timer_start, nullptr};

} // namespace

constinit timer_list prandom_seed_timer = {{nullptr, nullptr}, 0, prandom_reseed, 0, 0, 0};

// No preemption exists yet, so the running CPU is stable; the callers'
// own state is not shared with interrupt context either.
u32 prandom_u32()
{
	unsigned int cpu = raw_smp_processor_id();
	siprand_state s = load_state(cpu);
	u32 r = siprand_u32(s, cpu);
	store_state(cpu, s);
	return r;
}

void prandom_bytes(void *buf, size_t nbytes)
{
	unsigned int cpu = raw_smp_processor_id();
	siprand_state s = load_state(cpu);
	auto *p = (u8 *)buf;

	for (; nbytes >= 4; nbytes -= 4, p += 4) {
		u32 r = siprand_u32(s, cpu);
		for (int i = 0; i < 4; i++)
			p[i] = (u8)(r >> (8 * i));
	}
	if (nbytes) {
		u32 r = siprand_u32(s, cpu);
		for (size_t i = 0; i < nbytes; i++, r >>= 8)
			p[i] = (u8)r;
	}
	store_state(cpu, s);
}

void prandom_seed(u32 entropy)
{
	int cpu;

	add_device_randomness(&entropy, sizeof(entropy));
	for_each_possible_cpu(cpu) {
		siprand_state s = load_state(cpu);
		// A state never seeded is the round's fixed point: stirring in
		// 0 would loop forever. Start it as the weak seeding would.
		if (!(s.v0 | s.v1 | s.v2 | s.v3))
			s = {0, 0, PRND_K0, PRND_K1};
		do {
			stir(s, entropy);
		} while (!s.v0 || !s.v1 || !s.v2 || !s.v3);
		store_state(cpu, s);
	}
}

siprand_state prandom_cpu_state(unsigned int cpu)
{
	return load_state(cpu);
}

asmlinkage int prandom_init_early()
{
	siprand_state s;
	int cpu;

	s.v0 = get_jiffies();
	s.v1 = arch_timer_read_counter();
	s.v2 = s.v0 ^ PRND_K0;
	s.v3 = s.v1 ^ PRND_K1;
	for_each_possible_cpu(cpu) {
		stir(s, (u64)cpu);
		store_state(cpu, s);
	}
	return 0;
}
core_initcall(prandom_init_early);

namespace {

// Called from wherever the strong source becomes ready, maybe interrupt
// context: only arm the timer, which does the work.
void prandom_timer_start(random_ready_callback *unused)
{
	mod_timer(&prandom_seed_timer, get_jiffies());
}

} // namespace

void prandom_reseed(timer_list *unused)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		siprand_state *p = &net_rand_state[cpu].s;
		u64 v0 = get_random_u64(), v1 = get_random_u64();
		store_seed_word(&p->v0, v0);
		store_seed_word(&p->v1, v1);
		store_seed_word(&p->v2, v0 ^ PRND_K0);
		store_seed_word(&p->v3, v1 ^ PRND_K1);
	}

	// 40 s plus up to 40 s more: reseeds of many machines don't line up.
	unsigned long expires = get_jiffies() + 40 * HZ +
				(unsigned long)(((u64)prandom_u32() * (40 * HZ)) >> 32);
	mod_timer(&prandom_seed_timer, round_jiffies(expires));
}

asmlinkage int prandom_init_late()
{
	int ret = add_random_ready_callback(&prandom_ready);
	if (ret == -EALREADY) {
		prandom_timer_start(&prandom_ready);
		ret = 0;
	}
	return ret;
}
late_initcall(prandom_init_late);

u32 prandom_u32_state(rnd_state *state)
{
	state->s1 = tausworthe(state->s1, 6, 13, 0xFFFFFFFEU, 18);
	state->s2 = tausworthe(state->s2, 2, 27, 0xFFFFFFF8U, 2);
	state->s3 = tausworthe(state->s3, 13, 21, 0xFFFFFFF0U, 7);
	state->s4 = tausworthe(state->s4, 3, 12, 0xFFFFFF80U, 13);
	return state->s1 ^ state->s2 ^ state->s3 ^ state->s4;
}

void prandom_bytes_state(rnd_state *state, void *buf, size_t nbytes)
{
	auto *p = (u8 *)buf;

	for (; nbytes >= 4; nbytes -= 4, p += 4) {
		u32 r = prandom_u32_state(state);
		for (int i = 0; i < 4; i++)
			p[i] = (u8)(r >> (8 * i));
	}
	if (nbytes) {
		u32 r = prandom_u32_state(state);
		for (size_t i = 0; i < nbytes; i++, r >>= 8)
			p[i] = (u8)r;
	}
}

namespace {

// Each component needs some significant bits set, or it stays at zero.
inline u32 seed_min(u32 x, u32 m)
{
	return x < m ? x + m : x;
}

} // namespace

void prandom_seed_full_state(rnd_state *pcpu_state)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		rnd_state *st = &pcpu_state[cpu];
		u32 seeds[4];
		get_random_bytes(seeds, sizeof(seeds));
		st->s1 = seed_min(seeds[0], 2U);
		st->s2 = seed_min(seeds[1], 8U);
		st->s3 = seed_min(seeds[2], 16U);
		st->s4 = seed_min(seeds[3], 128U);
		for (int i = 0; i < 10; i++)
			(void)prandom_u32_state(st);
	}
}

} // namespace zorka
