// Integer and boolean parsing (lib/kstrtox.cpp).
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>
#include <zorka/uaccess.h>

namespace zorka {

asmlinkage [[nodiscard]] int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
asmlinkage [[nodiscard]] int kstrtoll(const char *s, unsigned int base, long long *res);
asmlinkage [[nodiscard]] int _kstrtoul(const char *s, unsigned int base, unsigned long *res);
asmlinkage [[nodiscard]] int _kstrtol(const char *s, unsigned int base, long *res);
asmlinkage [[nodiscard]] int kstrtouint(const char *s, unsigned int base, unsigned int *res);
asmlinkage [[nodiscard]] int kstrtoint(const char *s, unsigned int base, int *res);
asmlinkage [[nodiscard]] int kstrtou16(const char *s, unsigned int base, u16 *res);
asmlinkage [[nodiscard]] int kstrtos16(const char *s, unsigned int base, s16 *res);
asmlinkage [[nodiscard]] int kstrtou8(const char *s, unsigned int base, u8 *res);
asmlinkage [[nodiscard]] int kstrtos8(const char *s, unsigned int base, s8 *res);
asmlinkage [[nodiscard]] int kstrtobool(const char *s, bool *res);

// unsigned long and long are 64-bit here, so these are the 64-bit parsers.
[[nodiscard]] inline int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return _kstrtoul(s, base, res);
}
[[nodiscard]] inline int kstrtol(const char *s, unsigned int base, long *res)
{
	return _kstrtol(s, base, res);
}

[[nodiscard]] int kstrtoull_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned long long *res);
[[nodiscard]] int kstrtoll_from_user(user_ptr<const char> s, size_t count, unsigned int base, long long *res);
[[nodiscard]] int kstrtoul_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned long *res);
[[nodiscard]] int kstrtol_from_user(user_ptr<const char> s, size_t count, unsigned int base, long *res);
[[nodiscard]] int kstrtouint_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned int *res);
[[nodiscard]] int kstrtoint_from_user(user_ptr<const char> s, size_t count, unsigned int base, int *res);
[[nodiscard]] int kstrtou16_from_user(user_ptr<const char> s, size_t count, unsigned int base, u16 *res);
[[nodiscard]] int kstrtos16_from_user(user_ptr<const char> s, size_t count, unsigned int base, s16 *res);
[[nodiscard]] int kstrtou8_from_user(user_ptr<const char> s, size_t count, unsigned int base, u8 *res);
[[nodiscard]] int kstrtos8_from_user(user_ptr<const char> s, size_t count, unsigned int base, s8 *res);
[[nodiscard]] int kstrtobool_from_user(user_ptr<const char> s, size_t count, bool *res);

// Shared digit parser (also used by the formatted-input parser). The count it
// returns has the overflow flag in bit 31 and the digits consumed below it.
constexpr unsigned int PARSE_ULL_OVERFLOW = 1U << 31;
const char *_parse_integer_fixup_radix(const char *s, unsigned int *base);
unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *res, size_t max_chars);
unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *res);
[[nodiscard]] int _kstrtoull(const char *s, unsigned int base, unsigned long long *res);

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
unsigned long long simple_strntoull(const char *startp, size_t max_chars, char **endp, unsigned int base);

} // namespace zorka
