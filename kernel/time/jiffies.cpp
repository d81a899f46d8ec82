// The tick counter, and the clock sources that count it: "jiffies", the
// timekeeper's default until a real counter is selected, and the
// refined variant for a known tick rate.
#include <zorka/clocksource.h>
#include <zorka/init.h>
#include <zorka/jiffies.h>
#include <zorka/seqlock.h>
#include <zorka/spinlock.h>

namespace zorka {

constinit unsigned long jiffies = INITIAL_JIFFIES;

// Serialise jiffies updates; readers of the pair (jiffies, next period)
// use the sequence.
constinit DEFINE_SPINLOCK(jiffies_update_lock);
constinit seqcount_t jiffies_update_seq = SEQCNT_ZERO(jiffies_update_seq);

u64 jiffies_read(clocksource *) { return get_jiffies_64(); }

namespace {

constexpr u32 JIFFIES_SHIFT = 8;

constinit clocksource clocksource_jiffies = {
	.read = jiffies_read,
	.mask = 0xffffffffULL,
	.mult = (u32)(TICK_NSEC << JIFFIES_SHIFT),
	.shift = JIFFIES_SHIFT,
	.max_idle_ns = 0,
	.maxadj = 0,
	.uncertainty_margin = 32000000,
	.max_cycles = 10,
	.name = "jiffies",
	.list = {nullptr, nullptr},
	.rating = 1,
	.id = CSID_GENERIC,
	.vdso_clock_mode = VDSO_CLOCKMODE_NONE,
	.flags = 0,
	.enable = nullptr,
	.disable = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.mark_unstable = nullptr,
	.tick_stable = nullptr,
	.owner = nullptr,
};

constinit clocksource refined_jiffies = {};

} // namespace

clocksource *clocksource_default_clock() { return &clocksource_jiffies; }

extern "C" int init_jiffies_clocksource()
{
	return __clocksource_register_scale(&clocksource_jiffies, 1, 0);
}
core_initcall(init_jiffies_clocksource);

int register_refined_jiffies(long cycles_per_second)
{
	refined_jiffies = clocksource_jiffies;
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;

	u64 cycles_per_tick = ((u64)cycles_per_second + HZ / 2) / HZ;
	u64 shift_hz = (u64)cycles_per_second << 8;
	shift_hz += cycles_per_tick / 2;
	shift_hz /= cycles_per_tick;
	u64 nsec_per_tick = (u64)NSEC_PER_SEC << 8;
	nsec_per_tick += (u32)shift_hz / 2;
	nsec_per_tick /= (u32)shift_hz;
	refined_jiffies.mult = (u32)(nsec_per_tick << JIFFIES_SHIFT);

	__clocksource_register_scale(&refined_jiffies, 1, 0);
	return 0;
}

} // namespace zorka
