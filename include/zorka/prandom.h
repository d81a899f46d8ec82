// Fast, non-cryptographic pseudo-random numbers (lib/prandom.cpp).
//
// prandom_u32/prandom_bytes: per-CPU SipHash-round generators, weakly
// seeded at the core initcall and reseeded from the strong source every
// 40-80 s once it is ready. rnd_state: a caller-owned Tausworthe generator
// for reproducible or private streams. Neither is fit for keys.
#pragma once

#include <zorka/compiler.h>
#include <zorka/config.h>
#include <zorka/types.h>

namespace zorka {

struct siprand_state {
	u64 v0, v1, v2, v3;
};

struct rnd_state {
	u32 s1, s2, s3, s4;
};

// The first and third, and the second and fourth SipHash constants XORed.
constexpr u64 PRND_K0 = 0x1f160a001e161714ULL;
constexpr u64 PRND_K1 = 0x100a160317100a1eULL;

// Per-CPU noise, stirred by the tick, interrupt and network code.
extern u64 prandom_noise[NR_CPUS];

u32 prandom_u32();
void prandom_bytes(void *buf, size_t nbytes);
void prandom_seed(u32 entropy);

u32 prandom_u32_state(rnd_state *state);
void prandom_bytes_state(rnd_state *state, void *buf, size_t nbytes);
// Seeds every possible CPU's entry of the per-CPU array from the strong
// source.
void prandom_seed_full_state(rnd_state *pcpu_state);

asmlinkage int prandom_init_early();
asmlinkage int prandom_init_late();

// The generators' internals, for the in-kernel and host tests.
siprand_state prandom_cpu_state(unsigned int cpu);
struct timer_list;
void prandom_reseed(timer_list *unused);
extern timer_list prandom_seed_timer;

} // namespace zorka
