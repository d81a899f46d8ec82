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

// Where the system is in its life: booting, then scheduling (rest_init),
// running (kernel_init), and the one-way shutdown states.
enum system_states : int {
	SYSTEM_BOOTING = 0,
	SYSTEM_SCHEDULING = 1,
	SYSTEM_RUNNING = 2,
	SYSTEM_HALT = 3,
	SYSTEM_POWER_OFF = 4,
	SYSTEM_RESTART = 5,
	SYSTEM_SUSPEND = 6,
};
extern system_states system_state;

} // namespace zorka

// container_of(ptr, type, member): the `type` whose `member` `ptr` points at.
#define container_of(ptr, type, member)						\
	(::zorka::__container_of<type, ::zorka::remove_reference_t<decltype(((type *)nullptr)->member)>>( \
		(ptr), __builtin_offsetof(type, member)))
