// FIFO buffers: shared cases, random sequences against std::deque, user
// copies, and one producer racing one consumer without a lock.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "host_test.h"
#include "test_seed.h"

#include "kfifo_cases.h"

using namespace zorka;

namespace {

template <typename T> user_ptr<T> uptr(T *p) { return user_ptr<T>((unsigned long)p); }

} // namespace

// Elements of 3 bytes in 16 slots, from counters just below 2^32.
TEST(kfifo, random_element_sequence_matches_a_deque)
{
	const uint64_t seed = zorka_test_seed(0xf1f0);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	__kfifo f;
	ASSERT_EQ(__kfifo_alloc(&f, 16, 3, GFP_KERNEL), 0);
	f.in = f.out = 0xffffff00u;
	std::deque<uint8_t> model;
	uint8_t next = 0;
	for (int step = 0; step < 20000; step++) {
		unsigned int n = (unsigned int)(rng() % 20);
		std::vector<uint8_t> buf(n * 3 + 3);
		unsigned int copied;
		switch (rng() % 5) {
		case 0: { // put
			for (auto &b : buf)
				b = next++;
			unsigned int want = std::min<unsigned int>(n, 16 - (unsigned int)model.size() / 3);
			ASSERT_EQ(__kfifo_in(&f, buf.data(), n), want);
			model.insert(model.end(), buf.begin(), buf.begin() + want * 3);
			break;
		}
		case 1: { // put from user memory; a byte count with a partial element
			for (auto &b : buf)
				b = next++;
			unsigned int want = std::min<unsigned int>(n, 16 - (unsigned int)model.size() / 3);
			ASSERT_EQ(__kfifo_from_user(&f, uptr((const void *)buf.data()), n * 3 + 2, &copied), 0);
			ASSERT_EQ(copied, want * 3);
			model.insert(model.end(), buf.begin(), buf.begin() + want * 3);
			break;
		}
		case 2:
		case 3: { // take, peek or take to user memory
			unsigned int want = std::min<unsigned int>(n, (unsigned int)model.size() / 3);
			unsigned int got;
			bool peek = rng() % 4 == 0, user = rng() % 3 == 0;
			if (user) {
				ASSERT_EQ(__kfifo_to_user(&f, uptr((void *)buf.data()), n * 3, &copied), 0);
				got = copied / 3;
			} else {
				got = peek ? __kfifo_out_peek(&f, buf.data(), n) : __kfifo_out(&f, buf.data(), n);
			}
			ASSERT_EQ(got, want);
			for (unsigned int i = 0; i < want * 3; i++)
				ASSERT_EQ(buf[i], model[i]) << "byte " << i;
			if (!peek || user)
				model.erase(model.begin(), model.begin() + want * 3);
			break;
		}
		default:
			ASSERT_EQ(kfifo_len(&f) * 3, model.size());
			ASSERT_EQ(kfifo_avail(&f), 16 - model.size() / 3);
		}
	}
	__kfifo_free(&f);
}

TEST(kfifo, random_record_sequence_matches_a_deque_of_records)
{
	const uint64_t seed = zorka_test_seed(0x4ec0);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	for (size_t recsize : {1, 2}) {
		SCOPED_TRACE(recsize);
		__kfifo f;
		ASSERT_EQ(__kfifo_alloc(&f, 512, 1, GFP_KERNEL), 0);
		std::deque<std::vector<uint8_t>> model;
		size_t used = 0;
		uint8_t next = 0;
		for (int step = 0; step < 20000; step++) {
			unsigned int n = (unsigned int)(rng() % 300);
			// One spare byte: an empty vector's data() is NULL, which the
			// host's memcpy may not see even for 0 bytes.
			std::vector<uint8_t> buf(n + 1);
			unsigned int copied;
			unsigned int op = (unsigned int)(rng() % 6);
			if (op < 2) {
				for (auto &b : buf)
					b = next++;
				buf.resize(n);
				bool fits = n <= (recsize == 1 ? 255u : 65535u) && n + recsize <= 512 - used;
				if (op == 0) {
					ASSERT_EQ(__kfifo_in_r(&f, buf.data(), n, recsize), fits ? n : 0);
				} else {
					// The user form clamps the length to the header's maximum.
					unsigned int len = std::min(n, recsize == 1 ? 255u : 65535u);
					fits = len + recsize <= 512 - used;
					ASSERT_EQ(__kfifo_from_user_r(&f, uptr((const void *)buf.data()), n, &copied,
								      recsize), 0);
					ASSERT_EQ(copied, fits ? len : 0);
					buf.resize(len);
				}
				if (fits) {
					used += buf.size() + recsize;
					model.push_back(buf);
				}
			} else if (op < 5) {
				unsigned int cap = (unsigned int)(rng() % 300);
				std::vector<uint8_t> out(cap + 1);
				if (model.empty()) {
					ASSERT_EQ(__kfifo_out_r(&f, out.data(), cap, recsize), 0u);
					continue;
				}
				const auto &rec = model.front();
				unsigned int want = std::min<unsigned int>(cap, (unsigned int)rec.size());
				ASSERT_EQ(__kfifo_len_r(&f, recsize), rec.size());
				if (op == 2) {
					ASSERT_EQ(__kfifo_out_peek_r(&f, out.data(), cap, recsize), want);
				} else if (op == 3) {
					ASSERT_EQ(__kfifo_to_user_r(&f, uptr((void *)out.data()), cap, &copied, recsize), 0);
					ASSERT_EQ(copied, want);
				} else {
					ASSERT_EQ(__kfifo_out_r(&f, out.data(), cap, recsize), want);
				}
				ASSERT_TRUE(std::equal(out.begin(), out.begin() + want, rec.begin()));
				if (op != 2) {
					used -= rec.size() + recsize;
					model.pop_front();
				}
			} else if (!model.empty()) {
				used -= model.front().size() + recsize;
				model.pop_front();
				__kfifo_skip_r(&f, recsize);
			}
			ASSERT_EQ(kfifo_len(&f), used);
		}
		__kfifo_free(&f);
	}
}

TEST(kfifo, one_producer_and_one_consumer_need_no_lock)
{
	__kfifo f;
	ASSERT_EQ(__kfifo_alloc(&f, 64, sizeof(uint32_t), GFP_KERNEL), 0);
	constexpr uint32_t N = 2000000;
	std::thread producer([&] {
		uint32_t next = 0, batch[7];
		while (next < N) {
			unsigned int n = std::min<uint32_t>(7, N - next);
			for (unsigned int i = 0; i < n; i++)
				batch[i] = next + i;
			next += __kfifo_in(&f, batch, n);
		}
	});
	uint32_t expect = 0, bad = 0, batch[5];
	while (expect < N) {
		unsigned int n = __kfifo_out(&f, batch, 5);
		for (unsigned int i = 0; i < n; i++)
			bad += batch[i] != expect++;
	}
	producer.join();
	EXPECT_EQ(bad, 0u);
	EXPECT_TRUE(kfifo_is_empty(&f));
	__kfifo_free(&f);
}
