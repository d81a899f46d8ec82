// The kernel log: printk stores each message as a record of the log ring
// (kernel/printk) and prints pending records to the consoles.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

#define KERN_SOH	"\001"
#define KERN_SOH_ASCII	'\001'
#define KERN_EMERG	KERN_SOH "0"
#define KERN_ALERT	KERN_SOH "1"
#define KERN_CRIT	KERN_SOH "2"
#define KERN_ERR	KERN_SOH "3"
#define KERN_WARNING	KERN_SOH "4"
#define KERN_NOTICE	KERN_SOH "5"
#define KERN_INFO	KERN_SOH "6"
#define KERN_DEBUG	KERN_SOH "7"
#define KERN_DEFAULT	""
#define KERN_CONT	KERN_SOH "c"

namespace zorka {

struct dev_printk_info;

constexpr int LOGLEVEL_SCHED = -2;   // from the scheduler: store, do not print
constexpr int LOGLEVEL_DEFAULT = -1; // the default message level
constexpr int LOGLEVEL_EMERG = 0;
constexpr int LOGLEVEL_ALERT = 1;
constexpr int LOGLEVEL_CRIT = 2;
constexpr int LOGLEVEL_ERR = 3;
constexpr int LOGLEVEL_WARNING = 4;
constexpr int LOGLEVEL_NOTICE = 5;
constexpr int LOGLEVEL_INFO = 6;
constexpr int LOGLEVEL_DEBUG = 7;

constexpr int CONSOLE_LOGLEVEL_SILENT = 0;
constexpr int CONSOLE_LOGLEVEL_MIN = 1;
constexpr int CONSOLE_LOGLEVEL_DEBUG = 10;
constexpr int CONSOLE_LOGLEVEL_MOTORMOUTH = 15;

// A message is at most this long (1,024 minus a prefix allowance).
constexpr unsigned int PREFIX_MAX = 48;
constexpr unsigned int LOG_LINE_MAX = 1024 - PREFIX_MAX;

// Console level, default message level, minimum and default console level.
extern int console_printk[4];
#define console_loglevel (::zorka::console_printk[0])
#define default_message_loglevel (::zorka::console_printk[1])
#define minimum_console_loglevel (::zorka::console_printk[2])
#define default_console_loglevel (::zorka::console_printk[3])

extern bool printk_time;
extern bool ignore_loglevel;
extern int suppress_printk;

// A format and its arguments as one %pV argument: printed by the same
// engine, recursively.
struct va_format {
	const char *fmt;
	va_list *va;
};

asmlinkage int vprintk(const char *fmt, va_list args) __printf(1, 0);
asmlinkage int printk(const char *fmt, ...) __printf(1, 2);
asmlinkage int vprintk_emit(int facility, int level, const dev_printk_info *dev_info,
			    const char *fmt, va_list args) __printf(4, 0);
int vprintk_store(int facility, int level, const dev_printk_info *dev_info, const char *fmt,
		  va_list args) __printf(4, 0);
int vprintk_deferred(const char *fmt, va_list args) __printf(1, 0);
int printk_deferred(const char *fmt, ...) __printf(1, 2);
void defer_console_output();
void printk_trigger_flush();
void wake_up_klogd();

void __printk_safe_enter();
void __printk_safe_exit();

void console_verbose();

char *log_buf_addr_get();
u32 log_buf_len_get();
void setup_log_buf(int early);

} // namespace zorka

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

#define pr_emerg(fmt, ...)  ::zorka::printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...)  ::zorka::printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...)   ::zorka::printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...)    ::zorka::printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...)   ::zorka::printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...) ::zorka::printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...)   ::zorka::printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...)   ::zorka::printk(KERN_CONT fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...)  do { if (0) ::zorka::printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__); } while (0)

#define printk_once(fmt, ...) ({					\
	static bool __print_once;					\
	bool __ret_print_once = !__atomic_exchange_n(&__print_once, true, __ATOMIC_RELAXED); \
	if (__ret_print_once)						\
		::zorka::printk(fmt, ##__VA_ARGS__);			\
	__ret_print_once;						\
})
#define pr_err_once(fmt, ...) printk_once(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info_once(fmt, ...) printk_once(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
