// Sleeping and waking with only the boot task: a task that sleeps can only
// be woken by an interrupt handler, so it waits on its own state. Replaced
// by the scheduler's core.
#include <asm/processor.h>
#include <zorka/sched.h>
#include <zorka/wait.h>

namespace zorka {

void schedule()
{
	while (READ_ONCE(current->__state) != TASK_RUNNING)
		cpu_relax();
}

void schedule_preempt_disabled()
{
	preempt_enable();
	schedule();
	preempt_disable();
}

int try_to_wake_up(task_struct *p, unsigned int state, int)
{
	u32 s = __atomic_load_n(&p->__state, __ATOMIC_SEQ_CST);
	do {
		if (!(s & state))
			return 0;
	} while (!__atomic_compare_exchange_n(&p->__state, &s, TASK_RUNNING, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));
	return 1;
}

int wake_up_process(task_struct *p) { return try_to_wake_up(p, TASK_NORMAL, 0); }

static bool __wake_q_add(wake_q_head *head, task_struct *task)
{
	wake_q_node *node = &task->wake_q, *expected = nullptr;
	if (!__atomic_compare_exchange_n(&node->next, &expected, WAKE_Q_TAIL, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		return false;
	*head->lastp = node;
	head->lastp = &node->next;
	head->count++;
	return true;
}

void wake_q_add(wake_q_head *head, task_struct *task)
{
	if (__wake_q_add(head, task))
		get_task_struct(task);
}

void wake_q_add_safe(wake_q_head *head, task_struct *task)
{
	if (!__wake_q_add(head, task))
		put_task_struct(task);
}

void wake_up_q(wake_q_head *head)
{
	wake_q_node *node = head->first;
	while (node != WAKE_Q_TAIL) {
		task_struct *task = (task_struct *)((char *)node - __builtin_offsetof(task_struct, wake_q));
		node = node->next;
		WRITE_ONCE(task->wake_q.next, nullptr);
		task->wake_q_count = head->count;
		wake_up_process(task);
		task->wake_q_count = 0;
		put_task_struct(task);
	}
}

void __put_task_struct(task_struct *) {}

// Without timers a bounded sleep counts polls, not jiffies.
long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	while (READ_ONCE(current->__state) != TASK_RUNNING && timeout > 0) {
		cpu_relax();
		timeout--;
	}
	__set_current_state(TASK_RUNNING);
	return timeout;
}

} // namespace zorka
