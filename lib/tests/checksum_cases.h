// Internet checksum cases shared by the host test and the in-kernel suite.
#include <zorka/checksum.h>

KCASE(checksum, do_csum_edges)
{
	using namespace zorka;
	alignas(8) static unsigned char buf[32];
	for (int i = 0; i < 32; i++)
		buf[i] = (unsigned char)(0xf0 + i);

	KEXPECT_EQ(do_csum(buf, 0), 0U);
	KEXPECT_EQ(csum_partial(buf, 0, 0x12345678), 0x12345678U);
	// 0x01 0x02 at an even and at an odd address.
	buf[8] = 1, buf[9] = 2;
	KEXPECT_EQ(do_csum(buf + 8, 2), 0x0201U);
	buf[11] = 1, buf[12] = 2;
	KEXPECT_EQ(do_csum(buf + 11, 2), 0x0201U);
	// Bytes after the end are ignored, even within the last word.
	buf[13] = 0xff, buf[14] = 0xff;
	KEXPECT_EQ(do_csum(buf + 11, 2), 0x0201U);
	KEXPECT_EQ(do_csum(buf + 11, 3), 0x0300U); // 0x0201 + 0x00ff
	// End-around carry of the partial sum.
	KEXPECT_EQ(csum_partial(buf + 8, 2, 0xffffffffU), 0x0201U);
}
