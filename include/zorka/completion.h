// Completions: a counted event on a simple wait queue. `done` counts the
// signals not yet consumed; all ones means completed for ever.
#pragma once

#include <zorka/swait.h>

namespace zorka {

struct completion {
	unsigned int done;
	swait_queue_head wait;
};

constexpr unsigned int COMPLETION_ALL = 0xffffffffU;

#define COMPLETION_INITIALIZER(work) { 0, __SWAIT_QUEUE_HEAD_INITIALIZER((work).wait) }
#define DECLARE_COMPLETION(work) ::zorka::completion work = COMPLETION_INITIALIZER(work)

inline void init_completion(completion *x)
{
	x->done = 0;
	init_swait_queue_head(&x->wait);
}

inline void reinit_completion(completion *x) { x->done = 0; }

void complete(completion *x);
void complete_all(completion *x);
long wait_for_common(completion *x, long timeout, unsigned int state);
long wait_for_common_io(completion *x, long timeout, unsigned int state);
void wait_for_completion(completion *x);
void wait_for_completion_io(completion *x);
unsigned long wait_for_completion_timeout(completion *x, unsigned long timeout);
unsigned long wait_for_completion_io_timeout(completion *x, unsigned long timeout);
int wait_for_completion_interruptible(completion *x);
long wait_for_completion_interruptible_timeout(completion *x, unsigned long timeout);
int wait_for_completion_killable(completion *x);
long wait_for_completion_killable_timeout(completion *x, unsigned long timeout);
bool try_wait_for_completion(completion *x);
bool completion_done(completion *x);

} // namespace zorka
