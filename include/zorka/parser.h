// Pattern-table matching of mount-style options (lib/parser.cpp).
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

// A table ends with an entry whose pattern is null; its token is the
// "no match" result.
struct match_token {
	int token;
	const char *pattern;
};
static_assert(sizeof(match_token) == 16);

using match_table_t = match_token[];

constexpr int MAX_OPT_ARGS = 3;

// A captured argument: the characters from `from` up to, not including, `to`.
struct substring_t {
	char *from;
	char *to;
};
static_assert(sizeof(substring_t) == 16);

int match_token(char *s, const match_token table[], substring_t args[]);
[[nodiscard]] int match_int(substring_t *s, int *result);
[[nodiscard]] int match_uint(substring_t *s, unsigned int *result);
[[nodiscard]] int match_u64(substring_t *s, u64 *result);
[[nodiscard]] int match_octal(substring_t *s, int *result);
[[nodiscard]] int match_hex(substring_t *s, int *result);
bool match_wildcard(const char *pattern, const char *str);
size_t match_strlcpy(char *dest, const substring_t *src, size_t size);
[[nodiscard]] char *match_strdup(const substring_t *s);

} // namespace zorka
