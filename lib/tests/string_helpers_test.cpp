// String helpers and hex dumps: the examples, plus generated inputs checked
// by properties (escape/unescape round trips, sizes close to the exact
// quotient) and by an xxd-style line formatter written here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/ktest_case.h>
#include <zorka/printk.h>

#include "string_helpers_cases.h"
#include "test_seed.h"

namespace {

// What a hex-dump line must look like: groups of g bytes read little-endian,
// each 2g lower-case digits, single spaces between; with ascii, spaces up to
// column 2*row + row/g + 1 and the printable-ASCII view.
std::string xxd_style(const unsigned char *p, size_t len, int row, int g, bool ascii)
{
	std::string s;
	char tmp[8];
	for (size_t i = 0; i < len; i += g) {
		if (i)
			s += ' ';
		for (int k = g - 1; k >= 0; k--) {
			snprintf(tmp, sizeof(tmp), "%02x", p[i + k]);
			s += tmp;
		}
	}
	if (ascii && len) {
		s.resize(2 * row + row / g + 1, ' ');
		for (size_t i = 0; i < len; i++)
			s += p[i] >= 0x20 && p[i] < 0x7f ? (char)p[i] : '.';
	}
	return s;
}

} // namespace

TEST(string_helpers, hex_dump_to_buffer_matches_xxd_style_at_every_buffer_size)
{
	const uint64_t seed = zorka_test_seed(0x4e8d);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);

	for (int round = 0; round < 300; round++) {
		unsigned char data[40];
		for (auto &c : data)
			c = (unsigned char)rng();
		const int rows[] = {16, 32, 17, 0};
		const int groups[] = {1, 2, 4, 8, 3, 16, 0, -4};
		int rowsize = rows[rng() % 4];
		int groupsize = groups[rng() % 8];
		size_t len = rng() % 41;
		bool ascii = rng() % 2;

		int row = rowsize == 32 ? 32 : 16;
		size_t n = len < (size_t)row ? len : row;
		int g = groupsize;
		if (g != 2 && g != 4 && g != 8)
			g = 1;
		if (n % g)
			g = 1;
		const std::string want = xxd_style(data, n, row, g, ascii);
		SCOPED_TRACE("rowsize " + std::to_string(rowsize) + " groupsize " + std::to_string(groupsize) +
			     " len " + std::to_string(len) + " ascii " + std::to_string(ascii));

		for (size_t size = 0; size <= want.size() + 1; size++) {
			// Exactly `size` bytes on the heap: the sanitizer sees any
			// write past the end.
			std::unique_ptr<char[]> buf(new char[size ? size : 1]);
			int r = zorka::hex_dump_to_buffer(data, len, rowsize, groupsize, buf.get(), size, ascii);
			ASSERT_EQ(r, (int)want.size()) << "buffer size " << size;
			if (size == 0)
				continue;
			std::string got(buf.get());
			ASSERT_LT(got.size(), size);
			ASSERT_EQ(want.compare(0, got.size(), got), 0) << "buffer size " << size << ": " << got;
			if (size > want.size())
				ASSERT_EQ(got, want);
		}
	}
}

TEST(string_helpers, print_hex_dump_rows_and_prefixes)
{
	unsigned char data[40];
	for (int i = 0; i < 40; i++)
		data[i] = (unsigned char)(i + 0x30);
	zorka_test::klog_clear();
	// The level reaches printk as text; how the log strips it is printk's business.
	zorka::print_hex_dump("", "pfx: ", zorka::DUMP_PREFIX_OFFSET, 16, 1, data, 40, true);
	std::string want;
	for (int off = 0; off < 40; off += 16) {
		char head[32];
		snprintf(head, sizeof(head), "%08x: ", off);
		want += "pfx: " + std::string(head) +
			xxd_style(data + off, std::min(16, 40 - off), 16, 1, true) + "\n";
	}
	EXPECT_EQ(zorka_test::klog(), want);

	zorka_test::klog_clear();
	zorka::print_hex_dump("", "", zorka::DUMP_PREFIX_NONE, 32, 4, data, 40, false);
	EXPECT_EQ(zorka_test::klog(), xxd_style(data, 32, 32, 4, false) + "\n" + xxd_style(data + 32, 8, 32, 4, false) + "\n");
}

// Every byte is escaped when octal or hex is on and the copy classes are
// off, so unescaping gives the input back, NULs included. Every output size
// stores a prefix of the full text and reports the full length.
TEST(string_helpers, escape_round_trips_and_truncates_safely)
{
	const uint64_t seed = zorka_test_seed(0xe5c);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	using namespace zorka;

	for (int round = 0; round < 300; round++) {
		std::string src(rng() % 24, '\0');
		for (auto &c : src)
			c = (char)(rng() % 4 ? rng() : "\t\n\\\"\a\x1b\0 "[rng() % 8]);
		unsigned int flags = (unsigned int)(rng() % 8) & (STR_ESC_SPACE | STR_ESC_SPECIAL | STR_ESC_NULL);
		flags |= rng() % 2 ? STR_ESC_OCTAL : STR_ESC_HEX;

		int full = string_escape_mem(src.data(), src.size(), nullptr, 0, flags, nullptr);
		std::string esc(full, '\0');
		ASSERT_EQ(string_escape_mem(src.data(), src.size(), esc.data(), esc.size(), flags, nullptr), full);
		for (int size = 0; size < full; size++) {
			std::unique_ptr<char[]> buf(new char[size ? size : 1]);
			ASSERT_EQ(string_escape_mem(src.data(), src.size(), buf.get(), size, flags, nullptr), full);
			ASSERT_EQ(::memcmp(buf.get(), esc.data(), size), 0);
		}

		std::string in = esc;
		std::vector<char> out(in.size() + 1);
		int n = string_unescape(in.data(), out.data(), out.size(), STR_UNESC_ANY);
		ASSERT_EQ(std::string(out.data(), n), src) << "flags " << flags << " escaped " << esc;
	}
}

// The printed figure is the exact quotient in the chosen unit to three
// significant digits; the algorithm truncates lower digits first, so allow
// one unit in the last place besides rounding.
TEST(string_helpers, get_size_is_close_to_the_exact_value)
{
	const uint64_t seed = zorka_test_seed(0x5123);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	static const char *const names[2][9] = {
		{"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"},
		{"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"}};

	for (int round = 0; round < 2000; round++) {
		uint64_t size = rng() >> (rng() % 64);
		uint64_t blk = round % 3 ? 512 : rng() >> (rng() % 64);
		int units = round % 2;
		if (!size || !blk)
			continue;
		char buf[32];
		zorka::string_get_size(size, blk, (zorka::string_size_units)units, buf, sizeof(buf));

		double v;
		char unit[8];
		ASSERT_EQ(sscanf(buf, "%lf %7s", &v, unit), 2) << buf;
		const long double total = (long double)size * blk;
		if (!strcmp(unit, "UNK")) { // more than eight unit steps
			ASSERT_GE(total, 0.99L * powl(units ? 1024 : 1000, 9)) << buf;
			continue;
		}
		int i = 0;
		while (i < 9 && strcmp(names[units][i], unit))
			i++;
		ASSERT_LT(i, 9) << buf;
		const char *dot = strchr(buf, '.');
		int decimals = dot ? (int)(strchr(buf, ' ') - dot - 1) : 0;
		long double exact = total / powl(units ? 1024 : 1000, i);
		ASSERT_GE(exact, 0.995L) << buf;
		ASSERT_LT(exact, (units ? 1024 : 1000) * 1.001L) << buf;
		ASSERT_NEAR((double)exact, v, 1.5 * std::pow(10, -decimals)) << size << " x " << blk << ": " << buf;
		// Three significant digits, counted before a round-up carry.
		auto digits_for = [](double x) { return x < 10 ? 2 : x < 100 ? 1 : 0; };
		ASSERT_TRUE(decimals == digits_for(v) || decimals == digits_for(v - std::pow(10, -decimals)))
			<< buf;
	}
}
