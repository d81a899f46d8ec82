// The decompressors and the XZ decoder on AArch64, with the libraries
// compiled freestanding into the kernel, over archives that the host tools
// made at build time.
#include <zorka/ktest_case.h>
#include <zorka/slab.h>
#include <zorka/string.h>
#include <zorka/utility.h>
#include <zorka/xz.h>

#include "decompress_cases.h"
#include "decompress_fixtures.h"

namespace {

using namespace zorka;
using namespace decompress_fixture;

// Callback state: one suite runs at a time.
constinit const u8 *fill_src;
constinit size_t fill_left;
constinit u8 *flush_dst;
constinit size_t flush_room;
constinit int error_count;
constinit const char *last_error;

long fixture_fill(void *buf, unsigned long len)
{
	// Odd-sized reads, so that buffers end at arbitrary places.
	size_t n = min<size_t>(min<size_t>(len, 3001), fill_left);
	memcpy(buf, fill_src, n);
	fill_src += n;
	fill_left -= n;
	return (long)n;
}

long fixture_flush(void *buf, unsigned long len)
{
	if (len > flush_room)
		return 0;
	memcpy(flush_dst, buf, len);
	flush_dst += len;
	flush_room -= len;
	return (long)len;
}

void fixture_error(const char *msg)
{
	error_count++;
	last_error = msg;
}

struct archive {
	const char *name;
	const u8 *data;
	size_t size;
	decompress_fn fn;
	bool streams; // the fill and flush paths fit in the boot allocator
};

// LZ4's streaming paths want 8 MiB buffers, more than the first-form
// allocator hands out: only its memory-to-memory path runs here.
const archive archives[] = {
	{"gzip", gzip_archive, sizeof(gzip_archive), gunzip, true},
	{"lz4", lz4_archive, sizeof(lz4_archive), unlz4, false},
	{"zstd", zstd_archive, sizeof(zstd_archive), unzstd, true},
};

// Decompresses `a` (from memory, or through fill) into a fresh buffer of
// `out_len` bytes, directly or through flush; 0 when the output is the plain
// text and no error was reported, else the decompressor's result or 1.
int decompress_archive(const archive &a, bool fill, bool flush, long out_len)
{
	u8 *out = (u8 *)kvmalloc(sizeof(plain), GFP_KERNEL);
	u8 *in = (u8 *)kvmalloc(a.size, GFP_KERNEL);
	if (!out || !in) {
		kvfree(out);
		kvfree(in);
		return 1;
	}
	memcpy(in, a.data, a.size);
	fill_src = a.data;
	fill_left = a.size;
	flush_dst = out;
	flush_room = sizeof(plain);
	error_count = 0;
	long pos = 0;
	int rc = a.fn(fill ? nullptr : in, fill ? 0 : (long)a.size, fill ? fixture_fill : nullptr,
		      flush ? fixture_flush : nullptr, flush ? nullptr : out, flush ? 0 : out_len,
		      &pos, fixture_error);
	if (rc == 0 && (error_count || memcmp(out, plain, sizeof(plain)) != 0 ||
			(!fill && pos != (long)a.size)))
		rc = 1;
	kvfree(out);
	kvfree(in);
	return rc;
}

} // namespace

KTEST(decompress, host_archives_decompress)
{
	for (const archive &a : archives) {
		for (int m = 0; m < 4; m++) {
			bool fill = m & 1, flush = m & 2;
			if ((fill || flush) && !a.streams)
				continue;
			int rc = decompress_archive(a, fill, flush, sizeof(plain));
			if (rc != 0)
				KT_FAIL("%s fill %d flush %d: %d (%s)", a.name, fill, flush, rc,
					error_count ? last_error : "no error");
		}
	}
}

KTEST(decompress, output_limit_holds)
{
	for (const archive &a : archives) {
		KT_EXPECT_LT(decompress_archive(a, false, false, sizeof(plain) - 1), 0);
		KT_EXPECT_EQ(error_count, 1);
	}
}

KTEST(decompress, damaged_gzip_trailer_is_refused)
{
	u8 *in = (u8 *)kvmalloc(sizeof(gzip_archive), GFP_KERNEL);
	u8 *out = (u8 *)kvmalloc(sizeof(plain), GFP_KERNEL);
	KT_EXPECT_TRUE(in && out);
	if (!in || !out) {
		kvfree(in);
		kvfree(out);
		return;
	}
	// CRC-32, then the length.
	const size_t places[] = {sizeof(gzip_archive) - 8, sizeof(gzip_archive) - 4};
	for (size_t at : places) {
		memcpy(in, gzip_archive, sizeof(gzip_archive));
		in[at] ^= 1;
		error_count = 0;
		KT_EXPECT_LT(gunzip(in, sizeof(gzip_archive), nullptr, nullptr, out, sizeof(plain),
				    nullptr, fixture_error), 0);
		KT_EXPECT_EQ(error_count, 1);
		KT_EXPECT_STREQ(last_error, at == sizeof(gzip_archive) - 8 ? "crc error" : "length error");
	}
	kvfree(in);
	kvfree(out);
}

KTEST(decompress, xz_single_and_multi_call)
{
	u8 *out = (u8 *)kvmalloc(sizeof(plain), GFP_KERNEL);
	KT_EXPECT_TRUE(out != nullptr);
	if (!out)
		return;

	xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
	KT_EXPECT_TRUE(s != nullptr);
	xz_buf b = {xz_archive, 0, sizeof(xz_archive), out, 0, sizeof(plain)};
	KT_EXPECT_EQ(xz_dec_run(s, &b), XZ_STREAM_END);
	KT_EXPECT_EQ(b.out_pos, sizeof(plain));
	KT_EXPECT_EQ(memcmp(out, plain, sizeof(plain)), 0);
	xz_dec_end(s);

	// 1000 bytes in, 777 bytes out at a time, dictionary allocated as the
	// headers ask (64 KiB).
	memset(out, 0, sizeof(plain));
	s = xz_dec_init(XZ_DYNALLOC, 1 << 20);
	KT_EXPECT_TRUE(s != nullptr);
	b = {xz_archive, 0, 0, out, 0, 0};
	xz_ret ret;
	do {
		if (b.in_pos == b.in_size)
			b.in_size = min(sizeof(xz_archive), b.in_size + 1000);
		if (b.out_pos == b.out_size)
			b.out_size = min(sizeof(plain), b.out_size + 777);
		ret = xz_dec_run(s, &b);
	} while (ret == XZ_OK);
	KT_EXPECT_EQ(ret, XZ_STREAM_END);
	KT_EXPECT_EQ(b.in_pos, sizeof(xz_archive));
	KT_EXPECT_EQ(memcmp(out, plain, sizeof(plain)), 0);
	xz_dec_end(s);

	// A dictionary over the limit, and a damaged block.
	s = xz_dec_init(XZ_PREALLOC, 32 << 10);
	b = {xz_archive, 0, sizeof(xz_archive), out, 0, sizeof(plain)};
	KT_EXPECT_EQ(xz_dec_run(s, &b), XZ_MEMLIMIT_ERROR);
	xz_dec_end(s);

	u8 *in = (u8 *)kvmalloc(sizeof(xz_archive), GFP_KERNEL);
	KT_EXPECT_TRUE(in != nullptr);
	if (in) {
		memcpy(in, xz_archive, sizeof(xz_archive));
		in[sizeof(xz_archive) / 2] ^= 0x55;
		s = xz_dec_init(XZ_SINGLE, 0);
		b = {in, 0, sizeof(xz_archive), out, 0, sizeof(plain)};
		KT_EXPECT_EQ(xz_dec_run(s, &b), XZ_DATA_ERROR);
		xz_dec_end(s);
		kvfree(in);
	}
	kvfree(out);
}
