// Scalable bitmap cases shared by the host test and the in-kernel `sbitmap`
// suite.
#include <zorka/errno.h>
#include <zorka/ktest_case.h>
#include <zorka/sbitmap.h>
#include <zorka/smp.h>
#include <zorka/string.h>

KCASE(sbitmap, init_picks_the_shift_and_checks_it)
{
	using namespace zorka;
	struct {
		unsigned int depth;
		int shift;
		int ret;
		unsigned int want_shift, want_words;
	} cases[] = {
		{128, -1, 0, 5, 4}, {3, -1, 0, 6, 1}, {16, -1, 0, 2, 4}, {100, 6, 0, 6, 2},
		{10, 7, -EINVAL, 0, 0}, {0, -1, 0, 6, 0},
	};
	for (auto &c : cases) {
		sbitmap sb;
		KEXPECT_EQ(sbitmap_init_node(&sb, c.depth, c.shift, GFP_KERNEL, -1, false, true), c.ret);
		if (c.ret)
			continue;
		KEXPECT_EQ(sb.shift, c.want_shift);
		KEXPECT_EQ(sb.map_nr, c.want_words);
		KEXPECT_EQ(sb.map == nullptr, c.depth == 0);
		unsigned long total = 0;
		for (unsigned int i = 0; i < sb.map_nr; i++)
			total += sb.map[i].depth;
		KEXPECT_EQ(total, (unsigned long)c.depth);
		// Every bit once, then nothing.
		for (unsigned int i = 0; i < c.depth; i++)
			KEXPECT_GE(sbitmap_get(&sb), 0);
		KEXPECT_EQ(sbitmap_get(&sb), -1);
		KEXPECT_EQ(sbitmap_weight(&sb), c.depth);
		sbitmap_free(&sb);
	}
}

KCASE(sbitmap, a_freed_bit_comes_back_through_the_cleared_word)
{
	using namespace zorka;
	sbitmap_queue sbq;
	KEXPECT_EQ(sbitmap_queue_init_node(&sbq, 64, 6, false, GFP_KERNEL, -1), 0);
	for (int i = 0; i < 64; i++)
		KEXPECT_GE(__sbitmap_queue_get(&sbq), 0);
	KEXPECT_EQ(__sbitmap_queue_get(&sbq), -1);
	KEXPECT_EQ(sbq.sb.alloc_hint[smp_processor_id()], 0u); // a failure resets the hint
	sbitmap_queue_clear(&sbq, 5, smp_processor_id());
	KEXPECT_EQ(sbq.sb.map[0].word, ~0UL); // still set until folded
	KEXPECT_EQ(sbq.sb.map[0].cleared, 1UL << 5);
	KEXPECT_EQ(sbitmap_weight(&sbq.sb), 63u);
	KEXPECT_EQ(__sbitmap_queue_get(&sbq), 5);
	KEXPECT_EQ(sbq.sb.map[0].cleared, 0UL);

	// A hit at depth - 2 does not leave the hint at depth - 1.
	sbitmap_queue_clear(&sbq, 62, smp_processor_id());
	KEXPECT_EQ(sbq.sb.alloc_hint[smp_processor_id()], 62u);
	KEXPECT_EQ(__sbitmap_queue_get(&sbq), 62);
	KEXPECT_EQ(sbq.sb.alloc_hint[smp_processor_id()], 0u);
	sbitmap_queue_free(&sbq);
}

KCASE(sbitmap, wake_batch_follows_the_usable_depth)
{
	using namespace zorka;
	struct {
		unsigned int depth;
		int shift;
		unsigned int batch;
	} cases[] = {{64, 6, 8}, {16, -1, 2}, {4, -1, 1}, {1024, -1, 8}, {40, 6, 5}};
	for (auto &c : cases) {
		sbitmap_queue sbq;
		KEXPECT_EQ(sbitmap_queue_init_node(&sbq, c.depth, c.shift, false, GFP_KERNEL, -1), 0);
		KEXPECT_EQ(sbq.wake_batch, c.batch);
		KEXPECT_EQ(atomic_read(&sbq.ws[3].wait_cnt), (int)c.batch);
		sbitmap_queue_free(&sbq);
	}
	// Shallow users count only the first bits of every word; a new batch
	// sets every count to 1.
	sbitmap_queue sbq;
	KEXPECT_EQ(sbitmap_queue_init_node(&sbq, 256, 6, false, GFP_KERNEL, -1), 0);
	sbitmap_queue_min_shallow_depth(&sbq, 4); // 4 words x 4 bits
	KEXPECT_EQ(sbq.wake_batch, 2u);
	KEXPECT_EQ(atomic_read(&sbq.ws[0].wait_cnt), 1);
	sbitmap_queue_resize(&sbq, 128);
	KEXPECT_EQ(sbq.wake_batch, 1u);
	KEXPECT_EQ(sbq.sb.map_nr, 2u);
	sbitmap_queue_free(&sbq);
}

namespace sbitmap_cases {

inline int woken[2];

inline int count_wake(zorka::wait_queue_entry *e, unsigned int, int, void *)
{
	woken[(unsigned long)e->private_]++;
	zorka::list_del_init(&e->entry);
	return 1;
}

} // namespace sbitmap_cases

// Frees wake a batch on the first queue with waiters, then rotate; with no
// waiters a free touches no count.
KCASE(sbitmap, frees_wake_waiters_a_batch_at_a_time)
{
	using namespace zorka;
	using namespace sbitmap_cases;
	sbitmap_queue sbq;
	KEXPECT_EQ(sbitmap_queue_init_node(&sbq, 16, -1, false, GFP_KERNEL, -1), 0); // batch 2
	unsigned int cpu = smp_processor_id();
	int bits[16];
	for (int &b : bits)
		b = __sbitmap_queue_get(&sbq);
	sbitmap_queue_clear(&sbq, (unsigned int)bits[0], cpu);
	KEXPECT_EQ(atomic_read(&sbq.ws[0].wait_cnt), 2); // ws_active 0: no scan

	woken[0] = woken[1] = 0;
	sbq_wait w[6];
	for (int i = 0; i < 6; i++) {
		init_sbq_wait(&w[i]);
		w[i].wait.func = count_wake;
		w[i].wait.private_ = (void *)(unsigned long)(i < 3 ? 0 : 1);
		sbitmap_prepare_to_wait(&sbq, &sbq.ws[i < 3 ? 2 : 5], &w[i], (int)TASK_UNINTERRUPTIBLE);
	}
	KEXPECT_EQ(atomic_read(&sbq.ws_active), 6);
	sbitmap_queue_clear(&sbq, (unsigned int)bits[1], cpu);
	KEXPECT_EQ(atomic_read(&sbq.wake_index), 2); // moved to the first queue with waiters
	KEXPECT_EQ(woken[0], 0);
	sbitmap_queue_clear(&sbq, (unsigned int)bits[2], cpu);
	KEXPECT_EQ(woken[0], 2); // a batch of two
	KEXPECT_EQ(atomic_read(&sbq.wake_index), 3);
	KEXPECT_EQ(atomic_read(&sbq.ws[2].wait_cnt), 2);
	sbitmap_queue_clear(&sbq, (unsigned int)bits[3], cpu);
	sbitmap_queue_clear(&sbq, (unsigned int)bits[4], cpu);
	KEXPECT_EQ(woken[1], 2); // queue 5 next, though queue 2 still has one
	sbitmap_queue_wake_all(&sbq);
	KEXPECT_EQ(woken[0], 3);
	KEXPECT_EQ(woken[1], 3);
	for (auto &wi : w)
		sbitmap_finish_wait(&sbq, &sbq.ws[0], &wi);
	KEXPECT_EQ(atomic_read(&sbq.ws_active), 0);

	// Non-exclusive waiters are accounted once and removed with checks.
	sbitmap_add_wait_queue(&sbq, &sbq.ws[1], &w[0]);
	sbitmap_add_wait_queue(&sbq, &sbq.ws[1], &w[0]);
	KEXPECT_EQ(atomic_read(&sbq.ws_active), 1);
	sbitmap_del_wait_queue(&w[0]);
	KEXPECT_EQ(atomic_read(&sbq.ws_active), 0);
	KEXPECT_FALSE(waitqueue_active(&sbq.ws[1].wait));
	sbitmap_queue_free(&sbq);
}

KCASE(sbitmap, text_output)
{
	using namespace zorka;
	sbitmap sb;
	KEXPECT_EQ(sbitmap_init_node(&sb, 12, -1, GFP_KERNEL, -1, false, true), 0);
	KEXPECT_EQ(sb.shift, 1u); // six words of two bits: bytes span words
	sb.map[0].word = 1; // bit 0
	sb.map[4].word = 2; // bit 9
	sb.map[5].word = 3; // bits 10, 11, freed
	sb.map[5].cleared = 3;
	static char buf[256];
	seq_file m;
	seq_file_init(&m, buf, sizeof(buf));
	sbitmap_bitmap_show(&sb, &m);
	buf[m.count] = 0;
	KEXPECT_STREQ(buf, "00000000: 0102\n");

	seq_file_init(&m, buf, sizeof(buf));
	sbitmap_show(&sb, &m);
	buf[m.count] = 0;
	KEXPECT_STREQ(buf, "depth=12\nbusy=2\ncleared=2\nbits_per_word=2\nmap_nr=6\n");
	sbitmap_free(&sb);

	// 136 bits, all set: 17 bytes, so a second line.
	KEXPECT_EQ(sbitmap_init_node(&sb, 136, 6, GFP_KERNEL, -1, false, true), 0);
	for (unsigned int i = 0; i < sb.map_nr; i++)
		sb.map[i].word = ~0UL;
	seq_file_init(&m, buf, sizeof(buf));
	sbitmap_bitmap_show(&sb, &m);
	buf[m.count] = 0;
	KEXPECT_STREQ(buf, "00000000: ffff ffff ffff ffff ffff ffff ffff ffff\n"
			   "00000010: ff\n");
	sbitmap_free(&sb);
}
