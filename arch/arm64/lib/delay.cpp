// Busy-wait delays on the architected counter. Where the timer's event
// stream runs the CPU sleeps in WFE, woken at least every 100 us, and only
// spins for the last period.
#include <asm/arch_timer.h>
#include <zorka/config.h>
#include <zorka/delay.h>
#include <zorka/smp.h>

namespace zorka {

// Least forms until time set-up and the timer driver own them: until
// loops_per_jiffy is preset, the counter's frequency gives it; no event
// stream runs yet.
constinit unsigned long loops_per_jiffy;
constinit cpumask timer_event_stream_cpus = {};

namespace {

inline u64 lpj()
{
	unsigned long l = READ_ONCE(loops_per_jiffy);
	return l ? l : arch_timer_get_cntfrq() / HZ;
}

} // namespace

void __delay(unsigned long cycles)
{
	u64 start = arch_timer_read_counter();

	if (cpumask_test_cpu(raw_smp_processor_id(), &timer_event_stream_cpus)) {
		// Ticks in 100 us: 107375000 is HZ times 2^32 / 10^4 rounded up.
		u64 period = (lpj() * 107375000ULL) >> 32;
		while (arch_timer_read_counter() - start + period < cycles)
			__asm__ __volatile__("wfe" ::: "memory");
	}
	while (arch_timer_read_counter() - start < cycles)
		__asm__ __volatile__("yield" ::: "memory");
}

void __const_udelay(unsigned long xloops)
{
	__delay((unsigned long)(((u64)xloops * lpj() * HZ) >> 32));
}

void __udelay(unsigned long usecs)
{
	// 4295 * HZ: 4295 is 2^32 / 10^6 rounded up.
	__delay((unsigned long)(((u64)usecs * lpj() * 1073750) >> 32));
}

void __ndelay(unsigned long nsecs)
{
	// 5 * HZ: 5 is 2^32 / 10^9 rounded up.
	__delay((unsigned long)(((u64)nsecs * lpj() * 1250) >> 32));
}

} // namespace zorka
