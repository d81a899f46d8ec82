#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "host_test.h"

#include <zorka/spinlock.h>

using namespace zorka;

namespace {

u32 word(spinlock_t *l) { return __atomic_load_n(&l->val, __ATOMIC_ACQUIRE); }

void wait_for(const std::function<bool()> &cond)
{
	while (!cond())
		std::this_thread::yield();
}

} // namespace

TEST(spinlock, excludes_concurrent_holders)
{
	spinlock_t lock;
	spin_lock_init(&lock);
	rwlock_t rw;
	rwlock_init(&rw);
	long counter = 0, rw_counter = 0; // plain counters: only the locks protect them
	std::atomic<long> torn{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 6; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < 50000; i++) {
				{
					spin_guard g(&lock);
					counter++;
				}
				if ((i + t) % 4 == 0) {
					write_lock(&rw);
					rw_counter++;
					rw_counter++;
					write_unlock(&rw);
				} else {
					read_lock(&rw);
					if (rw_counter & 1) // a writer is half-way
						torn++;
					read_unlock(&rw);
				}
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(counter, 6 * 50000);
	EXPECT_EQ(rw_counter, 2 * 6 * 50000 / 4);
	EXPECT_EQ(torn.load(), 0);
	EXPECT_EQ(word(&lock), 0u);
	EXPECT_EQ(rw.cnts, 0u);
	EXPECT_EQ(preempt_count(), 0u);
}

// One holder, one waiter in the pending slot, two queued behind it: the word
// shows each stage, and the lock passes in arrival order.
TEST(spinlock, word_shows_pending_and_queue_and_hands_over_in_order)
{
	spinlock_t lock;
	spin_lock_init(&lock);
	spin_lock(&lock);
	EXPECT_EQ(word(&lock), _Q_LOCKED_VAL);

	std::mutex order_lock;
	std::vector<char> order;
	auto contender = [&](char name) {
		return std::thread([&, name] {
			spin_lock(&lock);
			{
				std::lock_guard<std::mutex> g(order_lock);
				order.push_back(name);
			}
			spin_unlock(&lock);
		});
	};

	std::thread b = contender('B');
	wait_for([&] { return word(&lock) == (_Q_PENDING_VAL | _Q_LOCKED_VAL); });
	// Host threads borrow queue numbers from 0 up, so the first queued
	// waiter is "CPU 0", node 0, and the second "CPU 1".
	std::thread c = contender('C');
	wait_for([&] { return (word(&lock) & _Q_TAIL_MASK) == encode_tail(0, 0); });
	EXPECT_EQ(word(&lock), 0x40101u);
	std::thread d = contender('D');
	wait_for([&] { return (word(&lock) & _Q_TAIL_MASK) == encode_tail(1, 0); });
	EXPECT_EQ(word(&lock), 0x80101u);

	spin_unlock(&lock);
	b.join();
	c.join();
	d.join();
	EXPECT_EQ(order, (std::vector<char>{'B', 'C', 'D'}));
	EXPECT_EQ(word(&lock), 0u);
}

TEST(spinlock, tail_encoding)
{
	static constexpr struct {
		unsigned int cpu, idx;
		u32 tail;
	} cases[] = {
		{0, 0, 0x00040000}, {0, 3, 0x00070000}, {1, 2, 0x000a0000}, {31, 1, 0x00810000},
	};
	for (auto &c : cases) {
		EXPECT_EQ(encode_tail(c.cpu, c.idx), c.tail);
		EXPECT_EQ(tail_cpu(c.tail), c.cpu);
		EXPECT_EQ(tail_idx(c.tail), c.idx);
	}
}

TEST(spinlock, unlock_clears_only_the_locked_byte)
{
	spinlock_t lock = {encode_tail(1, 2) | _Q_PENDING_VAL | _Q_LOCKED_VAL};
	arch_spin_unlock(&lock);
	EXPECT_EQ(word(&lock), encode_tail(1, 2) | _Q_PENDING_VAL);
}

TEST(spinlock, preemption_and_bottom_half_counts)
{
	spinlock_t lock;
	spin_lock_init(&lock);
	unsigned int base = preempt_count();

	spin_lock(&lock);
	EXPECT_EQ(preempt_count(), base + 1);
	EXPECT_FALSE(spin_trylock(&lock));
	EXPECT_FALSE(spin_trylock_bh(&lock));
	EXPECT_EQ(preempt_count(), base + 1); // failed trylocks give back what they took
	spin_unlock(&lock);
	EXPECT_EQ(preempt_count(), base);

	spin_lock_bh(&lock);
	EXPECT_EQ(preempt_count(), base + 0x201);
	EXPECT_TRUE(in_interrupt()); // bottom halves off count as softirq context
	spin_unlock_bh(&lock);

	unsigned long flags;
	spin_lock_irqsave(&lock, flags);
	EXPECT_EQ(preempt_count(), base + 1);
	spin_unlock_irqrestore(&lock, flags);
	EXPECT_EQ(preempt_count(), base);
}

TEST(rwlock, trylocks_respect_writer_bits)
{
	rwlock_t rw;
	rwlock_init(&rw);
	rw.cnts = _QW_WAITING;
	EXPECT_FALSE(read_trylock(&rw));
	EXPECT_EQ(rw.cnts, _QW_WAITING);
	EXPECT_FALSE(write_trylock(&rw));
	rw.cnts = 0;

	ASSERT_TRUE(read_trylock(&rw));
	EXPECT_EQ(rw.cnts, _QR_BIAS);
	EXPECT_FALSE(write_trylock(&rw));
	read_unlock(&rw);
	ASSERT_TRUE(write_trylock(&rw));
	EXPECT_EQ(rw.cnts, _QW_LOCKED);
	EXPECT_FALSE(read_trylock(&rw));
	EXPECT_EQ(rw.cnts, _QW_LOCKED);
	write_unlock(&rw);
	EXPECT_EQ(rw.cnts, 0u);
	EXPECT_EQ(preempt_count(), 0u);
}

// With a writer waiting behind a reader: a bottom-half reader gets in at
// once, a task reader waits until the writer has been and gone.
TEST(rwlock, bh_reader_passes_waiting_writer_task_reader_does_not)
{
	rwlock_t rw;
	rwlock_init(&rw);
	read_lock(&rw);

	std::mutex order_lock;
	std::vector<std::string> order;
	auto note = [&](const char *s) {
		std::lock_guard<std::mutex> g(order_lock);
		order.push_back(s);
	};

	std::thread writer([&] {
		write_lock(&rw);
		note("writer");
		write_unlock(&rw);
	});
	wait_for([&] { return __atomic_load_n(&rw.cnts, __ATOMIC_ACQUIRE) & _QW_WAITING; });

	std::atomic<bool> bh_in{false}, bh_release{false};
	std::thread bh_reader([&] {
		read_lock_bh(&rw);
		note("bh reader");
		bh_in = true;
		wait_for([&] { return bh_release.load(); });
		read_unlock_bh(&rw);
	});
	wait_for([&] { return bh_in.load(); });

	std::thread task_reader([&] {
		read_lock(&rw);
		note("task reader");
		read_unlock(&rw);
	});
	// The task reader queues on wait_lock behind the writer.
	wait_for([&] { return spin_is_contended(&rw.wait_lock) || rw.wait_lock.val > 1; });
	read_unlock(&rw);
	bh_release = true;
	writer.join();
	bh_reader.join();
	task_reader.join();
	EXPECT_EQ(order, (std::vector<std::string>{"bh reader", "writer", "task reader"}));
	EXPECT_EQ(rw.cnts, 0u);
}
