// The system's clocks (kernel/time/timekeeping.cpp): monotonic, raw,
// real, boot and TAI, read lock-free under a sequence count.
#pragma once

#include <zorka/ktime.h>
#include <zorka/time.h>

namespace zorka {

struct clocksource;

enum tk_offsets { TK_OFFS_REAL, TK_OFFS_BOOT, TK_OFFS_TAI, TK_OFFS_MAX };

ktime_t ktime_get();
ktime_t ktime_get_with_offset(tk_offsets offs);
ktime_t ktime_get_coarse_with_offset(tk_offsets offs);
ktime_t ktime_mono_to_any(ktime_t tmono, tk_offsets offs);
ktime_t ktime_get_raw();
void ktime_get_ts64(timespec64 *ts);
time64_t ktime_get_seconds();
time64_t ktime_get_real_seconds();
time64_t __ktime_get_real_seconds();
void ktime_get_real_ts64(timespec64 *ts);
void ktime_get_raw_ts64(timespec64 *ts);
void ktime_get_coarse_real_ts64(timespec64 *ts);
void ktime_get_coarse_ts64(timespec64 *ts);
void getboottime64(timespec64 *ts);
u32 ktime_get_resolution_ns();
u64 ktime_get_mono_fast_ns();
u64 ktime_get_raw_fast_ns();
u64 ktime_get_boot_fast_ns();
u64 ktime_get_real_fast_ns();
ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real,
				     ktime_t *offs_boot, ktime_t *offs_tai);
bool timekeeping_valid_for_hres();
u64 timekeeping_max_deferment();

inline ktime_t ktime_get_real() { return ktime_get_with_offset(TK_OFFS_REAL); }
inline ktime_t ktime_get_boottime() { return ktime_get_with_offset(TK_OFFS_BOOT); }
inline ktime_t ktime_get_clocktai() { return ktime_get_with_offset(TK_OFFS_TAI); }
inline u64 ktime_get_ns() { return (u64)ktime_get(); }
inline u64 ktime_get_real_ns() { return (u64)ktime_get_real(); }
inline u64 ktime_get_raw_ns() { return (u64)ktime_get_raw(); }

void update_wall_time();
void do_timer(unsigned long ticks);
int do_settimeofday64(const timespec64 *ts);
int timekeeping_inject_offset(const timespec64 *ts);
int timekeeping_notify(clocksource *clock);
void timekeeping_init();
void read_persistent_clock64(timespec64 *ts);

// The jiffies update lock and sequence (the tick code's).
extern raw_spinlock_t jiffies_update_lock;
extern seqcount_t jiffies_update_seq;

} // namespace zorka
