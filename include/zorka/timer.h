// Kernel timers: the timer wheel (kernel/time/timer.cpp).
//
// A timer_list expires at a value of jiffies. Every CPU has two wheels (a
// standard and a deferrable one) of 9 levels x 64 buckets, level L with a
// granularity of 8^L jiffies; a timer is placed once, in the bucket whose
// granularity fits its distance, and fires when that bucket comes due:
// never before `expires`, at most one granularity after it. Expiry runs in
// the TIMER softirq.
#pragma once

#include <zorka/jiffies.h>
#include <zorka/list.h>
#include <zorka/smp.h>

namespace zorka {

struct timer_list {
	// A null pprev means not pending.
	hlist_node entry;
	unsigned long expires;
	void (*function)(timer_list *);
	u32 flags;
	u64 velmora_kabi_reserved1;
	u64 velmora_kabi_reserved2;
};

constexpr u32 TIMER_CPUMASK = 0x0003ffff;
constexpr u32 TIMER_MIGRATING = 0x00040000;
constexpr u32 TIMER_BASEMASK = TIMER_CPUMASK | TIMER_MIGRATING;
constexpr u32 TIMER_DEFERRABLE = 0x00080000;
constexpr u32 TIMER_PINNED = 0x00100000;
constexpr u32 TIMER_IRQSAFE = 0x00200000;
constexpr u32 TIMER_INIT_FLAGS = TIMER_DEFERRABLE | TIMER_PINNED | TIMER_IRQSAFE;
constexpr u32 TIMER_ARRAYSHIFT = 22;
constexpr u32 TIMER_ARRAYMASK = 0xffc00000;

// Options of __mod_timer.
constexpr unsigned int MOD_TIMER_PENDING_ONLY = 0x01;
constexpr unsigned int MOD_TIMER_REDUCE = 0x02;
constexpr unsigned int MOD_TIMER_NOTPENDING = 0x04;

// Poison written into a removed timer's next link.
#define TIMER_ENTRY_STATIC ((hlist_node *)0xdead000000000122UL)

void init_timer_key(timer_list *timer, void (*func)(timer_list *), unsigned int flags,
		    const char *name, void *key);

inline void timer_setup(timer_list *timer, void (*func)(timer_list *), unsigned int flags)
{
	init_timer_key(timer, func, flags, nullptr, nullptr);
}

inline bool timer_pending(const timer_list *timer)
{
	return __atomic_load_n(&timer->entry.pprev, __ATOMIC_ACQUIRE) != nullptr;
}

int __mod_timer(timer_list *timer, unsigned long expires, unsigned int options);
// Whether the timer was pending before.
int mod_timer(timer_list *timer, unsigned long expires);
int mod_timer_pending(timer_list *timer, unsigned long expires);
int timer_reduce(timer_list *timer, unsigned long expires);
void add_timer(timer_list *timer);
void add_timer_on(timer_list *timer, int cpu);
int del_timer(timer_list *timer);
// -1 while the timer's callback runs.
int try_to_del_timer_sync(timer_list *timer);
// On return the timer is neither pending nor running anywhere (also when
// its callback re-armed it meanwhile).
int del_timer_sync(timer_list *timer);
int timer_delete_sync(timer_list *timer);

// Gives every possible CPU's two bases their CPU number, lock and clock.
void init_timer_cpus();
void init_timers();
void update_process_times(int user_tick);
u64 get_next_timer_interrupt(unsigned long basej, u64 basem);
void timer_clear_idle();
void timers_update_nohz();
int timers_prepare_cpu(unsigned int cpu);
// Moves a dead CPU's timers to the calling CPU's bases.
int timers_dead_cpu(unsigned int cpu);

unsigned long __round_jiffies(unsigned long j, int cpu);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long __round_jiffies_up(unsigned long j, int cpu);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);

// Sleeping with time-outs (kernel/time/sleep_timeout.cpp).
constexpr long MAX_SCHEDULE_TIMEOUT = 0x7fffffffffffffffL;
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_uninterruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_idle(long timeout);
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);

} // namespace zorka
