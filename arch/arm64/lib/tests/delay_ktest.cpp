// Delays wait at least what they are asked, by the architected counter.
#include <asm/arch_timer.h>
#include <zorka/delay.h>
#include <zorka/ktest.h>

KTEST(delay, waits_at_least_the_time_asked)
{
	using namespace zorka;
	u64 freq = arch_timer_get_cntfrq();
	KT_EXPECT_GT(freq, 0ULL);

	u64 t0 = arch_timer_read_counter();
	__udelay(500);
	u64 t1 = arch_timer_read_counter();
	KT_EXPECT_GE(t1 - t0, freq * 500 / 1000000);

	__ndelay(20000);
	u64 t2 = arch_timer_read_counter();
	KT_EXPECT_GE(t2 - t1, freq * 20 / 1000000);

	__const_udelay(300 * 4295UL); // 300 us
	u64 t3 = arch_timer_read_counter();
	KT_EXPECT_GE(t3 - t2, freq * 300 / 1000000);

	__delay(1000);
	KT_EXPECT_GE(arch_timer_read_counter() - t3, 1000ULL);
}
