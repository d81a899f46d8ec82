// Kernel timers, least form: armed timers wait on one list. The timer wheel
// and the tick that expires them come with the time subsystem.
#include <zorka/spinlock.h>
#include <zorka/timer.h>

namespace zorka {

namespace {

constinit DEFINE_SPINLOCK(timer_lock);
constinit hlist_head armed ZORKA_GUARDED_BY(timer_lock) = {};

} // namespace

int mod_timer(timer_list *timer, unsigned long expires)
{
	irqsave_guard g(&timer_lock);
	int was_pending = timer_pending(timer);
	if (!was_pending)
		hlist_add_head(&timer->entry, &armed);
	WRITE_ONCE(timer->expires, expires);
	return was_pending;
}

int del_timer(timer_list *timer)
{
	irqsave_guard g(&timer_lock);
	if (!timer_pending(timer))
		return 0;
	hlist_del_init(&timer->entry);
	return 1;
}

} // namespace zorka
