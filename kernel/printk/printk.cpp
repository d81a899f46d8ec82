// The kernel message store: printk formats a message into one record of the
// log ring, joins continuation fragments, and drives the consoles. Also the
// renderings of a record as text, the boot sizing of the log buffer and the
// log's boot options.
#define pr_fmt(fmt) "printk: " fmt

#include "internal.h"

#include <asm/irqflags.h>

#include <zorka/console.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/moduleparam.h>
#include <zorka/cmdline.h>
#include <zorka/preempt.h>
#include <zorka/sched.h>
#include <zorka/sched/clock.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/utility.h>

namespace zorka {

// ---- global state ----

constinit int console_printk[4] = {7, 4, 1, 7};
constinit bool printk_time = true;
constinit bool ignore_loglevel = false;
constinit int suppress_printk = 0;
constinit int console_msg_format = MSG_FORMAT_DEFAULT;
constinit bool keep_bootcon = false;
constinit bool console_suspend_enabled = true;
constinit bool printk_console_no_auto_verbose = false;
constinit bool always_kmsg_dump = false;
constinit u64 syslog_seq = 0;
constinit int printk_safe_count = 0;

// The kmsg device's write policy ("printk.devkmsg=").
constexpr unsigned int DEVKMSG_LOG_MASK_ON = 1;
constexpr unsigned int DEVKMSG_LOG_MASK_OFF = 2;
constexpr unsigned int DEVKMSG_LOG_MASK_LOCK = 4;
constinit unsigned int devkmsg_log = 0;

namespace {

constexpr u32 __LOG_BUF_LEN = 1U << CONFIG_LOG_BUF_SHIFT;

// The built-in ring, usable from the first instruction.
constinit prb_static_storage<CONFIG_LOG_BUF_SHIFT - PRB_AVGBITS, CONFIG_LOG_BUF_SHIFT>
	printk_rb_static_storage =
		prb_static_storage_init<CONFIG_LOG_BUF_SHIFT - PRB_AVGBITS, CONFIG_LOG_BUF_SHIFT>();
constinit printk_ringbuffer printk_rb_static = prb_static_ring(printk_rb_static_storage);

constinit char *log_buf = printk_rb_static_storage.text;
constinit u32 log_buf_len = __LOG_BUF_LEN;
constinit unsigned long new_log_buf_len = 0;

// Before per-CPU data is ready: one pair of recursion counters, nothing
// deferred.
constinit bool printk_percpu_data_ready_flag = false;
// (The one for non-maskable interrupt context comes with that context.)
constinit u8 printk_count_early = 0;
constexpr u8 PRINTK_MAX_RECURSION = 3;

u8 *printk_recursion_counter()
{
	// No NMI context exists yet: every caller is the ordinary class.
	return &printk_count_early;
}

bool printk_enter_irqsave(unsigned long *flags)
{
	local_irq_save(*flags);
	u8 *count = printk_recursion_counter();
	if (__atomic_load_n(count, __ATOMIC_RELAXED) > PRINTK_MAX_RECURSION) {
		local_irq_restore(*flags);
		return false;
	}
	__atomic_fetch_add(count, 1, __ATOMIC_RELAXED);
	return true;
}

void printk_exit_irqrestore(unsigned long flags)
{
	__atomic_fetch_sub(printk_recursion_counter(), 1, __ATOMIC_RELAXED);
	local_irq_restore(flags);
}

// The writer of a record: the process id, or 0x80000000 + CPU from
// interrupt context.
u32 printk_caller_id()
{
#ifdef ZORKA_HOST
	return 0;
#else
	// Serving a soft interrupt (not merely having them disabled) counts too.
	if (preempt_count() & (NMI_MASK | HARDIRQ_MASK | 0x100))
		return 0x80000000 + raw_smp_processor_id();
	return (u32)current->pid;
#endif
}

char printk_get_level(const char *buffer)
{
	if (buffer[0] == KERN_SOH_ASCII && buffer[1]) {
		switch (buffer[1]) {
		case '0' ... '7':
		case 'c':
			return buffer[1];
		}
	}
	return 0;
}

u16 printk_sprint(char *text, u16 size, int facility, u8 *flags, const char *fmt, va_list args)
{
	u16 text_len = (u16)vscnprintf(text, size, fmt, args);

	// The final newline is a flag, not text.
	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		*flags |= LOG_NEWLINE;
	}
	// Kernel messages lose their prefix pairs.
	if (facility == 0) {
		u16 prefix_len = printk_parse_prefix(text, nullptr, nullptr);
		if (prefix_len) {
			text_len -= prefix_len;
			memmove(text, text + prefix_len, text_len);
		}
	}
	return text_len;
}

const char trunc_msg[] = "<truncated>";

void truncate_msg(u16 *text_len, u16 *trunc_msg_len)
{
	*trunc_msg_len = sizeof(trunc_msg) - 1;
	// At most a quarter of the buffer for one message.
	if (*text_len > log_buf_len / 4)
		*text_len = (u16)(log_buf_len / 4);
	if (*text_len > 10)
		*text_len -= *trunc_msg_len;
	else
		*trunc_msg_len = 0;
}

size_t print_syslog(unsigned int level, char *buf)
{
	return (size_t)sprintf(buf, "<%u>", level);
}

size_t print_time(u64 ts, char *buf)
{
	unsigned long rem_nsec = (unsigned long)(ts % 1000000000ULL);
	return (size_t)sprintf(buf, "[%5lu.%06lu]", (unsigned long)(ts / 1000000000ULL),
			       rem_nsec / 1000);
}

size_t print_caller(u32 id, char *buf)
{
	char caller[12];
	snprintf(caller, sizeof(caller), "%c%u", id & 0x80000000 ? 'C' : 'T', id & ~0x80000000);
	return (size_t)sprintf(buf, "[%6s]", caller);
}

void append_char(char **pp, char *e, char c)
{
	if (*pp < e)
		*(*pp)++ = c;
}

size_t msg_add_ext_text(char *buf, size_t size, const char *text, size_t text_len, char endc)
{
	char *p = buf, *e = buf + size;
	for (size_t i = 0; i < text_len; i++) {
		unsigned char c = (unsigned char)text[i];
		if (c < ' ' || c >= 127 || c == '\\')
			p += scnprintf(p, (size_t)(e - p), "\\x%02x", c);
		else
			append_char(&p, e, (char)c);
	}
	append_char(&p, e, endc);
	return (size_t)(p - buf);
}

size_t msg_add_dict_text(char *buf, size_t size, const char *key, const char *val)
{
	size_t val_len = strlen(val);
	if (!val_len)
		return 0;
	size_t len = msg_add_ext_text(buf, size, "", 0, ' ');
	len += msg_add_ext_text(buf + len, size - len, key, strlen(key), '=');
	len += msg_add_ext_text(buf + len, size - len, val, val_len, '\n');
	return len;
}

int log_buf_len_update(u64 size)
{
	if (size > (u64)1 << 31) {
		size = (u64)1 << 31;
		pr_warn("log_buf over 2G is not supported.\n");
	}
	if (size) {
		u64 p = 1;
		while (p < size)
			p <<= 1;
		size = p;
	}
	if (size > log_buf_len)
		new_log_buf_len = (unsigned long)size;
	return 0;
}

// Copies one record into the new ring; returns the text bytes copied.
unsigned int add_to_rb(printk_ringbuffer *rb, printk_record *r)
{
	prb_reserved_entry e;
	printk_record dest_r;
	prb_rec_init_wr(&dest_r, r->info->text_len);
	if (!prb_reserve(&e, rb, &dest_r))
		return 0;
	memcpy(dest_r.text_buf, r->text_buf, r->info->text_len);
	dest_r.info->text_len = r->info->text_len;
	dest_r.info->facility = r->info->facility;
	dest_r.info->level = r->info->level;
	dest_r.info->flags = r->info->flags;
	dest_r.info->ts_nsec = r->info->ts_nsec;
	dest_r.info->caller_id = r->info->caller_id;
	memcpy(&dest_r.info->dev_info, &r->info->dev_info, sizeof(dest_r.info->dev_info));
	prb_final_commit(&e);
	return prb_record_text_space(&e);
}

// Scratch record for copying into a new ring (start-up only, one CPU).
char setup_text_buf[LOG_LINE_MAX];

} // namespace

constinit printk_ringbuffer *log_ring = &printk_rb_static;

// ---- renderings ----

u16 printk_parse_prefix(const char *text, int *level, u8 *flags)
{
	u16 prefix_len = 0;
	while (*text) {
		char kern_level = printk_get_level(text);
		if (!kern_level)
			break;
		switch (kern_level) {
		case '0' ... '7':
			if (level && *level == LOGLEVEL_DEFAULT)
				*level = kern_level - '0';
			break;
		case 'c':
			if (flags)
				*flags |= LOG_CONT;
			break;
		}
		prefix_len += 2;
		text += 2;
	}
	return prefix_len;
}

size_t info_print_prefix(const printk_info *info, bool syslog, bool time, char *buf)
{
	size_t len = 0;
	if (syslog)
		len = print_syslog((unsigned int)(info->facility << 3) | info->level, buf);
	if (time)
		len += print_time(info->ts_nsec, buf + len);
	len += print_caller(info->caller_id, buf + len);
	buf[len++] = ' ';
	buf[len] = '\0';
	return len;
}

// Renders the record in place: every line gets the prefix and a newline.
// Where the buffer runs out the line there is shortened (or dropped if not
// even one character of it fits) and the lines after it are dropped.
size_t record_print_text(printk_record *r, bool syslog, bool time)
{
	size_t text_len = r->info->text_len;
	size_t buf_size = r->text_buf_size;
	char *text = r->text_buf;
	char prefix[PREFIX_MAX];
	bool truncated = false;
	size_t len = 0;

	if (text_len > buf_size)
		text_len = buf_size;

	size_t prefix_len = info_print_prefix(r->info, syslog, time, prefix);

	// text: the current line; text_len: unprocessed bytes from there;
	// len: bytes prepared at the start of the buffer.
	for (;;) {
		char *next = (char *)memchr(text, '\n', text_len);
		size_t line_len = next ? (size_t)(next - text) : text_len;
		if (!next && truncated && !text_len)
			break;

		// The prefix, the rest of the text, a newline and the terminator.
		if (len + prefix_len + text_len + 1 + 1 > buf_size) {
			if (len + prefix_len + 1 + 1 + 1 > buf_size)
				break;
			text_len = buf_size - len - prefix_len - 1 - 1;
			truncated = true;
			if (line_len > text_len)
				line_len = text_len;
		}

		memmove(text + prefix_len, text, text_len);
		memcpy(text, prefix, prefix_len);
		len += prefix_len + line_len + 1;
		if (text_len == line_len) {
			// The last line: its newline was dropped at store time.
			text[prefix_len + line_len] = '\n';
			break;
		}
		// A text that ended in "\n\n" leaves zero bytes here: an empty
		// line with its own prefix follows.
		text += prefix_len + line_len + 1;
		text_len -= line_len + 1;
	}

	if (buf_size > 0)
		r->text_buf[len] = '\0';
	return len;
}

size_t info_print_ext_header(char *buf, size_t size, const printk_info *info)
{
	u64 ts_usec = info->ts_nsec / 1000;
	char caller[20];
	snprintf(caller, sizeof(caller), ",caller=%c%u", info->caller_id & 0x80000000 ? 'C' : 'T',
		 info->caller_id & ~0x80000000);
	return (size_t)scnprintf(buf, size, "%u,%llu,%llu,%c%s;",
				 (unsigned int)(info->facility << 3) | info->level,
				 (unsigned long long)info->seq, (unsigned long long)ts_usec,
				 info->flags & LOG_CONT ? 'c' : '-', caller);
}

size_t msg_print_ext_body(char *buf, size_t size, const char *text, size_t text_len,
			  const dev_printk_info *dev_info)
{
	size_t len = msg_add_ext_text(buf, size, text, text_len, '\n');
	if (dev_info) {
		len += msg_add_dict_text(buf + len, size - len, "SUBSYSTEM", dev_info->subsystem);
		len += msg_add_dict_text(buf + len, size - len, "DEVICE", dev_info->device);
	}
	return len;
}

// ---- storing ----

int vprintk_store(int facility, int level, const dev_printk_info *dev_info, const char *fmt,
		  va_list args)
{
	prb_reserved_entry e;
	printk_record r;
	u16 trunc_msg_len = 0;
	char prefix_buf[8];
	u8 flags = 0;
	u16 text_len;
	unsigned long irqflags;
	va_list args2;
	int ret = 0;

	// Taken first, so that the time stamp is the message's own.
	u64 ts_nsec = local_clock();
	u32 caller_id = printk_caller_id();

	if (!printk_enter_irqsave(&irqflags))
		return 0;

	// Learn the length without formatting into the ring yet.
	va_copy(args2, args);
	u16 reserve_size = (u16)(vsnprintf(prefix_buf, sizeof(prefix_buf), fmt, args2) + 1);
	va_end(args2);
	if (reserve_size > LOG_LINE_MAX)
		reserve_size = LOG_LINE_MAX;

	if (facility == 0)
		printk_parse_prefix(prefix_buf, &level, &flags);
	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;
	if (dev_info)
		flags |= LOG_NEWLINE;

	if (flags & LOG_CONT) {
		prb_rec_init_wr(&r, reserve_size);
		if (prb_reserve_in_last(&e, log_ring, &r, caller_id, LOG_LINE_MAX)) {
			va_copy(args2, args);
			text_len = printk_sprint(&r.text_buf[r.info->text_len], reserve_size, facility,
						 &flags, fmt, args2);
			va_end(args2);
			r.info->text_len += text_len;
			if (flags & LOG_NEWLINE) {
				r.info->flags |= LOG_NEWLINE;
				prb_final_commit(&e);
			} else {
				prb_commit(&e);
			}
			ret = text_len;
			goto out;
		}
	}

	// A new record, truncated if the ring cannot take the whole message.
	prb_rec_init_wr(&r, reserve_size);
	if (!prb_reserve(&e, log_ring, &r)) {
		truncate_msg(&reserve_size, &trunc_msg_len);
		prb_rec_init_wr(&r, reserve_size + trunc_msg_len);
		if (!prb_reserve(&e, log_ring, &r))
			goto out;
	}

	va_copy(args2, args);
	text_len = printk_sprint(&r.text_buf[0], reserve_size, facility, &flags, fmt, args2);
	va_end(args2);
	if (trunc_msg_len) {
		memcpy(&r.text_buf[text_len], trunc_msg, trunc_msg_len);
		text_len += trunc_msg_len;
	}
	r.info->text_len = text_len;
	r.info->facility = (u8)facility;
	r.info->level = level & 7;
	r.info->flags = flags & 0x1f;
	r.info->ts_nsec = ts_nsec;
	r.info->caller_id = caller_id;
	if (dev_info)
		memcpy(&r.info->dev_info, dev_info, sizeof(r.info->dev_info));

	// Without a newline the record stays open for the caller's continuation.
	if (!(flags & LOG_NEWLINE))
		prb_commit(&e);
	else
		prb_final_commit(&e);
	ret = text_len;
out:
	printk_exit_irqrestore(irqflags);
	return ret;
}

int vprintk_emit(int facility, int level, const dev_printk_info *dev_info, const char *fmt,
		 va_list args)
{
	bool in_sched = false;

	if (unlikely(suppress_printk))
		return 0;
	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		in_sched = true;
	}
	// The print delay needs a delay service, which does not exist yet.

	int printed_len = vprintk_store(facility, level, dev_info, fmt, args);

	// Whoever gets the console lock prints every pending record.
	if (!in_sched && console_trylock_spinning())
		console_unlock();

	wake_up_klogd();
	return printed_len;
}

int vprintk(const char *fmt, va_list args)
{
	// Inside a printk-safe section the console path may hold our locks:
	// store only.
	if (__atomic_load_n(&printk_safe_count, __ATOMIC_RELAXED)) {
		int len = vprintk_store(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
		defer_console_output();
		return len;
	}
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
}

int printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}

int vprintk_deferred(const char *fmt, va_list args)
{
	int r = vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, args);
	defer_console_output();
	return r;
}

int printk_deferred(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk_deferred(fmt, args);
	va_end(args);
	return r;
}

// Deferred console output and reader wake-ups need per-CPU interrupt work;
// before per-CPU data is ready both do nothing, and per-CPU data is not set
// up yet in this kernel.
void defer_console_output()
{
	if (!__atomic_load_n(&printk_percpu_data_ready_flag, __ATOMIC_ACQUIRE))
		return;
}

void printk_trigger_flush()
{
	defer_console_output();
}

void wake_up_klogd()
{
	if (!__atomic_load_n(&printk_percpu_data_ready_flag, __ATOMIC_ACQUIRE))
		return;
}

void __printk_safe_enter()
{
	__atomic_fetch_add(&printk_safe_count, 1, __ATOMIC_RELAXED);
}

void __printk_safe_exit()
{
	__atomic_fetch_sub(&printk_safe_count, 1, __ATOMIC_RELAXED);
}

void console_verbose()
{
	if (console_loglevel && !printk_console_no_auto_verbose)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

// ---- the log buffer ----

char *log_buf_addr_get()
{
	return log_buf;
}

u32 log_buf_len_get()
{
	return log_buf_len;
}

void setup_log_buf(int early)
{
	if (!early)
		__atomic_store_n(&printk_percpu_data_ready_flag, true, __ATOMIC_RELEASE);

	// Only once: the log already left the built-in buffer.
	if (log_buf != printk_rb_static_storage.text)
		return;
	// The per-CPU contribution comes with the CPU masks: only an explicit
	// request is served for now.
	if (!new_log_buf_len)
		return;

	unsigned long new_descs_count = new_log_buf_len >> PRB_AVGBITS;
	if (new_descs_count == 0) {
		pr_err("new_log_buf_len: %lu too small\n", new_log_buf_len);
		return;
	}

	// Boot memory comes from kmalloc until the boot allocator exists.
	char *new_log_buf = (char *)kmalloc(new_log_buf_len, GFP_KERNEL);
	if (!new_log_buf) {
		pr_err("log_buf_len: %lu text bytes not available\n", new_log_buf_len);
		return;
	}
	size_t new_descs_size = new_descs_count * sizeof(prb_desc);
	auto *new_descs = (prb_desc *)kmalloc(new_descs_size, GFP_KERNEL);
	if (!new_descs) {
		pr_err("log_buf_len: %zu desc bytes not available\n", new_descs_size);
		kfree(new_log_buf);
		return;
	}
	size_t new_infos_size = new_descs_count * sizeof(printk_info);
	auto *new_infos = (printk_info *)kmalloc(new_infos_size, GFP_KERNEL);
	if (!new_infos) {
		pr_err("log_buf_len: %zu info bytes not available\n", new_infos_size);
		kfree(new_descs);
		kfree(new_log_buf);
		return;
	}

	static printk_ringbuffer printk_rb_dynamic;
	static printk_info info;
	printk_record r;
	prb_rec_init_rd(&r, &info, setup_text_buf, sizeof(setup_text_buf));

	prb_init(&printk_rb_dynamic, new_log_buf, (unsigned int)__builtin_ctzl(new_log_buf_len),
		 new_descs, (unsigned int)__builtin_ctzl(new_descs_count), new_infos);

	unsigned long flags;
	local_irq_save(flags);
	log_buf_len = (u32)new_log_buf_len;
	log_buf = new_log_buf;
	new_log_buf_len = 0;

	unsigned int free = __LOG_BUF_LEN;
	u64 seq;
	prb_for_each_record(0, &printk_rb_static, seq, &r) {
		unsigned int text_size = add_to_rb(&printk_rb_dynamic, &r);
		free = text_size > free ? 0 : free - text_size;
	}
	log_ring = &printk_rb_dynamic;
	local_irq_restore(flags);

	// Records that arrived while interrupts were on again.
	prb_for_each_record(seq, &printk_rb_static, seq, &r) {
		unsigned int text_size = add_to_rb(&printk_rb_dynamic, &r);
		free = text_size > free ? 0 : free - text_size;
	}

	if (seq != prb_next_seq(&printk_rb_static))
		pr_err("dropped %llu messages\n",
		       (unsigned long long)(prb_next_seq(&printk_rb_static) - seq));

	pr_info("log_buf_len: %u bytes\n", log_buf_len);
	pr_info("early log buf free: %u(%u%%)\n", free, (free * 100) / __LOG_BUF_LEN);
}

// ---- boot options ----

namespace {

__init int log_buf_len_setup(char *str)
{
	if (!str)
		return -EINVAL;
	u64 size = memparse(str, &str);
	return log_buf_len_update(size);
}
early_param("log_buf_len", log_buf_len_setup);

__init int keep_bootcon_setup(char *str)
{
	keep_bootcon = true;
	pr_info("debug: skip boot console de-registration.\n");
	return 0;
}
early_param("keep_bootcon", keep_bootcon_setup);

__init int ignore_loglevel_setup(char *str)
{
	ignore_loglevel = true;
	pr_info("debug: ignoring loglevel setting.\n");
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup);

__init int control_devkmsg(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strncmp(str, "on", 2))
		devkmsg_log = DEVKMSG_LOG_MASK_ON;
	else if (!strncmp(str, "off", 3))
		devkmsg_log = DEVKMSG_LOG_MASK_OFF;
	else if (!strncmp(str, "ratelimit", 9))
		devkmsg_log = 0;
	else {
		pr_warn("printk.devkmsg: bad option string '%s'\n", str);
		return 1;
	}
	// The boot option wins over the sysctl.
	devkmsg_log |= DEVKMSG_LOG_MASK_LOCK;
	return 1;
}
__setup("printk.devkmsg=", control_devkmsg);

__init int console_suspend_disable(char *str)
{
	console_suspend_enabled = false;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable);

__init int console_msg_format_setup(char *str)
{
	if (!strcmp(str, "syslog"))
		console_msg_format = MSG_FORMAT_SYSLOG;
	if (!strcmp(str, "default"))
		console_msg_format = MSG_FORMAT_DEFAULT;
	return 1;
}
__setup("console_msg_format=", console_msg_format_setup);

} // namespace

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "printk."
module_param_named(time, printk_time, bool, 0644);
module_param(ignore_loglevel, bool, 0644);
module_param_named(console_suspend, console_suspend_enabled, bool, 0644);
module_param_named(console_no_auto_verbose, printk_console_no_auto_verbose, bool, 0644);
module_param(always_kmsg_dump, bool, 0644);

} // namespace zorka
