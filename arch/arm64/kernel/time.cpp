// Time set-up: probe the device tree's timers and preset the delay loop
// from the architected counter's frequency. Without that timer the system
// cannot keep time.
#include <asm/arch_timer.h>
#include <zorka/config.h>
#include <zorka/delay.h>
#include <zorka/panic.h>
#include <zorka/setup.h>

namespace zorka {

void timer_probe();

void time_init()
{
	timer_probe();

	u32 arch_timer_rate = arch_timer_get_rate();
	if (!arch_timer_rate)
		panic("Unable to initialise architected timer.\n");

	// The delay loop counts counter ticks.
	WRITE_ONCE(loops_per_jiffy, arch_timer_rate / HZ);
}

} // namespace zorka
