// Memory access that never sleeps and never oopses: a bad address is a
// return value (-EFAULT), for tracing, debuggers and diagnostics.
#pragma once

#include <zorka/types.h>

namespace zorka {

// Whether the source may be read at all (always, here).
bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t size);
// 0, -ERANGE for a source that may not be read, -EFAULT on a fault.
long copy_from_kernel_nofault(void *dst, const void *src, size_t size);
long copy_to_kernel_nofault(void *dst, const void *src, size_t size);
// Bytes copied with the terminator (forced at count), 0 for count <= 0,
// -EFAULT after storing a terminator at the faulting position.
long strncpy_from_kernel_nofault(char *dst, const void *unsafe_addr, long count);

// The same for user memory: -EFAULT for a range outside user space or a
// short copy.
long copy_from_user_nofault(void *dst, const void *src, size_t size);
long copy_to_user_nofault(void *dst, const void *src, size_t size);
long strncpy_from_user_nofault(char *dst, const void *unsafe_addr, long count);
long strnlen_user_nofault(const void *unsafe_addr, long count);

} // namespace zorka
