// Tick devices and tick scheduling (kernel/time/tick-common.cpp,
// kernel/time/tick-sched.cpp).
#pragma once

#include <zorka/hrtimer.h>
#include <zorka/ktime.h>
#include <zorka/types.h>

namespace zorka {

struct clock_event_device;

enum tick_device_mode { TICKDEV_MODE_PERIODIC = 0, TICKDEV_MODE_ONESHOT = 1 };

struct tick_device {
	clock_event_device *evtdev;
	tick_device_mode mode;
};

enum tick_nohz_mode { NOHZ_MODE_INACTIVE = 0, NOHZ_MODE_LOWRES = 1, NOHZ_MODE_HIGHRES = 2 };

struct tick_sched {
	hrtimer sched_timer;
	unsigned long check_clocks;
	tick_nohz_mode nohz_mode;
	unsigned int inidle : 1, tick_stopped : 1, idle_active : 1, do_timer_last : 1,
		got_idle_tick : 1;
	ktime_t last_tick;
	ktime_t next_tick;
	unsigned long idle_jiffies;
	unsigned long idle_calls;
	unsigned long idle_sleeps;
	ktime_t idle_entrytime;
	ktime_t idle_waketime;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	ktime_t iowait_sleeptime;
	unsigned long last_jiffies;
	u64 timer_expires;
	u64 timer_expires_base;
	u64 next_timer;
	ktime_t idle_expires;
	u32 tick_dep_mask;
};

constexpr int DUTY_CPU_NONE = -1;
constexpr int DUTY_CPU_BOOT = -2;
extern int jiffies_duty_cpu;
extern ktime_t next_jiffies_period;

tick_device *tick_get_device(int cpu);
tick_sched *tick_get_tick_sched(int cpu);
void tick_init();
int tick_is_oneshot_available();
void tick_check_new_device(clock_event_device *newdev);
bool tick_check_replacement(clock_event_device *curdev, clock_event_device *newdev);
void tick_handle_periodic(clock_event_device *dev);
void tick_setup_periodic(clock_event_device *dev, int broadcast);
int tick_program_event(ktime_t expires, int force);
void tick_resume_oneshot();
void tick_setup_oneshot(clock_event_device *newdev, void (*handler)(clock_event_device *),
			ktime_t nextevt);
int tick_switch_to_oneshot(void (*handler)(clock_event_device *));
int tick_oneshot_mode_active();
int tick_init_highres();
void tick_handover_do_timer();
void tick_shutdown(unsigned int cpu);
// After a CPU died: its tick device and clock-event devices are let go.
void tick_cleanup_dead_cpu(int cpu);

void tick_setup_sched_timer();
int tick_check_oneshot_change(int allow_nohz);
void tick_clock_notify();
void tick_oneshot_notify();
void tick_nohz_idle_enter();
void tick_nohz_idle_stop_tick();
void tick_nohz_idle_retain_tick();
void tick_nohz_idle_restart_tick();
void tick_nohz_idle_exit();
void tick_irq_enter();
void tick_nohz_irq_exit();
ktime_t tick_nohz_get_sleep_length(ktime_t *delta_next);
bool tick_nohz_tick_stopped();
bool tick_nohz_tick_stopped_cpu(int cpu);
unsigned long tick_nohz_get_idle_calls();
u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time);
u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time);
void tick_cancel_sched_timer(int cpu);
bool tick_nohz_active();

extern bool nohz_allowed;
extern unsigned long nohz_ever_active;
extern int skew_tick_enabled;
extern bool hrtimer_hres_enabled;

} // namespace zorka
