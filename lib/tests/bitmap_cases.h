// Bitmap cases shared by the host test and the in-kernel suite: the text
// forms, region allocation and the search bounds, on fixed inputs.
#include <zorka/bitmap.h>
#include <zorka/errno.h>
#include <zorka/ktest_case.h>

namespace bitmap_cases {

using namespace zorka;

struct parselist_case {
	const char *text;
	int nbits;
	int ret;
	unsigned long want; // bits 0-63 of the result when ret is 0
};

constexpr parselist_case parselist_cases[] = {
	{"1,3-5", 8, 0, 0x3a},
	{"5-3", 8, -EINVAL, 0},
	{"8", 8, -ERANGE, 0},
	{"all:1/2", 8, 0, 0x55},
	{"ALL", 8, 0, 0xff},
	{"3-N", 8, 0, 0xf8},
	{"N", 8, 0, 0x80},
	{"", 8, 0, 0},
	{"\n", 8, 0, 0},
	{" ,1 ,, 2\n7", 8, 0, 0x6},   // the text ends at the newline
	{"0-63:3/8", 64, 0, 0x0707070707070707UL},
	{"0-5:0/3", 8, 0, 0},         // nothing used in each group
	{"0-5:4/3", 8, -EINVAL, 0},   // used > group
	{"0-5:1/0", 8, -EINVAL, 0},   // group 0
	{"1-", 8, -EINVAL, 0},
	{"1x", 8, -EINVAL, 0},
	{"1-3:2", 8, -EINVAL, 0},
	{"-1", 8, -EINVAL, 0},
	{"alle", 8, -EINVAL, 0},
	{"4294967296", 8, -EOVERFLOW, 0},
	{"4294967295", 8, -ERANGE, 0},
	{"2:1/1", 8, 0, 0x4},
};

KCASE(bitmap, parselist_table)
{
	for (const auto &c : parselist_cases) {
		unsigned long map[1] = {~0UL};
		int ret = bitmap_parselist(c.text, map, c.nbits);
		KEXPECT_EQ(ret, c.ret);
		if (ret == 0 && c.ret == 0)
			KEXPECT_EQ(map[0] & BITMAP_LAST_WORD_MASK(c.nbits), c.want);
	}
}

KCASE(bitmap, parselist_pattern_over_words)
{
	DECLARE_BITMAP(map, 1024);
	KEXPECT_EQ(bitmap_parselist("0-1023:2/256", map, 1024), 0);
	KEXPECT_EQ(bitmap_weight(map, 1024), 8u);
	const unsigned int set[] = {0, 1, 256, 257, 512, 513, 768, 769};
	for (unsigned int b : set)
		KEXPECT_TRUE(test_bit(b, map));
}

struct parse_case {
	const char *text;
	int nbits;
	int ret;
	unsigned long want;
};

constexpr parse_case parse_cases[] = {
	{"ff,00000001", 64, 0, 0x000000ff00000001UL},
	{"ff,00000001\nff", 64, 0, 0x000000ff00000001UL}, // ends at the newline
	{"1,", 64, 0, 1},
	{" 1 , 2 ", 64, 0, 0x100000002UL},
	{"123456789", 64, -EOVERFLOW, 0},
	{"fg", 64, -EINVAL, 0},
	{"1,2,3", 64, -EOVERFLOW, 0}, // more groups than the map holds
	{"1ff", 8, -EOVERFLOW, 0},    // a set bit above nbits
	{"ff", 8, 0, 0xff},
	{"1,0", 40, 0, 0x100000000UL},
	{"", 64, 0, 0},
	{"x12345678", 64, -EINVAL, 0},
};

KCASE(bitmap, parse_table)
{
	for (const auto &c : parse_cases) {
		unsigned long map[1] = {~0UL};
		unsigned int len = 0;
		while (c.text[len])
			len++;
		int ret = bitmap_parse(c.text, len, map, c.nbits);
		KEXPECT_EQ(ret, c.ret);
		if (ret == 0 && c.ret == 0)
			KEXPECT_EQ(map[0] & BITMAP_LAST_WORD_MASK(c.nbits), c.want);
	}
}

KCASE(bitmap, parse_stops_at_buflen)
{
	unsigned long map[1];
	KEXPECT_EQ(bitmap_parse("12zz", 2, map, 64), 0);
	KEXPECT_EQ(map[0], 0x12UL);
}

KCASE(bitmap, free_region_skips_used_bits)
{
	unsigned long map[2] = {0x2, 0};
	KEXPECT_EQ(bitmap_find_free_region(map, 128, 2), 4);
	KEXPECT_EQ(map[0], 0xf2UL);
	KEXPECT_EQ(bitmap_allocate_region(map, 4, 2), -EBUSY);
	bitmap_release_region(map, 4, 2);
	KEXPECT_EQ(bitmap_allocate_region(map, 4, 2), 0);
	// A region of two words at once.
	KEXPECT_EQ(bitmap_find_free_region(map, 128, 7), -ENOMEM);
	KEXPECT_EQ(bitmap_find_free_region(map, 128, 6), 64);
	KEXPECT_EQ(map[1], ~0UL);
	// Regions must lie wholly inside the size.
	unsigned long small[1] = {0};
	KEXPECT_EQ(bitmap_find_free_region(small, 6, 2), 0);
	KEXPECT_EQ(bitmap_find_free_region(small, 6, 2), -ENOMEM);
}

KCASE(bitmap, search_bounds)
{
	unsigned long map[2] = {0, 0};
	KEXPECT_EQ(find_next_bit(map, 100, 100), 100UL);
	KEXPECT_EQ(find_next_bit(map, 100, 1000), 100UL);
	KEXPECT_EQ(find_last_bit(map, 100), 100UL);
	KEXPECT_EQ(find_first_bit(map, 0), 0UL);
	map[1] = 1UL << 40; // bit 104, beyond the size
	KEXPECT_EQ(find_next_bit(map, 100, 0), 100UL);
	KEXPECT_EQ(find_last_bit(map, 100), 100UL);
	KEXPECT_EQ(find_first_zero_bit(map, 100), 0UL);
}

KCASE(bitmap, zero_area_past_the_end)
{
	unsigned long map[1] = {0x0f0};
	KEXPECT_EQ(bitmap_find_next_zero_area(map, 64, 0, 4, 0), 0UL);
	KEXPECT_EQ(bitmap_find_next_zero_area(map, 64, 1, 4, 0), 8UL);
	KEXPECT_EQ(bitmap_find_next_zero_area(map, 64, 0, 8, 7), 8UL);
	KEXPECT_EQ(bitmap_find_next_zero_area_off(map, 64, 0, 4, 3, 1), 11UL);
	KEXPECT_GT(bitmap_find_next_zero_area(map, 64, 0, 60, 0), 64UL);
}

KCASE(bitmap, remap_example)
{
	// old {4-7}, new {12-13}: 4->12, 5->13, 6->12, 7->13; bits outside old stay.
	unsigned long old[1] = {0xf0}, new_[1] = {0x3000}, src[1] = {0x1b5}, dst[1];
	bitmap_remap(dst, src, old, new_, 64);
	KEXPECT_EQ(dst[0], 0x3105UL);
	KEXPECT_EQ(bitmap_bitremap(6, old, new_, 64), 12);
	KEXPECT_EQ(bitmap_bitremap(3, old, new_, 64), 3);
	unsigned long empty[1] = {0};
	KEXPECT_EQ(bitmap_bitremap(6, old, empty, 64), 6);
	KEXPECT_EQ(bitmap_ord_to_pos(old, 2, 64), 6u);
	KEXPECT_EQ(bitmap_ord_to_pos(old, 4, 64), 64u);
}

KCASE(bitmap, arr32_round_trip_masks_tail)
{
	u32 in[3] = {0x11111111, 0x22222222, 0xffffffff};
	unsigned long map[2] = {~0UL, ~0UL};
	bitmap_from_arr32(map, in, 72);
	KEXPECT_EQ(map[0], 0x2222222211111111UL);
	KEXPECT_EQ(map[1], 0xffUL);
	u32 out[3] = {0, 0, 0};
	map[1] = ~0UL;
	bitmap_to_arr32(out, map, 72);
	KEXPECT_EQ(out[0], 0x11111111u);
	KEXPECT_EQ(out[1], 0x22222222u);
	KEXPECT_EQ(out[2], 0xffu);
}

KCASE(bitmap, clump8_groups)
{
	unsigned long map[2] = {0x0000ab0000000300UL, 0x5UL};
	unsigned long start, clump;
	unsigned long got_start[4], got_clump[4];
	int n = 0;
	for_each_set_clump8(start, clump, map, 128) {
		if (n < 4) {
			got_start[n] = start;
			got_clump[n] = clump;
		}
		n++;
	}
	KEXPECT_EQ(n, 3);
	KEXPECT_EQ(got_start[0], 8UL);
	KEXPECT_EQ(got_clump[0], 0x03UL);
	KEXPECT_EQ(got_start[1], 40UL);
	KEXPECT_EQ(got_clump[1], 0xabUL);
	KEXPECT_EQ(got_start[2], 64UL);
	KEXPECT_EQ(got_clump[2], 0x5UL);
}

KCASE(bitmap, shifts_beyond_the_size_clear)
{
	unsigned long map[3] = {~0UL, ~0UL, ~0UL};
	bitmap_shift_right(map, map, 1000, 150);
	KEXPECT_TRUE(bitmap_empty(map, 150));
	map[0] = map[1] = map[2] = ~0UL;
	bitmap_shift_left(map, map, 1000, 150);
	KEXPECT_TRUE(bitmap_empty(map, 150));
}

} // namespace bitmap_cases
