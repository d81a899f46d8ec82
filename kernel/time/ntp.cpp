// The timekeeper's view of NTP discipline, first form: no adjtimex yet, so
// the tick length stays the nominal one (adjusted only by "ntp_tick_adj="),
// no leap second is ever pending and the per-second handler has nothing to
// do.
#include <zorka/init.h>
#include <zorka/jiffies.h>
#include <zorka/kstrtox.h>
#include <zorka/ktime.h>

#include "ntp_internal.h"

namespace zorka {

namespace {
constinit s64 ntp_tick_adj = 0;
constinit u64 tick_length = (u64)TICK_NSEC << NTP_SCALE_SHIFT;
} // namespace

void ntp_clear()
{
	tick_length = ((u64)TICK_NSEC << NTP_SCALE_SHIFT) + (u64)ntp_tick_adj;
}

void ntp_init() { ntp_clear(); }

u64 ntp_tick_length() { return tick_length; }

ktime_t ntp_get_next_leap() { return KTIME_MAX; }

int second_overflow(time64_t secs) { return 0; }

__init int ntp_tick_adj_setup(char *str)
{
	long long val;
	int rc = kstrtoll(str, 0, &val);
	if (rc)
		return rc;
	ntp_tick_adj = (s64)((u64)val << NTP_SCALE_SHIFT);
	return 1;
}
__setup("ntp_tick_adj=", ntp_tick_adj_setup);

} // namespace zorka
