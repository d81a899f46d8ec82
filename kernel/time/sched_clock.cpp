// The local clock, first form: the architected virtual counter scaled to
// nanoseconds. The clock-source and timekeeping work replaces it.
#include <asm/sysreg.h>
#include <zorka/sched/clock.h>

namespace zorka {

u64 local_clock()
{
	u64 freq = read_sysreg(cntfrq_el0);
	u64 cnt = read_sysreg(cntvct_el0);
	if (!freq)
		return 0;
	// Split so that nothing overflows 64 bits for any sane frequency.
	return (cnt / freq) * 1000000000ULL + ((cnt % freq) * 1000000000ULL) / freq;
}

} // namespace zorka
