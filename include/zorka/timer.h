// Kernel timers.
//
// Least form until the timer wheel and the tick exist: arming records the
// expiry and marks the timer pending, but nothing expires timers yet. The
// fields are the ones the wheel will use.
#pragma once

#include <zorka/jiffies.h>
#include <zorka/list.h>
#include <zorka/smp.h>

namespace zorka {

struct timer_list {
	hlist_node entry;
	unsigned long expires;
	void (*function)(timer_list *);
	u32 flags;
};

inline void timer_setup(timer_list *timer, void (*func)(timer_list *), unsigned int flags)
{
	timer->entry.pprev = nullptr;
	timer->entry.next = nullptr;
	timer->expires = 0;
	timer->function = func;
	timer->flags = flags;
}

inline bool timer_pending(const timer_list *timer)
{
	return READ_ONCE(timer->entry.pprev) != nullptr;
}

// Whether the timer was pending before.
int mod_timer(timer_list *timer, unsigned long expires);
int del_timer(timer_list *timer);

// Round an absolute expiry to a whole second, skewed per CPU so that CPUs
// don't all fire on the same tick.
inline unsigned long __round_jiffies(unsigned long j, unsigned int cpu)
{
	unsigned long original = j;
	j += cpu * 3;
	unsigned long rem = j % HZ;
	if (rem < HZ / 4)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= cpu * 3;
	return time_after(j, get_jiffies()) ? j : original;
}

inline unsigned long round_jiffies(unsigned long j)
{
	return __round_jiffies(j, raw_smp_processor_id());
}

} // namespace zorka
