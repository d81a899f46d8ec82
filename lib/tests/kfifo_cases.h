// FIFO cases shared by the host test and the in-kernel `kfifo` suite.
#include <zorka/kfifo.h>
#include <zorka/ktest_case.h>
#include <zorka/slab.h>
#include <zorka/errno.h>

KCASE(kfifo, alloc_and_init_round_the_capacity)
{
	using namespace zorka;
	__kfifo f;
	KEXPECT_EQ(__kfifo_alloc(&f, 5, 4, GFP_KERNEL), 0);
	KEXPECT_EQ(f.mask, 7u);
	KEXPECT_EQ(f.esize, 4u);
	KEXPECT_TRUE(f.data != nullptr);
	__kfifo_free(&f);
	KEXPECT_TRUE(f.data == nullptr);
	const unsigned int tiny[] = {0, 1};
	for (unsigned int size : tiny) {
		f.data = &f;
		KEXPECT_EQ(__kfifo_alloc(&f, size, 4, GFP_KERNEL), -EINVAL);
		KEXPECT_TRUE(f.data == nullptr);
		KEXPECT_EQ(f.mask, 0u);
	}

	static u8 buf[100];
	KEXPECT_EQ(__kfifo_init(&f, buf, 100, 4), 0); // 25 elements, rounded down
	KEXPECT_EQ(f.mask, 15u);
	KEXPECT_EQ(__kfifo_init(&f, buf, 3, 1), 0);
	KEXPECT_EQ(f.mask, 1u);
	KEXPECT_EQ(__kfifo_init(&f, buf, 7, 4), -EINVAL); // one element
	KEXPECT_EQ(f.mask, 0u);
}

KCASE(kfifo, puts_wrap_around_the_end_and_counters_wrap)
{
	using namespace zorka;
	u8 buf[8] = {};
	__kfifo f;
	KEXPECT_EQ(__kfifo_init(&f, buf, sizeof(buf), 1), 0);
	f.in = f.out = 6;
	const u8 in[5] = {1, 2, 3, 4, 5};
	KEXPECT_EQ(__kfifo_in(&f, in, 5), 5u);
	KEXPECT_EQ(f.in, 11u);
	const u8 want[8] = {3, 4, 5, 0, 0, 0, 1, 2};
	KEXPECT_EQ(zorka::memcmp(buf, want, 8), 0);
	KEXPECT_EQ(__kfifo_in(&f, in, 5), 3u); // partial: 3 free
	u8 out[8];
	KEXPECT_EQ(__kfifo_out(&f, out, 8), 8u);
	const u8 drained[8] = {1, 2, 3, 4, 5, 1, 2, 3};
	KEXPECT_EQ(zorka::memcmp(out, drained, 8), 0);

	// Free-running counters across 2^32.
	f.in = f.out = 0xfffffffeu;
	KEXPECT_EQ(__kfifo_in(&f, in, 5), 5u);
	KEXPECT_EQ(f.in, 3u);
	KEXPECT_EQ(kfifo_len(&f), 5u);
	KEXPECT_EQ(__kfifo_out_peek(&f, out, 2), 2u);
	KEXPECT_EQ(__kfifo_out(&f, out, 5), 5u);
	KEXPECT_EQ(zorka::memcmp(out, in, 5), 0);
	KEXPECT_TRUE(kfifo_is_empty(&f));
}

KCASE(kfifo, records_need_room_for_their_header_and_are_consumed_whole)
{
	using namespace zorka;
	static u8 buf[16];
	__kfifo f;
	KEXPECT_EQ(__kfifo_init(&f, buf, sizeof(buf), 1), 0);
	const u8 rec[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	f.in = 6; // 10 bytes free
	f.out = 0;
	KEXPECT_EQ(__kfifo_in_r(&f, rec, 10, 1), 0u);
	f.in = 5; // 11 free
	KEXPECT_EQ(__kfifo_in_r(&f, rec, 10, 1), 10u);
	KEXPECT_EQ(f.in, 16u);
	f.out = 5;
	KEXPECT_EQ(__kfifo_len_r(&f, 1), 10u);
	u8 out[4];
	KEXPECT_EQ(__kfifo_out_r(&f, out, 4, 1), 4u);
	KEXPECT_EQ(zorka::memcmp(out, rec, 4), 0);
	KEXPECT_EQ(f.out, 16u);
	KEXPECT_EQ(__kfifo_out_r(&f, out, 4, 1), 0u); // empty

	KEXPECT_EQ(__kfifo_max_r(300, 1), 255u);
	KEXPECT_EQ(__kfifo_max_r(300, 2), 300u);

	// A two-byte header split over the end of the buffer.
	f.in = f.out = 15;
	KEXPECT_EQ(__kfifo_in_r(&f, rec, 3, 2), 3u);
	KEXPECT_EQ(__kfifo_len_r(&f, 2), 3u);
	KEXPECT_EQ(__kfifo_out_peek_r(&f, out, 4, 2), 3u);
	__kfifo_skip_r(&f, 2);
	KEXPECT_EQ(f.out, 20u);
}

// A record longer than its header can state would be written with a
// truncated length and split the stream; it is refused and leaves the FIFO
// as it was.
KCASE(kfifo, a_record_too_long_for_its_header_is_refused)
{
	using namespace zorka;
	__kfifo f;
	KEXPECT_EQ(__kfifo_alloc(&f, 1024, 1, GFP_KERNEL), 0);
	static u8 big[300];
	for (int i = 0; i < 300; i++)
		big[i] = (u8)i;
	KEXPECT_EQ(__kfifo_in_r(&f, big, 300, 1), 0u);
	KEXPECT_EQ(f.in, 0u);
	KEXPECT_EQ(__kfifo_in_r(&f, big, 255, 1), 255u);
	KEXPECT_EQ(__kfifo_in_r(&f, big, 300, 2), 300u);
	static u8 out[300];
	KEXPECT_EQ(__kfifo_out_r(&f, out, 300, 1), 255u);
	KEXPECT_EQ(__kfifo_out_r(&f, out, 300, 2), 300u);
	KEXPECT_EQ(zorka::memcmp(out, big, 300), 0);
	KEXPECT_TRUE(kfifo_is_empty(&f));
	__kfifo_free(&f);
}
