// Clock sources: the list by rating, conversion factors and limits from a
// frequency, selection of the best (or the user's) counter for the
// timekeeper, and the suspend clock source. There is no watchdog: clock
// sources are trusted.
#include <zorka/bug.h>
#include <zorka/clocksource.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/list.h>
#include <zorka/mutex.h>
#include <zorka/printk.h>
#include <zorka/string.h>
#include <zorka/tick.h>
#include <zorka/timekeeping.h>

namespace zorka {

namespace {

constexpr size_t CS_NAME_LEN = 32;

constinit LIST_HEAD(clocksource_list);
constinit DEFINE_MUTEX(clocksource_mutex);
constinit clocksource *curr_clocksource = nullptr;
constinit clocksource *suspend_clocksource = nullptr;
constinit bool finished_booting = false;
constinit char override_name[CS_NAME_LEN];

void clocksource_enqueue(clocksource *cs)
{
	list_head *entry = &clocksource_list;
	clocksource *tmp;

	// Equal ratings keep registration order.
	list_for_each_entry(tmp, &clocksource_list, list) {
		if (tmp->rating < cs->rating)
			break;
		entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

bool tick_oneshot_now()
{
	return tick_oneshot_mode_active();
}

clocksource *clocksource_find_best(bool oneshot, bool skipcur)
{
	clocksource *cs;
	if (!finished_booting || list_empty(&clocksource_list))
		return nullptr;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (skipcur && cs == curr_clocksource)
			continue;
		if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			continue;
		return cs;
	}
	return nullptr;
}

void __clocksource_select(bool skipcur)
{
	bool oneshot = tick_oneshot_now();
	clocksource *best = clocksource_find_best(oneshot, skipcur);
	if (!best)
		return;

	if (override_name[0]) {
		clocksource *cs;
		list_for_each_entry(cs, &clocksource_list, list) {
			if (skipcur && cs == curr_clocksource)
				continue;
			if (strcmp(cs->name, override_name) != 0)
				continue;
			if (oneshot && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES)) {
				if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
					pr_warn("clocksource: Override clocksource %s is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n",
						cs->name);
					override_name[0] = 0;
				} else {
					pr_info("clocksource: Override clocksource %s is not currently HRT compatible - deferring\n",
						cs->name);
				}
			} else {
				best = cs;
			}
			break;
		}
	}
	if (curr_clocksource != best && !timekeeping_notify(best)) {
		pr_info("clocksource: Switched to clocksource %s\n", best->name);
		curr_clocksource = best;
	}
}

void clocksource_select() { __clocksource_select(false); }

void clocksource_suspend_select(bool fallback)
{
	clocksource *cs, *old_suspend = suspend_clocksource;
	if (fallback)
		suspend_clocksource = nullptr;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (fallback && cs == old_suspend)
			continue;
		if (!(cs->flags & CLOCK_SOURCE_SUSPEND_NONSTOP))
			continue;
		if (cs->suspend || cs->resume)
			pr_warn("clocksource: Nonstop clocksource %s should not supply suspend/resume interfaces\n",
				cs->name);
		if (!suspend_clocksource || cs->rating > suspend_clocksource->rating)
			suspend_clocksource = cs;
	}
}

int clocksource_unbind(clocksource *cs)
{
	if (cs == curr_clocksource) {
		__clocksource_select(true);
		if (cs == curr_clocksource)
			return -EBUSY;
	}
	if (cs == suspend_clocksource)
		clocksource_suspend_select(true);
	list_del_init(&cs->list);
	return 0;
}

} // namespace

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp = 0;
	u32 sft, sftacc = 32;

	// Keep maxsec x from cycles times mult within 64 bits.
	tmp = ((u64)maxsec * from) >> 32;
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}
	for (sft = 32; sft > 0; sft--) {
		tmp = (u64)to << sft;
		tmp += from / 2;
		tmp /= from;
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = (u32)tmp;
	*shift = sft;
}

u64 clocks_calc_max_nsecs(u32 mult, u32 shift, u32 maxadj, u64 mask, u64 *max_cyc)
{
	// The largest delta whose product with the highest steered mult fits.
	u64 max_cycles = ~0ULL / ((u64)mult + maxadj);
	if (max_cycles > mask)
		max_cycles = mask;
	u64 max_nsecs = clocksource_cyc2ns(max_cycles, mult - maxadj, shift);
	if (max_cyc)
		*max_cyc = max_cycles;
	return max_nsecs >> 1;
}

void __clocksource_update_freq_scale(clocksource *cs, u32 scale, u32 freq)
{
	if (freq) {
		u64 sec = cs->mask;
		sec /= freq;
		sec /= scale;
		if (!sec)
			sec = 1;
		else if (sec > 600 && cs->mask > 0xffffffffULL)
			sec = 600;
		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, (u32)(NSEC_PER_SEC / scale),
				       (u32)(sec * scale));
	}

	if (scale && freq && !cs->uncertainty_margin) {
		u64 hz = (u64)scale * freq;
		cs->uncertainty_margin = hz > 5000 ? 200000 : (u32)(NSEC_PER_SEC / hz);
		if (cs->uncertainty_margin < 200000)
			cs->uncertainty_margin = 200000;
	} else if (!cs->uncertainty_margin) {
		cs->uncertainty_margin = 31250000;
	}
	WARN_ON_ONCE(cs->uncertainty_margin < 200000);

	cs->maxadj = (u32)((u64)cs->mult * 11 / 100);
	while (freq && (((u64)cs->mult + cs->maxadj > 0xffffffffULL) || cs->mult < cs->maxadj)) {
		cs->mult >>= 1;
		cs->shift--;
		cs->maxadj = (u32)((u64)cs->mult * 11 / 100);
	}
	WARN_ONCE((u64)cs->mult + cs->maxadj > 0xffffffffULL,
		  "timekeeping: Clocksource %s might overflow on 11%% adjustment\n", cs->name);

	cs->max_idle_ns = clocks_calc_max_nsecs(cs->mult, cs->shift, cs->maxadj, cs->mask,
						&cs->max_cycles);
	pr_info("clocksource: %s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n",
		cs->name, (unsigned long long)cs->mask, (unsigned long long)cs->max_cycles,
		(long long)cs->max_idle_ns);
}

int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq)
{
	if (WARN_ON_ONCE((unsigned int)cs->id >= CSID_MAX))
		cs->id = CSID_GENERIC;
	if ((unsigned int)cs->vdso_clock_mode >= VDSO_CLOCKMODE_MAX) {
		pr_warn("clocksource: clocksource %s registered with invalid VDSO mode %d. Disabling VDSO support.\n",
			cs->name, (int)cs->vdso_clock_mode);
		cs->vdso_clock_mode = VDSO_CLOCKMODE_NONE;
	}

	__clocksource_update_freq_scale(cs, scale, freq);

	mutex_lock(&clocksource_mutex);
	clocksource_enqueue(cs);
	// No watchdog: a continuous counter is always good for one-shot mode.
	if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS)
		cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
	clocksource_select();
	if (cs->flags & CLOCK_SOURCE_SUSPEND_NONSTOP) {
		if (cs->suspend || cs->resume)
			pr_warn("clocksource: Nonstop clocksource %s should not supply suspend/resume interfaces\n",
				cs->name);
		if (!suspend_clocksource || cs->rating > suspend_clocksource->rating)
			suspend_clocksource = cs;
	}
	mutex_unlock(&clocksource_mutex);
	return 0;
}

int clocksource_unregister(clocksource *cs)
{
	int ret = 0;
	mutex_lock(&clocksource_mutex);
	if (!list_empty(&cs->list) && cs->list.next)
		ret = clocksource_unbind(cs);
	mutex_unlock(&clocksource_mutex);
	return ret;
}

void clocksource_change_rating(clocksource *cs, int rating)
{
	mutex_lock(&clocksource_mutex);
	list_del(&cs->list);
	cs->rating = rating;
	clocksource_enqueue(cs);
	clocksource_select();
	clocksource_suspend_select(false);
	mutex_unlock(&clocksource_mutex);
}

void clocksource_mark_unstable(clocksource *) {}
void clocksource_touch_watchdog() {}

void clocksource_suspend()
{
	clocksource *cs;
	list_for_each_entry_reverse(cs, &clocksource_list, list) {
		if (cs->suspend)
			cs->suspend(cs);
	}
}

void clocksource_resume()
{
	clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (cs->resume)
			cs->resume(cs);
	}
}

ssize_t sysfs_get_uname(const char *buf, char *dst, size_t cnt)
{
	size_t ret = cnt;
	if (!cnt || cnt >= CS_NAME_LEN)
		return -EINVAL;
	if (buf[cnt - 1] == '\n')
		cnt--;
	if (cnt > 0)
		__builtin_memcpy(dst, buf, cnt);
	dst[cnt] = 0;
	return (ssize_t)ret;
}

void clocksource_set_override(const char *name)
{
	mutex_lock(&clocksource_mutex);
	strscpy(override_name, name, CS_NAME_LEN);
	mutex_unlock(&clocksource_mutex);
}

const char *clocksource_current_name()
{
	return curr_clocksource ? curr_clocksource->name : "";
}

// Once booting is finished (fs level), the best counter replaces jiffies.
extern "C" int clocksource_done_booting()
{
	mutex_lock(&clocksource_mutex);
	curr_clocksource = clocksource_default_clock();
	finished_booting = true;
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return 0;
}
fs_initcall(clocksource_done_booting);

// "clocksource=" and its deprecated spelling "clock=".
__init int boot_override_clocksource(char *str)
{
	mutex_lock(&clocksource_mutex);
	if (str)
		strscpy(override_name, str, CS_NAME_LEN);
	mutex_unlock(&clocksource_mutex);
	return 1;
}
__setup("clocksource=", boot_override_clocksource);

__init int boot_override_clock(char *str)
{
	if (!strcmp(str, "pmtmr")) {
		pr_warn("clocksource: clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return boot_override_clocksource((char *)"acpi_pm");
	}
	pr_warn("clocksource: clock= boot option is deprecated - use clocksource=xyz\n");
	return boot_override_clocksource(str);
}
__setup("clock=", boot_override_clock);

} // namespace zorka
