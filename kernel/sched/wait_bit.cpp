// Bit and variable waits.
#include <zorka/bitops.h>
#include <zorka/jiffies.h>
#include <zorka/wait_bit.h>

namespace zorka {

static wait_queue_head bit_wait_table[WAIT_TABLE_SIZE];

void wait_bit_init()
{
	for (auto &wq : bit_wait_table)
		init_waitqueue_head(&wq);
}

static unsigned int hash_64(u64 val) { return (unsigned int)((val * GOLDEN_RATIO_64) >> (64 - WAIT_TABLE_BITS)); }

wait_queue_head *bit_waitqueue(void *word, int bit)
{
	const int shift = 6; // bits per word, as a shift
	unsigned long val = (unsigned long)word << shift | (unsigned long)bit;
	return &bit_wait_table[hash_64(val)];
}

wait_queue_head *__var_waitqueue(void *p) { return &bit_wait_table[hash_64((unsigned long)p)]; }

int wake_bit_function(wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	auto *key = (wait_bit_key *)arg;
	auto *wbq = container_of(wq_entry, wait_bit_queue_entry, wq_entry);
	if (wbq->key.flags != key->flags || wbq->key.bit_nr != key->bit_nr ||
	    test_bit((unsigned long)key->bit_nr, (unsigned long *)key->flags))
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

int var_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	auto *key = (wait_bit_key *)arg;
	auto *wbq = container_of(wq_entry, wait_bit_queue_entry, wq_entry);
	if (wbq->key.flags != key->flags || wbq->key.bit_nr != key->bit_nr)
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

static bool waitqueue_active_acquire(wait_queue_head *wq_head)
{
	return __atomic_load_n(&wq_head->head.next, __ATOMIC_ACQUIRE) != &wq_head->head;
}

void __wake_up_bit(wait_queue_head *wq_head, void *word, int bit)
{
	wait_bit_key key = {word, bit, 0};
	if (waitqueue_active_acquire(wq_head))
		__wake_up(wq_head, TASK_NORMAL, 1, &key);
}

void wake_up_bit(void *word, int bit) { __wake_up_bit(bit_waitqueue(word, bit), word, bit); }

void wake_up_var(void *var) { __wake_up_bit(__var_waitqueue(var), var, -1); }

void init_wait_var_entry(wait_bit_queue_entry *wbq_entry, void *var, int flags)
{
	wbq_entry->key = {var, -1, 0};
	wbq_entry->wq_entry.flags = (unsigned int)flags;
	wbq_entry->wq_entry.private_ = current;
	wbq_entry->wq_entry.func = var_wake_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

static void init_wait_bit_entry(wait_bit_queue_entry *wbq_entry, void *word, int bit)
{
	wbq_entry->key = {word, bit, 0};
	wbq_entry->wq_entry.flags = 0;
	wbq_entry->wq_entry.private_ = current;
	wbq_entry->wq_entry.func = wake_bit_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

static bool key_bit_set(wait_bit_key *key)
{
	return test_bit((unsigned long)key->bit_nr, (unsigned long *)key->flags);
}

int __wait_on_bit(wait_queue_head *wq_head, wait_bit_queue_entry *wbq_entry, wait_bit_action_f action,
		  unsigned int mode)
{
	int ret = 0;
	do {
		prepare_to_wait(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (key_bit_set(&wbq_entry->key))
			ret = action(&wbq_entry->key, (int)mode);
	} while (key_bit_set(&wbq_entry->key) && !ret);
	finish_wait(wq_head, &wbq_entry->wq_entry);
	return ret;
}

int __wait_on_bit_lock(wait_queue_head *wq_head, wait_bit_queue_entry *wbq_entry,
		       wait_bit_action_f action, unsigned int mode)
{
	int ret = 0;
	for (;;) {
		prepare_to_wait_exclusive(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (key_bit_set(&wbq_entry->key)) {
			ret = action(&wbq_entry->key, (int)mode);
			// Woken by a signal: the exclusive wake-up we may have
			// taken must go to another waiter.
			if (ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
		}
		if (!test_and_set_bit((unsigned long)wbq_entry->key.bit_nr,
				      (unsigned long *)wbq_entry->key.flags)) {
			if (!ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
			return 0;
		} else if (ret) {
			return ret;
		}
	}
}

int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f action, unsigned int mode)
{
	wait_bit_queue_entry wq_entry;
	init_wait_bit_entry(&wq_entry, word, bit);
	return __wait_on_bit(bit_waitqueue(word, bit), &wq_entry, action, mode);
}

int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f action, unsigned int mode,
				    unsigned long timeout)
{
	wait_bit_queue_entry wq_entry;
	init_wait_bit_entry(&wq_entry, word, bit);
	wq_entry.key.timeout = get_jiffies() + timeout;
	return __wait_on_bit(bit_waitqueue(word, bit), &wq_entry, action, mode);
}

int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f action, unsigned int mode)
{
	wait_bit_queue_entry wq_entry;
	init_wait_bit_entry(&wq_entry, word, bit);
	return __wait_on_bit_lock(bit_waitqueue(word, bit), &wq_entry, action, mode);
}

static void io_sleep(long timeout)
{
	unsigned int old = current->in_iowait;
	current->in_iowait = 1;
	schedule_timeout(timeout);
	current->in_iowait = old;
}

int bit_wait(wait_bit_key *, int mode)
{
	schedule();
	return signal_pending_state((unsigned int)mode, current) ? -EINTR : 0;
}

int bit_wait_io(wait_bit_key *, int mode)
{
	io_sleep(MAX_SCHEDULE_TIMEOUT);
	return signal_pending_state((unsigned int)mode, current) ? -EINTR : 0;
}

int bit_wait_timeout(wait_bit_key *key, int mode)
{
	unsigned long now = get_jiffies();
	if (!time_before(now, key->timeout))
		return -EAGAIN;
	schedule_timeout((long)(key->timeout - now));
	return signal_pending_state((unsigned int)mode, current) ? -EINTR : 0;
}

int bit_wait_io_timeout(wait_bit_key *key, int mode)
{
	unsigned long now = get_jiffies();
	if (!time_before(now, key->timeout))
		return -EAGAIN;
	io_sleep((long)(key->timeout - now));
	return signal_pending_state((unsigned int)mode, current) ? -EINTR : 0;
}

} // namespace zorka
