// Compiler attributes and the few macros every file uses.
#pragma once

#define likely(x)   __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#define __always_inline inline __attribute__((always_inline))
#define __noinline      __attribute__((noinline))
#define __cold          __attribute__((cold))
#define __used          __attribute__((used))
#define __maybe_unused  __attribute__((unused))
#define __aligned(x)    __attribute__((aligned(x)))
#define __packed        __attribute__((packed))
#define __section(s)    __attribute__((section(s)))
#define __weak          __attribute__((weak))
#define __printf(a, b)  __attribute__((format(printf, a, b)))
#define __scanf(a, b)   __attribute__((format(scanf, a, b)))

// Symbols with a fixed external name (called from assembly, emitted by the
// compiler, imported by modules) are C symbols in the kernel. The host test
// build links the same sources next to the host C library, so there they stay
// C++ names inside namespace zorka.
#ifdef ZORKA_HOST
#define asmlinkage
#else
#define asmlinkage extern "C"
#endif

#define ZORKA_STRINGIFY_(x) #x
#define ZORKA_STRINGIFY(x) ZORKA_STRINGIFY_(x)
#define ZORKA_CONCAT_(a, b) a##b
#define ZORKA_CONCAT(a, b) ZORKA_CONCAT_(a, b)

#define READ_ONCE(x)     __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)

#define barrier() __asm__ __volatile__("" ::: "memory")

// The caller's address, and the current one (for tracing and reports).
#define _RET_IP_ ((unsigned long)__builtin_return_address(0))
#define _THIS_IP_ ({ __label__ __here; __here: (unsigned long)&&__here; })

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

// Lock annotations for clang's -Wthread-safety.
#define ZORKA_CAPABILITY(x)      __attribute__((capability(x)))
#define ZORKA_GUARDED_BY(x)      __attribute__((guarded_by(x)))
#define ZORKA_PT_GUARDED_BY(x)   __attribute__((pt_guarded_by(x)))
#define ZORKA_ACQUIRE(...)       __attribute__((acquire_capability(__VA_ARGS__)))
#define ZORKA_RELEASE(...)       __attribute__((release_capability(__VA_ARGS__)))
#define ZORKA_TRY_ACQUIRE(...)   __attribute__((try_acquire_capability(__VA_ARGS__)))
#define ZORKA_REQUIRES(...)      __attribute__((requires_capability(__VA_ARGS__)))
#define ZORKA_NO_THREAD_SAFETY_ANALYSIS __attribute__((no_thread_safety_analysis))
