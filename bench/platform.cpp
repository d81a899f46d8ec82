// What kernel code takes from its surroundings, for benchmarks: the host C
// library, without GoogleTest or sanitizers. Warnings and the log go to
// standard error; a bug aborts.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_undef.h"

#include <zorka/bug.h>
#include <zorka/console.h>
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/sched/clock.h>
#include <zorka/sections.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka_test {
// Read by the host heap (tests/host/heap.cpp); benchmarks never fail it.
bool (*host_kmalloc_fails)(zorka::gfp_t flags) = nullptr;
}

// Symbols of the host linker and C library.
extern "C" char etext[], __data_start[];

namespace zorka {

namespace {

void stderr_console_write(console *, const char *text, unsigned int len)
{
	fwrite(text, 1, len, stderr);
}

console stderr_console = [] {
	console c{};
	::strcpy(c.name, "stderr");
	c.write = stderr_console_write;
	c.index = -1;
	return c;
}();

[[maybe_unused]] const bool stderr_console_registered = (register_console(&stderr_console), true);

} // namespace

u64 local_clock()
{
	return 0;
}

unsigned long tainted_mask;

void add_taint(unsigned flag)
{
	tainted_mask |= 1UL << flag;
}

void __warn(const char *file, int line, void *, unsigned, pt_regs *, void *)
{
	fprintf(stderr, "WARNING: at %s:%d\n", file, line);
}

void host_warn(const char *file, int line)
{
	__warn(file, line, nullptr, TAINT_WARN, nullptr, nullptr);
}

void host_bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}

// The program's read-only data: from the end of its text to the start of
// its writable data.
bool is_kernel_rodata(unsigned long addr)
{
	return addr >= (unsigned long)etext && addr < (unsigned long)__data_start;
}

} // namespace zorka
