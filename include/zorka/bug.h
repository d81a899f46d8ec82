// Warning and bug sites: a BRK #0x800 trap plus a `bug_entry` in
// `__bug_table` naming the file, line and flags. The BRK handler asks
// `report_bug` what the site is. Host builds have no trap: they call the
// report functions directly (tests/host supplies failing versions).
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

struct pt_regs;

// Taint numbers used by warnings and oopses.
constexpr unsigned TAINT_DIE = 7;
constexpr unsigned TAINT_WARN = 9;

constexpr u16 BUGFLAG_WARNING = 1;
constexpr u16 BUGFLAG_ONCE = 2;
constexpr u16 BUGFLAG_DONE = 4;
constexpr u16 BUGFLAG_NO_CUT_HERE = 8;
constexpr u16 BUGFLAG_TAINT(unsigned taint) { return (u16)(taint << 8); }

// Self-relative, so the table needs no relocation.
struct bug_entry {
	s32 bug_addr_disp;
	s32 file_disp;
	u16 line;
	u16 flags;
};
static_assert(sizeof(bug_entry) == 12);

enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,
	BUG_TRAP_TYPE_WARN = 1,
	BUG_TRAP_TYPE_BUG = 2,
};

inline unsigned long bug_addr(const bug_entry *bug)
{
	return (unsigned long)&bug->bug_addr_disp + bug->bug_addr_disp;
}

extern "C" {
extern bug_entry __start___bug_table[];
extern bug_entry __stop___bug_table[];
}

// Table search over [start, stop): the entry whose trap is at `bugaddr`.
bug_entry *find_bug_in(bug_entry *start, bug_entry *stop, unsigned long bugaddr);
bug_entry *find_bug(unsigned long bugaddr);
void bug_get_file_line(const bug_entry *bug, const char **file, unsigned *line);
bug_trap_type report_bug_in(bug_entry *bug, unsigned long bugaddr, pt_regs *regs);
bug_trap_type report_bug(unsigned long bugaddr, pt_regs *regs);
void generic_bug_clear_once();

__cold void __warn_printk(const char *fmt, ...) __printf(1, 2);
__cold void __warn(const char *file, int line, void *caller, unsigned taint, pt_regs *regs,
		   void *args);

#ifdef ZORKA_HOST
// Host tests: sites report through the test platform.
__cold void host_warn(const char *file, int line);
[[noreturn]] __cold void host_bug(const char *file, int line);
#endif

} // namespace zorka

#define __BUG_STR2(x) #x
#define __BUG_STR(x) __BUG_STR2(x)

#ifndef ZORKA_HOST
#define __BUG_FLAGS(flags_)							\
	__asm__ __volatile__(							\
		"1:	brk	0x800\n"					\
		"	.pushsection __bug_table, \"aw\"\n"			\
		"	.balign	4\n"						\
		"2:	.long	1b - 2b\n"					\
		"	.long	3f - .\n"					\
		"	.short	" __BUG_STR(__LINE__) ", %c0\n"			\
		"	.popsection\n"						\
		"	.pushsection .rodata.str1.1, \"aMS\", @progbits, 1\n"	\
		"3:	.string	" __BUG_STR(__FILE__) "\n"			\
		"	.popsection\n"						\
		: : "i"(flags_))
#define __WARN_FLAGS(flags_) __BUG_FLAGS(::zorka::BUGFLAG_WARNING | (flags_))
#define BUG() do { __BUG_FLAGS(0); __builtin_unreachable(); } while (0)
#else
#define __WARN_FLAGS(flags_) do {						\
	static bool __warned;						\
	if (!((flags_) & ::zorka::BUGFLAG_ONCE) || !__warned) {		\
		__warned = true;					\
		::zorka::host_warn(__FILE__, __LINE__);			\
	}								\
} while (0)
#define BUG() ::zorka::host_bug(__FILE__, __LINE__)
#endif

#define __WARN() __WARN_FLAGS(::zorka::BUGFLAG_TAINT(::zorka::TAINT_WARN))

#define WARN_ON(condition) ({						\
	bool __ret_warn_on = !!(condition);				\
	if (unlikely(__ret_warn_on))					\
		__WARN();						\
	unlikely(__ret_warn_on);					\
})

// A message first, then a trap whose report skips the cut line.
#define WARN(condition, format...) ({					\
	bool __ret_warn_on = !!(condition);				\
	if (unlikely(__ret_warn_on)) {					\
		::zorka::__warn_printk(format);				\
		__WARN_FLAGS(::zorka::BUGFLAG_NO_CUT_HERE |		\
			     ::zorka::BUGFLAG_TAINT(::zorka::TAINT_WARN));	\
	}								\
	unlikely(__ret_warn_on);					\
})

#define WARN_ON_ONCE(condition) ({					\
	bool __ret_warn_on = !!(condition);				\
	if (unlikely(__ret_warn_on))					\
		__WARN_FLAGS(::zorka::BUGFLAG_ONCE |			\
			     ::zorka::BUGFLAG_TAINT(::zorka::TAINT_WARN));	\
	unlikely(__ret_warn_on);					\
})

#define WARN_ONCE(condition, format...) ({				\
	static bool __warned;						\
	bool __ret_do_once = !!(condition);				\
	if (unlikely(__ret_do_once && !__warned)) {			\
		__warned = true;					\
		WARN(1, format);					\
	}								\
	unlikely(__ret_do_once);					\
})

#define BUG_ON(condition) do { if (unlikely(condition)) BUG(); } while (0)
