// Timer-queue cases shared by the host test and the in-kernel `timerqueue`
// suite.
#include <zorka/ktest_case.h>
#include <zorka/timerqueue.h>

KCASE(timerqueue, equal_expiry_is_fifo_and_leftmost_follows_deletion)
{
	using namespace zorka;
	timerqueue_head head;
	timerqueue_node n[4];
	timerqueue_init_head(&head);
	const ktime_t expires[] = {50, 20, 20, 10};
	const bool earliest[] = {true, true, false, true};
	for (int i = 0; i < 4; i++) {
		timerqueue_init(&n[i]);
		n[i].expires = expires[i];
		KEXPECT_EQ(timerqueue_add(&head, &n[i]), earliest[i]);
	}
	// 10, 20 (first added), 20 (second), 50.
	const int order[] = {3, 1, 2, 0};
	timerqueue_node *t = timerqueue_getnext(&head);
	for (int i = 0; i < 4; i++, t = timerqueue_iterate_next(t))
		KEXPECT_PTR_EQ(t, &n[order[i]]);
	KEXPECT_TRUE(t == nullptr);
	KEXPECT_TRUE(timerqueue_iterate_next(nullptr) == nullptr);

	KEXPECT_TRUE(timerqueue_del(&head, &n[3]));
	KEXPECT_FALSE(timerqueue_node_queued(&n[3]));
	KEXPECT_PTR_EQ(timerqueue_getnext(&head), &n[1]);
	KEXPECT_TRUE(timerqueue_del(&head, &n[1]));
	KEXPECT_PTR_EQ(timerqueue_getnext(&head), &n[2]);
	KEXPECT_TRUE(timerqueue_del(&head, &n[0]));
	KEXPECT_FALSE(timerqueue_del(&head, &n[2]));
	KEXPECT_TRUE(timerqueue_getnext(&head) == nullptr);
}
