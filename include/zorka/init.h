// Start-up registration through linker sections.
//
// Each initcall is a 32-bit offset from its own table entry to the function,
// so the tables need no relocations. The linker script collects each level's
// entries, in link order, between __initcallN_start and the next level.
#pragma once

#include <zorka/compiler.h>

namespace zorka {

using initcall_t = int (*)();
using initcall_entry_t = int;

inline initcall_t initcall_from_entry(const initcall_entry_t *entry)
{
	return (initcall_t)((const char *)entry + *entry);
}

extern "C" {
extern initcall_entry_t __initcall_start[];   // the early level
extern initcall_entry_t __initcall0_start[];
extern initcall_entry_t __initcall1_start[];
extern initcall_entry_t __initcall2_start[];
extern initcall_entry_t __initcall3_start[];
extern initcall_entry_t __initcall4_start[];
extern initcall_entry_t __initcall5_start[];
extern initcall_entry_t __initcall6_start[];
extern initcall_entry_t __initcall7_start[];
extern initcall_entry_t __initcall_end[];
extern initcall_entry_t __con_initcall_start[];
extern initcall_entry_t __con_initcall_end[];
}

// One boot-parameter table entry. Handlers of entries whose text carries
// the '=' take the value; early handlers return 0 or nonzero for malformed
// input, the others nonzero when they consumed the argument.
struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *);
	int early;
};

extern "C" {
extern const obs_kernel_param __setup_start[];
extern const obs_kernel_param __setup_end[];
}

// The boot passes over the command line (init/main.cpp).
void parse_early_param();
void parse_early_options(char *cmdline);
extern char *saved_command_line;

} // namespace zorka

#define __init     __section(".init.text")
#define __initdata __section(".init.data")

#ifdef ZORKA_HOST
// Host tests call init functions directly.
#define ZORKA_INITCALL(fn, sec)
#else
#define ZORKA_INITCALL(fn, sec)						\
	__asm__(".pushsection \"" sec "\", \"a\"\n"			\
		".balign 4\n"						\
		".long " ZORKA_STRINGIFY(fn) " - .\n"			\
		".popsection\n")
#endif

#define __setup_param(str_, unique_id, fn, early_)			\
	static const char ZORKA_CONCAT(__setup_str_, unique_id)[] = str_;	\
	__attribute__((used, section(".init.setup"), aligned(8)))		\
	static const ::zorka::obs_kernel_param ZORKA_CONCAT(__setup_, unique_id) = { \
		ZORKA_CONCAT(__setup_str_, unique_id), fn, early_ }

// A handler of the main boot pass ("name=" or a bare "name").
#define __setup(str_, fn) __setup_param(str_, fn, fn, 0)
// A handler of the early pass, called with the value (or nullptr).
#define early_param(str_, fn) __setup_param(str_, fn, fn, 1)

// The function must have C linkage (extern "C") so its name is the symbol.
#define early_initcall(fn)    ZORKA_INITCALL(fn, ".initcallearly.init")
#define pure_initcall(fn)     ZORKA_INITCALL(fn, ".initcall0.init")
#define core_initcall(fn)     ZORKA_INITCALL(fn, ".initcall1.init")
#define postcore_initcall(fn) ZORKA_INITCALL(fn, ".initcall2.init")
#define arch_initcall(fn)     ZORKA_INITCALL(fn, ".initcall3.init")
#define subsys_initcall(fn)   ZORKA_INITCALL(fn, ".initcall4.init")
#define fs_initcall(fn)       ZORKA_INITCALL(fn, ".initcall5.init")
#define rootfs_initcall(fn)   ZORKA_INITCALL(fn, ".initcallrootfs.init")
#define device_initcall(fn)   ZORKA_INITCALL(fn, ".initcall6.init")
#define late_initcall(fn)     ZORKA_INITCALL(fn, ".initcall7.init")
#define console_initcall(fn)  ZORKA_INITCALL(fn, ".con_initcall.init")
#define core_initcall_sync(fn)     ZORKA_INITCALL(fn, ".initcall1s.init")
#define postcore_initcall_sync(fn) ZORKA_INITCALL(fn, ".initcall2s.init")
#define arch_initcall_sync(fn)     ZORKA_INITCALL(fn, ".initcall3s.init")
#define subsys_initcall_sync(fn)   ZORKA_INITCALL(fn, ".initcall4s.init")
#define fs_initcall_sync(fn)       ZORKA_INITCALL(fn, ".initcall5s.init")
#define device_initcall_sync(fn)   ZORKA_INITCALL(fn, ".initcall6s.init")
#define late_initcall_sync(fn)     ZORKA_INITCALL(fn, ".initcall7s.init")
