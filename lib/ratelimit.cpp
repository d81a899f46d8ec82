// Rate limiting. Safe from any context: the state's lock is only ever
// tried, so a contended call answers 0.
#include <zorka/jiffies.h>
#include <zorka/printk.h>
#include <zorka/ratelimit.h>

namespace zorka {

int ___ratelimit(ratelimit_state *rs, const char *func)
{
	// Read once: the owner may retune the state meanwhile.
	int interval = READ_ONCE(rs->interval);
	int burst = READ_ONCE(rs->burst);
	if (!interval)
		return 1;

	unsigned long flags;
	local_irq_save(flags);
	if (!spin_trylock(&rs->lock)) {
		local_irq_restore(flags);
		return 0;
	}

	unsigned long now = get_jiffies();
	if (!rs->begin)
		rs->begin = now;
	if (time_after(now, rs->begin + (unsigned long)interval)) {
		if (rs->missed && !(rs->flags & RATELIMIT_MSG_ON_RELEASE)) {
			// The deferred printing path comes with the log ring; until
			// then printk writes straight to the console.
			printk(KERN_WARNING "%s: %d callbacks suppressed\n", func, rs->missed);
			rs->missed = 0;
		}
		rs->begin = now;
		rs->printed = 0;
	}
	int ret;
	if (burst && burst > rs->printed) {
		rs->printed++;
		ret = 1;
	} else {
		rs->missed++;
		ret = 0;
	}
	spin_unlock(&rs->lock);
	local_irq_restore(flags);
	return ret;
}

} // namespace zorka
