// Consoles and the console lock: the list of registered consoles, the
// preferred consoles named by "console=", and the loop that prints every
// pending record of the log to the enabled consoles.
#define pr_fmt(fmt) "printk: " fmt

#include "internal.h"

#include <asm/irqflags.h>
#include <zorka/bug.h>
#include <zorka/console.h>
#include <zorka/ctype.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/kstrtox.h>
#include <zorka/spinlock.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

constinit console *console_drivers = nullptr;
constinit console_cmdline console_cmdline_table[MAX_CMDLINECONSOLES] = {};

namespace {

// The console semaphore, first form: no task can sleep yet, so taking it
// spins. Its count is 1 when free.
constinit int console_sem_count = 1;

void console_sem_down()
{
	for (;;) {
		int c = 1;
		if (__atomic_compare_exchange_n(&console_sem_count, &c, 0, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			return;
		while (__atomic_load_n(&console_sem_count, __ATOMIC_RELAXED) == 0)
			;
	}
}

bool console_sem_trydown()
{
	int c = 1;
	return __atomic_compare_exchange_n(&console_sem_count, &c, 0, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

void console_sem_up()
{
	__atomic_store_n(&console_sem_count, 1, __ATOMIC_RELEASE);
}

constinit int console_locked = 0;
constinit int console_may_schedule = 0;
constinit int console_suspended = 0;

// Guarded by the console lock.
constinit u64 console_next_seq = 0;
constinit unsigned long console_dropped = 0;
constinit console *exclusive_console = nullptr;
constinit u64 exclusive_console_stop_seq = 0;
constinit int nr_ext_console_drivers = 0;

constinit int preferred_console = -1;
constinit bool has_preferred_console = false;
constinit bool console_set_on_cmdline = false;

char text_buf[CONSOLE_LOG_MAX];
char ext_text_buf[CONSOLE_EXT_LOG_MAX];
char dropped_text[64];

// Hands one rendered record to every console that takes it.
void call_console_drivers(const char *ext_text, size_t ext_len, const char *text, size_t len)
{
	size_t dropped_len = 0;

	if (!console_drivers)
		return;
	if (console_dropped) {
		dropped_len = (size_t)snprintf(dropped_text, sizeof(dropped_text),
					       "** %lu printk messages dropped **\n", console_dropped);
		console_dropped = 0;
	}
	for (console *con = console_drivers; con; con = con->next) {
		if (exclusive_console && con != exclusive_console)
			continue;
		if (!(con->flags & CON_ENABLED) || !con->write)
			continue;
		if (con->flags & CON_EXTENDED) {
			con->write(con, ext_text, (unsigned int)ext_len);
		} else {
			if (dropped_len)
				con->write(con, dropped_text, (unsigned int)dropped_len);
			con->write(con, text, (unsigned int)len);
		}
	}
}

// Matches a new console against the preferred table, entries of one kind.
int try_enable_preferred_console(console *newcon, bool user_specified)
{
	console_cmdline *c;
	int i, err;

	for (i = 0, c = console_cmdline_table; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (c->user_specified != user_specified)
			continue;
		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			// The default matching.
			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0 && newcon->index != c->index)
				continue;
			if (newcon->index < 0)
				newcon->index = (short)c->index;
			if (newcon->setup && (err = newcon->setup(newcon, c->options)) != 0)
				return err;
		}
		newcon->flags |= CON_ENABLED;
		if (i == preferred_console)
			newcon->flags |= CON_CONSDEV;
		return 0;
	}

	// An enabled console is welcome without a match (also when the table
	// is full), in the pass for the platform's entries.
	if ((newcon->flags & CON_ENABLED) && !user_specified)
		return 0;
	return -ENOENT;
}

int __add_preferred_console(const char *name, int idx, char *options, bool user_specified)
{
	console_cmdline *c;
	int i;

	for (i = 0, c = console_cmdline_table; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (strcmp(c->name, name) == 0 && c->index == idx) {
			if (user_specified)
				c->user_specified = true;
			preferred_console = i;
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;
	if (user_specified)
		console_set_on_cmdline = true;
	preferred_console = i;
	strscpy(c->name, name, sizeof(c->name));
	c->options = options;
	c->user_specified = user_specified;
	c->index = idx;
	return 0;
}

bool console_is_registered(const console *con)
{
	for (console *c = console_drivers; c; c = c->next)
		if (c == con)
			return true;
	return false;
}

} // namespace

// ---- the console lock ----

void console_lock()
{
	console_sem_down();
	if (console_suspended)
		return;
	console_locked = 1;
	console_may_schedule = 1;
}

int console_trylock()
{
	if (!console_sem_trydown())
		return 0;
	if (console_suspended) {
		console_sem_up();
		return 0;
	}
	console_locked = 1;
	console_may_schedule = 0;
	return 1;
}

// First form: no hand-over between printing CPUs yet (only the boot CPU
// runs kernel code); a failed trylock leaves the records to the holder,
// which looks again before it lets go.
int console_trylock_spinning()
{
	return console_trylock();
}

int is_console_locked()
{
	return console_locked;
}

void console_conditional_schedule()
{
	// Nothing to give the CPU to until the scheduler exists.
}

void console_unlock()
{
	static char *ext_text = ext_text_buf;
	static printk_info info;
	printk_record r;
	bool retry;

	if (console_suspended) {
		console_sem_up();
		return;
	}

	prb_rec_init_rd(&r, &info, text_buf, sizeof(text_buf));
	console_may_schedule = 0;

again:
	for (;;) {
		size_t ext_len = 0;
		size_t len;
		unsigned long flags;

		if (!prb_read_valid(log_ring, console_next_seq, &r))
			break;
		if (console_next_seq != r.info->seq) {
			console_dropped += (unsigned long)(r.info->seq - console_next_seq);
			console_next_seq = r.info->seq;
		}
		if (r.info->level >= console_loglevel && !ignore_loglevel) {
			console_next_seq++;
			continue;
		}
		// The replay to a new console ends where the others stood.
		if (exclusive_console && console_next_seq >= exclusive_console_stop_seq)
			exclusive_console = nullptr;

		if (nr_ext_console_drivers) {
			ext_len = info_print_ext_header(ext_text, CONSOLE_EXT_LOG_MAX, r.info);
			ext_len += msg_print_ext_body(ext_text + ext_len, CONSOLE_EXT_LOG_MAX - ext_len,
						      r.text_buf, r.info->text_len, &r.info->dev_info);
		}
		len = record_print_text(&r, console_msg_format & MSG_FORMAT_SYSLOG, printk_time);
		console_next_seq++;

		local_irq_save(flags);
		__printk_safe_enter();
		call_console_drivers(ext_text, ext_len, text_buf, len);
		__printk_safe_exit();
		local_irq_restore(flags);
	}

	console_locked = 0;
	console_sem_up();

	// A record may have arrived after the loop ended while its writer's
	// trylock failed: look once more.
	retry = prb_read_valid(log_ring, console_next_seq, nullptr);
	if (retry && console_trylock())
		goto again;
}

void console_stop(console *con)
{
	console_lock();
	con->flags &= ~CON_ENABLED;
	console_unlock();
}

void console_start(console *con)
{
	console_lock();
	con->flags |= CON_ENABLED;
	console_unlock();
}

tty_driver *console_device(int *index)
{
	tty_driver *driver = nullptr;
	console_lock();
	for (console *c = console_drivers; c; c = c->next) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	console_unlock();
	return driver;
}

void console_unblank()
{
	console_lock();
	console_locked = 1;
	console_may_schedule = 0;
	for (console *c = console_drivers; c; c = c->next)
		if ((c->flags & CON_ENABLED) && c->unblank)
			c->unblank();
	console_unlock();
}

void suspend_console()
{
	if (!console_suspend_enabled)
		return;
	pr_info("Suspending console(s) (use no_console_suspend to debug)\n");
	console_lock();
	console_suspended = 1;
	console_sem_up();
}

void resume_console()
{
	if (!console_suspend_enabled)
		return;
	console_sem_down();
	console_suspended = 0;
	console_unlock();
}

void console_flush_on_panic(con_flush_mode mode)
{
	// The panicking CPU prints whoever holds the lock.
	console_trylock();
	console_may_schedule = 0;
	if (mode == CONSOLE_REPLAY_ALL)
		console_next_seq = prb_first_valid_seq(log_ring);
	console_unlock();
}

// ---- registration ----

int add_preferred_console(const char *name, int idx, char *options)
{
	return __add_preferred_console(name, idx, options, false);
}

void register_console(console *newcon)
{
	console *bcon = nullptr;
	int err;

	if (console_is_registered(newcon)) {
		WARN(1, "console '%s%d' already registered\n", newcon->name, newcon->index);
		return;
	}

	if (console_drivers) {
		for (console *con = console_drivers; con; con = con->next) {
			if (!(con->flags & CON_BOOT) && (newcon->flags & CON_BOOT)) {
				pr_info("Too late to register bootconsole %s%d\n", newcon->name,
					newcon->index);
				return;
			}
		}
	}

	if (console_drivers && console_drivers->flags & CON_BOOT)
		bcon = console_drivers;

	if (!has_preferred_console || bcon || !console_drivers)
		has_preferred_console = preferred_console >= 0;

	// Without a preferred console the first one to come is taken.
	if (!has_preferred_console) {
		if (newcon->index < 0)
			newcon->index = 0;
		if (newcon->setup == nullptr || newcon->setup(newcon, nullptr) == 0) {
			newcon->flags |= CON_ENABLED;
			if (newcon->device) {
				newcon->flags |= CON_CONSDEV;
				has_preferred_console = true;
			}
		}
	}

	// First the consoles the user named, then the platform's.
	err = try_enable_preferred_console(newcon, true);
	if (err == -ENOENT)
		err = try_enable_preferred_console(newcon, false);

	if (err || newcon->flags & CON_BRL)
		return;

	// A boot console already showed the log to the real console's user.
	if (bcon && ((newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV))
		newcon->flags &= ~CON_PRINTBUFFER;

	console_lock();
	if ((newcon->flags & CON_CONSDEV) || console_drivers == nullptr) {
		newcon->next = console_drivers;
		console_drivers = newcon;
		if (newcon->next)
			newcon->next->flags &= ~CON_CONSDEV;
		// The head is always the console device.
		newcon->flags |= CON_CONSDEV;
	} else {
		newcon->next = console_drivers->next;
		console_drivers->next = newcon;
	}

	if (newcon->flags & CON_EXTENDED)
		nr_ext_console_drivers++;

	if (newcon->flags & CON_PRINTBUFFER) {
		// Only the new console receives the replay.
		exclusive_console = newcon;
		exclusive_console_stop_seq = console_next_seq;
		console_next_seq = syslog_seq;
	}
	console_unlock();

	// The terminal layer's "active" attribute is notified here once it exists.
	pr_info("%sconsole [%s%d] enabled\n", (newcon->flags & CON_BOOT) ? "boot" : "",
		newcon->name, newcon->index);

	if (bcon && ((newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV) && !keep_bootcon) {
		for (console *con = console_drivers; con;) {
			console *next = con->next;
			if (con->flags & CON_BOOT)
				unregister_console(con);
			con = next;
		}
	}
}

int unregister_console(console *con)
{
	int res;

	pr_info("%sconsole [%s%d] disabled\n", (con->flags & CON_BOOT) ? "boot" : "", con->name,
		con->index);

	res = -ENODEV;
	console_lock();
	if (console_drivers == con) {
		console_drivers = con->next;
		res = 0;
	} else {
		for (console *a = console_drivers; a; a = a->next) {
			if (a->next == con) {
				a->next = con->next;
				res = 0;
				break;
			}
		}
	}
	if (res) {
		con->flags &= ~CON_ENABLED;
		console_unlock();
		return res;
	}

	if (con->flags & CON_EXTENDED)
		nr_ext_console_drivers--;
	// The new head becomes the console device.
	if (console_drivers != nullptr && con->flags & CON_CONSDEV)
		console_drivers->flags |= CON_CONSDEV;
	con->flags &= ~CON_ENABLED;
	con->next = nullptr;
	console_unlock();

	if (con->exit)
		return con->exit(con);
	return 0;
}

// ---- start-up ----

#ifndef ZORKA_HOST
void console_init()
{
	// The default line discipline registers here once the terminal layer
	// exists; then each console driver's entry, in table order.
	for (initcall_entry_t *ce = __con_initcall_start; ce < __con_initcall_end; ce++)
		initcall_from_entry(ce)();
}
#endif

namespace {

// "console=": a preferred console named by the user.
__init int console_setup(char *str)
{
	char buf[20];
	char *s, *options;
	int idx;

	if (str[0] == 0 || strcmp(str, "null") == 0) {
		__add_preferred_console("ttynull", 0, nullptr, true);
		return 1;
	}

	// A bare number is a serial port.
	if (str[0] >= '0' && str[0] <= '9') {
		strcpy(buf, "ttyS");
		strscpy(buf + 4, str, sizeof(buf) - 5);
	} else {
		strscpy(buf, str, sizeof(buf) - 1);
	}
	buf[sizeof(buf) - 1] = 0;
	options = strchr(str, ',');
	if (options)
		*(options++) = 0;
	for (s = buf; *s; s++)
		if (isdigit(*s) || *s == ',')
			break;
	idx = 0;
	if (*s)
		idx = (int)simple_strtoul(s, nullptr, 10);
	*s = 0;

	__add_preferred_console(buf, idx, options, true);
	return 1;
}
__setup("console=", console_setup);

} // namespace

#ifndef ZORKA_HOST
extern "C" char __init_begin[], __init_end[];

namespace {

bool in_init_memory(const void *p)
{
	return (const char *)p >= __init_begin && (const char *)p < __init_end;
}

} // namespace

} // namespace zorka

// Boot consoles whose code or data go away with the start-up memory must
// not outlive it.
extern "C" __init int printk_late_init()
{
	using namespace zorka;
	for (console *con = console_drivers; con;) {
		console *next = con->next;
		if ((con->flags & CON_BOOT) &&
		    (in_init_memory(con) || in_init_memory((char *)con + sizeof(*con) - 1) ||
		     in_init_memory((void *)con->write) || in_init_memory((void *)con->read) ||
		     in_init_memory((void *)con->device) || in_init_memory((void *)con->unblank) ||
		     in_init_memory(con->data))) {
			pr_warn("bootconsole [%s%d] uses init memory and must be disabled even before the real one is ready\n",
				con->name, con->index);
			unregister_console(con);
		}
		con = next;
	}
	return 0;
}
late_initcall(printk_late_init);
#else
} // namespace zorka
#endif
