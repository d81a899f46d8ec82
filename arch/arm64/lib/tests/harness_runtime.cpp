// Entry, system calls, output and result groups for user-mode harnesses.

#include "harness_runtime.h"

namespace harness {

namespace {

constexpr long NR_WRITE = 64;
constexpr long NR_EXIT_GROUP = 94;
constexpr long NR_MUNMAP = 215;
constexpr long NR_MMAP = 222;
constexpr long NR_MPROTECT = 226;

long syscall6(long nr, long a0, long a1 = 0, long a2 = 0, long a3 = 0,
	      long a4 = 0, long a5 = 0)
{
	register long x8 __asm__("x8") = nr;
	register long x0 __asm__("x0") = a0;
	register long x1 __asm__("x1") = a1;
	register long x2 __asm__("x2") = a2;
	register long x3 __asm__("x3") = a3;
	register long x4 __asm__("x4") = a4;
	register long x5 __asm__("x5") = a5;
	__asm__ __volatile__("svc #0"
			     : "+r"(x0)
			     : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
			     : "memory");
	return x0;
}

char out_buf[4096];
size_t out_len;

unsigned groups_run, groups_failed;

} // namespace

long sys_write(int fd, const void *buf, size_t len)
{
	return syscall6(NR_WRITE, fd, reinterpret_cast<long>(buf), static_cast<long>(len));
}

void sys_exit_group(int code)
{
	for (;;)
		syscall6(NR_EXIT_GROUP, code);
}

void *sys_mmap(void *addr, size_t len, int prot, int flags, int fd, long off)
{
	long r = syscall6(NR_MMAP, reinterpret_cast<long>(addr), static_cast<long>(len),
			  prot, flags, fd, off);
	if (r < 0 && r > -4096)
		return nullptr;
	return reinterpret_cast<void *>(r);
}

int sys_mprotect(void *addr, size_t len, int prot)
{
	return static_cast<int>(syscall6(NR_MPROTECT, reinterpret_cast<long>(addr),
					 static_cast<long>(len), prot));
}

int sys_munmap(void *addr, size_t len)
{
	return static_cast<int>(syscall6(NR_MUNMAP, reinterpret_cast<long>(addr),
					 static_cast<long>(len)));
}

void flush()
{
	size_t done = 0;
	while (done < out_len) {
		long r = sys_write(1, out_buf + done, out_len - done);
		if (r <= 0)
			break;
		done += static_cast<size_t>(r);
	}
	out_len = 0;
}

void put(char c)
{
	if (out_len == sizeof(out_buf))
		flush();
	out_buf[out_len++] = c;
	if (c == '\n')
		flush();
}

void put(const char *s)
{
	while (*s)
		put(*s++);
}

void put(unsigned long v)
{
	char digits[24];
	int n = 0;
	do {
		digits[n++] = static_cast<char>('0' + v % 10);
		v /= 10;
	} while (v);
	while (n)
		put(digits[--n]);
}

void put(long v)
{
	if (v < 0) {
		put('-');
		put(0UL - static_cast<unsigned long>(v));
	} else {
		put(static_cast<unsigned long>(v));
	}
}

void put_hex(u64 v)
{
	put("0x");
	int shift = 60;
	while (shift > 0 && !(v >> shift))
		shift -= 4;
	for (; shift >= 0; shift -= 4)
		put("0123456789abcdef"[(v >> shift) & 15]);
}

void put(const void *p)
{
	put_hex(reinterpret_cast<u64>(p));
}

arena make_arena(size_t pages)
{
	size_t len = (pages + 2) * PAGE;
	auto *base = static_cast<u8 *>(sys_mmap(nullptr, len, PROT_READ | PROT_WRITE,
						MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	if (!base || sys_mprotect(base, PAGE, PROT_NONE) ||
	    sys_mprotect(base + (pages + 1) * PAGE, PAGE, PROT_NONE)) {
		say("Bail out! cannot map a guarded arena of ", pages, " pages\n");
		sys_exit_group(2);
	}
	return {base + PAGE, base + (pages + 1) * PAGE};
}

group::group(const char *n) : name(n)
{
	// Named before it runs, so that a crash shows which group it was in.
	say("# ", name, "\n");
}

group::~group()
{
	++groups_run;
	if (failures) {
		++groups_failed;
		say("not ok ", groups_run, " - ", name, " (", failures, " of ", checks,
		    " checks failed)\n");
	} else {
		say("ok ", groups_run, " - ", name, " (", checks, " checks)\n");
	}
}

int summary()
{
	say("1..", groups_run, "\n");
	say(groups_run - groups_failed, " passed, ", groups_failed, " failed\n");
	return groups_failed ? 1 : 0;
}

} // namespace harness

extern "C" [[noreturn]] void harness_entry()
{
	int code = harness::run_tests();
	harness::flush();
	harness::sys_exit_group(code);
}

// The kernel enters with sp 16-byte aligned at argc; nothing here needs
// the arguments. Clear the frame chain and call into C++.
__asm__(".text\n"
	".globl _start\n"
	".type _start, %function\n"
	"_start:\n"
	"	mov	x29, #0\n"
	"	mov	x30, #0\n"
	"	bl	harness_entry\n"
	"	brk	#0\n"
	".size _start, . - _start\n");
