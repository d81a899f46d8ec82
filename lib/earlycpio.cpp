// Early cpio lookup. The archive is untrusted input: every header is checked
// against the bytes that remain before anything behind it is read.
#include <zorka/earlycpio.h>
#include <zorka/printk.h>
#include <zorka/string.h>

namespace zorka {

namespace {

enum cpio_fields {
	C_MAGIC,
	C_INO,
	C_MODE,
	C_UID,
	C_GID,
	C_NLINK,
	C_MTIME,
	C_FILESIZE,
	C_MAJ,
	C_MIN,
	C_RMAJ,
	C_RMIN,
	C_NAMESIZE,
	C_CHKSUM,
	C_NFIELDS
};

constexpr unsigned long S_IFMT_ = 0170000;
constexpr unsigned long S_IFREG_ = 0100000;

inline unsigned long align4(unsigned long x)
{
	return (x + 3) & ~3UL;
}

// Parses the magic and the 13 fields; false on a non-hex character.
bool parse_header(const char *p, unsigned long ch[C_NFIELDS])
{
	for (int i = 0; i < C_NFIELDS; i++) {
		int digits = i == C_MAGIC ? 6 : 8;
		unsigned long v = 0;

		while (digits--) {
			unsigned char c = (unsigned char)*p++;
			v <<= 4;
			if (c >= '0' && c <= '9') {
				v += c - '0';
			} else {
				c |= 0x20;
				if (c >= 'a' && c <= 'f')
					v += c - 'a' + 10;
				else
					return false;
			}
		}
		ch[i] = v;
	}
	return true;
}

} // namespace

cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff)
{
	const size_t cpio_header_len = CPIO_NEWC_HEADER_SIZE;
	cpio_data cd = {nullptr, 0, ""};
	const char *p = (const char *)data;
	const size_t mypathsize = strlen(path);
	unsigned long ch[C_NFIELDS];

	while (len > cpio_header_len) {
		if (!*p) { // padding between entries
			p += 4;
			len -= 4;
			continue;
		}

		if (!parse_header(p, ch))
			return cd;
		if (ch[C_MAGIC] != 0x070701 && ch[C_MAGIC] != 0x070702)
			return cd;

		len -= cpio_header_len;
		const char *name = p + cpio_header_len;
		// Sizes come from the archive: compare them against the bytes
		// left before forming any pointer from them.
		const uintptr_t nm = (uintptr_t)name;
		if (ch[C_NAMESIZE] > len)
			return cd;
		const uintptr_t dp = align4(nm + ch[C_NAMESIZE]);
		if (dp - nm > len || ch[C_FILESIZE] > len - (dp - nm))
			return cd;
		const uintptr_t nx = align4(dp + ch[C_FILESIZE]);
		if (nx - nm > len)
			return cd;
		const unsigned long nextpos = nx - nm;

		const char *dptr = (const char *)dp;
		const char *next = (const char *)nx;

		if ((ch[C_MODE] & S_IFMT_) == S_IFREG_ && ch[C_NAMESIZE] >= mypathsize &&
		    !memcmp(name, path, mypathsize)) {
			if (nextoff)
				*nextoff = (long)(next - (const char *)data);

			// The stored name is NUL-terminated within namesize; do
			// not trust it to be, and copy at most what fits.
			size_t rest = ch[C_NAMESIZE] - mypathsize;
			if (rest >= MAX_CPIO_FILE_NAME)
				pr_warn("File %.*s exceeding MAX_CPIO_FILE_NAME [%d]\n",
					(int)strnlen(name, ch[C_NAMESIZE]), name, MAX_CPIO_FILE_NAME);
			size_t n = strnlen(name + mypathsize, rest);
			if (n > MAX_CPIO_FILE_NAME - 1)
				n = MAX_CPIO_FILE_NAME - 1;
			memcpy(cd.name, name + mypathsize, n);
			cd.name[n] = '\0';

			cd.data = (void *)dptr;
			cd.size = ch[C_FILESIZE];
			return cd;
		}
		len -= nextpos;
		p = next;
	}
	return cd;
}

} // namespace zorka
