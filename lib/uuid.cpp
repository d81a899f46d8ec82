// UUID and GUID text parsing and random generation.
#include <zorka/errno.h>
#include <zorka/hexdump.h>
#include <zorka/prandom.h>
#include <zorka/uuid.h>

namespace zorka {

constinit const uuid_t uuid_null = {};
constinit const guid_t guid_null = {};

constinit const u8 uuid_index[UUID_SIZE] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constinit const u8 guid_index[UUID_SIZE] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

namespace {

// Text position of each digit pair, skipping the hyphens.
constexpr u8 si[UUID_SIZE] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

void generate_random_bytes(u8 b[UUID_SIZE], int version_byte)
{
	prandom_bytes(b, UUID_SIZE);
	b[version_byte] = (b[version_byte] & 0x0F) | 0x40; // version 4
	b[8] = (b[8] & 0x3F) | 0x80;			     // variant 10
}

int parse_with_index(const char *uuid, const u8 index[UUID_SIZE], u8 b[UUID_SIZE])
{
	if (!uuid_is_valid(uuid))
		return -EINVAL;
	for (unsigned int i = 0; i < UUID_SIZE; i++) {
		int hi = hex_to_bin(uuid[si[i]]);
		int lo = hex_to_bin(uuid[si[i] + 1]);
		b[index[i]] = (u8)((hi << 4) | lo);
	}
	return 0;
}

} // namespace

bool uuid_is_valid(const char *uuid)
{
	for (unsigned int i = 0; i < UUID_STRING_LEN; i++) {
		if (i == 8 || i == 13 || i == 18 || i == 23) {
			if (uuid[i] != '-')
				return false;
		} else if (hex_to_bin(uuid[i]) < 0) {
			// Also stops at a NUL, so a short text is never overrun.
			return false;
		}
	}
	return true;
}

int uuid_parse(const char *uuid, uuid_t *u)
{
	return parse_with_index(uuid, uuid_index, u->b);
}

int guid_parse(const char *uuid, guid_t *u)
{
	return parse_with_index(uuid, guid_index, u->b);
}

void uuid_gen(uuid_t *u)
{
	generate_random_bytes(u->b, 6);
}

void guid_gen(guid_t *u)
{
	generate_random_bytes(u->b, 7);
}

} // namespace zorka
