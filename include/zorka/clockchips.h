// Clock event devices: programmable timers that interrupt at a chosen time
// (kernel/time/clockevents.cpp), and the tick layer that drives them.
#pragma once

#include <zorka/cpumask.h>
#include <zorka/ktime.h>
#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

struct module;

enum clock_event_state : u32 {
	CLOCK_EVT_STATE_DETACHED = 0,
	CLOCK_EVT_STATE_SHUTDOWN = 1,
	CLOCK_EVT_STATE_PERIODIC = 2,
	CLOCK_EVT_STATE_ONESHOT = 3,
	CLOCK_EVT_STATE_ONESHOT_STOPPED = 4,
};

constexpr u32 CEV_CAP_PERIODIC = 0x01;
constexpr u32 CEV_CAP_ONESHOT = 0x02;
constexpr u32 CEV_CAP_KTIME = 0x04;
constexpr u32 CEV_CAP_STOPS_IN_IDLE = 0x08;
constexpr u32 CEV_CAP_DUMMY = 0x10;
constexpr u32 CEV_CAP_DYNAMIC_IRQ = 0x20;
constexpr u32 CEV_CAP_PER_CPU = 0x40;
constexpr u32 CEV_CAP_HRTIMER = 0x80;

struct clock_event_device {
	void (*event_handler)(clock_event_device *);
	int (*set_next_event)(unsigned long evt, clock_event_device *);
	int (*set_next_ktime)(ktime_t expires, clock_event_device *);
	ktime_t next_event;
	u64 max_delta_ns;
	u64 min_delta_ns;
	u32 mult;
	u32 shift;
	clock_event_state state_use_accessors;
	unsigned int features;
	unsigned long retries;
	int (*set_state_periodic)(clock_event_device *);
	int (*set_state_oneshot)(clock_event_device *);
	int (*set_state_oneshot_stopped)(clock_event_device *);
	int (*set_state_shutdown)(clock_event_device *);
	int (*tick_resume)(clock_event_device *);
	void (*broadcast)(const cpumask *mask);
	void (*suspend)(clock_event_device *);
	void (*resume)(clock_event_device *);
	unsigned long min_delta_ticks;
	unsigned long max_delta_ticks;
	const char *name;
	int rating;
	int irq;
	int bound_on;
	const cpumask *cpumask_;
	list_head list;
	module *owner;
};

inline clock_event_state clockevent_get_state(const clock_event_device *dev)
{
	return dev->state_use_accessors;
}
inline bool clockevent_state_detached(const clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_DETACHED;
}
inline bool clockevent_state_shutdown(const clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_SHUTDOWN;
}
inline bool clockevent_state_periodic(const clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_PERIODIC;
}
inline bool clockevent_state_oneshot(const clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT;
}
inline bool clockevent_state_oneshot_stopped(const clock_event_device *dev)
{
	return dev->state_use_accessors == CLOCK_EVT_STATE_ONESHOT_STOPPED;
}

void clockevents_config(clock_event_device *dev, u32 freq);
void clockevents_config_and_register(clock_event_device *dev, u32 freq,
				     unsigned long min_delta, unsigned long max_delta);
void clockevents_register_device(clock_event_device *dev);
int clockevents_update_freq(clock_event_device *dev, u32 freq);
void clockevents_switch_state(clock_event_device *dev, clock_event_state state);
void clockevents_shutdown(clock_event_device *dev);
int clockevents_tick_resume(clock_event_device *dev);
int clockevents_program_event(clock_event_device *dev, ktime_t expires, bool force);
void clockevents_exchange_device(clock_event_device *old, clock_event_device *new_);
void clockevents_handle_noop(clock_event_device *dev);
void clockevents_suspend();
void clockevents_resume();
u64 clockevent_delta2ns(unsigned long latch, clock_event_device *evt);

} // namespace zorka
