// Copies that neither sleep nor oops on a bad address: each access has an
// exception-table entry whose fix-up turns the fault into -EFAULT.
#include <zorka/errno.h>
#include <zorka/maccess.h>
#include <zorka/string.h>
#include <zorka/uaccess.h>

namespace zorka {

bool copy_from_kernel_nofault_allowed(const void *, size_t)
{
	return true;
}

namespace {

// One access whose fault resumes after it with -EFAULT (the table entry
// sends the faulting instruction to the fix-up code).
#define NOFAULT_EXTABLE(from, to)                                                   \
	"	.pushsection __ex_table, \"a\"\n"                                      \
	"	.balign 4\n"                                                            \
	"	.long (" from " - .)\n"                                                 \
	"	.long (" to " - .)\n"                                                   \
	"	.popsection\n"

#define DEFINE_NOFAULT_LOAD(name, type, insn, reg)                                  \
	int name(type *dst, const void *src)                                        \
	{                                                                           \
		int err = 0;                                                        \
		unsigned long v = 0;                                                \
		__asm__ __volatile__("1:	" insn "	%" reg "1, [%2]\n"               \
				     "2:\n" NOFAULT_EXTABLE("1b", "3f")             \
				     "	.pushsection .text.nofault_fixup, \"ax\"\n"    \
				     "3:	mov	%w0, %3\n"                            \
				     "	mov	%1, #0\n"                                     \
				     "	b	2b\n"                                        \
				     "	.popsection\n"                                  \
				     : "+r"(err), "=&r"(v)                               \
				     : "r"(src), "i"(-EFAULT)                            \
				     : "memory");                                        \
		*dst = (type)v;                                                     \
		return err;                                                         \
	}

#define DEFINE_NOFAULT_STORE(name, type, insn, reg)                                 \
	int name(void *dst, type v)                                                 \
	{                                                                           \
		int err = 0;                                                        \
		__asm__ __volatile__("1:	" insn "	%" reg "1, [%2]\n"               \
				     "2:\n" NOFAULT_EXTABLE("1b", "3f")             \
				     "	.pushsection .text.nofault_fixup, \"ax\"\n"    \
				     "3:	mov	%w0, %3\n"                            \
				     "	b	2b\n"                                        \
				     "	.popsection\n"                                  \
				     : "+r"(err)                                         \
				     : "r"((unsigned long)v), "r"(dst), "i"(-EFAULT)     \
				     : "memory");                                        \
		return err;                                                         \
	}

DEFINE_NOFAULT_LOAD(load8, u8, "ldrb", "w")
DEFINE_NOFAULT_LOAD(load16, u16, "ldrh", "w")
DEFINE_NOFAULT_LOAD(load32, u32, "ldr", "w")
DEFINE_NOFAULT_LOAD(load64, u64, "ldr", "x")
DEFINE_NOFAULT_STORE(store8, u8, "strb", "w")
DEFINE_NOFAULT_STORE(store16, u16, "strh", "w")
DEFINE_NOFAULT_STORE(store32, u32, "str", "w")
DEFINE_NOFAULT_STORE(store64, u64, "str", "x")

} // namespace

long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	if (!copy_from_kernel_nofault_allowed(src, size))
		return -ERANGE;
	auto *d = (u8 *)dst;
	auto *s = (const u8 *)src;
	// Widest first: 8 bytes at a time, then 4, 2 and 1 (unaligned
	// accesses are fine here).
	for (; size >= 8; size -= 8, d += 8, s += 8) {
		u64 v;
		if (load64(&v, s))
			return -EFAULT;
		memcpy(d, &v, 8);
	}
	for (; size >= 4; size -= 4, d += 4, s += 4) {
		u32 v;
		if (load32(&v, s))
			return -EFAULT;
		memcpy(d, &v, 4);
	}
	for (; size >= 2; size -= 2, d += 2, s += 2) {
		u16 v;
		if (load16(&v, s))
			return -EFAULT;
		memcpy(d, &v, 2);
	}
	for (; size; size--, d++, s++)
		if (load8(d, s))
			return -EFAULT;
	return 0;
}

long copy_to_kernel_nofault(void *dst, const void *src, size_t size)
{
	auto *d = (u8 *)dst;
	auto *s = (const u8 *)src;
	for (; size >= 8; size -= 8, d += 8, s += 8) {
		u64 v;
		memcpy(&v, s, 8);
		if (store64(d, v))
			return -EFAULT;
	}
	for (; size >= 4; size -= 4, d += 4, s += 4) {
		u32 v;
		memcpy(&v, s, 4);
		if (store32(d, v))
			return -EFAULT;
	}
	for (; size >= 2; size -= 2, d += 2, s += 2) {
		u16 v;
		memcpy(&v, s, 2);
		if (store16(d, v))
			return -EFAULT;
	}
	for (; size; size--, d++, s++)
		if (store8(d, *s))
			return -EFAULT;
	return 0;
}

long strncpy_from_kernel_nofault(char *dst, const void *unsafe_addr, long count)
{
	if (count <= 0)
		return 0;
	if (!copy_from_kernel_nofault_allowed(unsafe_addr, (size_t)count))
		return -ERANGE;
	const char *src = (const char *)unsafe_addr;
	char *p = dst;
	do {
		u8 c;
		if (load8(&c, src++)) {
			*p = '\0';
			return -EFAULT;
		}
		*p++ = (char)c;
	} while (p[-1] && p - dst < count);
	p[-1] = '\0';
	return p - dst;
}

long copy_from_user_nofault(void *dst, const void *src, size_t size)
{
	user_ptr<const void> from((unsigned long)src);
	if (!access_ok(from, size))
		return -EFAULT;
	return copy_from_user(dst, from, size) ? -EFAULT : 0;
}

long copy_to_user_nofault(void *dst, const void *src, size_t size)
{
	user_ptr<void> to((unsigned long)dst);
	if (!access_ok(to, size))
		return -EFAULT;
	return copy_to_user(to, src, size) ? -EFAULT : 0;
}

long strncpy_from_user_nofault(char *dst, const void *unsafe_addr, long count)
{
	if (count <= 0)
		return 0;
	long ret = strncpy_from_user(dst, user_ptr<const char>((unsigned long)unsafe_addr), count);
	if (ret >= count) {
		ret = count;
		dst[ret - 1] = '\0';
	} else if (ret > 0) {
		ret++;
	}
	return ret;
}

long strnlen_user_nofault(const void *unsafe_addr, long count)
{
	if (count <= 0)
		return 0;
	return strnlen_user(user_ptr<const char>((unsigned long)unsafe_addr), count);
}

} // namespace zorka
