// Dynamic queue limits.
#include <zorka/bug.h>
#include <zorka/dynamic_queue_limits.h>
#include <zorka/jiffies.h>

namespace zorka {

namespace {

inline unsigned int pos(unsigned int x) { return (int)x > 0 ? x : 0; }
inline unsigned int umax(unsigned int a, unsigned int b) { return a > b ? a : b; }
inline unsigned int umin(unsigned int a, unsigned int b) { return a < b ? a : b; }

} // namespace

void dql_completed(dql *q, unsigned int count)
{
	unsigned int inprogress, prev_inprogress, limit;
	unsigned int ovlimit, completed, num_queued;
	bool all_prev_completed;

	num_queued = __atomic_load_n(&q->num_queued, __ATOMIC_ACQUIRE);

	// Can't complete more than what's in the queue.
	BUG_ON(count > num_queued - q->num_completed);

	completed = q->num_completed + count;
	limit = q->limit;
	ovlimit = pos(num_queued - q->num_completed - limit);
	inprogress = num_queued - completed;
	prev_inprogress = q->prev_num_queued - q->num_completed;
	all_prev_completed = (int)(completed - q->prev_num_queued) >= 0;

	if ((ovlimit && !inprogress) || (q->prev_ovlimit && all_prev_completed)) {
		// Starved: the queue ran dry while over the limit, or everything
		// queued at the last completion is done while we were over it.
		limit += pos(completed - q->prev_num_queued) + q->prev_ovlimit;
		q->slack_start_time = get_jiffies();
		q->lowest_slack = 0xffffffffU;
	} else if (inprogress && prev_inprogress && !all_prev_completed) {
		// Data was in flight the whole interval: the limit had slack.
		unsigned int slack = pos(limit + q->prev_ovlimit - 2 * count);
		unsigned int slack_last_objs =
			q->prev_ovlimit ? pos(q->prev_last_obj_cnt - q->prev_ovlimit) : 0;

		slack = umax(slack, slack_last_objs);
		if (slack < q->lowest_slack)
			q->lowest_slack = slack;

		if (time_after(get_jiffies(), q->slack_start_time + q->slack_hold_time)) {
			limit = pos(limit - q->lowest_slack);
			q->slack_start_time = get_jiffies();
			q->lowest_slack = 0xffffffffU;
		}
	}

	limit = umin(umax(limit, q->min_limit), q->max_limit);
	if (limit != q->limit) {
		q->limit = limit;
		ovlimit = 0;
	}

	WRITE_ONCE(q->adj_limit, limit + completed);
	q->prev_ovlimit = ovlimit;
	q->prev_last_obj_cnt = READ_ONCE(q->last_obj_cnt);
	q->num_completed = completed;
	q->prev_num_queued = num_queued;
}

void dql_reset(dql *q)
{
	q->limit = 0;
	q->adj_limit = 0;
	q->num_queued = 0;
	q->num_completed = 0;
	q->last_obj_cnt = 0;
	q->prev_num_queued = 0;
	q->prev_last_obj_cnt = 0;
	q->prev_ovlimit = 0;
	q->lowest_slack = 0xffffffffU;
	q->slack_start_time = get_jiffies();
}

void dql_init(dql *q, unsigned int hold_time)
{
	q->max_limit = DQL_MAX_LIMIT;
	q->min_limit = 0;
	q->slack_hold_time = hold_time;
	dql_reset(q);
}

} // namespace zorka
