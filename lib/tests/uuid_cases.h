// UUID parsing and generation cases, for the host test and the in-kernel suite.
#include <zorka/errno.h>
#include <zorka/uuid.h>

KCASE(uuid, parse_byte_orders)
{
	static const char text[] = "00112233-4455-6677-8899-aabbccddeeff";
	static const zorka::u8 as_uuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
					      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
	static const zorka::u8 as_guid[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
					      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
	zorka::uuid_t u;
	zorka::guid_t g;
	KEXPECT_EQ(zorka::uuid_parse(text, &u), 0);
	KEXPECT_EQ(zorka::guid_parse(text, &g), 0);
	KEXPECT_EQ(zorka::memcmp(u.b, as_uuid, 16), 0);
	KEXPECT_EQ(zorka::memcmp(g.b, as_guid, 16), 0);

	zorka::uuid_t upper;
	KEXPECT_EQ(zorka::uuid_parse("00112233-4455-6677-8899-AABBCCDDEEFF", &upper), 0);
	KEXPECT_TRUE(zorka::uuid_equal(&u, &upper));
}

KCASE(uuid, invalid_texts_are_rejected_and_leave_the_result)
{
	static const char *const bad[] = {
		"001122334-455-6677-8899-aabbccddeeff", // hyphen at 9, not 8
		"00112233-4455-6677-8899-aabbccddeefg", // not a hex digit
		"00112233-4455-6677-8899-aabbccddeef",	// short
		"00112233+4455-6677-8899-aabbccddeeff",
		"",
	};
	for (const char *t : bad) {
		zorka::uuid_t u = {{1}};
		KEXPECT_FALSE(zorka::uuid_is_valid(t));
		KEXPECT_EQ(zorka::uuid_parse(t, &u), -EINVAL);
		KEXPECT_EQ(u.b[0], 1);
	}
	// Only the first 36 characters count.
	KEXPECT_TRUE(zorka::uuid_is_valid("00112233-4455-6677-8899-aabbccddeeff trailing"));
}

KCASE(uuid, generated_ids_have_version_and_variant)
{
	for (int i = 0; i < 64; i++) {
		zorka::uuid_t u;
		zorka::guid_t g;
		zorka::uuid_gen(&u);
		zorka::guid_gen(&g);
		KEXPECT_EQ(u.b[6] >> 4, 4);
		KEXPECT_EQ(u.b[8] >> 6, 2);
		KEXPECT_EQ(g.b[7] >> 4, 4);
		KEXPECT_EQ(g.b[8] >> 6, 2);
	}
	zorka::uuid_t a, b;
	zorka::uuid_gen(&a);
	zorka::uuid_gen(&b);
	KEXPECT_FALSE(zorka::uuid_equal(&a, &b));
}
