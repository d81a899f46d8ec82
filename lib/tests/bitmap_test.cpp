// Bitmaps and bit searches against a std::vector<bool> reference, over
// random sizes (below, at and between word multiples) and random contents,
// with junk in the bits beyond the size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/bitmap.h>
#include <zorka/sprintf.h>

#include "bitmap_cases.h"

using namespace zorka;

namespace {

unsigned long test_seed()
{
	const char *s = getenv("ZORKA_TEST_SEED");
	return s ? strtoul(s, nullptr, 0) : 20240601;
}

using ref = std::vector<bool>;

struct bm {
	unsigned int nbits;
	std::vector<unsigned long> w; // one spare word, so overruns show under ASan only past it
	ref r;

	explicit bm(unsigned int n) : nbits(n), w(BITS_TO_LONGS(n) ? BITS_TO_LONGS(n) : 1), r(n) {}
	unsigned long *p() { return w.data(); }
	void sync_from_words()
	{
		for (unsigned int i = 0; i < nbits; i++)
			r[i] = (w[i / 64] >> (i % 64)) & 1;
	}
};

class random_bitmaps : public ::testing::Test {
protected:
	std::mt19937_64 rng{test_seed()};
	std::string trace = "ZORKA_TEST_SEED=" + std::to_string(test_seed());

	unsigned int size()
	{
		static const unsigned int fixed[] = {1, 7, 63, 64, 65, 127, 128, 129, 200, 1000};
		unsigned long k = rng() % 14;
		return k < 10 ? fixed[k] : 1 + (unsigned int)(rng() % 700);
	}
	// Random contents of a chosen density; words are filled whole, so the
	// bits beyond the size hold junk.
	bm make(unsigned int n)
	{
		bm b(n);
		unsigned int density = (unsigned int)(rng() % 5);
		for (auto &x : b.w) {
			switch (density) {
			case 0: x = 0; break;
			case 1: x = ~0UL; break;
			case 2: x = rng() & rng() & rng(); break;
			case 3: x = rng() | rng() | rng(); break;
			default: x = rng(); break;
			}
		}
		b.sync_from_words();
		return b;
	}
	void expect_bits(const unsigned long *w, const ref &r, const char *what)
	{
		for (size_t i = 0; i < r.size(); i++)
			if (((w[i / 64] >> (i % 64)) & 1) != r[i]) {
				ADD_FAILURE() << what << ": bit " << i << " of " << r.size() << " differs";
				return;
			}
	}
};

unsigned long ref_next(const ref &r, unsigned long start, bool value)
{
	for (unsigned long i = start; i < r.size(); i++)
		if (r[i] == value)
			return i;
	return r.size();
}

} // namespace

TEST_F(random_bitmaps, searches_match_a_linear_scan)
{
	SCOPED_TRACE(trace);
	for (int iter = 0; iter < 400; iter++) {
		unsigned int n = size();
		bm a = make(n), b = make(n);
		ref both(n);
		for (unsigned int i = 0; i < n; i++)
			both[i] = a.r[i] && b.r[i];
		for (int k = 0; k < 20; k++) {
			unsigned long start = rng() % (n + 70);
			ASSERT_EQ(find_next_bit(a.p(), n, start), ref_next(a.r, start, true)) << n << " " << start;
			ASSERT_EQ(find_next_zero_bit(a.p(), n, start), ref_next(a.r, start, false)) << n << " " << start;
			ASSERT_EQ(find_next_and_bit(a.p(), b.p(), n, start), ref_next(both, start, true));
		}
		ASSERT_EQ(find_first_bit(a.p(), n), ref_next(a.r, 0, true));
		ASSERT_EQ(find_first_zero_bit(a.p(), n), ref_next(a.r, 0, false));
		unsigned long last = n;
		for (unsigned long i = n; i-- > 0;)
			if (a.r[i]) {
				last = i;
				break;
			}
		ASSERT_EQ(find_last_bit(a.p(), n), last);

		unsigned long bit, count = 0;
		for_each_set_bit(bit, a.p(), n) {
			ASSERT_TRUE(a.r[bit]);
			count++;
		}
		ASSERT_EQ(count, (unsigned long)std::count(a.r.begin(), a.r.end(), true));
	}
}

TEST_F(random_bitmaps, little_endian_numbering_swaps_bytes)
{
	SCOPED_TRACE(trace);
	for (int iter = 0; iter < 200; iter++) {
		unsigned int n = size();
		bm a = make(n);
		ref le(n);
		for (unsigned int i = 0; i < n; i++)
			le[i] = (__builtin_bswap64(a.w[i / 64]) >> (i % 64)) & 1;
		for (int k = 0; k < 10; k++) {
			unsigned long start = rng() % (n + 10);
			ASSERT_EQ(_find_next_bit(a.p(), nullptr, n, start, 0, 1), ref_next(le, start, true));
			ASSERT_EQ(_find_next_bit(a.p(), nullptr, n, start, ~0UL, 1), ref_next(le, start, false));
		}
	}
}

TEST_F(random_bitmaps, set_operations_and_comparisons)
{
	SCOPED_TRACE(trace);
	for (int iter = 0; iter < 400; iter++) {
		unsigned int n = size();
		bm a = make(n), b = make(n), m = make(n);
		if (rng() % 4 == 0) { // equal below the size, junk above may differ
			b.w = a.w;
			if (n % 64)
				b.w.back() ^= ~BITMAP_LAST_WORD_MASK(n);
			b.sync_from_words();
		}
		ref r_and(n), r_or(n), r_xor(n), r_andnot(n), r_not(n), r_repl(n);
		bool any_and = false, any_andnot = false, subset = true;
		for (unsigned int i = 0; i < n; i++) {
			r_and[i] = a.r[i] && b.r[i];
			r_or[i] = a.r[i] || b.r[i];
			r_xor[i] = a.r[i] != b.r[i];
			r_andnot[i] = a.r[i] && !b.r[i];
			r_not[i] = !a.r[i];
			r_repl[i] = m.r[i] ? b.r[i] : a.r[i];
			any_and |= r_and[i];
			any_andnot |= r_andnot[i];
			if (a.r[i] && !b.r[i])
				subset = false;
		}
		std::vector<unsigned long> d(a.w.size());
		EXPECT_EQ(__bitmap_and(d.data(), a.p(), b.p(), n), any_and);
		expect_bits(d.data(), r_and, "and");
		__bitmap_or(d.data(), a.p(), b.p(), n);
		expect_bits(d.data(), r_or, "or");
		__bitmap_xor(d.data(), a.p(), b.p(), n);
		expect_bits(d.data(), r_xor, "xor");
		EXPECT_EQ(__bitmap_andnot(d.data(), a.p(), b.p(), n), any_andnot);
		expect_bits(d.data(), r_andnot, "andnot");
		__bitmap_complement(d.data(), a.p(), n);
		expect_bits(d.data(), r_not, "complement");
		__bitmap_replace(d.data(), a.p(), b.p(), m.p(), n);
		expect_bits(d.data(), r_repl, "replace");

		EXPECT_EQ(__bitmap_equal(a.p(), b.p(), n), a.r == b.r);
		EXPECT_EQ(__bitmap_subset(a.p(), b.p(), n), subset);
		EXPECT_EQ(__bitmap_or_equal(a.p(), b.p(), m.p(), n), r_or == m.r);
		__bitmap_or(d.data(), a.p(), b.p(), n);
		EXPECT_TRUE(__bitmap_or_equal(a.p(), b.p(), d.data(), n));
		EXPECT_EQ(__bitmap_weight(a.p(), n), (unsigned int)std::count(a.r.begin(), a.r.end(), true));
		EXPECT_EQ(bitmap_empty(a.p(), n), std::count(a.r.begin(), a.r.end(), true) == 0);
		EXPECT_EQ(bitmap_full(a.p(), n), std::count(a.r.begin(), a.r.end(), true) == (long)n);
	}
}

TEST_F(random_bitmaps, ranges_shifts_and_cuts)
{
	SCOPED_TRACE(trace);
	for (int iter = 0; iter < 400; iter++) {
		unsigned int n = size();
		bm a = make(n);

		unsigned int start = (unsigned int)(rng() % n);
		unsigned int len = (unsigned int)(rng() % (n - start + 1));
		bm s = a;
		bitmap_set(s.p(), start, len);
		ref rs = a.r;
		for (unsigned int i = start; i < start + len; i++)
			rs[i] = true;
		expect_bits(s.p(), rs, "set");
		bitmap_clear(s.p(), start, len);
		for (unsigned int i = start; i < start + len; i++)
			rs[i] = false;
		expect_bits(s.p(), rs, "clear");

		unsigned int shift = (unsigned int)(rng() % (n + 80));
		bool in_place = rng() & 1;
		ref rr(n), rl(n);
		for (unsigned int i = 0; i < n; i++) {
			rr[i] = i + shift < n && a.r[i + shift];
			rl[i] = i >= shift && a.r[i - shift];
		}
		bm d = a;
		__bitmap_shift_right(d.p(), in_place ? d.p() : a.p(), shift, n);
		expect_bits(d.p(), rr, in_place ? "shift right in place" : "shift right");
		d = a;
		__bitmap_shift_left(d.p(), in_place ? d.p() : a.p(), shift, n);
		expect_bits(d.p(), rl, in_place ? "shift left in place" : "shift left");

		unsigned int first = (unsigned int)(rng() % (n + 5));
		unsigned int cut = (unsigned int)(rng() % (n + 5));
		ref rc(n);
		for (unsigned int i = 0; i < n; i++)
			rc[i] = i < first ? a.r[i] : (i + (unsigned long)cut < n && a.r[i + cut]);
		d = a;
		bitmap_cut(d.p(), in_place ? d.p() : a.p(), first, cut, n);
		expect_bits(d.p(), rc, in_place ? "cut in place" : "cut");
	}
}

TEST_F(random_bitmaps, regions_and_zero_areas_match_first_fit)
{
	SCOPED_TRACE(trace);
	for (int iter = 0; iter < 300; iter++) {
		unsigned int n = size();
		bm a = make(n);
		if (rng() % 2) { // sparse maps leave room for regions
			for (auto &x : a.w)
				x &= rng() & rng() & rng();
			a.sync_from_words();
		}
		int order = (int)(rng() % 8);
		unsigned long step = 1UL << order;
		long want = -ENOMEM;
		for (unsigned long pos = 0; pos + step <= n && want < 0; pos += step)
			if (std::find(a.r.begin() + pos, a.r.begin() + pos + step, true) == a.r.begin() + pos + step)
				want = (long)pos;
		bm d = a;
		ASSERT_EQ(bitmap_find_free_region(d.p(), n, order), want) << n << " order " << order;
		if (want >= 0) {
			ref rr = a.r;
			for (unsigned long i = want; i < want + step; i++)
				rr[i] = true;
			expect_bits(d.p(), rr, "region");
			EXPECT_EQ(bitmap_allocate_region(d.p(), (unsigned int)want, order), -EBUSY);
			bitmap_release_region(d.p(), (unsigned int)want, order);
			expect_bits(d.p(), a.r, "release");
		}

		unsigned long start = rng() % (n + 1);
		unsigned int nr = 1 + (unsigned int)(rng() % 40);
		unsigned long align_mask = (1UL << (rng() % 5)) - 1;
		unsigned long align_offset = rng() % 4;
		unsigned long found = bitmap_find_next_zero_area_off(a.p(), n, start, nr, align_mask, align_offset);
		unsigned long expect = ~0UL;
		for (unsigned long i = start; i + nr <= n; i++) {
			if ((i + align_offset) & align_mask)
				continue;
			if (std::find(a.r.begin() + i, a.r.begin() + i + nr, true) == a.r.begin() + i + nr) {
				expect = i;
				break;
			}
		}
		if (expect == ~0UL)
			EXPECT_GT(found, n);
		else
			EXPECT_EQ(found, expect) << "n " << n << " start " << start << " nr " << nr;
	}
}

TEST_F(random_bitmaps, list_text_round_trips)
{
	SCOPED_TRACE(trace);
	for (int iter = 0; iter < 300; iter++) {
		unsigned int n = size();
		bm a = make(n);
		// The list form of a: runs as "a-b", single bits as "a".
		std::string text;
		for (unsigned int i = 0; i < n;) {
			if (!a.r[i]) {
				i++;
				continue;
			}
			unsigned int j = i;
			while (j + 1 < n && a.r[j + 1])
				j++;
			if (!text.empty())
				text += rng() % 2 ? "," : " ";
			text += std::to_string(i);
			if (j > i)
				text += "-" + std::to_string(j);
			i = j + 1;
		}
		std::vector<unsigned long> d(a.w.size(), ~0UL);
		ASSERT_EQ(bitmap_parselist(text.c_str(), d.data(), (int)n), 0) << text;
		expect_bits(d.data(), a.r, "parselist");

		// The mask form: 32-bit groups, most significant first.
		std::string mask;
		std::vector<u32> groups(BITS_TO_U32(n));
		bitmap_to_arr32(groups.data(), a.p(), n);
		for (size_t g = groups.size(); g-- > 0;) {
			char buf[16];
			std::snprintf(buf, sizeof(buf), g + 1 == groups.size() ? "%x" : "%08x", groups[g]);
			mask += buf;
			if (g)
				mask += ",";
		}
		std::fill(d.begin(), d.end(), ~0UL);
		ASSERT_EQ(bitmap_parse(mask.c_str(), (unsigned int)mask.size(), d.data(), (int)n), 0) << mask;
		expect_bits(d.data(), a.r, "parse");
		std::vector<unsigned long> back(a.w.size(), 0);
		bitmap_from_arr32(back.data(), groups.data(), n);
		expect_bits(back.data(), a.r, "from_arr32");
		if (n % 64)
			EXPECT_EQ(back.back() & ~BITMAP_LAST_WORD_MASK(n), 0UL);
	}
}

// The printing helpers format with the %*pb and %*pbl extensions of the
// formatting engine; they are checked once the engine has them.
class bitmap_print : public ::testing::Test {
protected:
	void SetUp() override
	{
		unsigned long w = 3;
		char buf[8] = "";
		zorka::snprintf(buf, sizeof(buf), "%*pbl", 8, &w);
		if (std::string(buf) != "0-1")
			GTEST_SKIP() << "the formatting engine has no %*pbl yet";
	}
};

TEST_F(bitmap_print, pagebuf_stays_in_its_page)
{
	alignas(4096) static char page[2 * 4096];
	unsigned long map[16];
	std::memset(map, 0x55, sizeof(map)); // 512 single bits: a long list
	std::memset(page, 'x', sizeof(page));
	char *buf = page + 4096 - 100;
	int n = bitmap_print_to_pagebuf(true, buf, map, 1024);
	EXPECT_EQ(n, 99);
	EXPECT_EQ(buf[99], '\0');
	EXPECT_EQ(page[4096], 'x');
	EXPECT_EQ(std::string(buf, 6), "0,2,4,");

	n = bitmap_print_to_pagebuf(false, page, map, 40);
	EXPECT_EQ(std::string(page, n), "55,55555555\n");
}

TEST_F(bitmap_print, buf_forms_copy_a_window)
{
	unsigned long map[1] = {0xf0f};
	char buf[16] = {};
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 64, 0, sizeof(buf)), 9);
	EXPECT_EQ(std::string(buf, 9), "0-3,8-11\n");
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 64, 4, 3), 3);
	EXPECT_EQ(std::string(buf, 3), "8-1");
	EXPECT_EQ(bitmap_print_list_to_buf(buf, map, 64, 9, 3), 0);
	EXPECT_EQ(bitmap_print_bitmask_to_buf(buf, map, 12, 0, sizeof(buf)), 4);
	EXPECT_EQ(std::string(buf, 4), "f0f\n");
}
