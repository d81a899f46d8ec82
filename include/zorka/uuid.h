// 128-bit universally unique identifiers (lib/uuid.cpp).
#pragma once

#include <zorka/string.h>
#include <zorka/types.h>

namespace zorka {

constexpr unsigned int UUID_SIZE = 16;
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
constexpr unsigned int UUID_STRING_LEN = 36;

// Big-endian fields.
struct uuid_t {
	u8 b[UUID_SIZE];
};
// The first three fields little-endian.
struct guid_t {
	u8 b[UUID_SIZE];
};
static_assert(sizeof(uuid_t) == 16 && sizeof(guid_t) == 16);

extern const uuid_t uuid_null;
extern const guid_t guid_null;

// Digit pair k of the text goes to byte uuid_index[k] (or guid_index[k]).
extern const u8 uuid_index[UUID_SIZE];
extern const u8 guid_index[UUID_SIZE];

[[nodiscard]] bool uuid_is_valid(const char *uuid);
[[nodiscard]] int uuid_parse(const char *uuid, uuid_t *u);
[[nodiscard]] int guid_parse(const char *uuid, guid_t *u);

// Version 4 (random) identifiers from the fast pseudo-random generator.
void uuid_gen(uuid_t *u);
void guid_gen(guid_t *u);

inline bool uuid_equal(const uuid_t *a, const uuid_t *b)
{
	return memcmp(a, b, sizeof(uuid_t)) == 0;
}

inline bool guid_equal(const guid_t *a, const guid_t *b)
{
	return memcmp(a, b, sizeof(guid_t)) == 0;
}

} // namespace zorka
