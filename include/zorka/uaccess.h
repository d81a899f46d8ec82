// User-memory access.
//
// A user address is a user_ptr<T>: it cannot be dereferenced, only handed to
// the copy routines, which return the number of bytes not copied.
//
// In the kernel every user access is an unprivileged load or store with an
// exception-table fix-up, so a fault (or a kernel address) gives a short
// count instead of an oops. Host builds have no user memory: there a user
// address is an ordinary one and the copies are plain copies.
#pragma once

#include <zorka/compiler.h>
#include <zorka/string.h>
#include <zorka/types.h>

namespace zorka {

template <typename T> class user_ptr {
public:
	constexpr user_ptr() = default;
	constexpr explicit user_ptr(unsigned long addr) : addr_(addr) {}
	template <typename U>
		requires __is_convertible(U *, T *)
	constexpr user_ptr(user_ptr<U> other) : addr_(other.addr()) {}

	constexpr unsigned long addr() const { return addr_; }
	constexpr user_ptr operator+(size_t off) const { return user_ptr(addr_ + off); }
	constexpr explicit operator bool() const { return addr_ != 0; }

private:
	unsigned long addr_ = 0;
};

// User addresses lie below 2^39.
constexpr unsigned long TASK_SIZE_MAX = 1UL << 39;

extern "C" {
unsigned long __arch_copy_from_user(void *to, const void *from, unsigned long n);
unsigned long __arch_copy_to_user(void *to, const void *from, unsigned long n);
unsigned long __arch_clear_user(void *to, unsigned long n);
}

// Whether [addr, addr + size) lies in the user address space; the address is
// untagged first for kernel threads and tasks that opted into tagging.
bool user_range_ok(unsigned long addr, unsigned long size);

// [addr, addr + size) lies inside the user address space, without wrapping.
[[nodiscard]] inline bool access_ok(user_ptr<const void> p, unsigned long size)
{
	return user_range_ok(p.addr(), size);
}

[[nodiscard]] unsigned long _copy_from_user(void *to, user_ptr<const void> from, unsigned long n);
[[nodiscard]] unsigned long _copy_to_user(user_ptr<void> to, const void *from, unsigned long n);

// Length copied (without the terminator), count when no terminator was met
// within count bytes, or -EFAULT.
long strncpy_from_user(char *dst, user_ptr<const char> src, long count);
// Length including the terminator, count + 1 when it is not within count
// bytes, 0 on a fault.
long strnlen_user(user_ptr<const char> str, long count);

[[nodiscard]] inline unsigned long copy_from_user(void *to, user_ptr<const void> from, unsigned long n)
{
	return _copy_from_user(to, from, n);
}
[[nodiscard]] inline unsigned long copy_to_user(user_ptr<void> to, const void *from, unsigned long n)
{
	return _copy_to_user(to, from, n);
}

} // namespace zorka
