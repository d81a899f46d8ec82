/* Real-time clock values as user programs see them. */
#ifndef _UAPI_ZORKA_RTC_H
#define _UAPI_ZORKA_RTC_H

/* Broken-down time: years since 1900, months 0-11. */
struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;
	int tm_year;
	int tm_wday;
	int tm_yday;
	int tm_isdst;
};

#ifdef __cplusplus
static_assert(sizeof(struct rtc_time) == 36, "rtc_time");
#endif

#endif
