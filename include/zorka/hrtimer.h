// High-resolution timers (kernel/time/hrtimer.cpp).
//
// An hrtimer expires at an absolute time of one of four clocks (monotonic,
// real, boot, TAI), kept per CPU in time-ordered trees; "hard" timers fire
// from the clock-event interrupt, "soft" ones from the HRTIMER softirq.
#pragma once

#include <zorka/ktime.h>
#include <zorka/seqlock.h>
#include <zorka/spinlock.h>
#include <zorka/time.h>
#include <zorka/timerqueue.h>

namespace zorka {

struct task_struct;
struct hrtimer_clock_base;
struct hrtimer_cpu_base;
struct clock_event_device;

enum hrtimer_restart { HRTIMER_NORESTART = 0, HRTIMER_RESTART = 1 };

enum hrtimer_mode : unsigned int {
	HRTIMER_MODE_ABS = 0x00,
	HRTIMER_MODE_REL = 0x01,
	HRTIMER_MODE_PINNED = 0x02,
	HRTIMER_MODE_SOFT = 0x04,
	HRTIMER_MODE_HARD = 0x08,
	HRTIMER_MODE_ABS_PINNED = 0x02,
	HRTIMER_MODE_REL_PINNED = 0x03,
	HRTIMER_MODE_ABS_SOFT = 0x04,
	HRTIMER_MODE_REL_SOFT = 0x05,
	HRTIMER_MODE_ABS_PINNED_SOFT = 0x06,
	HRTIMER_MODE_REL_PINNED_SOFT = 0x07,
	HRTIMER_MODE_ABS_HARD = 0x08,
	HRTIMER_MODE_REL_HARD = 0x09,
	HRTIMER_MODE_ABS_PINNED_HARD = 0x0a,
	HRTIMER_MODE_REL_PINNED_HARD = 0x0b,
};

constexpr u8 HRTIMER_STATE_INACTIVE = 0x00;
constexpr u8 HRTIMER_STATE_ENQUEUED = 0x01;

struct hrtimer {
	timerqueue_node node;
	ktime_t _softexpires;
	hrtimer_restart (*function)(hrtimer *);
	hrtimer_clock_base *base;
	u8 state;
	u8 is_rel;
	u8 is_soft;
	u8 is_hard;
};

struct hrtimer_sleeper {
	hrtimer timer;
	task_struct *task;
};

enum hrtimer_base_type {
	HRTIMER_BASE_MONOTONIC,
	HRTIMER_BASE_REALTIME,
	HRTIMER_BASE_BOOTTIME,
	HRTIMER_BASE_TAI,
	HRTIMER_BASE_MONOTONIC_SOFT,
	HRTIMER_BASE_REALTIME_SOFT,
	HRTIMER_BASE_BOOTTIME_SOFT,
	HRTIMER_BASE_TAI_SOFT,
	HRTIMER_MAX_CLOCK_BASES,
};

constexpr unsigned int HRTIMER_ACTIVE_HARD = 0x0f;
constexpr unsigned int HRTIMER_ACTIVE_SOFT = 0xf0;
constexpr unsigned int HRTIMER_ACTIVE_ALL = 0xff;

struct hrtimer_clock_base {
	hrtimer_cpu_base *cpu_base;
	unsigned int index;
	clockid_t clockid;
	seqcount_t seq;
	hrtimer *running;
	timerqueue_head active;
	ktime_t (*get_time)();
	ktime_t offset;
};

struct hrtimer_cpu_base {
	raw_spinlock_t lock;
	unsigned int cpu;
	unsigned int active_bases;
	unsigned int clock_was_set_seq;
	unsigned int hres_active : 1, in_hrtirq : 1, hang_detected : 1, softirq_activated : 1;
	unsigned int nr_events;
	unsigned short nr_retries;
	unsigned short nr_hangs;
	unsigned int max_hang_time;
	ktime_t expires_next;
	hrtimer *next_timer;
	ktime_t softirq_expires_next;
	hrtimer *softirq_next_timer;
	hrtimer_clock_base clock_base[HRTIMER_MAX_CLOCK_BASES];
};

extern unsigned int hrtimer_resolution;

void hrtimer_init(hrtimer *timer, clockid_t clock_id, hrtimer_mode mode);
void hrtimer_init_sleeper(hrtimer_sleeper *sl, clockid_t clock_id, hrtimer_mode mode);
void hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, u64 delta_ns, hrtimer_mode mode);
inline void hrtimer_start(hrtimer *timer, ktime_t tim, hrtimer_mode mode)
{
	hrtimer_start_range_ns(timer, tim, 0, mode);
}
void hrtimer_sleeper_start_expires(hrtimer_sleeper *sl, hrtimer_mode mode);
// 0 not active, 1 removed, -1 its callback runs now.
int hrtimer_try_to_cancel(hrtimer *timer);
int hrtimer_cancel(hrtimer *timer);
u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval);
u64 hrtimer_forward_now(hrtimer *timer, ktime_t interval);
bool hrtimer_active(const hrtimer *timer);
ktime_t __hrtimer_get_remaining(const hrtimer *timer, bool adjust);
u64 hrtimer_get_next_event();
u64 hrtimer_next_event_without(const hrtimer *exclude);
void hrtimer_interrupt(clock_event_device *dev);
void hrtimer_run_queues();
void hrtimers_init();
int hrtimers_prepare_cpu(unsigned int cpu);
// Moves a dead CPU's hrtimers to the calling CPU's bases.
int hrtimers_dead_cpu(unsigned int cpu);
void clock_was_set(unsigned int bases);
void clock_was_set_delayed();
void retrigger_next_event(void *arg);
hrtimer_restart hrtimer_wakeup(hrtimer *timer);
// Whether this CPU runs in high-resolution mode.
bool hrtimer_hres_active();

constexpr unsigned int CLOCK_SET_WALL = 0xaa;
constexpr unsigned int CLOCK_SET_BOOT = 0xee;

inline void hrtimer_set_expires(hrtimer *t, ktime_t time)
{
	t->node.expires = time;
	t->_softexpires = time;
}
inline void hrtimer_set_expires_range_ns(hrtimer *t, ktime_t time, u64 delta)
{
	t->_softexpires = time;
	t->node.expires = ktime_add_safe(time, (ktime_t)delta);
}
inline ktime_t hrtimer_get_expires(const hrtimer *t) { return t->node.expires; }
inline ktime_t hrtimer_get_softexpires(const hrtimer *t) { return t->_softexpires; }
inline bool hrtimer_is_queued(const hrtimer *t)
{
	return __atomic_load_n(&t->state, __ATOMIC_RELAXED) & HRTIMER_STATE_ENQUEUED;
}
inline bool hrtimer_callback_running(const hrtimer *t)
{
	return __atomic_load_n(&t->base->running, __ATOMIC_RELAXED) == t;
}
inline ktime_t hrtimer_get_remaining(const hrtimer *t) { return __hrtimer_get_remaining(t, false); }

// Sleeping with high-resolution time-outs (kernel/time/sleep_timeout.cpp).
int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, hrtimer_mode mode, clockid_t clock);
int schedule_hrtimeout_range(ktime_t *expires, u64 delta, hrtimer_mode mode);
int schedule_hrtimeout(ktime_t *expires, hrtimer_mode mode);
void usleep_range_state(unsigned long min, unsigned long max, unsigned int state);

} // namespace zorka
