// A tiny runtime for freestanding AArch64 user-mode test programs run
// under qemu-aarch64-static: entry, the few system calls they need,
// buffered output, guarded memory and TAP-style result groups.
// No host header is used; the system-call numbers and flags are the
// AArch64 user ABI's own.
#pragma once

#include <zorka/types.h>

namespace harness {

using zorka::u8;
using zorka::u64;

// Implemented by the test program; its result is the exit status.
int run_tests();

// System calls.
long sys_write(int fd, const void *buf, size_t len);
[[noreturn]] void sys_exit_group(int code);
void *sys_mmap(void *addr, size_t len, int prot, int flags, int fd, long off);
int sys_mprotect(void *addr, size_t len, int prot);
int sys_munmap(void *addr, size_t len);

constexpr int PROT_NONE = 0;
constexpr int PROT_READ = 1;
constexpr int PROT_WRITE = 2;
constexpr int MAP_PRIVATE = 0x02;
constexpr int MAP_ANONYMOUS = 0x20;
constexpr size_t PAGE = 4096;

// Buffered output to standard output; flushed at every newline.
void put(const char *s);
void put(char c);
void put(long v);
void put(unsigned long v);
inline void put(int v) { put(static_cast<long>(v)); }
inline void put(unsigned v) { put(static_cast<unsigned long>(v)); }
inline void put(unsigned char v) { put(static_cast<unsigned long>(v)); }
void put(const void *p); // hex
void put_hex(u64 v);
void flush();

template <typename... A> void say(A... a) { (put(a), ...); }

// Data pages with an inaccessible page on each side, so that an access
// just below lo or at hi faults.
struct arena {
	u8 *lo;
	u8 *hi;
	size_t size() const { return static_cast<size_t>(hi - lo); }
};
arena make_arena(size_t pages);

// A named group of checks, reported as one TAP line.
struct group {
	const char *name;
	unsigned long checks = 0;
	unsigned long failures = 0;
	explicit group(const char *n);
	~group();
	group(const group &) = delete;
	group &operator=(const group &) = delete;
};

// Counts one check; returns true when it failed and should be described
// (only the first few failures of a group are, to keep the log short).
inline bool failed(group &g, bool ok)
{
	++g.checks;
	if (ok)
		return false;
	return ++g.failures <= 8;
}

// Totals over all groups; run_tests' result when it has nothing else.
int summary();

} // namespace harness
