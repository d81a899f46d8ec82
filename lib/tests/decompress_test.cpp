// Boot-time decompressors against archives made by the host tools (gzip,
// lz4, zstd, xz), in every combination of memory or fill input and buffer or
// flush output, and damaged archives that must be refused with the
// decompressor's own words.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/ktest_case.h>
#include <zorka/xz.h>

#include "decompress_cases.h"
#include "host_oracle.h"

namespace {

using namespace zorka;

// The callbacks are plain function pointers: their state is here.
struct callbacks {
	std::string in;
	size_t in_pos = 0;
	size_t max_read = SIZE_MAX;
	std::string out;
	std::vector<std::string> errors;
} io;

long test_fill(void *buf, unsigned long len)
{
	size_t n = std::min({(size_t)len, io.in.size() - io.in_pos, io.max_read});
	memcpy(buf, io.in.data() + io.in_pos, n);
	io.in_pos += n;
	return (long)n;
}

long test_flush(void *buf, unsigned long len)
{
	io.out.append((const char *)buf, len);
	return (long)len;
}

long short_flush(void *, unsigned long len)
{
	return (long)len - 1;
}

void test_error(const char *msg)
{
	io.errors.push_back(msg);
}

enum mode { MEM_TO_MEM, FILL_TO_MEM, MEM_TO_FLUSH, FILL_TO_FLUSH };
const char *const mode_names[] = {"memory to memory", "fill to memory", "memory to flush",
				  "fill to flush"};

struct result {
	int rc;
	std::string out;
	long in_pos;
	std::vector<std::string> errors;
};

// Exactly sized buffers, so that ASan sees any access past them.
result run(decompress_fn fn, const std::string &archive, mode m, long out_len,
	   size_t max_read = SIZE_MAX, decompress_flush_fn flush = test_flush)
{
	io = {};
	io.in = archive;
	io.max_read = max_read;
	bool fill = m == FILL_TO_MEM || m == FILL_TO_FLUSH;
	bool to_flush = m == MEM_TO_FLUSH || m == FILL_TO_FLUSH;
	std::vector<u8> in(archive.begin(), archive.end());
	// At least one byte: a zero-sized vector has no address, and a NULL
	// buffer is another case.
	std::vector<u8> out(to_flush ? 0 : std::max<size_t>((size_t)out_len, 1));
	result r{};
	r.in_pos = -1;
	r.rc = fn(fill ? nullptr : in.data(), fill ? 0 : (long)in.size(), fill ? test_fill : nullptr,
		  to_flush ? flush : nullptr, to_flush ? nullptr : out.data(), to_flush ? 0 : out_len,
		  &r.in_pos, test_error);
	r.out = to_flush ? io.out : std::string(out.begin(), out.begin() + out_len);
	r.errors = io.errors;
	return r;
}

// Text with a vocabulary and some random runs: compressible, not trivially.
std::string make_plain(size_t size, uint64_t seed)
{
	std::mt19937_64 rng(seed);
	std::vector<std::string> words;
	for (int i = 0; i < 500; i++) {
		std::string w;
		for (int j = 0, n = 2 + (int)(rng() % 8); j < n; j++)
			w += (char)('a' + rng() % 26);
		words.push_back(w);
	}
	std::string s;
	while (s.size() < size) {
		if (rng() % 50 == 0)
			for (int j = 0, n = 1 + (int)(rng() % 64); j < n; j++)
				s += (char)rng();
		else
			s += words[rng() % words.size()] + ' ';
	}
	s.resize(size);
	return s;
}

// Compresses with a host tool: `cmd` reads the file "plain" and writes
// standard output.
std::string host_compress(const std::string &cmd, const std::string &plain)
{
	scratch_dir dir;
	EXPECT_TRUE(dir.ok());
	dir.write("plain", plain);
	int status;
	std::string out = run_command("cd '" + dir.path() + "' && " + cmd + " plain", &status);
	EXPECT_EQ(status, 0) << cmd;
	return out;
}

struct format {
	const char *label;
	decompress_fn fn;
	const char *cmd;
};

const format formats[] = {
	{"gzip with a name", gunzip, "gzip -9 -c"},
	{"gzip without a name", gunzip, "gzip -1 -n -c"},
	{"lz4 legacy", unlz4, "lz4 -l -c"},
	{"zstd with checksum", unzstd, "zstd -19 -q --check -c"},
	{"zstd without checksum", unzstd, "zstd -3 -q --no-check -c"},
};

const std::string &plain_small()
{
	static const std::string s = make_plain(300 * 1024, 191);
	return s;
}

std::string archive_of(const char *cmd)
{
	return host_compress(cmd, plain_small());
}

} // namespace

TEST(decompress, host_archives_in_every_mode)
{
	const std::string &plain = plain_small();
	for (const format &f : formats) {
		std::string archive = archive_of(f.cmd);
		ASSERT_FALSE(archive.empty());
		const char *name;
		EXPECT_EQ(decompress_method((const u8 *)archive.data(), (long)archive.size(), &name), f.fn);
		for (mode m : {MEM_TO_MEM, FILL_TO_MEM, MEM_TO_FLUSH, FILL_TO_FLUSH}) {
			SCOPED_TRACE(std::string(f.label) + ", " + mode_names[m]);
			result r = run(f.fn, archive, m, (long)plain.size());
			EXPECT_EQ(r.rc, 0);
			EXPECT_TRUE(r.errors.empty()) << r.errors[0];
			EXPECT_TRUE(r.out == plain);
			if (m == MEM_TO_MEM || m == MEM_TO_FLUSH)
				EXPECT_EQ(r.in_pos, (long)archive.size());
		}
		// Fills that return little at a time (LZ4 frames need whole reads).
		if (f.fn != unlz4) {
			SCOPED_TRACE(std::string(f.label) + ", 1000-byte fills");
			result r = run(f.fn, archive, FILL_TO_FLUSH, 0, 1000);
			EXPECT_EQ(r.rc, 0);
			EXPECT_TRUE(r.out == plain);
		}
	}
}

TEST(decompress, lz4_frames_of_several_chunks_and_back_to_back)
{
	// Past 8 MiB the legacy format starts a second chunk.
	std::string plain = make_plain((9 << 20) + 12345, 7);
	std::string archive = host_compress("lz4 -l -1 -c", plain);
	for (mode m : {MEM_TO_MEM, FILL_TO_MEM, MEM_TO_FLUSH, FILL_TO_FLUSH}) {
		SCOPED_TRACE(mode_names[m]);
		result r = run(unlz4, archive, m, (long)plain.size());
		EXPECT_EQ(r.rc, 0);
		EXPECT_TRUE(r.out == plain);
	}
	// Two streams back to back decode as one; one to three stray bytes
	// after the last block end the data.
	std::string a = host_compress("lz4 -l -c", "first stream ");
	std::string b = host_compress("lz4 -l -c", "second stream");
	for (std::string tail : {"", "\x01", "\x01\x02", "\x01\x02\x03"}) {
		result r = run(unlz4, a + b + tail, MEM_TO_MEM, 26);
		EXPECT_EQ(r.rc, 0) << tail.size();
		EXPECT_EQ(r.out, "first stream second stream");
	}
}

TEST(decompress, input_consumed_stops_at_the_end_of_the_member)
{
	// What follows the compressed data is the caller's (the next archive).
	const std::string &plain = plain_small();
	for (const format &f : formats) {
		if (f.fn == unlz4)
			continue; // legacy frames have no end marker
		SCOPED_TRACE(f.label);
		std::string archive = archive_of(f.cmd);
		result r = run(f.fn, archive + std::string(100, 'J'), MEM_TO_MEM, (long)plain.size());
		EXPECT_EQ(r.rc, 0);
		EXPECT_EQ(r.in_pos, (long)archive.size());
	}
}

TEST(decompress, output_fits_exactly_or_fails)
{
	// Without a flush callback the output may not pass the caller's buffer:
	// exactly the size works, one byte less fails, in memory and with fill.
	const std::string &plain = plain_small();
	struct {
		decompress_fn fn;
		const char *cmd;
		const char *message;
	} const cases[] = {
		{gunzip, "gzip -9 -c", "output buffer overflow"},
		{unlz4, "lz4 -l -c", "Decoding failed"},
		{unzstd, "zstd -q -c", "ZSTD-compressed data is corrupt"},
	};
	for (const auto &c : cases) {
		std::string archive = archive_of(c.cmd);
		for (mode m : {MEM_TO_MEM, FILL_TO_MEM}) {
			SCOPED_TRACE(std::string(c.cmd) + ", " + mode_names[m]);
			result ok = run(c.fn, archive, m, (long)plain.size());
			EXPECT_EQ(ok.rc, 0);
			EXPECT_TRUE(ok.out == plain);
			result over = run(c.fn, archive, m, (long)plain.size() - 1);
			EXPECT_LT(over.rc, 0);
			EXPECT_EQ(over.errors, std::vector<std::string>{c.message});
			result none = run(c.fn, archive, m, 0);
			EXPECT_LT(none.rc, 0);
			EXPECT_EQ(none.errors, std::vector<std::string>{c.message});
		}
	}
}

TEST(decompress, damaged_archives_are_refused)
{
	const std::string &plain = plain_small();
	const std::string gz = archive_of("gzip -9 -n -c");
	const std::string lz = archive_of("lz4 -l -c");
	const std::string zs = archive_of("zstd -q --check -c");
	auto cut = [](std::string s, size_t n) { return s.substr(0, s.size() - n); };
	auto poke = [](std::string s, size_t at, char v) {
		s[at] = v;
		return s;
	};
	auto flip = [](std::string s, size_t at) {
		s[at] ^= 0x55;
		return s;
	};
	auto le32 = [](uint32_t v) { return std::string((const char *)&v, 4); };
	const size_t gz_end = gz.size() - 8; // start of the trailer

	struct {
		const char *what;
		decompress_fn fn;
		std::string archive;
		mode m;
		std::vector<std::string> messages; // any one of these, once
	} const cases[] = {
		// gzip
		{"gzip truncated in memory", gunzip, cut(gz, gz.size() / 2), MEM_TO_MEM, {"read error"}},
		{"gzip truncated, fill", gunzip, cut(gz, gz.size() / 2), FILL_TO_FLUSH,
		 {"uncompression error"}},
		{"gzip without its trailer", gunzip, cut(gz, 8), MEM_TO_MEM, {"read error"}},
		{"gzip with half a trailer, fill", gunzip, cut(gz, 4), FILL_TO_FLUSH, {"read error"}},
		{"gzip reserved block type", gunzip, poke(gz, 10, (char)(gz[10] | 6)), MEM_TO_MEM,
		 {"uncompression error"}},
		{"gzip corrupted payload", gunzip, flip(gz, gz.size() / 2), MEM_TO_FLUSH,
		 {"uncompression error", "crc error"}},
		{"gzip corrupted CRC-32", gunzip, flip(gz, gz_end + 1), MEM_TO_MEM, {"crc error"}},
		{"gzip corrupted CRC-32, fill", gunzip, flip(gz, gz_end), FILL_TO_FLUSH, {"crc error"}},
		{"gzip wrong length", gunzip,
		 gz.substr(0, gz_end + 4) + le32((uint32_t)plain.size() + 1), MEM_TO_FLUSH,
		 {"length error"}},
		{"gzip method other than deflate", gunzip, poke(gz, 2, 7), MEM_TO_MEM, {"Not a gzip file"}},
		{"gzip header cut short", gunzip, gz.substr(0, 9), MEM_TO_MEM, {"Not a gzip file"}},
		{"old compress magic", gunzip, poke(gz, 1, (char)0x9e), MEM_TO_MEM, {"Not a gzip file"}},
		{"gzip name without its end", gunzip,
		 gz.substr(0, 3) + '\x08' + gz.substr(4, 6) + std::string(20000, 'n'), FILL_TO_FLUSH,
		 {"header error"}},
		// LZ4
		{"lz4 wrong magic", unlz4, poke(lz, 0, 3), MEM_TO_MEM, {"invalid header"}},
		{"lz4 truncated in memory", unlz4, cut(lz, 100), MEM_TO_MEM, {"data corrupted"}},
		{"lz4 truncated, fill", unlz4, cut(lz, 100), FILL_TO_FLUSH, {"data corrupted"}},
		{"lz4 magic only half there", unlz4, lz.substr(0, 2), FILL_TO_FLUSH, {"data corrupted"}},
		{"lz4 chunk longer than allowed", unlz4, lz.substr(0, 4) + le32(8421521) + lz.substr(8),
		 FILL_TO_FLUSH, {"chunk length is longer than allocated"}},
		// Legacy frames carry no checksum: only damage that breaks the
		// block structure shows, here a match before the start.
		{"lz4 match before the start", unlz4, lz.substr(0, 4) + le32(3) + std::string("\x00\x10\x00", 3),
		 MEM_TO_FLUSH, {"Decoding failed"}},
		// Zstandard
		{"zstd wrong magic", unzstd, poke(zs, 0, 0x29), MEM_TO_MEM,
		 {"Input is not in the ZSTD format (wrong magic bytes)"}},
		{"zstd wrong magic, streaming", unzstd, poke(zs, 0, 0x29), FILL_TO_FLUSH,
		 {"Input is not in the ZSTD format (wrong magic bytes)"}},
		{"zstd truncated in memory", unzstd, cut(zs, 100), MEM_TO_MEM,
		 {"ZSTD-compressed data is probably corrupt"}},
		{"zstd truncated, fill", unzstd, cut(zs, 100), FILL_TO_FLUSH,
		 {"ZSTD-compressed data is truncated"}},
		{"zstd truncated, memory to flush", unzstd, cut(zs, 100), MEM_TO_FLUSH,
		 {"ZSTD-compressed data is truncated"}},
		{"zstd header cut short", unzstd, zs.substr(0, 5), FILL_TO_FLUSH,
		 {"ZSTD-compressed data has an incomplete frame header"}},
		{"zstd corrupted payload", unzstd, flip(zs, zs.size() / 2), MEM_TO_MEM,
		 {"ZSTD-compressed data is corrupt"}},
		{"zstd corrupted checksum", unzstd, flip(zs, zs.size() - 2), FILL_TO_FLUSH,
		 {"ZSTD-compressed data is corrupt"}},
		// A frame header asking for a 256 MiB window (window descriptor
		// 0x90: exponent 18 + 10).
		{"zstd 256 MiB window", unzstd, std::string("\x28\xb5\x2f\xfd\x00\x90", 6) + zs.substr(6),
		 FILL_TO_FLUSH, {"ZSTD-compressed data has too large a window size"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		result r = run(c.fn, c.archive, c.m, (long)plain.size());
		EXPECT_LT(r.rc, 0);
		ASSERT_EQ(r.errors.size(), 1u);
		EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), r.errors[0]), c.messages.end())
			<< r.errors[0];
	}
}

TEST(decompress, short_flush_and_missing_buffers_fail)
{
	const std::string gz = host_compress("gzip -c", "some text to compress");
	const std::string lz = host_compress("lz4 -l -c", "some text to compress");
	const std::string zs = host_compress("zstd -q -c", "some text to compress");
	struct {
		decompress_fn fn;
		const std::string &archive;
		std::vector<std::string> messages;
	} const cases[] = {
		{gunzip, gz, {"write error"}},
		{unlz4, lz, {}}, // silent, as specified
		{unzstd, zs, {"Failed to flush()"}},
	};
	for (const auto &c : cases) {
		result r = run(c.fn, c.archive, MEM_TO_FLUSH, 0, SIZE_MAX, short_flush);
		EXPECT_LT(r.rc, 0);
		EXPECT_EQ(r.errors, c.messages);
	}

	io = {};
	std::vector<u8> in(lz.begin(), lz.end());
	EXPECT_LT(unlz4(in.data(), (long)in.size(), nullptr, nullptr, nullptr, 0, nullptr, test_error), 0);
	EXPECT_LT(unlz4(nullptr, 0, nullptr, test_flush, nullptr, 0, nullptr, test_error), 0);
	EXPECT_LT(unlz4(in.data(), (long)in.size(), test_fill, test_flush, nullptr, 0, nullptr,
			test_error), 0);
	EXPECT_LT(gunzip(in.data(), (long)in.size(), nullptr, nullptr, nullptr, 0, nullptr, test_error), 0);
	EXPECT_EQ(io.errors, (std::vector<std::string>{
				     "NULL output pointer and no flush function provided",
				     "NULL input pointer and missing fill function",
				     "Both input pointer and fill function provided,",
				     "Out of memory while allocating output buffer"}));
}

TEST(decompress, allocation_failures_are_reported)
{
	const std::string gz = host_compress("gzip -c", "text");
	const std::string zs = host_compress("zstd -q -c", "text");
	zorka_test::fail_allocations fail(true);
	result g = run(gunzip, gz, FILL_TO_FLUSH, 0);
	EXPECT_LT(g.rc, 0);
	EXPECT_EQ(g.errors, std::vector<std::string>{"Out of memory while allocating output buffer"});
	result z = run(unzstd, zs, MEM_TO_MEM, 4);
	EXPECT_LT(z.rc, 0);
	EXPECT_EQ(z.errors, std::vector<std::string>{"Out of memory while allocating ZSTD_DCtx"});
}

namespace {

// Runs the XZ decoder over `archive`: single call, or multi-call with
// `chunk`-byte input and output steps.
xz_ret xz_run(const std::string &archive, xz_mode mode, size_t out_size, size_t chunk,
	      std::string *out, u32 dict_max = 1 << 20)
{
	xz_dec *s = xz_dec_init(mode, dict_max);
	EXPECT_NE(s, nullptr);
	std::vector<u8> in(archive.begin(), archive.end());
	std::vector<u8> buf(mode == XZ_SINGLE ? out_size : chunk);
	xz_buf b = {in.data(), 0, mode == XZ_SINGLE ? in.size() : 0, buf.data(), 0, buf.size()};
	xz_ret ret;
	out->clear();
	for (;;) {
		if (mode != XZ_SINGLE && b.in_pos == b.in_size)
			b.in_size = std::min(in.size(), b.in_size + chunk);
		ret = xz_dec_run(s, &b);
		out->append((const char *)buf.data(), b.out_pos);
		if (mode == XZ_SINGLE || ret != XZ_OK)
			break;
		b.out_pos = 0;
	}
	xz_dec_end(s);
	return ret;
}

} // namespace

TEST(xz_dec, host_archives_single_and_multi_call)
{
	const std::string &plain = plain_small();
	std::string out;
	for (const char *cmd : {"xz --check=crc32 -c", "xz --check=none -6e -c",
				"xz --check=crc32 --x86 --lzma2 -c", "xz --check=crc32 --arm --lzma2 -c"}) {
		SCOPED_TRACE(cmd);
		std::string archive = archive_of(cmd);
		EXPECT_EQ(xz_run(archive, XZ_SINGLE, plain.size(), 0, &out), XZ_STREAM_END);
		EXPECT_TRUE(out == plain);
		EXPECT_EQ(xz_run(archive, XZ_DYNALLOC, 0, 4096, &out, 8 << 20), XZ_STREAM_END);
		EXPECT_TRUE(out == plain);
	}
}

TEST(xz_dec, damaged_or_unsupported_archives_are_refused)
{
	const std::string &plain = plain_small();
	const std::string xz = archive_of("xz --check=crc32 -c");
	std::string out;
	std::string flipped = xz;
	flipped[xz.size() / 2] ^= 0x55;
	std::string bad_check = xz;
	bad_check[xz.size() - 24] ^= 0x01; // inside the last block's CRC-32 or index
	std::string bad_magic = xz;
	bad_magic[1] = 0;

	struct {
		const char *what;
		std::string archive;
		xz_mode mode;
		size_t out_size;
		xz_ret expect;
		u32 dict_max = 8 << 20;
	} const cases[] = {
		{"truncated, single call", xz.substr(0, xz.size() / 2), XZ_SINGLE, plain.size(),
		 XZ_DATA_ERROR},
		{"truncated, multi-call", xz.substr(0, xz.size() / 2), XZ_DYNALLOC, 0, XZ_BUF_ERROR},
		{"output too small, single call", xz, XZ_SINGLE, plain.size() - 1, XZ_BUF_ERROR},
		{"corrupted payload", flipped, XZ_SINGLE, plain.size(), XZ_DATA_ERROR},
		{"corrupted integrity data", bad_check, XZ_DYNALLOC, 0, XZ_DATA_ERROR},
		{"wrong magic", bad_magic, XZ_SINGLE, plain.size(), XZ_FORMAT_ERROR},
		{"CRC-64 check", archive_of("xz --check=crc64 -c"), XZ_DYNALLOC, 0, XZ_OPTIONS_ERROR},
		{"dictionary beyond the limit", archive_of("xz --check=crc32 -9 -c"), XZ_PREALLOC, 0,
		 XZ_MEMLIMIT_ERROR, 1 << 20},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(xz_run(c.archive, c.mode, c.out_size, 4096, &out, c.dict_max), c.expect);
	}
}
