// The timekeeper's record, for the time code and its tests.
#pragma once

#include <zorka/clocksource.h>
#include <zorka/ktime.h>
#include <zorka/time.h>

namespace zorka {

enum timekeeping_adv_mode { TK_ADV_TICK = 0, TK_ADV_FREQ = 1 };

struct tk_read_base {
	clocksource *clock;
	u64 mask;
	u64 cycle_last;
	u32 mult;
	u32 shift;
	u64 xtime_nsec;
	ktime_t base;
	u64 base_real;
};

struct timekeeper {
	tk_read_base tkr_mono;
	tk_read_base tkr_raw;
	u64 xtime_sec;
	unsigned long ktime_sec;
	timespec64 wall_to_monotonic;
	ktime_t offs_real;
	ktime_t offs_boot;
	ktime_t offs_tai;
	s32 tai_offset;
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
	ktime_t next_leap_ktime;
	u64 raw_sec;
	timespec64 monotonic_to_boot;
	u64 cycle_interval;
	u64 xtime_interval;
	s64 xtime_remainder;
	u64 raw_interval;
	u64 ntp_tick;
	s64 ntp_error;
	u32 ntp_error_shift;
	u32 ntp_err_mult;
	u32 skip_second_overflow;
};

void tk_normalize_xtime(timekeeper *tk);
// The live timekeeper (read it only where no update can run).
const timekeeper *timekeeper_snapshot();
// One tick's advance; whether the clock was set.
bool timekeeping_advance_tick();

} // namespace zorka
