// The CRC32-instruction loops against the table-driven CRCs, on every
// length to a few blocks and every start alignment. Runs where the CPU has
// the instructions (QEMU's max CPU does).
#include <asm/crc32.h>
#include <asm/sysreg.h>
#include <zorka/crc32.h>
#include <zorka/ktest.h>

namespace {

bool cpu_has_crc32()
{
	zorka::u64 isar0;
	__asm__("mrs %0, id_aa64isar0_el1" : "=r"(isar0));
	return ((isar0 >> 16) & 0xf) >= 1;
}

} // namespace

KTEST(crc32_arm64, instructions_match_tables)
{
	using namespace zorka;
	KT_EXPECT_TRUE(cpu_has_crc32());
	if (!cpu_has_crc32())
		return;
	static u8 buf[200];
	u32 x = 1;
	for (auto &b : buf) {
		x = x * 1103515245 + 12345;
		b = (u8)(x >> 16);
	}
	for (size_t off = 0; off < 8; off++) {
		for (size_t len = 0; len + off <= 160; len++) {
			u32 seed = 0x01234567U * (u32)(len + 1);
			KT_EXPECT_EQ(crc32_le_arm64(seed, buf + off, len), crc32_le_base(seed, buf + off, len));
			KT_EXPECT_EQ(crc32c_le_arm64(seed, buf + off, len), __crc32c_le_base(seed, buf + off, len));
		}
	}
	// The entry points agree whichever path the capability selects.
	KT_EXPECT_EQ(crc32_le(~0U, buf, 33), crc32_le_base(~0U, buf, 33));
	KT_EXPECT_EQ(__crc32c_le(~0U, buf, 33), __crc32c_le_base(~0U, buf, 33));
	KT_EXPECT_EQ(crc32_le_arm64(0x1234, buf, 0), 0x1234U);
}
