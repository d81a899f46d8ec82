// Bit and variable waits on one shared table of 256 wait queues: a waiter
// sleeps on the queue its word and bit (or its variable's address) hash to,
// and the wake functions filter by key.
#pragma once

#include <zorka/wait.h>

namespace zorka {

struct wait_bit_key {
	void *flags;
	int bit_nr;
	unsigned long timeout;
};

struct wait_bit_queue_entry {
	wait_bit_key key;
	wait_queue_entry wq_entry;
};

constexpr unsigned int WAIT_TABLE_BITS = 8;
constexpr unsigned int WAIT_TABLE_SIZE = 1U << WAIT_TABLE_BITS;
constexpr u64 GOLDEN_RATIO_64 = 0x61C8864680B583EBULL;

using wait_bit_action_f = int (*)(wait_bit_key *key, int mode);

void wait_bit_init();
wait_queue_head *bit_waitqueue(void *word, int bit);
wait_queue_head *__var_waitqueue(void *p);

int wake_bit_function(wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);
int var_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);

void __wake_up_bit(wait_queue_head *wq_head, void *word, int bit);
void wake_up_bit(void *word, int bit);
void wake_up_var(void *var);
void init_wait_var_entry(wait_bit_queue_entry *wbq_entry, void *var, int flags);

int __wait_on_bit(wait_queue_head *wq_head, wait_bit_queue_entry *wbq_entry, wait_bit_action_f action,
		  unsigned int mode);
int __wait_on_bit_lock(wait_queue_head *wq_head, wait_bit_queue_entry *wbq_entry,
		       wait_bit_action_f action, unsigned int mode);
int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f action, unsigned int mode);
int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f action, unsigned int mode,
				    unsigned long timeout);
int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f action, unsigned int mode);

int bit_wait(wait_bit_key *key, int mode);
int bit_wait_io(wait_bit_key *key, int mode);
int bit_wait_timeout(wait_bit_key *key, int mode);
int bit_wait_io_timeout(wait_bit_key *key, int mode);

// Sleeps while the bit is set (0, or the action's error).
inline int wait_on_bit(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_bit_acquire((unsigned long)bit, word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait, mode);
}

// Sleeps until this caller sets the bit (0), or the action fails.
inline int wait_on_bit_lock(unsigned long *word, int bit, unsigned int mode)
{
	if (!test_and_set_bit((unsigned long)bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait, mode);
}

} // namespace zorka
