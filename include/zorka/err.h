// Error values carried in pointers: the top 4095 addresses.
#pragma once

#include <zorka/compiler.h>

namespace zorka {

constexpr long MAX_ERRNO = 4095;

inline bool IS_ERR_VALUE(unsigned long x) { return unlikely(x >= (unsigned long)-MAX_ERRNO); }
template <typename T = void> inline T *ERR_PTR(long error) { return (T *)error; }
inline long PTR_ERR(const void *ptr) { return (long)ptr; }
inline bool IS_ERR(const void *ptr) { return IS_ERR_VALUE((unsigned long)ptr); }
inline bool IS_ERR_OR_NULL(const void *ptr) { return unlikely(!ptr) || IS_ERR(ptr); }

} // namespace zorka
