// The host test platform: the few primitives kernel code takes from its
// surroundings, built on the host C library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "host_test.h"

#include <zorka/bug.h>
#include <zorka/console.h>
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/sections.h>
#include <zorka/sched.h>
#include <zorka/sched/clock.h>
#include <zorka/sparse.h>
#include <zorka/slab.h>
#include <zorka/string.h>

// Symbols of the host linker and C library.
extern "C" char etext[], __data_start[];

namespace zorka {
void set_host_clock(u64 ns);
}

namespace zorka_test {
namespace {
std::mutex klog_lock;
std::string klog_text;
int warnings_expected; // nesting depth of expect_warnings
int warnings_seen;
int fail_mode; // 0 none, 1 non-sleeping requests, 2 all

bool kmalloc_fails(zorka::gfp_t flags)
{
	return fail_mode == 2 || (fail_mode == 1 && !(flags & zorka::__GFP_DIRECT_RECLAIM));
}
} // namespace

// Read by the host heap (heap.cpp): requests it makes fail.
bool (*host_kmalloc_fails)(zorka::gfp_t flags) = nullptr;

const std::string &klog()
{
	return klog_text;
}

void klog_clear()
{
	std::lock_guard<std::mutex> g(klog_lock);
	klog_text.clear();
}

expect_warnings::expect_warnings() : start_(warnings_seen)
{
	warnings_expected++;
}

expect_warnings::~expect_warnings()
{
	warnings_expected--;
}

int expect_warnings::count() const
{
	return warnings_seen - start_;
}

void set_local_clock(unsigned long long ns)
{
	zorka::set_host_clock(ns);
}

fail_allocations::fail_allocations(bool sleeping_too) : saved_(fail_mode)
{
	host_kmalloc_fails = kmalloc_fails;
	fail_mode = sleeping_too ? 2 : 1;
}

fail_allocations::~fail_allocations()
{
	fail_mode = saved_;
}

} // namespace zorka_test

namespace zorka {

// No oops is ever in progress on the host.
constinit int oops_in_progress = 0;

namespace {

// Length of the console prefix ("<%u>", the time stamp, the caller and a
// space) at the start of a rendered line; 0 when there is none.
size_t console_prefix_len(const char *p, const char *end)
{
	const char *q = p;
	if (q < end && *q == '<') {
		while (q < end && *q != '>')
			q++;
		if (q == end)
			return 0;
		q++;
	}
	if (q + 1 < end && q[0] == '[' && (q[1] == ' ' || (q[1] >= '0' && q[1] <= '9'))) {
		const char *c = q + 1;
		while (c < end && (*c == ' ' || *c == '.' || (*c >= '0' && *c <= '9')))
			c++;
		if (c < end && *c == ']')
			q = c + 1;
	}
	if (q >= end || *q != '[')
		return 0;
	const char *c = q + 1;
	while (c < end && *c == ' ')
		c++;
	if (c == end || (*c != 'T' && *c != 'C'))
		return 0;
	c++;
	while (c < end && *c >= '0' && *c <= '9')
		c++;
	if (c + 1 >= end || c[0] != ']' || c[1] != ' ')
		return 0;
	return (size_t)(c + 2 - p);
}

// The captured log keeps the messages as written, without the prefix
// every console line starts with.
void host_console_write(console *, const char *text, unsigned int len)
{
	std::lock_guard<std::mutex> g(zorka_test::klog_lock);
	const char *p = text, *end = text + len;
	while (p < end) {
		const char *nl = (const char *)::memchr(p, '\n', (size_t)(end - p));
		const char *line_end = nl ? nl + 1 : end;
		p += console_prefix_len(p, line_end);
		zorka_test::klog_text.append(p, (size_t)(line_end - p));
		p = line_end;
	}
}

console host_console = [] {
	console c{};
	::strcpy(c.name, "host");
	c.write = host_console_write;
	c.index = -1;
	return c;
}();

// Registered before any test runs, as the first console of the kernel.
[[maybe_unused]] const bool host_console_registered = (register_console(&host_console), true);

std::atomic<u64> host_clock_ns{0};

} // namespace

void set_host_clock(u64 ns)
{
	host_clock_ns.store(ns, std::memory_order_relaxed);
}

u64 local_clock()
{
	return host_clock_ns.load(std::memory_order_relaxed);
}

constinit unsigned long tainted_mask = 0;

void add_taint(unsigned flag)
{
	__atomic_fetch_or(&tainted_mask, 1UL << flag, __ATOMIC_RELAXED);
}

void host_warn(const char *file, int line)
{
	__warn(file, line, nullptr, TAINT_WARN, nullptr, nullptr);
}

// The warning printer, as reached from report_bug: recorded, and a failure
// unless the test expects it.
void __warn(const char *file, int line, void *, unsigned taint, pt_regs *, void *)
{
	if (file)
		printk(KERN_WARNING "WARNING: at %s:%d\n", file, line);
	add_taint(taint);
	zorka_test::warnings_seen++;
	if (!zorka_test::warnings_expected)
		ADD_FAILURE() << "unexpected kernel warning at " << file << ":" << line
			      << "\nkernel log:\n" << zorka_test::klog();
}

// The captured log goes to stderr first, so death tests can match the
// report that led to the bug.
void host_bug(const char *file, int line)
{
	const std::string &log = zorka_test::klog();
	fwrite(log.data(), 1, log.size(), stderr);
	fprintf(stderr, "kernel BUG at %s:%u!\n", file, (unsigned)line);
	abort();
}

// The host program's read-only data: from the end of its text (where the
// linker puts .rodata) to the start of its writable data.
bool is_kernel_rodata(unsigned long addr)
{
	return addr >= (unsigned long)etext && addr < (unsigned long)__data_start;
}

} // namespace zorka

// Fallbacks for tests that link the memory files without providing these
// themselves (a test's own definition wins).
namespace zorka {
__attribute__((weak)) void dump_stack() {}
__attribute__((weak)) const char *print_tainted() { return "Not tainted"; }
__attribute__((weak)) void panic(const char *fmt, ...)
{
	ADD_FAILURE() << "panic: " << fmt;
	abort();
}
__attribute__((weak)) int vmemmap_populate(unsigned long, unsigned long, int)
{
	return 0;
}
// No interrupt to raise for irq_work: the tick runs it.
__attribute__((weak)) void arch_irq_work_raise() {}
__attribute__((weak)) bool arch_irq_work_has_interrupt() { return false; }
} // namespace zorka
