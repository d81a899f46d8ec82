// Consoles: the output drivers the kernel log is printed to, and the
// console lock that serialises printing and changes of the console list.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

struct tty_driver;

enum cons_flags : short {
	CON_PRINTBUFFER = 1, // replay the whole log when registered
	CON_CONSDEV = 2,     // the preferred console device (the list head)
	CON_ENABLED = 4,
	CON_BOOT = 8,        // a boot console, retired by the first real one
	CON_ANYTIME = 16,    // may print on a CPU that is not online
	CON_BRL = 32,        // braille: never receives log text
	CON_EXTENDED = 64,   // receives the extended rendering
};

struct console {
	char name[16];
	void (*write)(console *co, const char *text, unsigned int len);
	int (*read)(console *co, char *buf, unsigned int len);
	tty_driver *(*device)(console *co, int *index);
	void (*unblank)();
	int (*setup)(console *co, char *options);
	int (*exit)(console *co);
	int (*match)(console *co, char *name, int idx, char *options);
	short flags;
	short index;
	int cflag;
	unsigned int ispeed;
	unsigned int ospeed;
	void *data;
	console *next;
};

// Preferred consoles named by "console=" or by the platform.
constexpr int MAX_CMDLINECONSOLES = 8;

struct console_cmdline {
	char name[16];
	int index;
	bool user_specified;
	char *options;
};

enum con_flush_mode {
	CONSOLE_FLUSH_PENDING = 0,
	CONSOLE_REPLAY_ALL = 1,
};

void register_console(console *newcon);
int unregister_console(console *con);
int add_preferred_console(const char *name, int idx, char *options);

void console_lock();
int console_trylock();
int console_trylock_spinning();
void console_unlock();
int is_console_locked();
void console_conditional_schedule();
void console_stop(console *con);
void console_start(console *con);
tty_driver *console_device(int *index);
void console_unblank();
void suspend_console();
void resume_console();
void console_flush_on_panic(con_flush_mode mode);
void console_init();

// The list of registered consoles (head first) and the preferred table.
extern console *console_drivers;
extern console_cmdline console_cmdline_table[MAX_CMDLINECONSOLES];

// Same as console_lock/console_unlock, for a scope.
class [[nodiscard]] console_guard {
public:
	console_guard() { console_lock(); }
	~console_guard() { console_unlock(); }
	console_guard(const console_guard &) = delete;
	console_guard &operator=(const console_guard &) = delete;
};

} // namespace zorka
