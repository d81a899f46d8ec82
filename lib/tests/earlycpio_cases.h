// Early cpio lookup over archives built here, for the host test and the
// in-kernel suite.
#include <zorka/earlycpio.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace earlycpio_cases {

// Appends one newc entry (header, name, padding, data, padding) at *pos.
inline void add_entry(char *buf, size_t *pos, const char *magic, unsigned int mode, const char *name,
		      const char *data, size_t size)
{
	size_t namesize = zorka::strlen(name) + 1;
	char *p = buf + *pos;
	zorka::snprintf(p, 111, "%s%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", magic, 1U, mode, 0U,
			0U, 1U, 0U, (unsigned int)size, 0U, 0U, 0U, 0U, (unsigned int)namesize, 0U);
	size_t off = 110;
	zorka::memcpy(p + off, name, namesize);
	off = (off + namesize + 3) & ~3UL;
	zorka::memcpy(p + off, data, size);
	off = (off + size + 3) & ~3UL;
	*pos += off;
}

} // namespace earlycpio_cases

KCASE(earlycpio, finds_regular_files_by_prefix)
{
	using earlycpio_cases::add_entry;
	alignas(4) static char buf[1024];
	size_t len = 0;
	zorka::memset(buf, 0, sizeof(buf));
	add_entry(buf, &len, "070701", 040755, "kernel/x86", "", 0);   // directory: passed over
	add_entry(buf, &len, "070701", 040755, "kernel/fw", "", 0);
	len += 8;						// zero padding between entries
	add_entry(buf, &len, "070702", 0100644, "kernel/fw/a.bin", "hello", 5);
	add_entry(buf, &len, "070701", 0100644, "kernel/fw/b.bin", "xy", 2);
	add_entry(buf, &len, "070701", 0, "TRAILER!!!", "", 0);

	long next = -1;
	zorka::cpio_data cd = zorka::find_cpio_data("kernel/fw/", buf, len, &next);
	KEXPECT_TRUE(cd.data != nullptr);
	KEXPECT_EQ(cd.size, 5UL);
	KEXPECT_EQ(zorka::memcmp(cd.data, "hello", 5), 0);
	KEXPECT_STREQ(cd.name, "a.bin");
	KEXPECT_GT(next, 0L);

	// Continue after the first match.
	cd = zorka::find_cpio_data("kernel/fw/", buf + next, len - next, nullptr);
	KEXPECT_STREQ(cd.name, "b.bin");
	KEXPECT_EQ(zorka::memcmp(cd.data, "xy", 2), 0);

	// An empty path matches the first regular file.
	cd = zorka::find_cpio_data("", buf, len, nullptr);
	KEXPECT_STREQ(cd.name, "kernel/fw/a.bin");

	cd = zorka::find_cpio_data("kernel/x86", buf, len, nullptr); // only a directory
	KEXPECT_PTR_EQ(cd.data, nullptr);
}

KCASE(earlycpio, rejects_malformed_archives)
{
	using earlycpio_cases::add_entry;
	alignas(4) static char buf[512];
	size_t len = 0;
	zorka::memset(buf, 0, sizeof(buf));
	add_entry(buf, &len, "070701", 0100644, "f", "data", 4);

	// Exactly one header's worth of bytes finds nothing.
	KEXPECT_PTR_EQ(zorka::find_cpio_data("f", buf, 110, nullptr).data, nullptr);
	// Truncated anywhere inside the entry.
	for (size_t cut = 111; cut < len; cut++)
		KEXPECT_PTR_EQ(zorka::find_cpio_data("f", buf, cut, nullptr).data, nullptr);
	KEXPECT_TRUE(zorka::find_cpio_data("f", buf, len, nullptr).data != nullptr);

	// Bad magic, a non-hex digit, and sizes that claim more than the buffer.
	static const struct {
		size_t at;
		char c;
	} pokes[] = {{5, '3'}, {20, 'g'}, {54 + 7, 'F'} /* filesize */, {94 + 6, 'F'} /* namesize */};
	for (const auto &pk : pokes) {
		char saved = buf[pk.at];
		buf[pk.at] = pk.c;
		KEXPECT_PTR_EQ(zorka::find_cpio_data("f", buf, len, nullptr).data, nullptr);
		buf[pk.at] = saved;
	}
	// A huge filesize must not wrap the bounds check.
	zorka::memcpy(buf + 54, "FFFFFFFF", 8);
	KEXPECT_PTR_EQ(zorka::find_cpio_data("f", buf, len, nullptr).data, nullptr);
}
