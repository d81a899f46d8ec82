#include <gtest/gtest.h>

#include <vector>

#include "host_test.h"

#include "../rcu.h"
#include "../rcu_segcblist.h"

using namespace zorka;

namespace {

// ---- grace-period sequence numbers ----

TEST(rcu_seq, start_end_and_snapshot_follow_the_phase_encoding)
{
	unsigned long s = RCU_SEQ_START;
	EXPECT_EQ(s, (unsigned long)-1200L);
	EXPECT_EQ(rcu_seq_state(s), 0);
	// Idle: a snapshot needs the next whole grace period (+4).
	unsigned long snap_idle = rcu_seq_snap_val(s);
	EXPECT_EQ(snap_idle, s + 4);
	ASSERT_TRUE(rcu_seq_start(&s));
	EXPECT_EQ(rcu_seq_state(s), 1);
	// In progress: the current one may have missed readers, so the one
	// after it (+8 from the idle value) is needed.
	EXPECT_EQ(rcu_seq_snap_val(s), RCU_SEQ_START + 8);
	EXPECT_FALSE(rcu_seq_done(&s, snap_idle));
	ASSERT_TRUE(rcu_seq_end(&s));
	EXPECT_EQ(s, RCU_SEQ_START + 4);
	EXPECT_TRUE(rcu_seq_done(&s, snap_idle));
	EXPECT_FALSE(rcu_seq_done(&s, RCU_SEQ_START + 8));
	// A second start from idle with the wrong phase is refused.
	unsigned long bad = RCU_SEQ_START + 1;
	EXPECT_FALSE(rcu_seq_start(&bad));
	unsigned long idle = RCU_SEQ_START;
	EXPECT_FALSE(rcu_seq_end(&idle));
}

TEST(rcu_seq, comparisons_survive_the_wrap_after_300_grace_periods)
{
	unsigned long s = RCU_SEQ_START;
	unsigned long cookie = 0;
	bool wrapped = false;
	for (int gp = 0; gp < 400; gp++) {
		unsigned long before = s;
		cookie = rcu_seq_snap_val(s);
		ASSERT_TRUE(rcu_seq_start(&s));
		EXPECT_TRUE(rcu_seq_new_gp(before, s));
		EXPECT_FALSE(rcu_seq_done(&s, cookie)) << gp;
		EXPECT_TRUE(rcu_seq_started(&s, cookie - 4)) << gp;
		ASSERT_TRUE(rcu_seq_end(&s));
		EXPECT_TRUE(rcu_seq_done(&s, cookie)) << gp;
		EXPECT_TRUE(rcu_seq_completed_gp(before, s)) << gp;
		wrapped |= s < before;
	}
	EXPECT_TRUE(wrapped);
	EXPECT_EQ(s, RCU_SEQ_START + 400 * 4);
}

TEST(rcu_seq, started_and_new_gp_edges)
{
	const unsigned long b = 0x100; // idle
	EXPECT_FALSE(rcu_seq_new_gp(b, b));
	EXPECT_TRUE(rcu_seq_new_gp(b, b + 1));
	EXPECT_FALSE(rcu_seq_completed_gp(b, b + 1));
	EXPECT_TRUE(rcu_seq_completed_gp(b, b + 4));
	// A request for b + 4 has started once the node's counter is b + 1.
	EXPECT_FALSE(rcu_seq_started_val(b, b + 4));
	EXPECT_TRUE(rcu_seq_started_val(b + 1, b + 4));
}

// ---- segmented callback list ----

struct cb {
	rcu_head head;
	int id;
};

std::vector<int> ids(rcu_cblist *l)
{
	std::vector<int> out;
	for (rcu_head *h = l->head; h; h = h->next)
		out.push_back(reinterpret_cast<cb *>(h)->id);
	return out;
}

std::vector<int> drain_done(rcu_segcblist *l)
{
	rcu_cblist done;
	rcu_cblist_init(&done);
	rcu_segcblist_extract_done_cbs(l, &done);
	auto out = ids(&done);
	rcu_segcblist_add_len(l, -done.len);
	EXPECT_EQ((long)out.size(), done.len);
	return out;
}

struct segcblist : testing::Test {
	rcu_segcblist l{};
	cb cbs[16];
	void SetUp() override
	{
		rcu_segcblist_init(&l);
		for (int i = 0; i < 16; i++)
			cbs[i].id = i;
	}
	void enqueue(int from, int to)
	{
		for (int i = from; i < to; i++)
			rcu_segcblist_enqueue(&l, &cbs[i].head);
	}
	void expect_consistent()
	{
		EXPECT_EQ(rcu_segcblist_n_cbs(&l), rcu_segcblist_n_segment_cbs(&l));
		long n = 0;
		for (rcu_head *h = l.head; h; h = h->next)
			n++;
		EXPECT_EQ(n, rcu_segcblist_n_cbs(&l));
		EXPECT_EQ(rcu_segcblist_empty(&l), n == 0);
	}
};

TEST_F(segcblist, callbacks_move_through_the_segments_by_grace_period)
{
	const unsigned long g = 0x1000;
	enqueue(0, 3);
	EXPECT_TRUE(rcu_segcblist_pend_cbs(&l));
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&l));
	// The first batch waits for g + 4.
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, g + 4));
	enqueue(3, 5);
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, g + 8));
	unsigned long next;
	ASSERT_TRUE(rcu_segcblist_nextgp(&l, &next));
	EXPECT_EQ(next, g + 4);
	EXPECT_EQ(rcu_segcblist_get_seglen(&l, RCU_WAIT_TAIL), 3);
	EXPECT_EQ(rcu_segcblist_get_seglen(&l, RCU_NEXT_READY_TAIL), 2);
	expect_consistent();

	// Before g + 4 ends nothing is ready.
	rcu_segcblist_advance(&l, g + 1);
	EXPECT_FALSE(rcu_segcblist_ready_cbs(&l));
	rcu_segcblist_advance(&l, g + 4);
	EXPECT_TRUE(rcu_segcblist_ready_cbs(&l));
	enqueue(5, 6);
	// The compaction moved the g + 8 batch to WAIT: a new callback asking
	// for g + 8 joins it, and one for g + 12 gets NEXT_READY.
	EXPECT_EQ(rcu_segcblist_get_seglen(&l, RCU_WAIT_TAIL), 2);
	EXPECT_EQ(drain_done(&l), (std::vector<int>{0, 1, 2}));
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, g + 8));
	EXPECT_EQ(rcu_segcblist_get_seglen(&l, RCU_WAIT_TAIL), 3);
	expect_consistent();
	rcu_segcblist_advance(&l, g + 8);
	EXPECT_EQ(drain_done(&l), (std::vector<int>{3, 4, 5}));
	EXPECT_TRUE(rcu_segcblist_empty(&l));
	expect_consistent();
}

TEST_F(segcblist, later_callbacks_for_the_same_grace_period_share_its_segment)
{
	enqueue(0, 2);
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, 8));
	enqueue(2, 3);
	// A later snapshot keeps WAIT at 8 and tags only the new one 12.
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, 12));
	EXPECT_EQ(rcu_segcblist_get_seglen(&l, RCU_WAIT_TAIL), 2);
	EXPECT_EQ(rcu_segcblist_get_seglen(&l, RCU_NEXT_READY_TAIL), 1);
	enqueue(3, 4);
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, 12));
	EXPECT_EQ(rcu_segcblist_get_seglen(&l, RCU_WAIT_TAIL), 2);
	EXPECT_EQ(rcu_segcblist_get_seglen(&l, RCU_NEXT_READY_TAIL), 2);
	rcu_segcblist_advance(&l, 8);
	EXPECT_EQ(drain_done(&l), (std::vector<int>{0, 1}));
	// Compacted: the 12 batch is now the WAIT segment.
	unsigned long next;
	ASSERT_TRUE(rcu_segcblist_nextgp(&l, &next));
	EXPECT_EQ(next, 12UL);
	rcu_segcblist_advance(&l, 12);
	EXPECT_EQ(drain_done(&l), (std::vector<int>{2, 3}));
	expect_consistent();
}

TEST_F(segcblist, entrain_queues_behind_every_segment)
{
	rcu_head barrier{};
	EXPECT_FALSE(rcu_segcblist_entrain(&l, &barrier)); // empty list: refused
	enqueue(0, 2);
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, 8));
	EXPECT_TRUE(rcu_segcblist_entrain(&l, &barrier));
	enqueue(2, 3); // queued after the barrier: may run after it
	EXPECT_EQ(rcu_segcblist_n_cbs(&l), 4);
	expect_consistent();
	// The barrier shares the last non-empty segment (WAIT), so it is ready
	// with the callbacks before it.
	rcu_segcblist_advance(&l, 8);
	rcu_cblist done;
	rcu_cblist_init(&done);
	rcu_segcblist_extract_done_cbs(&l, &done);
	ASSERT_EQ(done.len, 3);
	EXPECT_EQ(done.head->next->next, &barrier);
	EXPECT_EQ(done.tail, &barrier.next);
	rcu_segcblist_add_len(&l, -done.len);
	expect_consistent();
}

TEST_F(segcblist, extract_and_reinsert_keep_order_and_counts)
{
	enqueue(0, 4);
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, 8));
	rcu_segcblist_advance(&l, 8);
	enqueue(4, 6);
	rcu_cblist done, pend;
	rcu_cblist_init(&done);
	rcu_cblist_init(&pend);
	rcu_segcblist_extract_done_cbs(&l, &done);
	rcu_segcblist_extract_pend_cbs(&l, &pend);
	EXPECT_EQ(ids(&done), (std::vector<int>{0, 1, 2, 3}));
	EXPECT_EQ(ids(&pend), (std::vector<int>{4, 5}));
	EXPECT_TRUE(rcu_segcblist_empty(&l));
	// Put back only part of the done list: what was not invoked goes in
	// front again.
	rcu_cblist_dequeue(&done);
	rcu_segcblist_insert_done_cbs(&l, &done);
	rcu_segcblist_insert_pend_cbs(&l, &pend);
	rcu_segcblist_add_len(&l, -1);
	expect_consistent();
	EXPECT_EQ(drain_done(&l), (std::vector<int>{1, 2, 3}));
}

TEST_F(segcblist, merge_moves_everything_and_leaves_the_source_empty)
{
	rcu_segcblist src{};
	rcu_segcblist_init(&src);
	enqueue(0, 2); // dst: 0,1 in NEXT
	for (int i = 2; i < 5; i++)
		rcu_segcblist_enqueue(&src, &cbs[i].head);
	EXPECT_TRUE(rcu_segcblist_accelerate(&src, 8));
	rcu_segcblist_advance(&src, 8); // src: 2,3,4 done
	rcu_segcblist_enqueue(&src, &cbs[5].head);
	rcu_segcblist_merge(&l, &src);
	EXPECT_EQ(rcu_segcblist_n_cbs(&src), 0);
	EXPECT_TRUE(rcu_segcblist_empty(&src));
	EXPECT_EQ(rcu_segcblist_n_cbs(&l), 6);
	expect_consistent();
	// The source's ready callbacks stay ready, ahead of everything.
	EXPECT_EQ(drain_done(&l), (std::vector<int>{2, 3, 4}));
	EXPECT_TRUE(rcu_segcblist_accelerate(&l, 12));
	rcu_segcblist_advance(&l, 12);
	EXPECT_EQ(drain_done(&l), (std::vector<int>{0, 1, 5}));
	rcu_segcblist_disable(&src);
	EXPECT_FALSE(rcu_segcblist_is_enabled(&src));
}

TEST(rcu_cblist, flush_enqueue_leaves_only_the_new_callback)
{
	cb a{{}, 1}, b{{}, 2}, c{{}, 3};
	rcu_cblist src, dst;
	rcu_cblist_init(&src);
	a.head.next = b.head.next = nullptr;
	rcu_cblist_enqueue(&src, &a.head);
	rcu_cblist_enqueue(&src, &b.head);
	rcu_cblist_flush_enqueue(&dst, &src, &c.head);
	EXPECT_EQ(ids(&dst), (std::vector<int>{1, 2}));
	EXPECT_EQ(dst.len, 2);
	EXPECT_EQ(ids(&src), (std::vector<int>{3}));
	EXPECT_EQ(src.len, 1);
	rcu_cblist_flush_enqueue(&dst, &src, nullptr);
	EXPECT_EQ(src.len, 0);
	EXPECT_EQ(src.tail, &src.head);
	EXPECT_EQ(rcu_cblist_dequeue(&dst), &c.head);
	EXPECT_EQ(rcu_cblist_dequeue(&dst), nullptr);
	EXPECT_EQ(dst.tail, &dst.head);
}

// ---- node-tree geometry ----

TEST(rcu_geometry, one_level_up_to_the_leaf_fanout_then_root_and_leaves)
{
	for (unsigned int n = 1; n <= 32; n++) {
		rcu_geometry g;
		rcu_compute_geometry(n, RCU_FANOUT_LEAF, false, &g);
		SCOPED_TRACE(n);
		EXPECT_FALSE(g.rejected);
		EXPECT_EQ(g.adjusted, n != 32);
		if (n <= 16) {
			ASSERT_EQ(g.num_lvls, 1);
			ASSERT_EQ(g.num_nodes, 1);
			EXPECT_EQ(g.nodes[0].grplo, 0);
			EXPECT_EQ(g.nodes[0].grphi, (int)n - 1);
			EXPECT_EQ(g.nodes[0].parent, -1);
			continue;
		}
		ASSERT_EQ(g.num_lvls, 2);
		ASSERT_EQ(g.num_nodes, 3);
		EXPECT_EQ(g.nodes[0].grplo, 0);
		EXPECT_EQ(g.nodes[0].grphi, (int)n - 1);
		// Balanced leaves: the CPUs split as evenly as the spread allows,
		// every CPU in exactly one leaf.
		int spread = ((int)n + 1) / 2;
		EXPECT_EQ(g.nodes[1].grplo, 0);
		EXPECT_EQ(g.nodes[1].grphi, spread - 1);
		EXPECT_EQ(g.nodes[2].grplo, spread);
		EXPECT_EQ(g.nodes[2].grphi, (int)n - 1);
		for (int i = 1; i <= 2; i++) {
			EXPECT_EQ(g.nodes[i].parent, 0);
			EXPECT_EQ(g.nodes[i].grpnum, i - 1);
			EXPECT_EQ(g.nodes[i].level, 1);
		}
	}
}

TEST(rcu_geometry, requests_the_build_cannot_hold_fall_back_to_sixteen)
{
	struct {
		unsigned int n;
		int leaf;
		bool rejected;
		int lvls;
	} cases[] = {
		{ 4, 1, true, 1 },   // below 2
		{ 4, 65, true, 1 },  // above 64
		{ 32, 2, true, 2 },  // 16 leaves would not fit three nodes
		{ 4, 2, false, 2 },  // two leaves of two CPUs
		{ 8, 4, false, 2 },
		{ 32, 64, false, 1 },
	};
	for (auto &c : cases) {
		rcu_geometry g;
		rcu_compute_geometry(c.n, c.leaf, false, &g);
		SCOPED_TRACE(testing::Message() << c.n << " cpus, leaf " << c.leaf);
		EXPECT_EQ(g.rejected, c.rejected);
		EXPECT_EQ(g.leaf_fanout, c.rejected ? 16 : c.leaf);
		EXPECT_EQ(g.num_lvls, c.lvls);
		// Every CPU is covered by exactly one leaf.
		int first_leaf = g.num_nodes - g.levelcnt[g.num_lvls - 1];
		int next = 0;
		for (int i = first_leaf; i < g.num_nodes; i++) {
			EXPECT_EQ(g.nodes[i].grplo, next);
			next = g.nodes[i].grphi + 1;
		}
		EXPECT_EQ(next, (int)c.n);
	}
}

TEST(rcu_geometry, exact_fanout_uses_the_leaf_fanout_as_it_is)
{
	rcu_geometry g;
	rcu_compute_geometry(20, 16, true, &g);
	ASSERT_EQ(g.num_nodes, 3);
	EXPECT_EQ(g.nodes[1].grphi, 15);
	EXPECT_EQ(g.nodes[2].grplo, 16);
	EXPECT_EQ(g.nodes[2].grphi, 19);
	rcu_compute_geometry(20, 16, false, &g);
	EXPECT_EQ(g.nodes[1].grphi, 9);
}

} // namespace
