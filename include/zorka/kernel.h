// Small helpers every subsystem uses.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>
#include <zorka/utility.h>

namespace zorka {

// The object that embeds `member` at byte offset `offset`. The member's type
// is checked against the pointer's, so a walk over the wrong field fails to
// compile instead of computing a wrong address.
template <typename T, typename M>
__always_inline T *__container_of(M *ptr, size_t offset)
{
	return reinterpret_cast<T *>(reinterpret_cast<char *>(ptr) - offset);
}

template <typename T, typename M>
__always_inline const T *__container_of(const M *ptr, size_t offset)
{
	return reinterpret_cast<const T *>(reinterpret_cast<const char *>(ptr) - offset);
}

} // namespace zorka

// container_of(ptr, type, member): the `type` whose `member` `ptr` points at.
#define container_of(ptr, type, member)						\
	(::zorka::__container_of<type, ::zorka::remove_reference_t<decltype(((type *)nullptr)->member)>>( \
		(ptr), __builtin_offsetof(type, member)))
