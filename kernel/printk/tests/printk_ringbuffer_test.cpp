// The log ring against a model: random single-threaded writer sequences,
// and concurrent writers and readers on real atomics.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_test.h"

#include "kernel/printk/printk_ringbuffer.h"

using namespace zorka;

namespace {

unsigned long seed_from_env(unsigned long dflt)
{
	const char *s = getenv("PRB_TEST_SEED");
	return s ? strtoul(s, nullptr, 0) : dflt;
}

// A ring with heap storage.
struct test_ring {
	printk_ringbuffer rb;
	std::vector<char> text;
	std::vector<prb_desc> descs;
	std::vector<printk_info> infos;

	test_ring(unsigned descbits, unsigned textbits)
		: text(1UL << textbits), descs(1UL << descbits), infos(1UL << descbits)
	{
		prb_init(&rb, text.data(), textbits, descs.data(), descbits, infos.data());
	}
};

bool read_record(printk_ringbuffer *rb, u64 seq, printk_info *info, std::string *text)
{
	static char buf[1 << 16];
	printk_record r;
	prb_rec_init_rd(&r, info, buf, sizeof(buf));
	if (!prb_read_valid(rb, seq, &r))
		return false;
	text->assign(buf, info->text_len);
	return true;
}

// Writes one record; commit leaves it open (committed), final closes it.
bool write_record(printk_ringbuffer *rb, const std::string &text, u32 caller, bool final_,
		  u64 *seq = nullptr)
{
	prb_reserved_entry e;
	printk_record r;
	prb_rec_init_wr(&r, (unsigned)text.size());
	if (!prb_reserve(&e, rb, &r))
		return false;
	if (!text.empty())
		memcpy(r.text_buf, text.data(), text.size());
	r.info->text_len = (u16)text.size();
	r.info->caller_id = caller;
	r.info->level = 6;
	if (seq)
		*seq = r.info->seq;
	if (final_)
		prb_final_commit(&e);
	else
		prb_commit(&e);
	return true;
}

bool append_record(printk_ringbuffer *rb, const std::string &more, u32 caller, unsigned max,
		   bool final_)
{
	prb_reserved_entry e;
	printk_record r;
	prb_rec_init_wr(&r, (unsigned)more.size());
	if (!prb_reserve_in_last(&e, rb, &r, caller, max))
		return false;
	if (!more.empty())
		memcpy(r.text_buf + r.info->text_len, more.data(), more.size());
	r.info->text_len += (u16)more.size();
	if (final_)
		prb_final_commit(&e);
	else
		prb_commit(&e);
	return true;
}

TEST(printk_ringbuffer, bootstrap_ids_and_first_sequence_numbers)
{
	EXPECT_EQ(DESC0_ID(12), 0xffffefffUL);
	test_ring t(12, 17);
	EXPECT_EQ(t.rb.desc_ring.head_id, 0xffffefffUL);
	EXPECT_EQ(t.infos[0].seq, (u64)-4096);
	EXPECT_EQ(prb_next_seq(&t.rb), 0u);
	EXPECT_EQ(prb_first_valid_seq(&t.rb), 0u);

	u64 seq;
	ASSERT_TRUE(write_record(&t.rb, "first", 1, true, &seq));
	EXPECT_EQ(seq, 0u);
	EXPECT_EQ(DESC_ID(t.descs[0].state_var), 0xfffff000UL);
	for (int i = 1; i <= 4096; i++)
		ASSERT_TRUE(write_record(&t.rb, "r" + std::to_string(i), 1, true, &seq));
	// Record 4,096 reuses slot 0, one generation on.
	EXPECT_EQ(seq, 4096u);
	EXPECT_EQ(t.infos[0].seq, 4096u);
	EXPECT_EQ(prb_next_seq(&t.rb), 4097u);
	// Record 0 is gone: a reader asking for it gets the oldest present.
	printk_info info;
	std::string text;
	ASSERT_TRUE(read_record(&t.rb, 0, &info, &text));
	EXPECT_GT(info.seq, 0u);
	EXPECT_EQ(text, "r" + std::to_string(info.seq));
	EXPECT_EQ(t.rb.fail, 0);
}

TEST(printk_ringbuffer, sizes_at_the_limits)
{
	test_ring t(12, 17);
	// (n + 8) rounded up must stay within the ring minus 8 bytes.
	EXPECT_TRUE(write_record(&t.rb, std::string(131056, 'a'), 1, true));
	EXPECT_FALSE(write_record(&t.rb, std::string(131057, 'b'), 1, true));
	// Empty text: positions (3, 3), read back as empty.
	u64 seq;
	ASSERT_TRUE(write_record(&t.rb, "", 1, true, &seq));
	EXPECT_EQ(t.descs[seq].text_blk_lpos.begin, NO_LPOS);
	EXPECT_EQ(t.descs[seq].text_blk_lpos.next, NO_LPOS);
	printk_info info;
	std::string text = "x";
	ASSERT_TRUE(read_record(&t.rb, seq, &info, &text));
	EXPECT_EQ(info.seq, seq);
	EXPECT_EQ(text, "");
	// Beyond the newest finalized record there is nothing.
	EXPECT_FALSE(read_record(&t.rb, seq + 1, &info, &text));
}

TEST(printk_ringbuffer, wrapping_block_starts_at_index_zero)
{
	test_ring t(4, 8); // 16 descriptors, 256 text bytes
	u64 seq;
	// 200 bytes, then a block of 72 that cannot fit before the end.
	ASSERT_TRUE(write_record(&t.rb, std::string(192, 'a'), 1, true));
	ASSERT_TRUE(write_record(&t.rb, std::string(64, 'b'), 1, true, &seq));
	const prb_data_blk_lpos &lp = t.descs[seq & 15].text_blk_lpos;
	// The skipped tail bytes count as part of the block.
	EXPECT_EQ((lp.begin & 255), 200u);
	EXPECT_EQ((lp.next & 255), 72u);
	EXPECT_EQ(lp.next - lp.begin, 128u);
	printk_info info;
	std::string text;
	ASSERT_TRUE(read_record(&t.rb, seq, &info, &text));
	EXPECT_EQ(text, std::string(64, 'b'));
	// The first record was pushed out by it.
	ASSERT_TRUE(read_record(&t.rb, 0, &info, &text));
	EXPECT_EQ(info.seq, seq);
}

TEST(printk_ringbuffer, continuation_only_for_the_newest_record_of_the_same_caller)
{
	test_ring t(6, 12);
	u64 seq;
	ASSERT_TRUE(write_record(&t.rb, "open", 7, false, &seq));
	// Not finalized: readers do not see it yet.
	printk_info info;
	std::string text;
	EXPECT_FALSE(read_record(&t.rb, seq, &info, &text));
	EXPECT_FALSE(append_record(&t.rb, " other", 8, 976, false));
	ASSERT_TRUE(append_record(&t.rb, " more", 7, 976, false));
	// Over the limit: refused, the record unchanged and still open.
	EXPECT_FALSE(append_record(&t.rb, std::string(970, 'x'), 7, 976, false));
	ASSERT_TRUE(append_record(&t.rb, " end", 7, 976, true));
	ASSERT_TRUE(read_record(&t.rb, seq, &info, &text));
	EXPECT_EQ(text, "open more end");
	// Finalized: no more appending.
	EXPECT_FALSE(append_record(&t.rb, "!", 7, 976, true));

	// Any other reservation closes an open record.
	ASSERT_TRUE(write_record(&t.rb, "a", 7, false, &seq));
	ASSERT_TRUE(write_record(&t.rb, "b", 9, true));
	EXPECT_FALSE(append_record(&t.rb, "c", 7, 976, true));
	ASSERT_TRUE(read_record(&t.rb, seq, &info, &text));
	EXPECT_EQ(text, "a");
}

TEST(printk_ringbuffer, stalled_writer_blocks_recycling_instead_of_losing_its_record)
{
	test_ring t(3, 10); // 8 descriptors
	prb_reserved_entry stalled;
	printk_record r;
	prb_rec_init_wr(&r, 5);
	ASSERT_TRUE(prb_reserve(&stalled, &t.rb, &r));
	memcpy(r.text_buf, "stall", 5);
	r.info->text_len = 5;
	u64 stalled_seq = r.info->seq;

	int ok = 0, failed = 0;
	for (int i = 0; i < 20; i++)
		(write_record(&t.rb, "x" + std::to_string(i), 2, true) ? ok : failed)++;
	// Slots 1-6 are free; slot 7 still holds the bootstrap descriptor,
	// and the tail cannot move past the stalled record in slot 0.
	EXPECT_EQ(ok, 6);
	EXPECT_EQ(failed, 14);
	EXPECT_EQ(t.rb.fail, 14);

	prb_final_commit(&stalled);
	printk_info info;
	std::string text;
	ASSERT_TRUE(read_record(&t.rb, stalled_seq, &info, &text));
	EXPECT_EQ(info.seq, stalled_seq);
	EXPECT_EQ(text, "stall");
	// Recycling goes on once the record is done.
	EXPECT_TRUE(write_record(&t.rb, "again", 2, true));
}

TEST(printk_ringbuffer, record_without_room_for_its_text_is_reopened_by_nobody)
{
	test_ring t(3, 10); // 8 descriptors, 1 KiB of text
	// A writer in progress pins the oldest text block.
	prb_reserved_entry stalled;
	printk_record r;
	prb_rec_init_wr(&r, 5);
	ASSERT_TRUE(prb_reserve(&stalled, &t.rb, &r));
	memcpy(r.text_buf, "stall", 5);
	r.info->text_len = 5;
	r.info->caller_id = 1;
	u64 seq;
	ASSERT_TRUE(write_record(&t.rb, std::string(900, 'a'), 1, true, &seq));
	EXPECT_EQ(seq, 1u);

	// The next block needs the pinned one: the reservation fails and
	// leaves a record whose text is lost, with zeroed metadata.
	EXPECT_FALSE(write_record(&t.rb, std::string(100, 'b'), 2, false));
	EXPECT_EQ(t.descs[2].text_blk_lpos.begin, FAILED_LPOS);
	EXPECT_EQ(t.infos[2].seq, 2u);
	EXPECT_EQ(t.rb.fail, 0);
	// Caller id 0 is a real writer (the boot task), not "nobody": it must
	// not take over a record it never wrote, nor may its failed writer.
	EXPECT_FALSE(append_record(&t.rb, "c", 0, 976, false));
	EXPECT_FALSE(append_record(&t.rb, "c", 2, 976, false));
	EXPECT_EQ(t.infos[2].text_len, 0u);

	// Readers skip it at once instead of waiting for a newer record.
	prb_final_commit(&stalled);
	EXPECT_EQ(prb_next_seq(&t.rb), 3u);
	printk_info info;
	std::string text;
	ASSERT_TRUE(read_record(&t.rb, 1, &info, &text));
	EXPECT_EQ(info.seq, 1u);
	EXPECT_FALSE(read_record(&t.rb, 2, &info, &text));
	ASSERT_TRUE(write_record(&t.rb, "d", 0, true, &seq));
	EXPECT_EQ(seq, 3u);
	ASSERT_TRUE(read_record(&t.rb, 2, &info, &text));
	EXPECT_EQ(info.seq, 3u);
	EXPECT_EQ(text, "d");
}

TEST(printk_ringbuffer, failed_append_to_an_empty_record_leaves_it_empty)
{
	test_ring t(3, 10);
	prb_reserved_entry stalled;
	printk_record r;
	prb_rec_init_wr(&r, 5);
	ASSERT_TRUE(prb_reserve(&stalled, &t.rb, &r));
	memcpy(r.text_buf, "stall", 5);
	r.info->text_len = 5;
	r.info->caller_id = 1;
	ASSERT_TRUE(write_record(&t.rb, std::string(900, 'a'), 1, true));
	u64 seq;
	ASSERT_TRUE(write_record(&t.rb, "", 4, false, &seq));
	EXPECT_EQ(seq, 2u);

	// No room for the new text: refused, and the record is as it was.
	EXPECT_FALSE(append_record(&t.rb, std::string(100, 'b'), 4, 976, false));
	EXPECT_EQ(t.descs[2].text_blk_lpos.begin, NO_LPOS);
	EXPECT_EQ(t.descs[2].text_blk_lpos.next, NO_LPOS);

	prb_final_commit(&stalled);
	ASSERT_TRUE(write_record(&t.rb, "next", 4, true));
	printk_info info;
	std::string text = "x";
	ASSERT_TRUE(read_record(&t.rb, 2, &info, &text));
	EXPECT_EQ(info.seq, 2u);
	EXPECT_EQ(text, "");
}

TEST(printk_ringbuffer, line_count_and_metadata_only_reads)
{
	test_ring t(6, 12);
	ASSERT_TRUE(write_record(&t.rb, "one\ntwo\nthree", 3, true));
	printk_info info;
	unsigned lines = 0;
	ASSERT_TRUE(prb_read_valid_info(&t.rb, 0, &info, &lines));
	EXPECT_EQ(lines, 3u);
	EXPECT_EQ(info.text_len, 13u);
	EXPECT_EQ(info.caller_id, 3u);
}

// ---- random sequences against a model ----

// The model knows the allocation rule (block sizes, wrapping, tail
// pushing) but nothing of the lock-free protocol.
struct model {
	struct rec {
		std::string text;
		u32 caller;
		bool final_ = false;
		bool has_data = false;
		long begin = 0, next = 0;
		bool gone = false; // descriptor recycled, or text made reusable
	};
	unsigned descbits, textbits;
	long size;
	std::vector<rec> recs;
	long head = 0, tail = 0;
	size_t data_tail_rec = 0; // oldest record whose text may still be present

	model(unsigned d, unsigned t) : descbits(d), textbits(t), size(1L << t) {}

	static long blk_size(size_t n) { return (long)((n + 8 + 7) & ~7UL); }
	long next_lpos(long begin, long bs) const
	{
		long next = begin + bs;
		if ((begin >> textbits) == (next >> textbits))
			return next;
		return (next & ~(size - 1)) + bs;
	}
	// Evicts text blocks until the tail reaches lpos; fails on an open record.
	bool push_tail(long lpos, size_t skip_rec)
	{
		while (tail < lpos) {
			while (data_tail_rec < recs.size() &&
			       (!recs[data_tail_rec].has_data || recs[data_tail_rec].begin < tail))
				data_tail_rec++;
			if (data_tail_rec >= recs.size())
				return false;
			rec &r = recs[data_tail_rec];
			if (data_tail_rec == skip_rec || !r.final_)
				return false;
			r.gone = true;
			tail = r.next;
		}
		return true;
	}
	bool check_size(size_t n) const { return n == 0 || blk_size(n) <= size - 8; }

	bool reserve(const std::string &text, u32 caller, bool final_)
	{
		if (!check_size(text.size()))
			return false;
		size_t s = recs.size();
		if (s >= (1UL << descbits)) {
			rec &old = recs[s - (1UL << descbits)];
			old.gone = true;
			if (old.has_data && !push_tail(old.next, SIZE_MAX))
				return false;
		}
		if (s)
			recs[s - 1].final_ = true;
		rec r{text, caller};
		if (!text.empty()) {
			long bs = blk_size(text.size());
			long next = next_lpos(head, bs);
			if (next - head > size) {
				// Kept as a record whose text was lost, closed: it
				// has no writer, so no caller may reopen it.
				recs.push_back(rec{"", 0, true, false, 0, 0, true});
				return false;
			}
			EXPECT_TRUE(push_tail(next - size, SIZE_MAX));
			r.has_data = true;
			r.begin = head;
			r.next = next;
			head = next;
		}
		r.final_ = final_;
		recs.push_back(r);
		return true;
	}

	bool append(const std::string &more, u32 caller, unsigned max, bool final_)
	{
		if (recs.empty())
			return false;
		rec &r = recs.back();
		if (r.final_ || r.caller != caller)
			return false;
		size_t total = r.text.size() + more.size();
		if (!check_size((unsigned)total) || total > max)
			return false;
		if (!r.has_data) {
			if (!more.empty()) {
				long bs = blk_size(more.size());
				long next = next_lpos(head, bs);
				// Refused; the record keeps its empty text.
				if (next - head > size)
					return false;
				if (!push_tail(next - size, recs.size() - 1))
					return false;
				r.has_data = true;
				r.begin = head;
				r.next = next;
				head = next;
			}
		} else if (total) {
			long next = next_lpos(r.begin, blk_size(total));
			if (next - r.begin > size)
				return false;
			if (head - next < 0) {
				if (!push_tail(next - size, recs.size() - 1))
					return false;
				r.next = next;
				head = next;
			}
		}
		r.text += more;
		r.final_ = final_;
		return true;
	}

	bool readable(size_t i) const { return recs[i].final_ && !recs[i].gone; }

	// What prb_read_valid(seq) returns: the first readable record at or
	// after seq, unless an unfinished one comes first.
	long expect_read(u64 seq) const
	{
		size_t first_desc = recs.size() > (1UL << descbits) ? recs.size() - (1UL << descbits) : 0;
		for (size_t i = std::max<size_t>(seq, first_desc); i < recs.size(); i++) {
			if (readable(i))
				return (long)i;
			if (!recs[i].final_)
				return -1;
		}
		return -1;
	}
};

TEST(printk_ringbuffer, random_sequences_match_the_model)
{
	unsigned long seed = seed_from_env(20261217);
	SCOPED_TRACE("seed " + std::to_string(seed) + " (PRB_TEST_SEED to repeat)");
	std::mt19937_64 rng(seed);

	for (int round = 0; round < 40; round++) {
		unsigned descbits = 2 + rng() % 4, textbits = 7 + rng() % 4;
		test_ring t(descbits, textbits);
		model m(descbits, textbits);
		for (int op = 0; op < 600; op++) {
			unsigned kind = rng() % 10;
			// Now and then nearly the whole ring, so that some blocks
			// cannot be placed and records lose their text.
			size_t len = rng() % 4 == 0   ? 0
				     : rng() % 8 == 0 ? rng() % ((1UL << textbits) - 16)
						      : rng() % ((1UL << textbits) / 3);
			std::string text(len, 0);
			for (auto &c : text)
				c = (char)('a' + rng() % 26);
			// 0 is a real caller id, as is the zeroed one of a record
			// whose writer never got it.
			u32 caller = rng() % 3;
			bool final_ = rng() % 2;
			if (kind < 6) {
				bool want = m.reserve(text, caller, final_);
				ASSERT_EQ(write_record(&t.rb, text, caller, final_), want)
					<< "round " << round << " op " << op << " reserve " << len;
			} else if (kind < 9) {
				bool want = m.append(text, caller, 976, final_);
				ASSERT_EQ(append_record(&t.rb, text, caller, 976, final_), want)
					<< "round " << round << " op " << op << " append " << len;
			}
			// Read a few sequence numbers around the log.
			for (int k = 0; k < 3; k++) {
				u64 q = rng() % (m.recs.size() + 2);
				long want = m.expect_read(q);
				printk_info info;
				std::string got;
				bool ok = read_record(&t.rb, q, &info, &got);
				ASSERT_EQ(ok, want >= 0) << "round " << round << " op " << op << " read " << q;
				if (ok) {
					ASSERT_EQ(info.seq, (u64)want) << "round " << round << " op " << op;
					ASSERT_EQ(got, m.recs[want].text);
					ASSERT_EQ(info.caller_id, m.recs[want].caller);
				}
			}
			long last_final = -1;
			for (long i = (long)m.recs.size() - 1; i >= 0; i--)
				if (m.recs[i].final_) {
					last_final = i;
					break;
				}
			ASSERT_EQ(prb_next_seq(&t.rb), (u64)(last_final + 1)) << "round " << round;
		}
		EXPECT_EQ(t.rb.fail, 0);
	}
}

// ---- concurrency ----

// A record's text names its writer and number and carries a checksum, so
// a reader can tell an intact record from a torn one.
std::string make_text(unsigned w, unsigned n, unsigned len)
{
	std::string s = "w" + std::to_string(w) + ":" + std::to_string(n) + ":";
	unsigned sum = w * 131 + n;
	while (s.size() < len)
		s += (char)('a' + (sum = sum * 1103515245 + 12345) % 26);
	return s;
}

TEST(printk_ringbuffer, concurrent_writers_and_readers_see_intact_records_in_order)
{
	unsigned long seed = seed_from_env(7);
	SCOPED_TRACE("seed " + std::to_string(seed) + " (PRB_TEST_SEED to repeat)");
	test_ring t(6, 11); // 64 descriptors, 2 KiB of text: constant recycling
	constexpr unsigned WRITERS = 4, READERS = 2, PER_WRITER = 20000;

	std::vector<std::map<u64, std::string>> written(WRITERS);
	std::atomic<int> writers_left{WRITERS};
	std::vector<std::thread> threads;

	for (unsigned w = 0; w < WRITERS; w++) {
		threads.emplace_back([&, w] {
			std::mt19937 rng((unsigned)(seed * 977 + w));
			for (unsigned n = 0; n < PER_WRITER; n++) {
				unsigned len = 10 + rng() % 120;
				std::string full = make_text(w, n, len);
				unsigned split = rng() % 3 == 0 ? (unsigned)full.size() / 2 : (unsigned)full.size();
				prb_reserved_entry e;
				printk_record r;
				prb_rec_init_wr(&r, split);
				if (!prb_reserve(&e, &t.rb, &r))
					continue;
				memcpy(r.text_buf, full.data(), split);
				r.info->text_len = (u16)split;
				r.info->caller_id = w;
				u64 seq = r.info->seq;
				if (split == full.size()) {
					prb_final_commit(&e);
					written[w][seq] = full;
					continue;
				}
				prb_commit(&e);
				// Finish it if still ours, else its text stays the half.
				std::string rest = full.substr(split);
				prb_rec_init_wr(&r, (unsigned)rest.size());
				if (prb_reserve_in_last(&e, &t.rb, &r, w, 976)) {
					EXPECT_EQ(r.info->seq, seq);
					memcpy(r.text_buf + r.info->text_len, rest.data(), rest.size());
					r.info->text_len += (u16)rest.size();
					prb_final_commit(&e);
					written[w][seq] = full;
				} else {
					written[w][seq] = full.substr(0, split);
				}
			}
			writers_left--;
		});
	}

	std::vector<std::vector<std::pair<u64, std::string>>> seen(READERS);
	for (unsigned rd = 0; rd < READERS; rd++) {
		threads.emplace_back([&, rd] {
			static thread_local char buf[1024];
			printk_info info;
			printk_record r;
			prb_rec_init_rd(&r, &info, buf, sizeof(buf));
			u64 seq = 0;
			for (;;) {
				bool done = writers_left.load() == 0;
				while (prb_read_valid(&t.rb, seq, &r)) {
					// In order: never behind what was asked for.
					ASSERT_GE(info.seq, seq);
					ASSERT_LE(info.text_len, sizeof(buf));
					seen[rd].emplace_back(info.seq, std::string(buf, info.text_len));
					seq = info.seq + 1;
				}
				if (done)
					break;
			}
		});
	}
	for (auto &th : threads)
		th.join();

	std::map<u64, std::string> all;
	for (auto &m : written)
		for (auto &[s, txt] : m)
			ASSERT_TRUE(all.emplace(s, txt).second) << "sequence " << s << " given twice";
	size_t records_seen = 0;
	for (auto &v : seen) {
		for (auto &[s, txt] : v) {
			auto it = all.find(s);
			ASSERT_NE(it, all.end()) << "read a record nobody committed: " << s;
			// Only finalized records are read, and those never change.
			ASSERT_EQ(txt, it->second) << "sequence " << s;
		}
		records_seen += v.size();
	}
	// Every committed record is read or was lost to recycling; the newest
	// ones are always still there at the end.
	EXPECT_GT(records_seen, 0u);
	printk_info info;
	std::string text;
	u64 newest = all.rbegin()->first;
	ASSERT_TRUE(read_record(&t.rb, newest, &info, &text));
	EXPECT_EQ(text, all.rbegin()->second);
}

} // namespace
