// State and renderings shared by the message store and the console code.
#pragma once

#include "printk_ringbuffer.h"

#include <zorka/printk.h>

namespace zorka {

// The active ring: the built-in one, or a larger one after setup_log_buf.
extern printk_ringbuffer *log_ring;

// Console line format: 0 plain, 1 with the syslog "<%u>" prefix.
constexpr int MSG_FORMAT_DEFAULT = 0;
constexpr int MSG_FORMAT_SYSLOG = 1;
extern int console_msg_format;

extern bool keep_bootcon;
extern bool console_suspend_enabled;
extern bool printk_console_no_auto_verbose;

// First record the syslog reader has not consumed (the log readers own it;
// a replaying console starts there).
extern u64 syslog_seq;

// Nesting of printk-safe sections (one CPU until per-CPU data exists).
extern int printk_safe_count;

constexpr unsigned int CONSOLE_LOG_MAX = 1024;
constexpr unsigned int CONSOLE_EXT_LOG_MAX = 8192;

size_t info_print_prefix(const printk_info *info, bool syslog, bool time, char *buf);
size_t record_print_text(printk_record *r, bool syslog, bool time);
size_t info_print_ext_header(char *buf, size_t size, const printk_info *info);
size_t msg_print_ext_body(char *buf, size_t size, const char *text, size_t text_len,
			  const dev_printk_info *dev_info);

// Splits the prefix pairs off a message: returns their length.
u16 printk_parse_prefix(const char *text, int *level, u8 *flags);

} // namespace zorka
