// Clock sources: free-running counters the timekeeper reads
// (kernel/time/clocksource.cpp, kernel/time/jiffies.cpp).
#pragma once

#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

struct module;

enum clocksource_ids { CSID_GENERIC = 0, CSID_ARM_ARCH_COUNTER = 1, CSID_MAX = 2 };
enum vdso_clock_mode {
	VDSO_CLOCKMODE_NONE = 0,
	VDSO_CLOCKMODE_ARCHTIMER = 1,
	VDSO_CLOCKMODE_ARCHTIMER_NOCOMPAT = 2,
	VDSO_CLOCKMODE_MAX = 3,
};

constexpr unsigned long CLOCK_SOURCE_IS_CONTINUOUS = 0x01;
constexpr unsigned long CLOCK_SOURCE_VALID_FOR_HRES = 0x20;
constexpr unsigned long CLOCK_SOURCE_UNSTABLE = 0x40;
constexpr unsigned long CLOCK_SOURCE_SUSPEND_NONSTOP = 0x80;

struct clocksource {
	u64 (*read)(clocksource *cs);
	u64 mask;
	u32 mult;
	u32 shift;
	u64 max_idle_ns;
	u32 maxadj;
	u32 uncertainty_margin;
	u64 max_cycles;
	const char *name;
	list_head list;
	int rating;
	clocksource_ids id;
	vdso_clock_mode vdso_clock_mode;
	unsigned long flags;
	int (*enable)(clocksource *cs);
	void (*disable)(clocksource *cs);
	void (*suspend)(clocksource *cs);
	void (*resume)(clocksource *cs);
	void (*mark_unstable)(clocksource *cs);
	void (*tick_stable)(clocksource *cs);
	module *owner;
};

constexpr u64 CLOCKSOURCE_MASK(unsigned int bits)
{
	return bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
}

constexpr u64 clocksource_cyc2ns(u64 cycles, u32 mult, u32 shift)
{
	return (cycles * mult) >> shift;
}

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc);
void __clocksource_update_freq_scale(clocksource *cs, u32 scale, u32 freq);
int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq);
inline int clocksource_register_hz(clocksource *cs, u32 hz) { return __clocksource_register_scale(cs, 1, hz); }
inline int clocksource_register_khz(clocksource *cs, u32 khz) { return __clocksource_register_scale(cs, 1000, khz); }
int clocksource_unregister(clocksource *cs);
void clocksource_change_rating(clocksource *cs, int rating);
void clocksource_mark_unstable(clocksource *cs);
void clocksource_touch_watchdog();
void clocksource_suspend();
void clocksource_resume();
int register_refined_jiffies(long cycles_per_second);
clocksource *clocksource_default_clock();
u64 jiffies_read(clocksource *cs);
ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt);
// Copies the override name ("clocksource=").
void clocksource_set_override(const char *name);
const char *clocksource_current_name();

} // namespace zorka
