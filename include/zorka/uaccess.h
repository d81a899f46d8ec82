// User-memory access.
//
// A user address is a user_ptr<T>: it cannot be dereferenced, only handed to
// the copy routines, which return the number of bytes not copied.
//
// Least form until the exceptions issue brings the real primitives: there are
// no user address spaces yet, so the copies are plain copies that always
// succeed.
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

// The user address space: addresses below 2^39.
constexpr unsigned long TASK_SIZE_MAX = 1UL << 39;

// [addr, addr + size) lies inside the user address space, without wrapping.
// (Tagged addresses are untagged first once tasks can opt into tags.)
[[nodiscard]] inline bool access_ok(user_ptr<const void> p, unsigned long size)
{
	unsigned long end;
	return !__builtin_add_overflow(p.addr(), size, &end) && end <= TASK_SIZE_MAX;
}

[[nodiscard]] unsigned long _copy_from_user(void *to, user_ptr<const void> from, unsigned long n);
[[nodiscard]] unsigned long _copy_to_user(user_ptr<void> to, const void *from, unsigned long n);

[[nodiscard]] inline unsigned long copy_from_user(void *to, user_ptr<const void> from, unsigned long n)
{
	return _copy_from_user(to, from, n);
}
[[nodiscard]] inline unsigned long copy_to_user(user_ptr<void> to, const void *from, unsigned long n)
{
	return _copy_to_user(to, from, n);
}

} // namespace zorka
