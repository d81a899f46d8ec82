// The kernel log.
//
// Least form until the early-boot issue brings the log ring and consoles:
// printk formats the message and writes it straight to the early console.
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

asmlinkage int vprintk(const char *fmt, va_list args) __printf(1, 0);
asmlinkage int printk(const char *fmt, ...) __printf(1, 2);

// Where the formatted text goes: the early console in the kernel, the
// captured log in host tests.
void printk_emit(const char *text, size_t len);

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
