// The formatting engine (lib/vsprintf.cpp).
#pragma once

#include <zorka/compiler.h>
#include <zorka/gfp.h>
#include <zorka/types.h>

namespace zorka {

asmlinkage int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
asmlinkage int snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
asmlinkage int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
asmlinkage int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
asmlinkage int vsprintf(char *buf, const char *fmt, va_list args) __printf(2, 0);
asmlinkage int sprintf(char *buf, const char *fmt, ...) __printf(2, 3);
int num_to_str(char *buf, int size, unsigned long long num, unsigned int width);

// Formatted input: the number of conversions stored.
asmlinkage int vsscanf(const char *buf, const char *fmt, va_list args) __scanf(2, 0);
asmlinkage int sscanf(const char *buf, const char *fmt, ...) __scanf(2, 3);

// Two-stage formatting: vbin_printf packs the arguments into `size` 32-bit
// words and returns the words needed (whether or not they fitted);
// bstr_printf formats them later with the same format.
asmlinkage int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
asmlinkage int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...) __printf(3, 4);
asmlinkage int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf);

// Allocated formatting (lib/kasprintf.cpp).
[[nodiscard]] char *kvasprintf(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);
[[nodiscard]] char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);
// May return `fmt` itself or its single %s argument: free with kfree_const.
[[nodiscard]] const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);

// Pointer hashing. %p prints a keyed hash of the address, not the address:
// no_hash_pointers (boot option) prints addresses as they are,
// debug_boot_weak_hash (boot option) an unkeyed hash usable before the key
// is filled.
extern bool no_hash_pointers;
extern bool debug_boot_weak_hash;
// The %pK policy: 0 hash, 1 only for privileged readers, 2 always zeros.
extern int kptr_restrict;

// The 32-bit keyed hash of `ptr`, or -EAGAIN while the key is not filled.
[[nodiscard]] int ptr_to_hashval(const void *ptr, unsigned long *hashval_out);

// Boot-option handlers (no value) and the initcall that arranges the key.
int no_hash_pointers_enable(char *str);
int debug_boot_weak_hash_enable(char *str);
extern "C" int initialize_ptr_random();

} // namespace zorka
