// Pseudo-random generator cases shared by the host test and the in-kernel
// suite.
#include <zorka/cpumask.h>
#include <zorka/jiffies.h>
#include <zorka/prandom.h>
#include <zorka/timer.h>

KCASE(prandom, state_bytes_follow_the_u32_stream)
{
	using namespace zorka;
	rnd_state a = {0x12345678, 0x9abcdef0, 0x0fedcba9, 0x87654321}, b = a;
	u8 buf[11];
	prandom_bytes_state(&a, buf, sizeof(buf));
	for (int w = 0; w < 3; w++) {
		u32 r = prandom_u32_state(&b);
		for (int i = 0; i < 4 && 4 * w + i < 11; i++)
			KEXPECT_EQ(buf[4 * w + i], (u8)(r >> (8 * i)));
	}
	// Both moved by the same three steps.
	KEXPECT_EQ(prandom_u32_state(&a), prandom_u32_state(&b));
}

// Seeding keeps each Tausworthe component's significant bits non-zero
// (an all-zero component would stay zero forever).
KCASE(prandom, full_state_seeding_keeps_components_alive)
{
	using namespace zorka;
	static rnd_state st[NR_CPUS];
	prandom_seed_full_state(st);
	int cpu;
	for_each_possible_cpu(cpu) {
		KEXPECT_NE(st[cpu].s1 & 0xfffffffeU, 0U);
		KEXPECT_NE(st[cpu].s2 & 0xfffffff8U, 0U);
		KEXPECT_NE(st[cpu].s3 & 0xfffffff0U, 0U);
		KEXPECT_NE(st[cpu].s4 & 0xffffff80U, 0U);
	}
}

// No per-CPU state ever holds a zero word (the all-zero state is a fixed
// point of the round: seeding one with 0, as on the host where nothing
// seeded it before, must still end), and a reseed re-arms itself 40 to 80
// seconds out, on a whole second.
KCASE(prandom, seeding_and_reseeding)
{
	using namespace zorka;
	int cpu;
	prandom_seed(0);
	prandom_seed(0xdeadbeef);
	for_each_possible_cpu(cpu) {
		siprand_state s = prandom_cpu_state(cpu);
		KEXPECT_TRUE(s.v0 && s.v1 && s.v2 && s.v3);
	}
	unsigned long now = get_jiffies();
	prandom_reseed(nullptr);
	for_each_possible_cpu(cpu) {
		siprand_state s = prandom_cpu_state(cpu);
		KEXPECT_TRUE(s.v0 && s.v1 && s.v2 && s.v3);
		// (The running CPU has drawn the timer's random part since.)
		if ((unsigned int)cpu != smp_processor_id())
			KEXPECT_EQ(s.v2, s.v0 ^ PRND_K0);
	}
	KEXPECT_TRUE(timer_pending(&prandom_seed_timer));
	unsigned long delta = prandom_seed_timer.expires - now;
	KEXPECT_GE(delta, 40UL * HZ - HZ / 4);
	KEXPECT_LE(delta, 80UL * HZ + HZ);
	KEXPECT_EQ((prandom_seed_timer.expires + 3 * smp_processor_id()) % HZ, 0UL);
	del_timer(&prandom_seed_timer);
}
