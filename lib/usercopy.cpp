// Out-of-line user copies and user strings: range check, pointer hardening
// and the user-access window around the unprivileged accesses.
#include <zorka/errno.h>
#include <zorka/string.h>
#include <zorka/uaccess.h>

#ifndef ZORKA_HOST
#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/mmu.h>
#include <asm/sysreg.h>
#include <zorka/sched.h>
#endif

namespace zorka {

#ifdef ZORKA_HOST

// No user memory on the host: a user address is an ordinary address, and
// the copies take it as it is. The range check stays the machine's, so that
// code refusing addresses past the user range is tested as it runs.
bool user_range_ok(unsigned long addr, unsigned long size)
{
	unsigned long end;
	return !__builtin_add_overflow(addr, size, &end) && end <= TASK_SIZE_MAX;
}

unsigned long _copy_from_user(void *to, user_ptr<const void> from, unsigned long n)
{
	memcpy(to, (const void *)from.addr(), n);
	return 0;
}

unsigned long _copy_to_user(user_ptr<void> to, const void *from, unsigned long n)
{
	memcpy((void *)to.addr(), from, n);
	return 0;
}

#else

namespace {

// Sign-extends bit 55 over the top byte: drops a user pointer's tag and
// leaves a kernel pointer as it is.
unsigned long untagged(unsigned long addr)
{
	return (unsigned long)((long)(addr << 8) >> 8);
}

bool untags_user_addresses()
{
	const task_struct *t = current;
	return (t->flags & PF_KTHREAD) || (t->thread_info.flags & (1UL << THREAD_FLAG_TAGGED_ADDR));
}

// The pointer, or null when its untagged form reaches above the user range,
// selected without a branch and fenced so that a mispredicted range check
// cannot steer a speculative access to kernel memory.
unsigned long hardened(unsigned long addr)
{
	unsigned long r;
	__asm__ __volatile__("tst %1, %2\n"
			     "csel %0, %3, xzr, eq\n"
			     "hint #20" // csdb
			     : "=&r"(r)
			     : "r"(untagged(addr)), "r"(~(TASK_SIZE_MAX - 1)), "r"(addr)
			     : "cc");
	return r;
}

constexpr u64 TTBR_ASID_MASK = 0xffffUL << 48;

// With the "Privileged Access Never" capability the unprivileged accesses
// reach user memory by themselves. Without it, user tables are installed only
// while the window is open, with interrupts masked around the switch.
void user_access_open()
{
	if (cpus_have_cap(ARM64_HAS_PAN))
		return;
	unsigned long flags = arch_local_irq_save();
	u64 ttbr0 = current->thread_info.ttbr0;
	u64 ttbr1 = read_sysreg(ttbr1_el1);
	write_sysreg((ttbr1 & ~TTBR_ASID_MASK) | (ttbr0 & TTBR_ASID_MASK), ttbr1_el1);
	isb();
	write_sysreg(ttbr0, ttbr0_el1);
	isb();
	arch_local_irq_restore(flags);
}

void user_access_close()
{
	if (cpus_have_cap(ARM64_HAS_PAN))
		return;
	unsigned long flags = arch_local_irq_save();
	write_sysreg(read_sysreg(ttbr1_el1) & ~TTBR_ASID_MASK, ttbr1_el1);
	isb();
	write_sysreg(__pa_symbol(reserved_tables), ttbr0_el1);
	isb();
	arch_local_irq_restore(flags);
}

// One unprivileged user load; false when it faulted or was out of range.
template <typename T> bool get_user_one(unsigned long addr, T *val)
{
	if (!user_range_ok(addr, sizeof(T)))
		return false;
	unsigned long p = hardened(addr);
	u64 v = 0;
	int err = -EFAULT;
	user_access_open();
	if constexpr (sizeof(T) == 8)
		__asm__ __volatile__("1:	ldtr %0, [%2]\n"
				     "	mov %w1, #0\n"
				     "2:\n"
				     "	.pushsection __ex_table, \"a\"\n"
				     "	.balign 4\n"
				     "	.long 1b - ., 2b - .\n"
				     "	.popsection\n"
				     : "+r"(v), "+r"(err)
				     : "r"(p)
				     : "memory");
	else
		__asm__ __volatile__("1:	ldtrb %w0, [%2]\n"
				     "	mov %w1, #0\n"
				     "2:\n"
				     "	.pushsection __ex_table, \"a\"\n"
				     "	.balign 4\n"
				     "	.long 1b - ., 2b - .\n"
				     "	.popsection\n"
				     : "+r"(v), "+r"(err)
				     : "r"(p)
				     : "memory");
	user_access_close();
	*val = (T)v;
	return err == 0;
}

constexpr u64 ONES = 0x0101010101010101UL;
constexpr u64 HIGHS = 0x8080808080808080UL;

// Non-zero when the word holds a zero byte; its lowest set bit marks the
// first one (little-endian).
u64 zero_bytes(u64 w) { return (w - ONES) & ~w & HIGHS; }
unsigned first_zero_byte(u64 z) { return (unsigned)__builtin_ctzll(z) / 8; }

} // namespace

bool user_range_ok(unsigned long addr, unsigned long size)
{
	if (untags_user_addresses())
		addr = untagged(addr);
	unsigned long end;
	if (__builtin_add_overflow(addr, size, &end))
		return false;
	return end <= TASK_SIZE_MAX;
}

// A short copy (including a failed range check) clears what was not copied,
// so stale kernel memory never reaches the caller.
unsigned long _copy_from_user(void *to, user_ptr<const void> from, unsigned long n)
{
	unsigned long res = n;
	if (user_range_ok(from.addr(), n)) {
		user_access_open();
		res = __arch_copy_from_user(to, (const void *)hardened(from.addr()), n);
		user_access_close();
	}
	if (res)
		memset((char *)to + (n - res), 0, res);
	return res;
}

unsigned long _copy_to_user(user_ptr<void> to, const void *from, unsigned long n)
{
	if (!user_range_ok(to.addr(), n))
		return n;
	user_access_open();
	unsigned long res = __arch_copy_to_user((void *)hardened(to.addr()), from, n);
	user_access_close();
	return res;
}

long strncpy_from_user(char *dst, user_ptr<const char> src, long count)
{
	if (count <= 0)
		return 0;
	unsigned long addr = untagged(src.addr());
	if (addr >= TASK_SIZE_MAX)
		return -EFAULT;
	unsigned long max = TASK_SIZE_MAX - addr;
	if (max > (unsigned long)count)
		max = (unsigned long)count;
	if (!user_range_ok(src.addr(), max))
		return -EFAULT;

	long res = 0;
	while (max >= 8) {
		u64 w;
		if (!get_user_one(src.addr() + res, &w))
			break; // a word across the fault: go on byte by byte
		u64 z = zero_bytes(w);
		if (z) {
			unsigned i = first_zero_byte(z);
			if (i < 7)
				w &= (1UL << (8 * (i + 1))) - 1;
			memcpy(dst + res, &w, 8);
			return res + i;
		}
		memcpy(dst + res, &w, 8);
		res += 8;
		max -= 8;
	}
	while (max > 0) {
		u8 c;
		if (!get_user_one(src.addr() + res, &c))
			return -EFAULT;
		dst[res] = (char)c;
		if (!c)
			return res;
		res++;
		max--;
	}
	// The caller's limit was reached, or else the end of the user range.
	return res >= count ? res : -EFAULT;
}

long strnlen_user(user_ptr<const char> str, long count)
{
	if (count <= 0)
		return 0;
	unsigned long addr = untagged(str.addr());
	if (addr >= TASK_SIZE_MAX)
		return 0;
	unsigned long max = TASK_SIZE_MAX - addr;
	if (max > (unsigned long)count)
		max = (unsigned long)count;
	if (!user_range_ok(str.addr(), max))
		return 0;

	// Aligned words never cross a page; the bytes before the string are
	// forced non-zero.
	unsigned long align = str.addr() & 7;
	unsigned long start = str.addr() - align;
	max += align;
	long res = 0;
	u64 w;
	if (!get_user_one(start, &w))
		return 0;
	if (align)
		w |= (1UL << (8 * align)) - 1;
	for (;;) {
		u64 z = zero_bytes(w);
		if (z) {
			long len = res + first_zero_byte(z) + 1 - (long)align;
			// A terminator beyond count bytes is no terminator.
			return len > count ? count + 1 : len;
		}
		res += 8;
		if (max <= 8)
			break;
		max -= 8;
		if (!get_user_one(start + res, &w))
			return 0;
	}
	res -= (long)align;
	return res >= count ? count + 1 : 0;
}

#endif

} // namespace zorka
